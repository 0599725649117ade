#!/usr/bin/env bash
# The debug reports behind switches, through ps2run's page mode: each row's
# document run with the row's switches set prints the row's line (the
# report's first line, exactly); run with the switches at their defaults it
# prints nothing that starts as that line does (up to its first " @", ",",
# ":" or digit).  Rows: name | switches | expected line | document (printf %b,
# after a "%!PS" line).
# usage: debug-reports.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
rows=0
while IFS='|' read -r name switches want body; do
  [ -n "$name" ] || continue
  rows=$((rows + 1))
  printf '%%!PS\n%b\nshowpage\n' "$body" > "$tmp/d.ps"
  sets=()
  for s in $switches; do sets+=(-set "$s"); done
  on=$("$run" "${sets[@]}" -page "$tmp/on" "$tmp/d.ps" 2>&1 || true)
  off=$("$run" -page "$tmp/off" "$tmp/d.ps" 2>&1 || true)
  if ! grep -qxF -- "$want" <<<"$on"; then
    echo "$name: with $switches, no line '$want' in:"; echo "$on"; fail=1
  fi
  mark=$(sed -E 's/( @|,|:|[0-9]).*//' <<<"$want")
  if grep -qF -- "$mark" <<<"$off"; then
    echo "$name: without $switches, '$mark' printed:"; echo "$off"; fail=1
  fi
done <<'ROWS'
image info|PS2.debugImageStream=1|ImageInfo for imagemask @43, w 8, h 1, bps 1|8 1 true [8 0 0 1 0 0] <ff> imagemask
image stream|PS2.debugImageStream=2|MakeStream for image @46, <string 1>|8 2 scale 8 1 1 [8 0 0 1 0 0] <ff> image
big image|PS2.noteImageSize=4|** Note, big image, width 8, height 1, bps 1, nc 1, cs gray|8 1 1 [8 0 0 1 0 0] <ff> image
fast data stream|PS2.debugImageStream=1|new SlickStream @85, length: 1, lines: 1, procs: 1|/v 1 string def\n8 1 true [8 0 0 1 0 0] {currentfile v readstring pop} imagemask\nA
fast data load|PS2.debugImageStream=10|SlickLoad @86, s.length: 1, linesLeft: 0, len: 1|/v 1 string def\n8 1 true [8 0 0 1 0 0] {currentfile v readstring pop} imagemask\nA
upl refused|PS2.debugImageStream=1|CheckUpl failed|/v 1 string def /upl {} def\n8 1 true [8 0 0 1 0 0] {currentfile v readline pop upl} imagemask\n!
ROWS
[ "$rows" -gt 0 ] || { echo "no rows read"; fail=1; }
exit $fail
