#!/usr/bin/env bash
# Where the time of `starloom-cli add-session --mode direct` of tree (b) (4 files of 256 MiB) goes,
# from the system calls of each run (perf tracepoints; needs perf and the right to trace):
#   setup  start to the first chunk read from a source
#   fill   the builder reads every source into the ring (nothing is written before the ring is full)
#   drain  first block written to the disc file to the SYNCHRONIZE CACHE flush
#   flush  the flush: whatever of the disc file has not reached the disk yet
#   finish fixation and exit
#   bench/add_session_phases.sh [BUILD_DIR]    (default: build; RUNS=5 by default)
set -euo pipefail
build=${1:-build}
cli="$build/src/app/cli/starloom-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build --target starloom-cli)" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf is needed" >&2; exit 1; }
cli=$(realpath "$cli")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/starloom-phases-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$here/add_session/make_tree.py" large "$work/large"
cat "$work/large"/* >/dev/null
export STARLOOM_SG=off STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_VIRTUAL_SPEED=0 STARLOOM_VIRTUAL_BLOCKS=600000
export STARLOOM_VIRTUAL_DISC="$work/disc.img"
events=syscalls:sys_enter_read,syscalls:sys_enter_pwrite64,syscalls:sys_enter_fdatasync,syscalls:sys_exit_fdatasync
events=$events,syscalls:sys_enter_exit_group,syscalls:sys_exit_execve

for run in $(seq "${RUNS:-5}"); do
  rm -rf "$work/w" "$work/disc.img" "$work/disc.img.toc" "$work/disc.img.toc.tmp"
  perf record -q -o "$work/perf.data" -e "$events" \
    "$cli" add-session --mode direct --work "$work/w" "$work/large=/" >/dev/null 2>"$work/run.err" ||
    { cat "$work/run.err" >&2; exit 1; }
  perf script -i "$work/perf.data" -F tid,time,event,trace 2>/dev/null
  echo "--"
done | python3 -c '
import re, statistics, sys
names = ["setup", "fill", "drain", "flush", "finish", "total"]
rows, events = [], []
def phases(ev):
    main = ev[0][0]
    t = lambda pick: [e[1] for e in ev if pick(e)]
    # The builder reads its sources in chunks of 30720 bytes; the drive writes from other threads.
    reads = t(lambda e: e[0] == main and e[2].endswith("enter_read") and "count: 0x00007800" in e[3])
    writes = t(lambda e: e[0] != main and e[2].endswith("enter_pwrite64"))
    sync_in = t(lambda e: e[0] != main and e[2].endswith("enter_fdatasync"))
    sync_out = t(lambda e: e[0] != main and e[2].endswith("exit_fdatasync"))
    end = t(lambda e: e[2].endswith("exit_group"))[-1]
    start = ev[0][1]
    marks = [start, reads[0], reads[-1], writes[0], sync_in[0], sync_out[0], end]
    return [marks[1] - start, marks[2] - marks[1], marks[4] - marks[3], marks[5] - marks[4], end - marks[5],
            end - start]
for line in sys.stdin:
    if line.startswith("--"):
        rows.append(phases(events))
        events = []
        continue
    m = re.match(r"\s*(\d+)\s+([0-9.]+):\s+(\S+):\s*(.*)", line)
    if m:
        events.append((int(m.group(1)), float(m.group(2)), m.group(3), m.group(4)))
print("  run  " + "".join(f"{n:>9s}" for n in names) + "   (seconds)")
for i, r in enumerate(rows, 1):
    print(f"  {i:3d}  " + "".join(f"{v:9.3f}" for v in r))
print("  med  " + "".join(f"{statistics.median(c):9.3f}" for c in zip(*rows)))
'
echo "(tracing adds some time to the fill: one event per chunk read)"
