#!/usr/bin/env bash
# The include check: every quoted #include of src/ must run down the layers below, never up and
# never sideways to a peer. Prints each offending file:line and the rule it breaks; exits 1 when
# there is one. Usage: scripts/check_includes.sh [source root, default: the src/ beside this script]
set -u

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
src=${src%/}

# Top to bottom. A folder may include its own headers and those of folders on lower lines; folders
# on one line are peers and do not include each other.
layers=(
  "app/shell app/cli app/rscsi"
  "dialogs"
  "app"
  "image"
  "setup"
  "device"
  "iso9660"
  "platform/aspi"
  "virtual_writer"
  "scsi"
  "platform/dialogkit platform/recordkit platform/host"
  "support"
)

declare -A rank=()
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$(( ${#layers[@]} - i )); done
done

# The layer folder a folder below src/ lies in, in REPLY: the longest one that holds it, or "".
# (Results go through REPLY, not $(...), so the check stays quick.)
folder_of() {
  local dir=$1
  while [[ -n $dir && -z ${rank[$dir]+set} ]]; do
    [[ $dir == */* ]] && dir=${dir%/*} || dir=""
  done
  REPLY=$dir
}

# The folder part of a path, in REPLY ("" for a bare name).
dir_of() {
  [[ $1 == */* ]] && REPLY=${1%/*} || REPLY=""
}

# a/./b/../c -> a/c in REPLY; a path leaving the root keeps its leading "..".
normalize() {
  local -a out=()
  local part
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      "" | .) ;;
      ..) if (( ${#out[@]} > 0 )) && [[ ${out[-1]} != .. ]]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  REPLY="${out[*]}"
}

faults=0
fault() {
  printf '%s\n' "$1"
  faults=$((faults + 1))
}

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  dir_of "$rel"
  own_dir=$REPLY
  folder_of "$own_dir"
  own=$REPLY
  if [[ -z $own ]]; then
    fault "src/$rel: its folder src/$own_dir is in no layer"
    continue
  fi
  while IFS=: read -r line text; do
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    name=${BASH_REMATCH[1]}
    case $name in
      ./* | ../*) normalize "$own_dir/$name" ;;  # relative to the including file
      */*) normalize "$name" ;;                  # a folder path: relative to src/
      *) continue ;;                             # a bare name: the file's own folder
    esac
    dir_of "$REPLY"
    target_dir=$REPLY
    folder_of "$target_dir"
    theirs=$REPLY
    where="src/$rel:$line: #include \"$name\""
    if [[ -z $theirs ]]; then
      fault "$where: $target_dir is in no layer"
    elif [[ $theirs == "$own" ]]; then
      :
    elif (( rank[$theirs] == rank[$own] )); then
      fault "$where: $own and $theirs are peers and may not include each other"
    elif (( rank[$theirs] > rank[$own] )); then
      fault "$where: $own may not include $theirs, a layer above it"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) -print0 | sort -z)

if (( faults > 0 )); then
  printf 'include check: %d include(s) cross the layer order\n' "$faults"
  exit 1
fi
printf 'include check: every include of %s runs down the layers\n' "$src"
