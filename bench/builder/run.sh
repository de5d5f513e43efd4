#!/usr/bin/env bash
# The image builder's figures: a 20 000-file, 500-directory build beside genisoimage and xorriso of
# the same tree, the same as a whole starloom-cli job writing straight to the virtual writer,
# Finish_DB's time per file at 1 000, 10 000 and 100 000 files, and the peak memory of a
# 100 000-file build. Usage: bench/builder/run.sh [build directory]
set -eu
build=${1:-build}
bin=$build/bench/builder/bench_builder
cli=$build/src/app/cli/starloom-cli
[ -x "$bin" ] || { echo "build $bin first (cmake --build $build --target bench_builder)" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/starloom-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

others=()
for tool in genisoimage xorriso; do
  command -v $tool >/dev/null || { echo "($tool is not installed: left out)"; continue; }
  case $tool in
    genisoimage) others+=(-n genisoimage "genisoimage -quiet -o $scratch/g.iso $scratch/t20k") ;;
    xorriso) others+=(-n xorriso "xorriso -as mkisofs -quiet -o $scratch/g.iso $scratch/t20k") ;;
  esac
done

echo "== 20 000 files in 500 directories: the builder against genisoimage and xorriso"
"$bin" tree "$scratch/t20k" 20000 500 3000
hyperfine -N --warmup 2 --runs 15 \
  --prepare "rm -rf $scratch/w20k $scratch/w20k-disc.img $scratch/w20k-disc.img.toc $scratch/g.iso" \
  -n starloom "$bin build $scratch/t20k $scratch/w20k" "${others[@]}"

if [ -x "$cli" ]; then
  echo "== The same as a starloom-cli job: --mode direct to the virtual writer, --cleanup"
  STARLOOM_VIRTUAL_DISC=$scratch/disc.img STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_SG=off \
    hyperfine -N --warmup 2 --runs 15 \
    --prepare "rm -rf $scratch/wcli $scratch/disc.img $scratch/disc.img.toc $scratch/g.iso" \
    -n starloom-cli "$cli add-session --mode direct --work $scratch/wcli --cleanup $scratch/t20k=/" \
    "${others[@]}"
fi

echo "== Finish_DB per file"
for n in 1000 10000 100000; do
  "$bin" tree "$scratch/t$n" $n $((n / 40)) 200
  "$bin" finish "$scratch/t$n" "$scratch/w$n"
  rm -rf "$scratch/w$n"*
done

echo "== Peak memory of a 100 000-file build"
/usr/bin/time -v "$bin" build "$scratch/t100000" "$scratch/wm" 2>&1 | grep -E "files|Maximum resident"
