#!/usr/bin/env bash
# The small-file session build, like for like: `starloom-cli add-session --mode direct` of 20 000
# small files in 500 directories (bench/add_session/make_tree.py small) beside genisoimage and
# `xorriso -as mkisofs` writing an image of the same tree, all in one hyperfine run:
#   long names:  starloom's default (Rock Ridge and Joliet)  vs  genisoimage -R -J, xorriso -R -J
#   plain:       starloom --plain-iso                         vs  genisoimage, xorriso
# Then each command's ratio to the faster peer of its kind and the peak memory of one run of each.
#   bench/small_files.sh [BUILD_DIR]    (default: build)
# Settings: RUNS (15), WARMUP (2), CPUS (the cores to pin to, 11-14; empty: none), PLACE (the
# folder for the tree, the disc and the images: /dev/shm), EXTRA_CLI (another starloom-cli to time
# beside this build's, e.g. an older build, shown as "other").
set -euo pipefail
build=${1:-build}
cli="$build/src/app/cli/starloom-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build --target starloom-cli)" >&2; exit 1; }
cli=$(realpath "$cli")
here=$(dirname "$(realpath "$0")")
for tool in hyperfine genisoimage xorriso /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d "${PLACE:-/dev/shm}/starloom-small-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/add_session/make_tree.py" small "$work/small"
tree="$work/small"
pin=()
cpus=${CPUS-11-14}
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

# The virtual writer alone on the bus, no settle time after fixation, a disc large enough.
export STARLOOM_SG=off STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_VIRTUAL_SPEED=0 STARLOOM_VIRTUAL_BLOCKS=800000
export STARLOOM_VIRTUAL_DISC="$work/disc.img"
clear="rm -rf '$work/w' '$work/disc.img' '$work/disc.img.toc' '$work/disc.img.toc.tmp' '$work/out.iso'"

declare -A cmd
cmd[starloom]="'$cli' add-session --mode direct --work '$work/w' '$tree=/'"
cmd[starloom_plain]="'$cli' add-session --mode direct --plain-iso --work '$work/w' '$tree=/'"
cmd[genisoimage_RJ]="genisoimage -quiet -R -J -o '$work/out.iso' '$tree'"
cmd[genisoimage]="genisoimage -quiet -o '$work/out.iso' '$tree'"
cmd[xorriso_RJ]="xorriso -as mkisofs -quiet -R -J -o '$work/out.iso' '$tree' 2>/dev/null"
cmd[xorriso]="xorriso -as mkisofs -quiet -o '$work/out.iso' '$tree' 2>/dev/null"
# The same build on the virtual writer's MMC personality, which protects against buffer underruns and
# so writes from a ring of a few MiB instead of one that holds the whole image.
cmd[starloom_mmc]="env STARLOOM_VIRTUAL_DIALECT=mmc ${cmd[starloom]}"
cmd[starloom_mmc_plain]="env STARLOOM_VIRTUAL_DIALECT=mmc ${cmd[starloom_plain]}"
names=(starloom starloom_mmc genisoimage_RJ xorriso_RJ starloom_plain starloom_mmc_plain genisoimage xorriso)
if [ -n "${EXTRA_CLI:-}" ]; then
  other=$(realpath "$EXTRA_CLI")
  cmd[other]="'$other' add-session --mode direct --work '$work/w' '$tree=/'"
  cmd[other_plain]="'$other' add-session --mode direct --plain-iso --work '$work/w' '$tree=/'"
  names+=(other other_plain)
fi

echo "== $(find "$tree" -type f | wc -l) files in $(find "$tree" -mindepth 1 -type d | wc -l) directories," \
  "$(du -sh --apparent-size "$tree" | cut -f1), in $work on $(df --output=fstype "$work" | tail -1)," \
  "cores ${cpus:-all}"
args=()
for n in "${names[@]}"; do args+=(-n "$n" "${cmd[$n]}"); done
"${pin[@]}" hyperfine --style basic --warmup "${WARMUP:-2}" --runs "${RUNS:-15}" --prepare "$clear" \
  --export-json "$work/times.json" "${args[@]}" >"$work/hyperfine.txt" 2>&1 ||
  { cat "$work/hyperfine.txt" >&2; exit 1; }

for n in "${names[@]}"; do
  eval "$clear"
  eval "/usr/bin/time -f %M -o '$work/$n.rss' ${pin[*]} ${cmd[$n]}" >/dev/null 2>&1 || true
done
# Every starloom run must still produce a disc that verifies.
eval "$clear"
"$cli" add-session --mode direct --work "$work/w" "$tree=/" >/dev/null
"$cli" verify --work "$work/w" 2>&1 | grep -q "All files were cut to cd correctly" ||
  { echo "starloom's disc did not verify" >&2; exit 1; }

python3 - "$work" "${names[@]}" <<'PY'
import json, sys
work, names = sys.argv[1], sys.argv[2:]
runs = {r["command"]: r for r in json.load(open(f"{work}/times.json"))["results"]}
rss = {n: int(open(f"{work}/{n}.rss").read().split()[-1]) for n in names}
peers = {"long": ["genisoimage_RJ", "xorriso_RJ"], "plain": ["genisoimage", "xorriso"]}
kind = lambda n: "plain" if n in peers["plain"] or n.endswith("_plain") else "long"
print(f"  {'command':18s} {'mean s':>8s} {'+-':>6s} {'min s':>7s}  {'/faster peer':>12s}  {'peak MiB':>8s}"
      f"  {'/genisoimage':>12s}")
for group in ("long", "plain"):
    best = min(runs[p]["mean"] for p in peers[group])
    geniso = rss[peers[group][0]]
    for n in names:
        if kind(n) != group:
            continue
        r = runs[n]
        print(f"  {n:18s} {r['mean']:8.3f} {r['stddev']:6.3f} {r['min']:7.3f}  {r['mean'] / best:12.2f}"
              f"  {rss[n] / 1024:8.1f}  {rss[n] / geniso:12.2f}")
print("  (goal: every starloom line at most 0.70 of the faster peer of its kind in time; peak memory")
print("   within 2x genisoimage's where the writer protects against underruns: the _mmc lines)")
print("  verify after a build: All files were cut to cd correctly")
PY
