#!/usr/bin/env bash
# Names what failed in the given build folders' last test runs, with the end of each failed test's
# output, so that the end of a long `make test` log says what went wrong, whatever ran after it.
set -u
for dir in "$@"; do
  log="$dir/Testing/Temporary/LastTest.log"
  if [ ! -f "$log" ]; then
    echo "== $dir: no tests ran there (its configure or build failed: see above)"
    continue
  fi
  awk -v dir="$dir" '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); out = 0; n = 0; next }
    /^Output:$/ { out = 1; next }
    /^<end of output>$/ { out = 0; next }
    out && !/^-+$/ { tail[n++ % 15] = $0 }
    /^Test Failed\./ {
      failed++
      if (failed <= 8) {
        printf "== %s: %s failed; the end of its output:\n", dir, name
        for (i = (n > 15 ? n - 15 : 0); i < n; i++) print "   " tail[i % 15]
      } else printf "== %s: %s failed\n", dir, name
    }
    END { if (!failed) printf "== %s: no test failed\n", dir }
  ' "$log"
done
