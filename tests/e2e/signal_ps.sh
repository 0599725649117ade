#!/usr/bin/env bash
# SIGINT and SIGTERM while a PostScript job runs end the program within a
# second with status 255 and the signal's name as its last line, before the
# script's next line: never a panic.  The jobs: one that strokes paths (level
# 2, and level 1 through -format PS1; the signal lands inside the painting
# loop, where device paths are destroyed under a monitor), and EndPage
# procedures that never return, also ones that catch their time-out, with
# and without a job time limit (the job's clean-up, whose restore would call
# EndPage again, runs none of the job's procedures once the program ends).
set -u
rastelle=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mark='(loop started\n) print flush'
fail=0
n=0
# name|set-up|switches|seconds before the signal|PostScript text
while IFS='|' read -r name set sw delay text; do
  [ -n "$name" ] || continue
  printf '%%!PS\n%s\n' "$text" >"$work/$name.ps"
  for sig in TERM INT; do
    n=$((n + 1))
    for try in 1 2; do
      printf '%s\nDummyPrint %s -tiff %s/p %s/%s.ps\nEcho after the job\n' "$set" "$sw" "$work" "$work" "$name" >"$work/in"
      "$rastelle" -noexec <"$work/in" >"$work/log" 2>&1 &
      pid=$!
      # The job announces its loop.
      for ((i = 0; i < 1000; i++)); do
        grep -q '^loop started' "$work/log" && break
        sleep 0.02
      done
      sleep "$delay"
      kill -"$sig" $pid
      start=$(date +%s%N)
      wait $pid
      status=$?
      took=$((($(date +%s%N) - start) / 1000000))
      last=$(tail -1 "$work/log")
      why=
      if [ $status -ne 255 ] || [ "$last" != "SIG$sig" ] || grep -q 'after the job\|PANIC' "$work/log"; then
        why="status $status, last line '$last'"
      elif [ $took -gt 1000 ]; then
        why="ended $took ms after the signal"
      fi
      # A machine far busier than the test expects can stretch one run; a
      # time past the bound counts only when a second run misses it too.
      [[ "$why" == ended* ]] || break
    done
    if [ -n "$why" ]; then
      echo "FAIL $name SIG$sig: $why"
      tail -5 "$work/log"
      fail=1
    fi
  done
done <<EOF
stroke|||0.3|$mark 1 1 100000000 { pop 100 100 moveto 200 200 lineto stroke } for showpage
stroke1||-format PS1|0.3|$mark 1 1 100000000 { pop 100 100 moveto 200 200 lineto stroke } for showpage
endpage-loop|||2|<< /EndPage { pop pop $mark { } loop } >> setpagedevice showpage
endpage-caught|||2|<< /EndPage { pop pop $mark { { } loop } stopped pop false } >> setpagedevice showpage { } loop
endpage-caught-true|||2|<< /EndPage { pop pop $mark { { } loop } stopped pop true } >> setpagedevice { { showpage } stopped pop } loop
endpage-limited|SystemSwitch Rastelle.maxJobSeconds _ 60||2|<< /EndPage { pop pop $mark { } loop } >> setpagedevice showpage
EOF
[ $fail -eq 0 ] && echo "ok: $n signalled PostScript jobs"
exit $fail
