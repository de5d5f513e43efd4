#!/usr/bin/env bash
# The image builder's figures: a 20 000-file, 500-directory build beside genisoimage of the same
# tree, Finish_DB's time per file at 1 000, 10 000 and 100 000 files, and the peak memory of a
# 100 000-file build. Usage: bench/builder/run.sh [build directory]
set -eu
build=${1:-build}
bin=$build/bench/builder/bench_builder
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target bench_builder)" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/starloom-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "== 20 000 files in 500 directories: STARLOOM build against genisoimage"
"$bin" tree "$scratch/t20k" 20000 500 3000
hyperfine --warmup 2 --runs 15 \
  --prepare "rm -rf $scratch/w20k $scratch/g.iso" \
  -n starloom "$bin build $scratch/t20k $scratch/w20k" \
  -n genisoimage "genisoimage -quiet -o $scratch/g.iso $scratch/t20k"

echo "== Finish_DB per file"
for n in 1000 10000 100000; do
  "$bin" tree "$scratch/t$n" $n $((n / 40)) 200
  "$bin" finish "$scratch/t$n" "$scratch/w$n"
  rm -rf "$scratch/w$n"*
done

echo "== Peak memory of a 100 000-file build"
/usr/bin/time -v "$bin" build "$scratch/t100000" "$scratch/wm" 2>&1 | grep -E "files|Maximum resident"
