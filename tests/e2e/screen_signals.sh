#!/usr/bin/env bash
# A SIGTERM that lands inside one long screen's construction ends the program
# within a second, status 255 and the signal's name last, no next line: a
# screen of 0.075 lines an inch (a brick of millions of samples, seconds to
# make at 300 dpi) by setscreen at both levels and by sethalftone.  The spot
# procedure counts its calls and prints a mark at a given one, so the signal
# lands at a known moment: halfway through the spot calls, or at their end
# (where the ranking of the samples and the stores of their thresholds
# begin) and some tenths of a second later.  A count run of each document
# first says how many calls there are; it ends its setscreen ("set").
set -u
rastelle="$1"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
source "$(dirname "${BASH_SOURCE[0]}")/lib/signal_end.bash"

doc() {  # file setter mark-at
  local spot='/n n 1 add def n '"$3"' eq { (mark) = flush } if dup mul exch dup mul add 1 exch sub'
  if [ "$2" = setscreen ]; then
    printf '%%!PS\n/n 0 def 0.075 0 { %s } setscreen n = (set) = flush\n' "$spot" > "$D/$1"
  else
    printf '%%!PS\n/n 0 def << /HalftoneType 1 /Frequency 0.075 /Angle 0 /SpotFunction { %s } >> sethalftone n = (set) = flush\n' \
      "$spot" > "$D/$1"
  fi
}

calls() {  # switches setter -> the number of spot calls, empty when the run failed
  doc count.ps "$2" -1
  printf 'DummyPrint %s -tiff %s %s\n' "$1" "$D/out" "$D/count.ps" |
    timeout -s KILL 120 "$rastelle" -noexec > "$D/count.log" 2>&1
  grep -A1 -x '[0-9][0-9]*' "$D/count.log" | grep -q -x set || return
  grep -x '[0-9][0-9]*' "$D/count.log" | tail -1
}

signalled() {  # switches setter mark-at delay -> why (empty: it ended in time)
  doc sig.ps "$2" "$3"
  printf 'DummyPrint %s -tiff %s %s\nEcho after the job\n' "$1" "$D/out" "$D/sig.ps" > "$D/in"
  # Emptied here: the run's own redirection may come after the first look.
  : > "$D/log"
  "$rastelle" -noexec < "$D/in" > "$D/log" 2>&1 &
  local pid=$! i
  why=
  for ((i = 0; i < 6000; i++)); do
    grep -q -x mark "$D/log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  if ! grep -q -x mark "$D/log"; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    why="no mark"
    return
  fi
  sleep "$4"
  # A machine fast enough to finish the screen within the delay leaves that
  # moment out.
  if grep -q -x set "$D/log"; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    echo "note: the screen was set $4 s after the mark"
    return
  fi
  signal_end "$pid" TERM "$D/log"
  if [ -z "$why" ] && grep -q -x set "$D/log"; then
    why="the screen was set"
  elif [ -z "$why" ] && [ "$took" -gt 1000 ]; then
    why="ended $took ms after the signal"
  fi
}

# name|switches|setter; then the moments of each: the mark's call (half: half
# the calls, all: the last) and the delay after it.  A machine far busier than
# the test expects can hold one run back: an end past the second counts only
# when a second run misses it too.
while IFS='|' read -r name sw setter moments; do
  [ -n "$name" ] || continue
  n=$(calls "$sw" "$setter")
  if [ -z "$n" ] || [ "$n" -lt 1000000 ]; then
    bad "$name: the count run: $(tail -5 "$D/count.log")"
    continue
  fi
  for moment in $moments; do
    at=${moment%+*} delay=${moment#*+}
    [ "$at" = half ] && at=$((n / 2)) || at=$n
    signalled "$sw" "$setter" "$at" "$delay"
    [[ "$why" != ended* ]] || signalled "$sw" "$setter" "$at" "$delay"
    [ -z "$why" ] || { bad "$name at $moment: $why"; tail -3 "$D/log"; }
  done
done <<EOF
setscreen||setscreen|half+0 all+0 all+0.3
setscreen1|-format PS1|setscreen|half+0 all+0 all+0.3
sethalftone||sethalftone|all+0
EOF
exit $fail
