#!/usr/bin/env bash
# Starts rastelle many times with the line "Echo exit" on its standard input and checks each
# run: status 0 within 5 s, "Bye (0)!" printed and nothing after it.
#
#   bash tests/stress/start_exit_loop.sh <rastelle> [count] [vp...]
#
# Defaults: 2000 runs for each of -vp 2, -vp 16 and -vp 30.  Runs go 8 at a
# time (STRESS_JOBS).  Prints one line per failing run and a summary per VP
# count; with STRESS_KEEP=dir the whole output of every failing run is kept
# there.  The exit status is 1 when any run failed.
set -u
rastelle="$1"
count="${2:-2000}"
shift 2 2>/dev/null || shift $#
vps=("$@")
[ ${#vps[@]} -gt 0 ] || vps=(2 16 30)
jobs="${STRESS_JOBS:-8}"

one() {  # rastelle vp index
  local out status
  out=$(echo 'Echo exit' | timeout -k 1 5 "$1" -noexec -vp "$2" 2>&1)
  status=$?
  local tail="${out##*Bye (0)!}"
  if [ -n "${STRESS_KEEP:-}" ] && { [ $status -ne 0 ] || [ "$tail" = "$out" ] || [ -n "$tail" ]; }; then
    printf '%s\n' "$out" >"$STRESS_KEEP/vp$2-run$3.txt"
  fi
  if [ $status -ne 0 ]; then
    printf 'vp %s run %s: status %s: %s\n' "$2" "$3" "$status" "$(printf '%s' "$out" | tail -c 300 | tr '\n' '|')"
  elif [ "$tail" = "$out" ]; then
    printf 'vp %s run %s: no "Bye (0)!": %s\n' "$2" "$3" "$(printf '%s' "$out" | tail -c 300 | tr '\n' '|')"
  elif [ -n "$tail" ]; then
    printf 'vp %s run %s: text after "Bye (0)!": %s\n' "$2" "$3" "$(printf '%s' "$tail" | head -c 300 | tr '\n' '|')"
  fi
}
export -f one

fail=0
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for vp in "${vps[@]}"; do
  seq 1 "$count" | xargs -P "$jobs" -I{} bash -c 'one "$0" "$1" "$2"' "$rastelle" "$vp" {} >"$list"
  cat "$list"
  bad=$(wc -l <"$list")
  echo "vp $vp: $bad of $count runs failed"
  [ "$bad" -eq 0 ] || fail=1
done
exit $fail
