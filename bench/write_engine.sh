#!/usr/bin/env bash
# Cut_Image_File of a 256 MiB image to the virtual writer, beside dd of the same file with the same
# 20480-byte blocks to the same file system, in one hyperfine run.
#   bench/write_engine.sh [BUILD_DIR]    (default: build)
# Both read the image from the page cache. The engine's session ends with SYNCHRONIZE CACHE, which the
# virtual writer turns into an fsync of its disc image, so dd is timed twice: plain, and with
# conv=fsync, which is the like-for-like figure.
set -euo pipefail
build=${1:-build}
bench="$build/bench/write_engine/bench_write_engine"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target bench_write_engine)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/starloom-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A real ISO 9660 image of one random file, 256 MiB in all.
mkdir -p "$work/src"
head -c $((256 * 1024 * 1024 - 19 * 2048 - 150 * 2048)) /dev/urandom > "$work/src/DATA.BIN"
genisoimage -quiet -o "$work/image.iso" "$work/src"
rm -rf "$work/src"
size=$(stat -c %s "$work/image.iso")
echo "image: $size bytes ($((size / 1048576)) MiB), work folder $work on $(df --output=source "$work" | tail -1)"

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/result.json" \
  --prepare "rm -f '$work/disc.img' '$work/disc.img.toc' '$work/dd.out'" \
  -n cut_image_file "STARLOOM_VIRTUAL_SPEED=0 '$bench' '$work/image.iso' '$work/disc.img'" \
  -n dd "dd if='$work/image.iso' of='$work/dd.out' bs=20480 status=none" \
  -n dd_fsync "dd if='$work/image.iso' of='$work/dd.out' bs=20480 conv=fsync status=none"

python3 - "$work/result.json" "$size" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
size = int(sys.argv[2]) / 1048576
for name, mean in runs.items():
    print(f"{name:15s} {mean:7.3f} s  {size / mean:8.1f} MiB/s")
cut = runs["cut_image_file"]
print(f"throughput ratio cut/dd       = {runs['dd'] / cut:.2f}")
print(f"throughput ratio cut/dd_fsync = {runs['dd_fsync'] / cut:.2f}")
PY
