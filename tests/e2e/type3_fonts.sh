#!/usr/bin/env bash
# Type 3 fonts through the print command: a document whose text is set in a
# user-defined font (BuildChar with setcachedevice, so its characters are
# cached, and with setcharwidth, so they are drawn each time; BuildGlyph for
# level 2) prints with "DummyPrint -tiff" at 300 dpi, both by the level 2
# interpreter and by level 1 (-format PS1), ends without an error, and its
# page, read upright and cut to gs's size, has >= 99.5% of its pixels equal to
# gs's tiffg4 page with every difference on an edge.  The one-bit page's text
# once ended in an uncaught error for any Type 3 character.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in gs tiffinfo tiffcp tifftopnm pamcut python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
cd "$D" || exit 1
bad() { echo "FAIL $*"; fail=1; }
cat > t3.ps <<'PS'
%!PS-Adobe-3.0
%%Pages: 1
%%EndComments
%%Page: 1 1
/mk { % name cache? -> font dict
  10 dict begin
  /cached exch def
  /FontType 3 def
  /FontMatrix [0.001 0 0 0.001 0 0] def
  /FontBBox [0 0 1000 1000] def
  /Encoding 256 array def
  0 1 255 { Encoding exch /.notdef put } for
  Encoding 65 /sq put Encoding 66 /tri put Encoding 67 /ring put
  /BuildChar {
    exch begin
    cached { 800 0 0 0 700 700 setcachedevice } { 800 0 setcharwidth } ifelse
    dup 65 eq { 0 0 moveto 700 0 lineto 700 700 lineto 0 700 lineto closepath fill } if
    dup 66 eq { 0 0 moveto 700 0 lineto 350 700 lineto closepath fill } if
    dup 67 eq { 60 setlinewidth 350 350 300 0 360 arc stroke } if
    pop end
  } def
  currentdict end
  definefont pop
} def
/Cached true mk
/Drawn false mk
/Cached findfont 40 scalefont setfont
72 700 moveto (ABCABC CBA) show
/Cached findfont 12 scalefont setfont
72 660 moveto (ABCABCABCABCABCABCABC) show
/Drawn findfont 30 scalefont setfont
72 600 moveto (CBACBA) show
/Cached findfont [20 0 10 30 0 0] makefont setfont
72 540 moveto (AABBCC) show
showpage
%%EOF
PS
source "$here/lib/gs_pages.bash"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r300 -sPAPERSIZE=letter -sOutputFile="$D/gs.tif" t3.ps ||
  { echo "FAIL gs"; exit 1; }
tifftopnm "$D/gs.tif" 2> /dev/null > "$D/g.pbm" || { echo "FAIL gs page unreadable"; exit 1; }
for fmt in "" "-format PS1"; do
  name=${fmt:+ps1}
  name=${name:-ps2}
  out=$(printf 'DummyPrint %s -tiff %s t3.ps\n' "$fmt" "$D/$name" | timeout 120 "$rastelle" -noexec 2>&1)
  if grep -q -i -E 'uncaught|ended with an error|failed' <<< "$out"; then
    bad "$name: the print failed:"
    sed -n '/COMMANDER_INITIAL_COMMAND/,/Exiting/p' <<< "$out" | head -20
    continue
  fi
  pages=$(ls "$D/$name".p*.tif 2> /dev/null | wc -l)
  [ "$pages" = 1 ] || { bad "$name: $pages pages"; continue; }
  page="$D/$name.p0001.tif"
  warn=$(tiffinfo "$page" 2>&1 > /dev/null)
  [ -z "$warn" ] || bad "$name: tiffinfo says: $warn"
  upright "$page" "$D/$name.pbm" 2550 3300 "$D/$name.raw.tif" || { bad "$name: page unreadable"; continue; }
  same_as_gs "$D/$name.pbm" "$D/g.pbm" "$name"
done
[ $fail = 0 ] && echo PASS
exit $fail
