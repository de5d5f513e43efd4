#!/usr/bin/env bash
# Installs the Debian packages that building and testing STARLOOM needs, when any is missing.
# As root it runs apt-get; otherwise it prints the exact command and fails.
set -eu
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  qt6-base-dev
  xorriso genisoimage libarchive-tools libcdio-utils wodim netbase
  hyperfine time xvfb xauth fonts-dejavu-core python3 linux-perf valgrind
  xdotool x11-apps imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "STARLOOM needs these Debian packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo $cmd" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
