#!/bin/bash
# Pages of user-defined (Type 3) fonts, cached and not, at 300 and 600 dpi
# and of outline (PaintType 2) Type 1 fonts at 300 dpi, against gs.
psrun=$1
here=$(cd "$(dirname "$0")" && pwd)
pages=$here/pages
compare=$here/../e2e/page_compare.py
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
for page in type3:300 type3:600 outline:300; do
  f=${page%:*} r=${page#*:}
  {
    "$psrun" -page "$tmp/$f.$r" -r $r "$pages/$f.ps" > "$tmp/$f.$r.out" || bad "$f at $r: $(cat "$tmp/$f.$r.out")"
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r$r -sPAPERSIZE=letter -dGrayValues=2 -dTextAlphaBits=1 \
       -dGraphicsAlphaBits=1 -sOutputFile="$tmp/$f.$r.gs.%d.pbm" "$pages/$f.ps" > /dev/null
    n=0
    for g in "$tmp/$f.$r".gs.*.pbm; do
      n=$((n + 1))
      ours=$(printf '%s.p%04d.pbm' "$tmp/$f.$r" $n)
      [ -e "$ours" ] || { bad "$f at $r: no page $n"; continue; }
      if ! out=$(python3 "$compare" gs "$ours" "$g" 2>&1); then bad "$f at $r page $n: $out"; fi
    done
    [ $n -ge 1 ] || bad "$f at $r: gs wrote no page"
  }
done
[ $fail = 0 ] && echo "type3 and outline pages: equal to gs"
exit $fail
