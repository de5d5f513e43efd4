#!/usr/bin/env bash
# Runs every benchmark over the build in BUILD_DIR (default: build), one after the other, and says
# which failed. A folder bench/NAME is run through its script, bench/NAME.sh or bench/NAME/run.sh,
# when it has one; otherwise every program it built (BUILD_DIR/bench/NAME/bench_*) is run as it is.
#   scripts/bench.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -d "$build/bench" ] || { echo "no benchmarks in $build (configure with -DSTARLOOM_BENCH=ON and build)" >&2; exit 1; }

failed=()
run() {
  echo
  echo "######## $*"
  "$@" || failed+=("$*")
}

for dir in bench/*/; do
  name=$(basename "$dir")
  if [ -x "bench/$name.sh" ]; then
    run "bench/$name.sh" "$build"
  elif [ -x "bench/$name/run.sh" ]; then
    run "bench/$name/run.sh" "$build"
  else
    for program in "$build/bench/$name"/bench_*; do
      [ -x "$program" ] && run "$program"
    done
  fi
done

echo
if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "every benchmark ran"
