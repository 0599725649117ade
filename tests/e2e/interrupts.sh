#!/usr/bin/env bash
# SIGTERM, SIGINT, SIGHUP and SIGQUIT end a rastelle that waits on its input: promptly (within
# 5 s: a shared machine's load can hold an idle process back for a second), with
# a non-zero status and the signal's name as the last word, and its exec
# server goes with it.
set -u
rastelle="$1"
fail=0
say() { echo "FAIL $*"; fail=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

server_of() {  # pid of rastelle -> pid of its exec server (waits for it)
  local s=""
  for _ in $(seq 2400); do
    # grep -s goes on past processes that end while it reads the list.
    s=$(grep -s -l -x "PPid:[[:space:]]*$1" /proc/[0-9]*/status | head -n 1 | cut -d/ -f3)
    [ -n "$s" ] && { echo "$s"; return; }
    sleep 0.05
  done
}
gone_within() {  # pid tenths-of-seconds
  for _ in $(seq "$2"); do
    { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; } || return 0
    sleep 0.1
  done
  return 1
}

for sig in TERM INT HUP QUIT; do
  fifo="$work/in.$sig"
  mkfifo "$fifo"
  "$rastelle" <"$fifo" >"$work/out.$sig" 2>&1 &
  rpid=$!
  exec 7>"$fifo"
  # Waiting on input once the shell (or the kernel's command loop) prompted.
  for _ in $(seq 2400); do grep -qE "Commander % |KRT cmd loop" "$work/out.$sig" && break; sleep 0.05; done
  sleep 0.2
  spid=$(server_of "$rpid")
  [ -n "$spid" ] || say "$sig: no exec server found"
  kill -"$sig" "$rpid"
  if gone_within "$rpid" 50; then
    wait "$rpid"
    status=$?
    [ "$status" -ne 0 ] || say "$sig: status 0"
    last=$(tail -c 40 "$work/out.$sig" | tr -d '\n')
    [[ "$last" == *"SIG$sig" ]] || say "$sig: ends with '$last'"
  else
    say "$sig: rastelle still there after 5 s"
    kill -KILL "$rpid"
    wait "$rpid" 2>/dev/null
  fi
  exec 7>&-
  [ -z "$spid" ] || gone_within "$spid" 50 || say "$sig: exec server $spid still there after 5 s"
done
# A signal that comes while a line is half written (still in the output
# buffer) ends that line first: the signal's name is a line of its own.
for sig in INT TERM; do
  printf 'Echo -n Done; Sleep 5\nEcho after\n' >"$work/cut.in"
  "$rastelle" -noexec <"$work/cut.in" >"$work/cut.$sig" 2>&1 &
  rpid=$!
  for _ in $(seq 2400); do grep -q "Commander % " "$work/cut.$sig" && break; sleep 0.05; done
  sleep 0.5
  kill -"$sig" "$rpid"
  wait "$rpid"
  status=$?
  [ "$status" -eq 255 ] || say "cut line, $sig: status $status"
  [ "$(tail -n 1 "$work/cut.$sig")" = "SIG$sig" ] || say "cut line, $sig: last line '$(tail -n 1 "$work/cut.$sig")'"
  [[ "$(tail -n 2 "$work/cut.$sig" | head -n 1)" == *Done ]] || say "cut line, $sig: no 'Done' line before the name"
  grep -q after "$work/cut.$sig" && say "cut line, $sig: the next line ran"
done
exit $fail
