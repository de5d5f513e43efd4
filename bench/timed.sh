# Sourced by the scaling benches: `timed COMMAND...` prints "wall_seconds peak_kib" of the command run
# on the cores of pin (an array the caller sets), with its output in $work/out.txt; a failure shows
# the output's end and ends the script. The wall time is taken to the millisecond, since ls of a
# directory of a thousand entries is over within the hundredth /usr/bin/time gives.
timed() {
  local start end
  start=$(date +%s%N)
  if ! "${pin[@]}" /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1; then
    echo "failed: $*" >&2
    tail -20 "$work/out.txt" >&2
    exit 1
  fi
  end=$(date +%s%N)
  printf '%d.%03d %s\n' $(((end - start) / 1000000000)) $(((end - start) / 1000000 % 1000)) "$(cat "$work/time.txt")"
}
