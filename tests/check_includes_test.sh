#!/usr/bin/env bash
# The include check over a small source tree of known includes: it passes what runs down the layers
# and names every include that runs up, sideways to a peer, or out of the layers.
set -u
check=${1:?usage: check_includes_test.sh path/to/check_includes.sh}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

put() {  # put FILE LINE...: a source file of the tree
  mkdir -p "$root/src/$(dirname "$1")"
  local f=$1
  shift
  printf '%s\n' "$@" >"$root/src/$f"
}

fail=0
expect() {  # expect WHAT STATUS TEXT: the last run's status and one line of its output
  if [[ $status != "$2" ]]; then echo "FAIL $1: status $status, expected $2"; fail=1; fi
  if [[ -n $3 ]] && ! grep -qxF -- "$3" <<<"$out"; then echo "FAIL $1: no line '$3' in:"; echo "$out"; fail=1; fi
}

# Sound: own folder by path and by bare name, lower layers, a subfolder of a layer, angle includes.
put support/a.h '#pragma once'
put support/b.cpp '#include "support/a.h"' '#include "a.h"' '#include <vector>'
put iso9660/r.h '#include "support/a.h"' '#include "../support/a.h"'
put image/i.cpp '#include "iso9660/r.h"' '#include "platform/recordkit/k.h"' '  #  include "setup/s.h"'
put platform/recordkit/k.h '#include "support/a.h"'
put platform/aspi/sub/x.h '#include "scsi/t.h"'
put app/cli/m.cpp '#include "app/j.h"' '#include "dialogs/d.h"'
out=$("$check" "$root/src")
status=$?
expect "sound tree" 0 ""

put support/bad.cpp '// the fault' '#include "app/session_job.h"'
put virtual_writer/v.h '#include "platform/aspi/scsi_target.h"'
put platform/host/h.cpp '#include "platform/recordkit/k.h"'
put app/shell/s.cpp '#include "app/cli/m.h"'
put device/d.cpp '#include "../image/cd_image.h"' '#include "common/temp_dir.h"'
put tools/t.cpp '#include "support/a.h"'
out=$("$check" "$root/src")
status=$?
expect "upward" 1 'src/support/bad.cpp:2: #include "app/session_job.h": support may not include app, a layer above it'
expect "upward" 1 'src/virtual_writer/v.h:1: #include "platform/aspi/scsi_target.h": virtual_writer may not include platform/aspi, a layer above it'
expect "peers" 1 'src/platform/host/h.cpp:1: #include "platform/recordkit/k.h": platform/host and platform/recordkit are peers and may not include each other'
expect "peers" 1 'src/app/shell/s.cpp:1: #include "app/cli/m.h": app/shell and app/cli are peers and may not include each other'
expect "relative" 1 'src/device/d.cpp:1: #include "../image/cd_image.h": device may not include image, a layer above it'
expect "no layer" 1 'src/device/d.cpp:2: #include "common/temp_dir.h": common is in no layer'
expect "no layer" 1 'src/tools/t.cpp: its folder src/tools is in no layer'
expect "count" 1 'include check: 7 include(s) cross the layer order'
exit $fail
