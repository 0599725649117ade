#!/bin/bash
# Text pages of the level 1 raster class against gs pbmraw: a page per URW
# font at 6, 10, 12, 24 and 72 points, rotated and slanted by makefont, and
# charpath fills and strokes, at 300 dpi (every font) and 600 dpi (one font
# of each family); a Type 3 font and an outline font (text-fonts.ps) at 300
# dpi, the Type 3 font at 600 dpi (there gs's miter joins of the outline
# font's strokes reach into the gaps between serifs further than ours); at
# least 99.5% of the pixels equal, differences on glyph edges only.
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
page "${fonts[@]}" > "$tmp/all.ps"
page Times-Roman Helvetica-Oblique Courier-Bold Palatino-Italic Symbol ZapfChancery-MediumItalic > "$tmp/hi.ps"
cp "$here/text-fonts.ps" "$tmp/user.ps"
grep -v "^/TO findfont" "$here/text-fonts.ps" > "$tmp/user6.ps"
for job in "all 300" "hi 600" "user 300" "user6 600"; do
  set -- $job
  "$psrun" -page "$tmp/$1" -r "$2" "$tmp/$1.ps" > "$tmp/$1.out" || bad "$1: $(tail -5 "$tmp/$1.out")"
  grep -q "Error" "$tmp/$1.out" && bad "$1: $(grep -m1 Error "$tmp/$1.out")"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r"$2" -sPAPERSIZE=letter -dGrayValues=2 -dTextAlphaBits=1 \
    -dGraphicsAlphaBits=1 -sOutputFile="$tmp/$1.gs.%d.pbm" "$tmp/$1.ps" > /dev/null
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
