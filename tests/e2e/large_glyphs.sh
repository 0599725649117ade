#!/usr/bin/env bash
# Glyphs that no cached mask can draw, at level 2 through the print command:
# each row is a page of text and its twin with the same glyphs drawn by
# "false charpath fill"; the two pages' black pixels agree within 1%.  The
# rows cross each bound the text roads had: masks of more than 32000 words
# on the page (Times-Roman W from 310 pt at 300 dpi, 160 pt at 600 dpi, the
# same W shown a second time from the cache), masks above 600 pixels where
# the standard Show serves the page (inside a form or a pattern cell, a
# contone page), a text point 16384 pixels or more from the page's corner
# (a 17 x 22 in page at 1200 dpi, every show operator, a Type 0 font and
# the cached glyphs of a Type 3 font),
# and glyphs whose masks a form left unmade (its text outside its box)
# shown on the page after it; all blank before.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
for t in tiffcp python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
cd "$D" || exit 1
fail=0
bad() { echo "FAIL $*"; fail=1; }

T='/Times-Roman findfont'
form() {  # form SIZE X Y TEXT-OPERATOR: the text inside a form's paint procedure
  echo "/F << /FormType 1 /BBox [0 0 612 792] /Matrix [1 0 0 1 0 0] /PaintProc { pop $T $1 scalefont setfont $2 $3 moveto $4 } >> def F execform"
}
cell() {  # cell SIZE X Y TEXT-OPERATOR: the text in the one cell of a pattern that fills the page
  echo "/P << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 792] /XStep 1000 /YStep 1000" \
    "/PaintProc { pop $T $1 scalefont setfont $2 $3 moveto $4 } >> matrix makepattern def P setpattern 0 0 612 792 rectfill"
}
big='-spi 1200 -w 17 -h 22'
far="$T 24 scalefont setfont"
farShow="$far 100 1000 moveto (W) show 200 1000 moveto 5 0 (WA) ashow 300 1000 moveto /W glyphshow \
400 1000 moveto (WA) [30 0 0 0] xyshow 450 1000 moveto 10 0 87 (WW) widthshow \
/T0 << /FontType 0 /FMapType 2 /FontMatrix [1 0 0 1 0 0] /Encoding [0] /FDepVector [$T] >> definefont 24 scalefont setfont \
550 1000 moveto <0057> show $far 1000 100 moveto (W) show \
/T3 << /FontType 3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /Encoding 256 array dup 87 /W put \
/BuildChar { pop pop 1000 0 0 0 800 800 setcachedevice 0 0 800 800 rectfill } >> definefont 6 scalefont setfont \
650 1000 moveto (W) show 1100 100 moveto (W) show"
farFill="$far 100 1000 moveto (W) false charpath 200 1000 moveto (W) false charpath 5 0 rmoveto (A) false charpath \
300 1000 moveto (W) false charpath 400 1000 moveto (W) false charpath 430 1000 moveto (A) false charpath \
450 1000 moveto (W) false charpath 10 0 rmoveto (W) false charpath \
550 1000 moveto (W) false charpath 1000 100 moveto (W) false charpath fill \
650 1000 4.8 4.8 rectfill 1100 100 4.8 4.8 rectfill"
W="(W) false charpath fill"
# A form whose text lies outside its box: the glyphs' masks stay unmade.
outside="/F << /FormType 1 /BBox [0 0 100 100] /Matrix [1 0 0 1 0 0] /PaintProc { pop $T 40 scalefont setfont 300 300 moveto (Waves) show } >> def F execform"
# label | print switches | the page | its twin drawn by charpath
rows=(
  "W at 300 pt||$T 300 scalefont setfont 30 150 moveto (W) show|$T 300 scalefont setfont 30 150 moveto $W"
  "W at 310 pt||$T 310 scalefont setfont 30 150 moveto (W) show|$T 310 scalefont setfont 30 150 moveto $W"
  "W at 400 pt||$T 400 scalefont setfont 0 150 moveto (W) show|$T 400 scalefont setfont 0 150 moveto $W"
  "W at 1000 pt||$T 1000 scalefont setfont 0 100 moveto (W) show|$T 1000 scalefont setfont 0 100 moveto $W"
  "W at 310 pt twice||$T 310 scalefont setfont 30 100 moveto (W) show 30 450 moveto (W) show|$T 310 scalefont setfont 30 100 moveto (W) false charpath 30 450 moveto $W"
  "W at 160 pt, 600 dpi|-spi 600|$T 160 scalefont setfont 30 150 moveto (W) show|$T 160 scalefont setfont 30 150 moveto $W"
  "Courier x at 600 pt||/Courier findfont 600 scalefont setfont 30 150 moveto (x) show|/Courier findfont 600 scalefont setfont 30 150 moveto (x) false charpath fill"
  "glyphshow at 400 pt||$T 400 scalefont setfont 0 150 moveto /W glyphshow|$T 400 scalefont setfont 0 150 moveto $W"
  "ashow at 160 pt, 600 dpi|-spi 600|$T 160 scalefont setfont 30 150 moveto 20 0 (WA) ashow|$T 160 scalefont setfont 30 150 moveto (W) false charpath 20 0 rmoveto (A) false charpath fill"
  "W at 310 pt, contone|-contone 1|$T 310 scalefont setfont 30 150 moveto (W) show|$T 310 scalefont setfont 30 150 moveto $W"
  "W at 310 pt, EPS|-format EPS|$T 310 scalefont setfont 30 150 moveto (W) show|$T 310 scalefont setfont 30 150 moveto $W"
  "W at 156 pt in a form||$(form 156 50 300 '(W) show')|$(form 156 50 300 "$W")"
  "W at 200 pt in a pattern cell||$(cell 200 50 300 '(W) show')|$(cell 200 50 300 "$W")"
  "40 pt headline in a form, 1200 dpi|-spi 1200|$(form 40 72 700 '(WAVES AT NOON) show')|$(form 40 72 700 '(WAVES AT NOON) false charpath fill')"
  "24 pt text 1000 pt up and across, 1200 dpi|$big|$farShow|$farFill"
  "40 pt text after a form that held it outside its box||$outside $T 40 scalefont setfont 300 300 moveto (Waves) show|$T 40 scalefont setfont 300 300 moveto (Waves) false charpath fill"
)
# Every page in one run of the print command.
cmds=""
for i in "${!rows[@]}"; do
  IFS='|' read -r label opts page twin <<< "${rows[$i]}"
  for k in show fill; do
    body=$page
    [ $k = fill ] && body=$twin
    printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 612 792\n%s\nshowpage\n' "$body" > "r$i.$k.ps"
    cmds+="DummyPrint $opts -tiff $D/r$i.$k r$i.$k.ps\n"
  done
done
out=$(printf '%b' "$cmds" | timeout 300 "$rastelle" -noexec 2>&1)
grep -i -E 'uncaught|error|failed' <<< "$out" && bad "the print reported errors"

# The black pixels of each page (one bit, or 8-bit gray at least half dark),
# counted in one go: "FILE COUNT" lines.
for f in r*.p0001.tif; do tiffcp -c none -r 1000000 "$f" "${f%.tif}.raw" 2> /dev/null; done
counts=$(python3 - "$here" r*.raw <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from page_compare import black_pixels
for name in sys.argv[2:]:
    print(name, black_pixels(name))
PY
)
ink() { awk -v f="$1.p0001.raw" '$1 == f { print $2 }' <<< "$counts"; }
for i in "${!rows[@]}"; do
  IFS='|' read -r label opts page twin <<< "${rows[$i]}"
  a=$(ink "r$i.show")
  b=$(ink "r$i.fill")
  if ! [[ $a =~ ^[0-9]+$ && $b =~ ^[0-9]+$ ]]; then
    bad "$label: pages unreadable"
  elif [ "$b" -lt 5000 ]; then
    bad "$label: the charpath page has $b black pixels only"
  elif [ $((100 * (a > b ? a - b : b - a))) -gt "$b" ]; then
    bad "$label: $a black pixels, charpath fill $b"
  fi
done
[ $fail = 0 ] && echo PASS
exit $fail
