#!/usr/bin/env bash
# How every stage of a disc grows with the number of files, up to a full CD of small files: N files in
# one directory ("one") and spread over 1 000 directories ("spread"), each N and shape on a fresh
# virtual disc:
#   add1     starloom-cli add-session --mode direct (the first session)
#   add2     a second session that carries the first and adds one small file
#   verify   starloom-cli verify of the first session's work directory
#   compare  xorriso -compare_r of the source tree against the last session (Rock Ridge names), for
#            directories of up to COMPARE_MAX (50 000) entries
#   xextract xorriso -extract of the last session, compared with the source tree by diff -r
#   ls       starloom-cli ls of the largest directory, the root (N+1 entries in one, 1 001 spread)
#   extract  starloom-cli extract of the whole tree of the last session
# each with wall time and peak resident memory (/usr/bin/time), and the time per file (per entry
# listed for ls). The last lines give, per stage, the time per file at the largest N over that at
# the smallest: it should stay at or below 1.5, cost n or n log n.
#   bench/scaling.sh [BUILD_DIR]     (default: build)
#   SIZES="10000 40000 160000 333000"  SHAPES="one spread"  CPUS=11-14 (the cores kept for timings)
#   TMPDIR: where the data goes, /dev/shm by default
set -euo pipefail
build=${1:-build}
cli="$build/src/app/cli/starloom-cli"
[ -x "$cli" ] || { echo "build $cli first (cmake --build $build --target starloom-cli)" >&2; exit 1; }
cli=$(realpath "$cli")
base=${TMPDIR:-/dev/shm}
[ -d "$base" ] || base=/tmp
work=$(mktemp -d "$base/starloom-scaling-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# The virtual writer alone on the bus, no settle time after fixation, no simulated speed, room for a
# full CD of one-block files; its own setup, so the user's stays untouched.
export STARLOOM_SG=off STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_VIRTUAL_SPEED=0 STARLOOM_VIRTUAL_BLOCKS=800000
export STARLOOM_VIRTUAL_DISC="$work/disc.img" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
export TZ=UTC LC_ALL=C.UTF-8
pin=(taskset -c "${CPUS:-11-14}")
stages=(add1 add2 verify compare xextract ls extract)

. "$(dirname "$0")/timed.sh"

# Distinct small contents (1 to 7 lines), so that a file found under the wrong name does not verify.
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
root, n, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(dirs if dirs > 1 else 0):
    os.mkdir(f"{root}/d{d:04d}")
for i in range(n):
    p = f"{root}/f{i:07d}.txt" if dirs == 1 else f"{root}/d{i % dirs:04d}/f{i:07d}.txt"
    with open(p, "w") as f:
        f.write(f"file {i}\n" * (1 + i % 7))
PY
}

declare -A per_file
printf '%-6s %7s %-8s %9s %9s %12s\n' shape N stage seconds peak-MiB "us/file"
for shape in ${SHAPES:-one spread}; do
  dirs=1
  [ "$shape" = spread ] && dirs=1000
  for n in ${SIZES:-10000 40000 160000 333000}; do
    rm -rf "$work"/{tree,extra,w1,w2,back,home,disc.img,disc.img.toc}
    mkdir -p "$work"/{tree,extra,back,home}
    make_tree "$work/tree" "$n" "$dirs"
    echo second >"$work/extra/second.txt"
    declare -A s=() m=()
    read -r s[add1] m[add1] < <(timed "$cli" add-session --mode direct --work "$work/w1" "$work/tree=/")
    read -r s[add2] m[add2] < <(timed "$cli" add-session --mode direct --work "$work/w2" "$work/extra=/")
    read -r s[verify] m[verify] < <(timed "$cli" verify --work "$work/w1")
    grep -q "All files were cut to cd correctly" "$work/out.txt" || { cat "$work/out.txt" >&2; exit 1; }
    # xorriso reads the session where the last track starts; the tree then holds what it carries.
    last=$("$cli" disc | sed -n 's/^ *track [0-9]*: start \([0-9]*\).*/\1/p' | tail -1)
    # The root's time is the second session's source's, and the copy's change time is now: those
    # differences are expected, any other is a fault. xorriso's own compare grows with the square of
    # a directory's size (27 s for 40 000 files in one directory of a genisoimage image), so a larger
    # directory is read back by xorriso's extract and compared by diff instead.
    cp -p "$work/extra/second.txt" "$work/tree/"
    largest=$(( dirs == 1 ? n + 1 : 1001 ))
    if [ "$largest" -le "${COMPARE_MAX:-50000}" ]; then
      read -r s[compare] m[compare] < <(timed xorriso -abort_on NEVER -return_with WARNING 32 -load sbsector "$last" \
        -indev "stdio:$work/disc.img" -compare_r "$work/tree" /)
      if tr '\r' '\n' <"$work/out.txt" | grep "(DISK) :\|: SORRY :\|: FAILURE :" |
        grep -v "^d '$work/tree' (DISK) : st_[amc]time" | grep -v "^- '$work/tree/second.txt' (DISK) : st_ctime" |
        grep -m5 . >&2; then
        exit 1
      fi
    else
      s[compare]=-
      m[compare]=0
    fi
    read -r s[xextract] m[xextract] < <(timed xorriso -abort_on NEVER -return_with WARNING 32 -load sbsector "$last" \
      -osirrox on -indev "stdio:$work/disc.img" -extract / "$work/xback")
    diff -r "$work/tree" "$work/xback" >&2 || exit 1
    rm -rf "$work/xback"
    read -r s[ls] m[ls] < <(timed "$cli" ls /)
    listed=$(grep -c . "$work/out.txt")
    read -r s[extract] m[extract] < <(timed "$cli" extract / "$work/back")
    got=$(find "$work/back" -type f | wc -l)
    [ "$got" -eq $((n + 1)) ] || { echo "extract made $got files of $((n + 1))" >&2; exit 1; }
    cmp -s "$work/tree/$( [ $dirs = 1 ] && echo f0000007.txt || echo d0007/f0000007.txt)" \
      "$work/back/$( [ $dirs = 1 ] && echo f0000007.txt || echo d0007/f0000007.txt)" || {
      echo "extracted contents differ" >&2; exit 1; }
    for st in "${stages[@]}"; do
      if [ "${s[$st]}" = - ]; then
        printf '%-6s %7d %-8s %9s %9s %12s\n' "$shape" "$n" "$st" - - -
        continue
      fi
      count=$n
      [ "$st" = ls ] && count=$listed
      us=$(python3 -c "print(f'{${s[$st]} * 1e6 / $count:.2f}')")
      per_file[$shape,$st,$n]=$us
      printf '%-6s %7d %-8s %9.3f %9d %12s\n' "$shape" "$n" "$st" "${s[$st]}" $((${m[$st]} / 1024)) "$us"
    done
  done
done

sizes=(${SIZES:-10000 40000 160000 333000})
small=${sizes[0]}
large=${sizes[-1]}
echo "per-file time ratio, N=$large over N=$small (at most 1.5):"
for shape in ${SHAPES:-one spread}; do
  for st in "${stages[@]}"; do
    if [ -z "${per_file[$shape,$st,$large]:-}" ] || [ -z "${per_file[$shape,$st,$small]:-}" ]; then
      echo "  $shape $st: not measured at both ends"
      continue
    fi
    python3 -c "
a, b = ${per_file[$shape,$st,$large]}, ${per_file[$shape,$st,$small]}
r = a / b if b > 0 else 0.0
print(f'  $shape $st: {r:.2f}' + ('' if r <= 1.5 else '  OVER 1.5'))"
  done
done
