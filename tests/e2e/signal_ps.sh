#!/usr/bin/env bash
# SIGINT and SIGTERM while a PostScript job strokes paths (level 2, and level 1
# through -format PS1) end the program with status 255 and the signal's name
# as its last line, before the script's next line: never a panic.  The
# signal lands inside the painting loop, where device paths are destroyed
# under a monitor.
set -u
rastelle=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/loop.ps" <<'PS'
%!PS
(loop started\n) print flush
1 1 100000000 { pop 100 100 moveto 200 200 lineto stroke } for showpage
PS
fail=0
for fmt in "" "-format PS1"; do
  for sig in TERM INT; do
    printf 'DummyPrint %s -tiff %s/p %s/loop.ps\nEcho after the job\n' "$fmt" "$work" "$work" >"$work/in"
    "$rastelle" -noexec <"$work/in" >"$work/log" 2>&1 &
    pid=$!
    # The job announces its painting loop.
    for ((i = 0; i < 1000; i++)); do
      grep -q '^loop started' "$work/log" && break
      sleep 0.02
    done
    sleep 0.3
    kill -"$sig" $pid
    wait $pid
    status=$?
    last=$(tail -1 "$work/log")
    if [ $status -ne 255 ] || [ "$last" != "SIG$sig" ] || grep -q 'after the job\|PANIC' "$work/log"; then
      echo "FAIL [$fmt] SIG$sig: status $status, last line '$last'"
      tail -5 "$work/log"
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "ok: 4 signalled PostScript jobs"
exit $fail
