#!/usr/bin/env bash
# The exec server: "system" reaches the caller's terminal, the server listens
# on the loopback address only, and it ends with rastelle, however rastelle
# ends, leaving no program file behind.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
say() { echo "FAIL $*"; fail=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "system" writes on /dev/tty: run under a pseudo terminal made by script(1).
out=$(TERM=dumb script -qec "$rastelle -initial_command 'system \"echo viatty\"' </dev/null" /dev/null 2>&1)
# (the kernel echoes the initial command, so look for the line on its own)
printf '%s\n' "$out" | tr -d '\r' | grep -qx viatty || { say "system did not reach the terminal: $(printf '%s' "$out" | od -c | head -5)"; }

server_of() {  # pid of rastelle -> pid of its exec server (waits for it)
  local s=""
  for _ in $(seq 2400); do
    # grep -s goes on past processes that end while it reads the list.
    s=$(grep -s -l -x "PPid:[[:space:]]*$1" /proc/[0-9]*/status | head -n 1 | cut -d/ -f3)
    [ -n "$s" ] && [ -d "/proc/$s/fd" ] && { echo "$s"; return; }
    sleep 0.05
  done
}
listening_addrs() {  # pid -> local addresses of its listening TCP sockets, one per line
  local inodes
  inodes=$(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p')
  for i in $inodes; do
    awk -v ino="$i" '$4 == "0A" && $10 == ino { split($2, a, ":"); print a[1] }' /proc/net/tcp /proc/net/tcp6
  done
}
gone_within() {  # pid seconds
  local n=$(( $2 * 20 ))
  for _ in $(seq $n); do
    { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; } || return 0
    sleep 0.05
  done
  return 1
}

for ending in orderly kill; do
  fifo="$work/in.$ending"
  mkfifo "$fifo"
  "$rastelle" <"$fifo" >"$work/out.$ending" 2>&1 &
  rpid=$!
  exec 7>"$fifo"
  spid=$(server_of "$rpid")
  if [ -z "$spid" ]; then say "$ending: no exec server found"; exec 7>&-; wait "$rpid"; continue; fi
  addrs=$(listening_addrs "$spid" | sort -u)
  [ "$addrs" = "0100007F" ] || say "$ending: server listens on '$addrs', not only 0100007F"
  if [ "$ending" = orderly ]; then
    exec 7>&-
    wait "$rpid"
    gone_within "$spid" 1 || say "orderly: server $spid still there after 1 s"
  else
    kill -KILL "$rpid"
    wait "$rpid" 2>/dev/null
    exec 7>&-
    gone_within "$spid" 5 || say "kill: server $spid still there after 5 s"
  fi
  # The server's directory carries rastelle's process id.
  left=$(ls -d /tmp/KRT_ExecServer"$rpid".* 2>/dev/null)
  [ -z "$left" ] || say "$ending: server files left: $left"
done
exit $fail
