#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds.
set -eu
seconds=${1:-20}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTARLOOM_FUZZ=ON \
  -DSTARLOOM_WITH_QT=OFF -DSTARLOOM_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build $dir -j "$(nproc)" >/dev/null
shopt -s nullglob
targets=("$dir"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then echo "fuzz: no targets yet"; exit 0; fi
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  corpus="$dir/corpus/$(basename "$t")"; mkdir -p "$corpus"
  echo "fuzz: $(basename "$t") for ${seconds}s"
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" 2> "$dir/$(basename "$t").log" \
    || { tail -n 40 "$dir/$(basename "$t").log"; exit 1; }
done
