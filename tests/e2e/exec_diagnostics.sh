#!/usr/bin/env bash
# A local connection to the exec server with a wrong key is refused, and the
# server says so on the kernel's error output, never on the user's standard
# output.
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
listening_port() {  # pid -> port of its listening TCP socket on 127.0.0.1
  local inodes
  for _ in $(seq 2400); do
    inodes=$(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p')
    local hex
    hex=$(for i in $inodes; do
      awk -v ino="$i" '$4 == "0A" && $10 == ino { split($2, a, ":"); print a[2]; exit }' /proc/net/tcp
    done | head -1)
    [ -n "$hex" ] && { echo $((16#$hex)); return; }
    sleep 0.05
  done
}

mkfifo "$work/in"
"$rastelle" <"$work/in" >"$work/out" 2>"$work/err" &
rpid=$!
exec 7>"$work/in"
spid=$(server_of "$rpid")
port=${spid:+$(listening_port "$spid")}
if [ -z "$port" ]; then
  say "no listening exec server found"
else
  exec 9<>"/dev/tcp/127.0.0.1/$port"
  printf 'not the right key' >&9
  # The request process refuses and closes the connection.
  timeout 5 cat <&9 >/dev/null 2>&1
  exec 9>&-
  for _ in $(seq 2400); do grep -q "mismatched client key" "$work/err" && break; sleep 0.05; done
fi
echo exit >&7
exec 7>&-
wait "$rpid"
grep -q "mismatched client key" "$work/err" || say "no diagnostic on the error output: $(cat "$work/err")"
if grep -q "mismatched client key" "$work/out"; then say "diagnostic on the standard output"; fi
exit $fail
