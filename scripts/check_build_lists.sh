#!/usr/bin/env bash
# Every source and test file of src/ and tests/ is named by the build file of its folder (or of the
# nearest folder above it that has one): the build files list their files, so a file left out would
# otherwise drop out of the build, or a test out of `make test`, without a word.
#   scripts/check_build_lists.sh
set -uo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r file; do
  dir=$(dirname "$file")
  while [ ! -f "$dir/CMakeLists.txt" ] && [ "$dir" != . ]; do dir=$(dirname "$dir"); done
  list="$dir/CMakeLists.txt"
  name=$(basename "$file")
  stem=${name%.cpp}
  short=${stem%_test}
  # A list names the file itself, its stem, or (in a foreach over test names) the stem without _test.
  if ! grep -qE "(^|[^A-Za-z0-9_.-])(${name//./\\.}|${stem}|${short})([^A-Za-z0-9_.-]|$)" "$list"; then
    echo "$file: not named in $list" >&2
    bad=1
  fi
done < <(find src tests -name '*.cpp' | sort)
[ $bad -eq 0 ] && echo "build lists: every source and test file is built"
exit $bad
