#!/usr/bin/env bash
# A STARLOOM session on top of another recorder's session of N small files spread over 1 000
# directories (genisoimage itself takes minutes over 333 000 files in one directory):
# genisoimage -R -J (carried under its Rock Ridge names) and genisoimage -J (no Rock Ridge: carried
# under its Joliet names), burnt by wodim through starloom-rscsi to the virtual writer, then
# starloom-cli add-session --mode direct adding one file, and ls of the root; wall time and peak
# resident memory of each (/usr/bin/time), and whether the directories kept their long names.
#   bench/foreign_scaling.sh [BUILD_DIR]   SIZES="10000 333000"  CPUS=11-14  TMPDIR (/dev/shm)
set -euo pipefail
build=$(realpath "${1:-build}")
cli="$build/src/app/cli/starloom-cli"
rscsi="$build/src/app/rscsi/starloom-rscsi"
[ -x "$cli" ] && [ -x "$rscsi" ] || { echo "build starloom-cli and starloom-rscsi in $build first" >&2; exit 1; }
base=${TMPDIR:-/dev/shm}
[ -d "$base" ] || base=/tmp
work=$(mktemp -d "$base/starloom-foreign-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

export STARLOOM_SG=off STARLOOM_VIRTUAL_SETTLE=0 STARLOOM_VIRTUAL_SPEED=0 STARLOOM_VIRTUAL_BLOCKS=800000
export STARLOOM_VIRTUAL_DIALECT=mmc STARLOOM_VIRTUAL_DISC="$work/disc.img" HOME="$work/home"
export XDG_DATA_HOME="$work/home/.local/share" TZ=UTC LC_ALL=C.UTF-8
pin=(taskset -c "${CPUS:-11-14}")
# wodim reaches the writer through a remote shell that is this machine's own.
printf '#!/bin/sh\nshift 3\nexec /bin/sh -c "$1"\n' >"$work/rsh"
chmod +x "$work/rsh"

. "$(dirname "$0")/timed.sh"

printf '%-8s %7s %-10s %9s %9s %10s  %s\n' first N stage seconds peak-MiB "us/file" "directory names"
for n in ${SIZES:-10000 333000}; do
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  python3 - "$work/tree" "$n" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for d in range(1000):
    os.mkdir(f"{root}/directory-{d:04d}")
for i in range(n):
    with open(f"{root}/directory-{i % 1000:04d}/file-number-{i:07d}.text", "w") as f:
        f.write(f"file {i}\n" * (1 + i % 7))
PY
  for how in "-R -J" "-J"; do
    rm -rf "$work"/{disc.img,disc.img.toc,w,extra,home,image.iso}
    mkdir -p "$work/extra" "$work/home"
    echo second >"$work/extra/second.txt"
    genisoimage -quiet $how -V FOREIGN -o "$work/image.iso" "$work/tree"
    RSH="$work/rsh" RSCSI="$rscsi" timeout 600 wodim dev=REMOTE:localhost:0,0,0 -multi -tao speed=48 gracetime=0 \
      "$work/image.iso" >"$work/wodim.txt" 2>&1 || { tail "$work/wodim.txt" >&2; exit 1; }
    rm -f "$work/image.iso"
    read -r add_s add_k < <(timed "$cli" add-session --mode direct --work "$work/w" "$work/extra=/")
    read -r ls_s ls_k < <(timed "$cli" ls /)
    listed=$(grep -c . "$work/out.txt")
    [ "$listed" -eq 1001 ] || { echo "ls / shows $listed entries of 1001" >&2; exit 1; }
    # Whether the directories keep their long names (a name the carried session shows) or show
    # their level 1 names.
    dir_names=lost
    grep -q "  directory-0007  (" "$work/out.txt" && dir_names=kept
    for st in add-session ls; do
      [ $st = ls ] && { s=$ls_s; k=$ls_k; count=$listed; } || { s=$add_s; k=$add_k; count=$n; }
      printf '%-8s %7d %-10s %9.3f %9d %10s  %s\n' "${how// /}" "$n" "$st" "$s" $((k / 1024)) \
        "$(python3 -c "print(f'{$s * 1e6 / $count:.2f}')")" "$dir_names"
    done
  done
done
