#!/usr/bin/env bash
# The CD directory dialog listing one directory of N small files (10 000 to 333 000 by default), on a
# disc that `starloom-cli add-session --mode direct` writes to the virtual writer; the time per
# listed entry should stay flat and the longest stretch without a message pump near 20 ms.
#   bench/cd_dir_dlg/run.sh [BUILD_DIR]   (SIZES="10000 40000 160000 333000", RUNS=3 by default)
set -euo pipefail
build=$(realpath "${1:-build}")
cli="$build/src/app/cli/starloom-cli"
bench="$build/bench/cd_dir_dlg/bench_cd_dir_dlg"
for f in "$cli" "$bench"; do [ -x "$f" ] || { echo "build $f first" >&2; exit 1; }; done
work=$(mktemp -d "${TMPDIR:-/dev/shm}/starloom-cddir-XXXXXX")
trap 'rm -rf "$work"' EXIT
export STARLOOM_SG=off STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_VIRTUAL_SPEED=0 STARLOOM_VIRTUAL_BLOCKS=800000
for n in ${SIZES:-10000 40000 160000 333000}; do
  rm -rf "$work"/*
  python3 -c "
import os, sys
d = sys.argv[1]
os.makedirs(d)
for i in range(int(sys.argv[2])):
    with open(f'{d}/f{i:07d}.txt', 'w') as f: f.write(f'file {i}\n')" "$work/tree/d" "$n"
  STARLOOM_VIRTUAL_DISC="$work/disc.img" "$cli" add-session --mode direct --quiet --work "$work/w" "$work/tree=/" >/dev/null
  echo "== $n files in one directory"
  QT_QPA_PLATFORM=offscreen "$bench" "$work/disc.img" "$STARLOOM_VIRTUAL_BLOCKS" 2 "${RUNS:-3}" 2>/dev/null
done
