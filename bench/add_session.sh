#!/usr/bin/env bash
# One-pass session building: `starloom-cli add-session --mode direct` (the image is built and written
# to the virtual writer's disc file in one pass) beside genisoimage and xorriso writing an image of the
# same tree, and cat of the same sources into one file, in one hyperfine run per tree:
#   (a) 20 000 small files in 500 directories, (b) 4 files of 256 MiB.
# Then the peak memory of a direct build of each tree.
#   bench/add_session.sh [BUILD_DIR]    (default: build; RUNS=5 by default; TREES="a b" by default)
# Where the time of a direct build of (b) goes: bench/add_session_phases.sh.
#
# Everything lives in one temporary folder on one file system and is read from the page cache after
# the warm-up. The disc and the work directory are removed before every run. The virtual writer
# flushes its disc file to disk when the session is finished (SYNCHRONIZE CACHE), which none of the
# peers does, so cat is also timed followed by an fsync of its output (cat_fsync), the like-for-like
# figure for the data that reaches the disk.
#
# Each folder in PLACES gets a run of its own; by default the temporary folder (a disk file system,
# where the flush waits for the disk) and /dev/shm (memory, where no tool waits for a disk and the
# figures are the programs' own work).
set -euo pipefail
if [ -z "${STARLOOM_BENCH_PLACE:-}" ]; then
  for place in ${PLACES:-${TMPDIR:-/tmp} /dev/shm}; do
    [ -d "$place" ] || continue
    STARLOOM_BENCH_PLACE=$place TMPDIR=$place "$0" "$@"
  done
  exit 0
fi
build=${1:-build}
cli="$build/src/app/cli/starloom-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build --target starloom-cli)" >&2; exit 1; }
cli=$(realpath "$cli")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/starloom-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

trees=${TREES:-a b}
case " $trees " in *" a "*) python3 "$here/add_session/make_tree.py" small "$work/small" ;; esac
case " $trees " in *" b "*) python3 "$here/add_session/make_tree.py" large "$work/large" ;; esac
echo
echo "#### trees in $work on $(df --output=source,fstype "$work" | tail -1 | tr -s ' ')"

# The virtual writer alone on the bus, no settle time after fixation, a disc large enough for (b).
export STARLOOM_SG=off STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_VIRTUAL_SPEED=0 STARLOOM_VIRTUAL_BLOCKS=600000
export STARLOOM_VIRTUAL_DISC="$work/disc.img"
clear="rm -rf '$work/w' '$work/disc.img' '$work/disc.img.toc' '$work/disc.img.toc.tmp' '$work/out.iso' '$work/cat.out'"

bench_tree() {
  local name=$1 tree=$2 sources=$3
  echo
  echo "== ($name) $(find "$tree" -type f | wc -l) files, $(du -sh --apparent-size "$tree" | cut -f1)"
  hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/$name.json" --prepare "$clear" \
    -n starloom "'$cli' add-session --mode direct --work '$work/w' '$tree=/'" \
    -n genisoimage "genisoimage -quiet -o '$work/out.iso' '$tree'" \
    -n xorriso "xorriso -as mkisofs -quiet -o '$work/out.iso' '$tree' 2>/dev/null" \
    -n cat "$sources > '$work/cat.out'" \
    -n cat_fsync "$sources > '$work/cat.out' && sync '$work/cat.out'"
  python3 - "$work/$name.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name, r in runs.items():
    print(f"  {name:12s} {r['mean']:7.3f} s  +- {r['stddev']:.3f}")
star = runs["starloom"]["mean"]
peer = min(runs["genisoimage"]["mean"], runs["xorriso"]["mean"])
print(f"  starloom / faster peer = {star / peer:.2f}   (goal <= 1.00)")
print(f"  starloom / cat         = {star / runs['cat']['mean']:.2f}")
print(f"  starloom / cat_fsync   = {star / runs['cat_fsync']['mean']:.2f}")
PY
}

case " $trees " in *" a "*) bench_tree a "$work/small" "find '$work/small' -type f -exec cat {} +" ;; esac
case " $trees " in *" b "*) bench_tree b "$work/large" "cat '$work/large'/*" ;; esac

echo
avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
echo "== Peak memory of a direct build (ring nominal size: 3/4 of MemAvailable = $((avail_kib * 3 / 4 / 1024)) MiB)"
for name in small large; do
  [ -d "$work/$name" ] || continue
  eval "$clear"
  /usr/bin/time -v "$cli" add-session --mode direct --work "$work/w" "$work/$name=/" >/dev/null 2>"$work/time.txt"
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  image=$(python3 -c "import os; print(os.stat('$work/disc.img').st_size)")
  echo "  $name: image $((image / 1048576)) MiB, peak resident $((rss / 1024)) MiB"
done
