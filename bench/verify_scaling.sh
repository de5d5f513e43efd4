#!/usr/bin/env bash
# How verify grows with the size of one directory: N small files in one directory written with
# `starloom-cli add-session --mode direct` to the virtual writer, then `starloom-cli verify` of that
# session, each timed with /usr/bin/time (wall time and peak resident memory).
#   bench/verify_scaling.sh [BUILD_DIR]    (default: build; SIZES="5000 20000 40000" by default;
#                                            CPUS=12-15 by default, the cores kept for measurements)
# Each file's time should stay about the same from the smallest N to the largest.
set -euo pipefail
build=${1:-build}
cli="$build/src/app/cli/starloom-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build --target starloom-cli)" >&2; exit 1; }
cli=$(realpath "$cli")
work=$(mktemp -d "${TMPDIR:-/tmp}/starloom-verify-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The virtual writer alone on the bus, no settle time after fixation, no simulated speed.
export STARLOOM_SG=off STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_VIRTUAL_SPEED=0 STARLOOM_VIRTUAL_BLOCKS=400000
export STARLOOM_VIRTUAL_DISC="$work/disc.img"
pin=(taskset -c "${CPUS:-12-15}")

# "wall_seconds peak_kib" of one command; its own output is dropped, a failure ends the script.
timed() {
  if ! "${pin[@]}" /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1; then
    echo "failed: $*" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
  cat "$work/time.txt"
}

printf '%8s  %12s  %10s  %12s  %10s  %14s\n' N add-session peak-MiB verify peak-MiB "verify us/file"
for n in ${SIZES:-5000 20000 40000}; do
  rm -rf "$work/tree" "$work/w" "$work/disc.img" "$work/disc.img.toc"
  mkdir "$work/tree"
  # Distinct small contents, so that a file found under the wrong name does not verify.
  python3 - "$work/tree" "$n" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(root, f"F{i:07d}.TXT"), "w") as f:
        f.write(f"file {i}\n" * (1 + i % 7))
PY
  read -r add_s add_kib < <(timed "$cli" add-session --mode direct --work "$work/w" "$work/tree=/")
  read -r ver_s ver_kib < <(timed "$cli" verify --work "$work/w")
  grep -q "All files were cut to cd correctly" "$work/out.txt" || { cat "$work/out.txt" >&2; exit 1; }
  per_file=$(python3 -c "print(f'{$ver_s * 1e6 / $n:.1f}')")
  printf '%8d  %10.2f s  %10d  %10.2f s  %10d  %14s\n' "$n" "$add_s" $((add_kib / 1024)) "$ver_s" \
    $((ver_kib / 1024)) "$per_file"
done
