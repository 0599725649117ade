#!/usr/bin/env bash
# What an Interpress master can make the print command do is bounded: an
# endless tail call ends on SIGTERM or SIGINT (status 255, the signal's name
# last, no next line) and under the job's time limit (Rastelle.maxJobSeconds:
# "job time limit exceeded.", the next line runs); a property lookup over a
# CCITT-4 vector of a few KB (billions of samples) decodes none of them.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/out"
bad() { echo "FAIL $*"; fail=1; }
asm() { python3 "$ipasm" "$2" > "$D/$1" || bad "ipasm $1"; }
gone_within() {  # pid tenths-of-seconds
  for _ in $(seq "$2"); do
    { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; } || return 0
    sleep 0.1
  done
  return 1
}

# The endless tail call (47 bytes), and the same with a MASKRECTANGLE.
asm loop.ip "Interpress/Zenth/3.0 BEGIN { } { MAKESIMPLECO { DUP DO } DUP DO } END"
asm maskloop.ip "Interpress/Zenth/3.0 BEGIN { } { MAKESIMPLECO { 1 1 10 10 MASKRECTANGLE DUP DO } DUP DO } END"
[ "$(wc -c < "$D/loop.ip")" = 47 ] || bad "loop.ip is $(wc -c < "$D/loop.ip") bytes"

# A signal while the loop runs ends the program at once (5 s allowed: a
# loaded machine can hold a process back).
for c in "TERM loop" "INT loop" "TERM maskloop"; do
  set -- $c
  sig=$1 m=$2
  printf 'DummyPrint -tiff %s %s\nEcho after\n' "$D/out/$m" "$D/$m.ip" > "$D/in.$sig.$m"
  "$rastelle" -noexec < "$D/in.$sig.$m" > "$D/out.$sig.$m" 2>&1 &
  pid=$!
  # The loop runs once the process has spent a second of processor time
  # (its start takes a fraction of that; its output waits in a buffer).
  for _ in $(seq 600); do
    ticks=$(awk '{print $14}' "/proc/$pid/stat" 2>/dev/null || echo 0)
    [ "${ticks:-0}" -ge "$(getconf CLK_TCK)" ] && break
    sleep 0.1
  done
  kill -"$sig" "$pid"
  if gone_within "$pid" 50; then
    wait "$pid"
    status=$?
    [ "$status" = 255 ] || bad "$sig $m: status $status"
    [ "$(tail -n 1 "$D/out.$sig.$m")" = "SIG$sig" ] || bad "$sig $m: last line '$(tail -n 1 "$D/out.$sig.$m")'"
    ! grep -q after "$D/out.$sig.$m" || bad "$sig $m: the next line ran"
  else
    bad "$sig $m: still running 5 s after SIG$sig"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
  fi
done

# Under the job's time limit the loop ends with the limit's error, the
# document fails and the next line runs.
out=$(printf 'SystemSwitch Rastelle.maxJobSeconds _ 1\nDummyPrint -tiff %s %s\nEcho went on\nDummyPrint -tiff %s %s\nEcho went on\n' \
        "$D/out/l" "$D/loop.ip" "$D/out/m" "$D/maskloop.ip" | timeout -s KILL 120 "$rastelle" -noexec 2>&1)
[ "$(printf '%s\n' "$out" | grep -c 'job time limit exceeded\.')" = 2 ] || bad "time limit: $out"
[ "$(printf '%s\n' "$out" | grep -c 'the document ended with an error')" = 2 ] || bad "time limit: no failed document: $out"
[ "$(printf '%s\n' "$out" | grep -c 'went on')" = 2 ] || bad "time limit: the shell did not go on: $out"

# Property lookups over a CCITT-4 vector of 4,096 bytes of ff (4,096 pixels a
# line, billions of samples): 8 (the 4,253-byte master) and 40 with a name
# key find nothing, and the pages print; a number key is the master error
# past an array's most elements.  Each walk of the samples took over 4 s
# (the 40 took minutes): the whole run is allowed 30 s.
ff=$(printf 'ff%.0s' $(seq 4096))
looks() { printf 'DUP /nokey GETPROP POP %.0s' $(seq "$1"); }
asm ccitt.ip "Interpress/Zenth/3.0 BEGIN { } { #13<10000000$ff> $(looks 8) POP 1 1 100 100 MASKRECTANGLE } END"
[ "$(wc -c < "$D/ccitt.ip")" = 4253 ] || bad "ccitt.ip is $(wc -c < "$D/ccitt.ip") bytes"
asm ccitt40.ip "Interpress/Zenth/3.0 BEGIN { } { #13<10000000$ff> $(looks 40) POP 1 1 100 100 MASKRECTANGLE } END"
asm ccittn.ip "Interpress/Zenth/3.0 BEGIN { } { #13<10000000$ff> DUP 7 GETPROP POP POP 1 1 100 100 MASKRECTANGLE } END"
start=$(date +%s)
out=$(printf 'DummyPrint -tiff %s %s\nDummyPrint -tiff %s %s\nDummyPrint -tiff %s %s\nEcho went on\n' \
        "$D/out/c" "$D/ccitt.ip" "$D/out/c40" "$D/ccitt40.ip" "$D/out/n" "$D/ccittn.ip" |
        timeout -s KILL 120 "$rastelle" -noexec 2>&1)
took=$(( $(date +%s) - start ))
[ "$took" -le 30 ] || bad "ccitt lookups took $took s"
[ -s "$D/out/c.p0001.tif" ] || bad "ccitt: no page: $out"
[ -s "$D/out/c40.p0001.tif" ] || bad "ccitt, 40 lookups: no page: $out"
[ -s "$D/out/n.p0001.tif" ] || bad "ccitt number key: no page: $out"
[[ "$out" == *"(page 1 of copy 1) Property vector too long"* ]] || bad "ccitt number key: no error: $out"
[ "$(printf '%s\n' "$out" | grep -c 'Property vector')" = 1 ] || bad "ccitt: errors: $out"
[[ "$out" == *"went on"* ]] || bad "ccitt: the shell did not go on: $out"
exit $fail
