#!/bin/bash
# Text pages of the level 1 raster class against gs pbmraw: a page per URW
# font at 6, 10, 12, 24 and 72 points, rotated and slanted by makefont, and
# charpath fills and strokes, at 300 dpi (every font) and 600 dpi (one font
# of each family); a Type 3 font and an outline font (text-fonts.ps) at 300
# dpi, the Type 3 font at 600 dpi; outline fonts (PaintType 2, StrokeWidth 20
# to 40, scaled, rotated, slanted and widened by makefont) at 300 and 600 dpi
# against gs stroking the same text's charpath with the pen the font matrix
# makes of StrokeWidth (butt ends, miter joins, limit 10): gs's own outline
# fonts leave each contour's closing joint unjoined, a notch of half the
# stroke width at the first point of a sharp-cornered contour (about 100
# pixels a page at 600 dpi, off the edges), where its stroke of the same
# closed path joins it.  At least 99.5% of the pixels equal, differences on
# glyph edges only.
psrun=$1
here=$(cd "$(dirname "$0")" && pwd)
compare=$here/../e2e/page_compare.py
command -v gs > /dev/null || { echo "SKIP: gs missing"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
fonts=(Times-Roman Times-Bold Times-Italic Times-BoldItalic Helvetica Helvetica-Bold Helvetica-Oblique
  Helvetica-BoldOblique Helvetica-Narrow Helvetica-Narrow-Bold Helvetica-Narrow-Oblique
  Helvetica-Narrow-BoldOblique Courier Courier-Bold Courier-Oblique Courier-BoldOblique AvantGarde-Book
  AvantGarde-BookOblique AvantGarde-Demi AvantGarde-DemiOblique Bookman-Light Bookman-LightItalic Bookman-Demi
  Bookman-DemiItalic NewCenturySchlbk-Roman NewCenturySchlbk-Italic NewCenturySchlbk-Bold
  NewCenturySchlbk-BoldItalic Palatino-Roman Palatino-Italic Palatino-Bold Palatino-BoldItalic Symbol
  ZapfChancery-MediumItalic ZapfDingbats)
# page FONT...: one page per font.
page() {
  cat <<'P'
/line (Hamburgefonstiv 0123 &$!) def
/sizes [6 10 12 24 72] def
/ys [750 735 715 680 600] def
P
  for f in "$@"; do
    cat <<P
/F /$f findfont def
0 1 4 { /i exch def F sizes i get scalefont setfont 36 ys i get moveto line show } for
F [30 17.32 -17.32 30 0 0] makefont setfont 100 300 moveto (Rotated by makefont) show
F [18 0 6 18 0 0] makefont setfont 300 200 moveto (Slanted, 0.3) show
F [-14 0 0 14 0 0] makefont setfont 560 120 moveto (Mirrored) show
F 40 scalefont setfont 36 60 moveto (Outline) false charpath 1 setlinewidth stroke
300 60 moveto (Filled) true charpath fill
showpage
P
  done
}
# outline ours|gs: the outline rows, as shows of PaintType 2 copies (ours)
# or as charpath and stroke (gs): X Y, the makefont matrix, StrokeWidth,
# font, text.
outline() {
  local rows=(
    "36 740 24 0 0 24 20 Times-Roman Outlined, 24 points"
    "36 600 36 0 0 36 30 Times-Roman Thirty wide, HBKW"
    "36 470 72 0 0 72 30 Times-Roman AMVWk"
    "36 380 28 0 0 28 40 Helvetica-Bold Bold 28: Rastle"
    "100 200 34.6 20 -20 34.6 20 Times-Italic Rotated italic"
    "330 300 30 0 12 30 25 Palatino-Roman Slanted pen"
    "36 100 40 0 0 20 20 Courier Wide pen, CWM"
  )
  local side=$1 r
  [ "$side" = ours ] && echo "/copy { findfont dup length 2 add dict begin {1 index /FID ne {def} {pop pop} ifelse} forall
  /PaintType 2 def /StrokeWidth exch def currentdict end definefont pop } def"
  for r in "${rows[@]}"; do
    set -- $r
    local x=$1 y=$2 m="$3 $4 $5 $6 0 0" sw=$7 font=$8
    shift 8
    if [ "$side" = ours ]; then
      echo "/O$sw$font $sw /$font copy /O$sw$font findfont [$m] makefont setfont $x $y moveto ($*) show"
    else
      echo "/$font findfont [$m] makefont setfont newpath $x $y moveto ($*) false charpath gsave [$m] concat"
      echo "  0.001 dup scale $sw setlinewidth 0 setlinejoin 0 setlinecap 10 setmiterlimit stroke grestore"
    fi
  done
  echo showpage
}
page "${fonts[@]}" > "$tmp/all.ps"
page Times-Roman Helvetica-Oblique Courier-Bold Palatino-Italic Symbol ZapfChancery-MediumItalic > "$tmp/hi.ps"
cp "$here/text-fonts.ps" "$tmp/user.ps"
grep -v "^/TO findfont" "$here/text-fonts.ps" > "$tmp/user6.ps"
outline ours > "$tmp/outline.ps"
outline gs > "$tmp/stroked.ps"
# JOB DPI [the file gs draws, the job's own by default]
for job in "all 300" "hi 600" "user 300" "user6 600" "outline 300 stroked" "outline 600 stroked"; do
  set -- $job
  rm -f "$tmp/$1".p*.pbm "$tmp/$1".gs.*.pbm "$tmp/$1".cmp.*
  "$psrun" -page "$tmp/$1" -r "$2" "$tmp/$1.ps" > "$tmp/$1.out" || bad "$1: $(tail -5 "$tmp/$1.out")"
  grep -q "Error" "$tmp/$1.out" && bad "$1: $(grep -m1 Error "$tmp/$1.out")"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r"$2" -sPAPERSIZE=letter -dGrayValues=2 -dTextAlphaBits=1 \
    -dGraphicsAlphaBits=1 -sOutputFile="$tmp/$1.gs.%d.pbm" "$tmp/${3:-$1}.ps" > /dev/null
  k=1
  while [ -e "$tmp/$1.gs.$k.pbm" ]; do
    g=$tmp/$1.gs.$k.pbm
    ours=$(printf '%s.p%04d.pbm' "$tmp/$1" $k)
    { python3 "$compare" gs "$ours" "$g" > /dev/null 2>&1 || echo "$1 page $k at $2 dpi: $(python3 "$compare" gs "$ours" "$g" 2>&1)"; } > "$tmp/$1.cmp.$k" &
    k=$((k + 1))
  done
  wait
  for c in "$tmp/$1".cmp.*; do [ -s "$c" ] && bad "$(cat "$c")"; done
  n=$(ls "$tmp/$1".p*.pbm 2> /dev/null | wc -l)
  [ "$n" = $((k - 1)) ] || bad "$1: $n pages, gs $((k - 1))"
done
[ $fail = 0 ] && echo "text pages: all equal to gs"
exit $fail
