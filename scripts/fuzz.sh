#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (only they and the libraries they link) and runs them all
# at once, each on one core for the given number of seconds, from the seeds of fuzz/corpus/<target>
# and with the words of fuzz/dict/<target>.dict.
# New inputs a run finds go to build-fuzz/corpus/<target>; a crash, leak or hang is kept, beside the
# target's log (build-fuzz/<target>.log) as build-fuzz/<target>-crash-* (or -leak-*, -timeout-*).
set -eu
seconds=${1:-20}
dir=build-fuzz
# -O1 with line tables only: about half the compile time of -O2 -g, and the reports still name lines.
CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DSTARLOOM_FUZZ=ON -DSTARLOOM_WITH_QT=OFF -DSTARLOOM_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build $dir -j "${JOBS:-$(nproc)}" --target starloom_fuzzers >/dev/null
shopt -s nullglob
targets=("$dir"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz: no targets yet"; exit 0; fi
# Undefined behaviour ends a run as a crash does, instead of a line in the log.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
declare -A runs
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus="$dir/corpus/$name"; mkdir -p "$corpus"
  seeds=(); [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  dict=(); [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  echo "fuzz: $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/$name-" "${dict[@]}" \
    "$corpus" "${seeds[@]}" 2> "$dir/$name.log" &
  runs[$name]=$!
done
failed=0
for name in "${!runs[@]}"; do
  if ! wait "${runs[$name]}"; then
    echo "fuzz: $name failed:"; tail -n 40 "$dir/$name.log"; failed=1
  fi
done
exit $failed
