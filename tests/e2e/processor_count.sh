#!/usr/bin/env bash
# RASTELLE_PROCESSORS sets the processor count the program assumes: the
# profiler's report names that count, and the process keeps to that many of
# the processors it may run on (all of them when it may run on fewer), so a
# program it runs counts as many (nproc).  A value that is no count from 1 to
# 1024 is ignored: the host's count holds.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
host=$(getconf _NPROCESSORS_ONLN)
allowed=$(nproc)  # the processors this script may run on, and so the program
# value of RASTELLE_PROCESSORS (- for none), the count the program assumes
while read -r value count; do
  what="RASTELLE_PROCESSORS=$value"
  runner=(env RASTELLE_PROCESSORS="$value")
  [ "$value" = - ] && what="no RASTELLE_PROCESSORS" runner=(env -u RASTELLE_PROCESSORS)
  out=$(printf 'UnixCommand -n nproc\nnproc\nLeafy -a Spin 1\n' | HOME="$work" timeout 120 "${runner[@]}" "$rastelle" 2>&1)
  want=$count
  [ "$want" -gt "$allowed" ] && want=$allowed
  ran=$(printf '%s\n' "$out" | sed -n 's/^Commander % Commander % \([0-9]*\)$/\1/p')
  [ "$ran" = "$want" ] || { echo "FAIL $what: nproc run by the program counts ${ran:-nothing}, not $want"; fail=1; }
  shown=$(printf '%s\n' "$out" | sed -n 's/.*, processors: \([0-9]*\)$/\1/p')
  [ "$shown" = "$count" ] || { echo "FAIL $what: the profiler names ${shown:-no} processors, not $count"; fail=1; }
  [ "$fail" = 0 ] || { printf '%s\n' "$out"; break; }
done <<EOF
- $host
1 1
2 2
3 3
0 $host
2000 $host
x2 $host
EOF
exit $fail
