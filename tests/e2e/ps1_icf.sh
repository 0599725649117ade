#!/usr/bin/env bash
# ICF Kanji fonts in level 1 jobs through the print command, with ICF files
# that icf_write makes from two URW fonts under a font root of the test's
# own.  With the warning spy set (PSDebugWarn), a font of icffontcreate
# builds FontInfo and CharStrings when a job first reads them, each noting
# " {in lazy eval, FontInfoOfPSICF}" or " {in lazy eval, CharStringsOfPSICF}"
# once, there and nowhere else.  A component file that cannot be read
# (garbage, a directory) ends its document with the Imager's error, which a
# job's stopped does not catch, and the next document prints; a missing one
# is undefinedfilename.  The J standard names c00 .. cFF are the codes
# 0x0200 .. 0x02FF for the level 1 module and for the level 2 one, which
# finds them defined: a level 2 job shows the same characters through the
# same names.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
icf_write="$(cd "$(dirname "$rastelle")" && pwd)/src/CGlyphar/icf_write"
urw=/usr/share/fonts/type1/urw-base35
[ -r "$urw/NimbusRoman-Regular.t1" ] || { echo "SKIP: fonts-urw-base35 missing"; exit 0; }
[ -x "$icf_write" ] || { echo "FAIL: no $icf_write"; exit 1; }
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }
mkdir -p "$D/fonts/test/icf" "$D/fonts/test/icf/dir.icfk" "$D/out"
"$icf_write" "$urw/NimbusRoman-Regular.t1" "$D/fonts/test/icf/roman.icfk" || { echo "FAIL: icf_write"; exit 1; }
"$icf_write" "$urw/NimbusSans-Regular.t1" "$D/fonts/test/icf/sans.icfk" || { echo "FAIL: icf_write"; exit 1; }
head -c 700 "$D/fonts/test/icf/roman.icfk" > "$D/fonts/test/icf/cut.icfk"
printf 'not an ICF font' > "$D/fonts/test/icf/junk.icfk"
enc="userdict /JStandardEncoding [ $(python3 -c "print(' '.join('/c%02X' % i for i in range(256)))") ] put"
# c41 (A) is roman's 9250, c42 (B) sans' 9250; the procedure answers the rest.
make="(Test/ICF/) /K [] [[65 [9250 0]] [66 [9250 1]]] { pop 0 9249 } [(roman) (sans)] icffontcreate /K exch definefont pop"
cat > "$D/lazy.ps" <<E
%!PS
$enc
$make
(--type) = /K findfont /FontType get =
(--info) = /K findfont /FontInfo get /version get =
(--again) = /K findfont /FontInfo get /Notice get length 0 gt =
(--chars) = /K findfont /CharStrings get /c41 get =
(--again) = /K findfont /CharStrings get length =
(--show) = /K findfont 72 scalefont setfont 72 600 moveto (AB!) show showpage
(--end) =
E
for f in junk cut dir none; do
  cat > "$D/$f.ps" <<E
%!PS
$enc
{ (Test/ICF/) /K [] [] { pop 0 9249 } [(roman) ($f)] icffontcreate pop (--made) = } stopped
{ (--error: ) print \$error /errorname get = } if
(--after) =
E
done
printf '%%!PS\n(--ok) =\nshowpage\n' > "$D/ok.ps"
cat > "$D/level2.ps" <<E
%!PS
$enc
$make
/K findfont 72 scalefont setfont 72 600 moveto (AB!) show showpage
E
script="ImagerSwitches -f \"$D/fonts/\"
PSDebugWarn
DummyPrint -format PS1 -tiff $D/out/lazy lazy.ps
PSDebugNone
DummyPrint -format PS1 -tiff $D/out/e junk.ps ok.ps cut.ps ok.ps dir.ps ok.ps none.ps
DummyPrint -tiff $D/out/two level2.ps
NameFromZChar (002|101)
ZCharFromName c41
"
out=$(cd "$D" && printf '%s' "$script" | timeout 120 "$rastelle" -noexec 2>&1 | sed -E 's/^(Commander % )*//')
got=$(echo "$out" | grep -aE '^(--|[0-9(]|true| \{in lazy)' | sed -n '1,/^--end/p')
want="--type
 {in lazy fontdict eval, K}
73
--info
 {in lazy eval, FontInfoOfPSICF}
1.0
--again
true
--chars
 {in lazy eval, CharStringsOfPSICF}
577
--again
256
--show
--end"
[ "$got" = "$want" ] || bad "lazy notes:
$(diff <(echo "$want") <(echo "$got"))"
# The documents with unreadable components end in the Imager's error; the
# others print.
got=$(echo "$out" | grep -aE '^(File: |--|\*\* ImagerError|Done in)' | sed -n '/^File: junk.ps/,/^File: level2.ps/p' |
  sed -E 's/^(\*\* ImagerError).*/\1/; s/^(Done in).*/\1/')
want="File: junk.ps (PS1)
** ImagerError
Done in
File: ok.ps (PS1)
--ok
Done in
File: cut.ps (PS1)
** ImagerError
Done in
File: ok.ps (PS1)
--ok
Done in
File: dir.ps (PS1)
** ImagerError
Done in
File: ok.ps (PS1)
--ok
Done in
File: none.ps (PS1)
--error: undefinedfilename
--after
Done in
File: level2.ps (PS2)"
[ "$got" = "$want" ] || bad "unreadable components:
$(diff <(echo "$want") <(echo "$got"))"
got=$(echo "$out" | grep -aA1 '^File: level2.ps' | tail -1; echo "$out" | grep -aE '^(c41|\(002\|101\))$')
want="Done in
c41
(002|101)"
[ "$(echo "$got" | sed -E 's/^(Done in).*/\1/')" = "$want" ] || bad "the names: $got"
# Both levels show the same glyphs: the pages are equal pixel for pixel.
l1=$(ls "$D"/out/lazy*.tif 2> /dev/null | head -1)
l2=$(ls "$D"/out/two*.tif 2> /dev/null | head -1)
if [ -z "$l1" ] || [ -z "$l2" ]; then
  bad "pages: $(ls "$D/out")"
elif command -v tiffcp > /dev/null && command -v tifftopnm > /dev/null; then
  for f in "$l1" "$l2"; do tiffcp -c none "$f" "$f.raw.tif" && tifftopnm -byrow "$f.raw.tif" > "$f.pbm" 2> /dev/null; done
  cmp -s "$l1.pbm" "$l2.pbm" || bad "level 1 and level 2 pages differ"
  ink=$(python3 -c "import sys; sys.path.insert(0, sys.argv[1]); from page_compare import pbm_rows
print(sum(bin(r).count('1') for r in pbm_rows(sys.argv[2])[2]))" "$2" "$l1.pbm")
  [ "$ink" -gt 3000 ] || bad "the level 1 page has $ink black pixels"
fi
[ $fail = 0 ] && echo "ICF fonts through the print command: as expected"
exit $fail
