#!/usr/bin/env bash
# Renders the main window and every dialog, as a user sees them after a first session on the virtual
# writer, and the main window in the middle of a second session's write, into BUILD_DIR/screenshots
# (PNG files), under a virtual X server.
set -eu
build=${1:-build}
tool="$build/src/app/shell/starloom-screenshots"
if [ ! -x "$tool" ]; then
  echo "screenshots: $tool is missing; build first (make build)" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (Debian package xvfb)" >&2; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Only the virtual writer, its disc in the scratch folder; no settle time to wait for; writing at 40x,
# so a write lasts long enough to be seen mid-way.
STARLOOM_SG=off STARLOOM_VIRTUAL=on STARLOOM_VIRTUAL_DISC="$scratch/disc.img" STARLOOM_VIRTUAL_SETTLE=0 \
STARLOOM_VIRTUAL_SPEED=40 \
STARLOOM_VIRTUAL_BARCODE=012345678905 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$out" "$scratch"
