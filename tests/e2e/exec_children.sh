#!/usr/bin/env bash
# Programs that rastelle started end with it: a program run by UnixCommand
# (and one it left running in the background) is gone soon after rastelle
# is killed (KILL, TERM) or after its exec server is killed outright.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
running() { pgrep -f "$1" >/dev/null; }
server_of() {  # pid of rastelle -> pid of its exec server
  local s=""
  for _ in $(seq 2400); do
    s=$(grep -s -l -x "PPid:[[:space:]]*$1" /proc/[0-9]*/status | head -n 1 | cut -d/ -f3)
    [ -n "$s" ] && { echo "$s"; return; }
    sleep 0.05
  done
}
n=0
for how in KILL TERM server; do
  n=$((n + 1))
  # Unique durations name this run's programs.
  fg="sleep 3$$.$n"
  bg="sleep 4$$.$n"
  mkfifo "$D/in$n"
  "$rastelle" <"$D/in$n" >"$D/out$n" 2>&1 &
  pid=$!
  exec 7>"$D/in$n"
  printf 'UnixCommand -n sh\nsh -c "%s & %s"\n' "$bg" "$fg" >&7
  for _ in $(seq 2400); do running "^$fg" && running "^$bg" && break; sleep 0.05; done
  running "^$fg" && running "^$bg" || bad "$how: the programs did not start: $(cat "$D/out$n")"
  case $how in
    server) kill -KILL "$(server_of $pid)" ;;
    *) kill -s $how $pid ;;
  esac
  for _ in $(seq 2400); do running "^$fg" || running "^$bg" || break; sleep 0.05; done
  running "^$fg" && bad "$how: $fg outlived it"
  running "^$bg" && bad "$how: $bg (in the background) outlived it"
  # Whatever is left of this run's own programs, by their ids.
  for p in $(pgrep -f "^$fg") $(pgrep -f "^$bg"); do kill "$p" 2>/dev/null; done
  exec 7>&-
  if [ $how = server ]; then kill $pid 2>/dev/null; fi
  wait $pid 2>/dev/null
done
exit $fail
