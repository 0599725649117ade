#!/usr/bin/env bash
# Thin features of glyphs at 300 dpi, printed with "DummyPrint -tiff" by both
# interpreters: Times-Roman, Palatino-Roman and Latin Modern Roman (a face
# with Computer Modern's hairlines, from Debian's lmodern, embedded as a
# document made by dvips embeds it) at 4 to 10 pt, each 'e' and hyphen at
# eight sub-pixel offsets of its font matrix; every 'e' keeps the crossbar
# that closes its eye and every hyphen is there (at 4 and 5 pt the crossbars
# of Times and Palatino fell between two scan lines and vanished, as did
# Latin Modern's up to 9 pt).  An L whose foot is 0.2 pt thick keeps its foot
# at all eight offsets (it vanished at two).  The page agrees with gs's, so
# that widths and positions stay where they were.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
for t in gs tiffcp tifftopnm pamcut python3 t1ascii; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
lm=/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb
[ -r "$lm" ] || { echo "SKIP: $lm missing (Debian's lmodern)"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
cd "$D" || exit 1
bad() { echo "FAIL $*"; fail=1; }
source "$here/lib/gs_pages.bash"
{
  t1ascii "$lm"
  cat <<'PS'
%!PS
/px 72 300 div 8 div def  % an eighth of a pixel
/row 0 def
[/Times-Roman /Palatino-Roman /LMRoman10-Regular] {
  /face exch def
  4 1 10 {
    /size exch def
    0 1 15 {
      /c exch def /k c 8 mod px mul def
      face findfont [size 0 0 size k k] makefont setfont
      36 20 c mul add 4 add 756 16 row mul sub 4 add moveto c 8 lt { (e) } { (-) } ifelse show
    } for
    /row row 1 add def
  } for
} forall
0 1 7 {
  /k exch def
  /Helvetica findfont [30 0 0 2.439 k px mul dup] makefont setfont  % the foot: 82 units, 0.2 pt
  36 60 k mul add 4 add 184 moveto (L) show
  /Helvetica findfont [30 0 0 12.2 k px mul dup] makefont setfont
  36 60 k mul add 4 add 199 moveto (L) show
} for
showpage
PS
} > thin.ps
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r300 -sPAPERSIZE=letter -sOutputFile="$D/gs.tif" thin.ps ||
  { echo "FAIL gs"; exit 1; }
tifftopnm "$D/gs.tif" 2> /dev/null > "$D/gs.pbm" || { echo "FAIL gs page unreadable"; exit 1; }
for fmt in "" "-format PS1"; do
  name=${fmt:+ps1}
  name=${name:-ps2}
  out=$(printf 'DummyPrint %s -tiff %s thin.ps\n' "$fmt" "$D/$name" | timeout 120 "$rastelle" -noexec 2>&1)
  grep -q -i -E 'uncaught|ended with an error|failed' <<< "$out" && { bad "$name: the print failed"; continue; }
  upright "$D/$name.p0001.tif" "$D/$name.pbm" 2550 3300 "$D/$name.raw.tif" || { bad "$name: page unreadable"; continue; }
  python3 "$here/glyph_dropouts.py" "$D/$name.pbm" 21 | sed "s/^/$name: /" | grep . && fail=1
  same_as_gs "$D/$name.pbm" "$D/gs.pbm" "$name"
done
[ $fail = 0 ] && echo PASS
exit $fail
