#!/bin/bash
# psrun's page mode: page sizes and kinds, page ejects, and test pages of
# fills, clips, strokes, dashes, arcs and thin fills against gs at 300 dpi.
psrun=$1
here=$(cd "$(dirname "$0")" && pwd)
pages=$here/pages
compare=$here/../e2e/page_compare.py
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
# The header of a netpbm file: kind, width, height.
header() { head -c 20 "$1" | tr '\n' ' ' | awk '{print $1, $2, $3}'; }
"$psrun" -page "$tmp/e" "$pages/empty.ps" > /dev/null
[ "$(header "$tmp/e.p0001.pbm")" = "P4 2550 3300" ] || bad "letter at 300 dpi: $(header "$tmp/e.p0001.pbm")"
"$psrun" -page "$tmp/a4" -r 600 -size 595 842 "$pages/empty.ps" > /dev/null
[ "$(header "$tmp/a4.p0001.pbm")" = "P4 4958 7017" ] || bad "A4 at 600 dpi: $(header "$tmp/a4.p0001.pbm")"
"$psrun" -page "$tmp/g" -gray "$pages/fills.ps" > /dev/null
[ "$(header "$tmp/g.p0001.pgm")" = "P5 2550 3300" ] || bad "gray page: $(header "$tmp/g.p0001.pgm")"
# The gray page carries the ink of the one-bit one.
python3 - "$tmp/g.p0001.pgm" <<'PY' || bad "gray page without ink"
import sys
b = open(sys.argv[1], "rb").read()
sys.exit(0 if b.count(0) > 100000 else 1)
PY
"$psrun" -page "$tmp/c" "$pages/copies.ps" > /dev/null
n=$(ls "$tmp"/c.p*.pbm 2> /dev/null | wc -l)
[ "$n" = 2 ] || bad "copies.ps wrote $n pages, not 2"
out=$("$psrun" -page "$tmp/x" "$tmp/missing.ps")
grep -qx "cannot open $tmp/missing.ps" <<< "$out" || bad "a missing file: $out"
[ -e "$tmp/x.p0001.pbm" ] && bad "a missing file wrote a page"
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
for f in fills clip strokes dashes arcs thin erase; do
  "$psrun" -page "$tmp/$f" "$pages/$f.ps" > "$tmp/$f.out" || bad "$f: $(cat "$tmp/$f.out")"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -dGrayValues=2 -dTextAlphaBits=1 \
     -dGraphicsAlphaBits=1 -sOutputFile="$tmp/$f.gs.%d.pbm" "$pages/$f.ps" > /dev/null
  k=1
  for g in "$tmp/$f".gs.*.pbm; do
    ours=$(printf '%s.p%04d.pbm' "$tmp/$f" $k)
    if ! out=$(python3 "$compare" gs "$ours" "$tmp/$f.gs.$k.pbm" 2>&1); then bad "$f page $k: $out"; fi
    k=$((k + 1))
  done
done
# The hairline fill of thin.ps (row 3300 - 1000 - 1, one pixel high) is in both.
python3 -c "
import sys
sys.path.insert(0, '$here/../e2e')
import page_compare as pc
for path in sys.argv[1:]:
    w, h, rows = pc.pbm_rows(path)
    band = rows[h - 1003:h - 997]
    if max(bin(r).count('1') for r in band) < 2000:
        sys.exit(path)
" "$tmp/thin.p0001.pbm" "$tmp/thin.gs.1.pbm" || bad "the hairline fill is missing"
[ $fail = 0 ] && echo "pages: all equal to gs"
exit $fail
