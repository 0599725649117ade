#!/usr/bin/env bash
# Text after changes of the current matrix, through "DummyPrint -tiff": a
# word shown after each of translations, skews, scales, a rotation and a
# mirror comes out as when every show first draws a space in another font
# (which makes the font's device transformation anew); a change that keeps
# the matrix's linear part (a translation) keeps the font as it was, any
# other change makes it again, so a stale transformation shows as a
# different page.  Both pages carry ink, and the same with the level 1
# interpreter.  A font with a singular matrix fails its show with
# undefinedresult, and again after a translation.
set -u
rastelle="$1"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
cd "$D" || exit 1
bad() { echo "FAIL $*"; fail=1; }
body='72 700 translate s
100 0 translate s
[1 0.3 0 1 0 0] concat s
0 -60 translate s
[1 -0.3 0 1 0 0] concat [1 0 0.3 1 0 0] concat s
0 -60 translate s
2 1 scale s
0 -60 translate s
30 rotate s
0 -60 translate s
-1 1 scale s
40 0 translate s
showpage'
fonts='/F /Times-Roman findfont 24 scalefont def /C /Courier findfont 10 scalefont def F setfont'
printf '%%!PS\n%s\n/s { 0 0 moveto (Ag) show } def\n%s\n' "$fonts" "$body" > kept.ps
printf '%%!PS\n%s\n/s { C setfont 0 0 moveto ( ) show F setfont 0 0 moveto (Ag) show } def\n%s\n' "$fonts" "$body" > made.ps
printf '%%!PS\nshowpage\n' > blank.ps
for fmt in "" "-format PS1"; do
  name=${fmt:+ps1}
  name=${name:-ps2}
  out=$(for doc in kept made blank; do printf 'DummyPrint %s -tiff %s/%s.%s %s.ps\n' "$fmt" "$D" "$name" "$doc" "$doc"; done |
    timeout 120 "$rastelle" -noexec 2>&1)
  if grep -q -i -E 'uncaught|ended with an error|failed|substitut' <<< "$out"; then
    bad "$name: the print failed or substituted a font:"
    sed -n '/COMMANDER_INITIAL_COMMAND/,/Exiting/p' <<< "$out" | head -20
    continue
  fi
  for doc in kept made blank; do [ -f "$name.$doc.p0001.tif" ] || bad "$name: no page of $doc"; done
  [ $fail = 0 ] || continue
  cmp -s "$name.kept.p0001.tif" "$name.made.p0001.tif" || bad "$name: the text differs from the text of fonts made anew"
  cmp -s "$name.kept.p0001.tif" "$name.blank.p0001.tif" && bad "$name: no text on the page"
done
cat > singular.ps <<'PS'
%!PS
/Times-Roman findfont [0 0 0 0 0 0] makefont setfont
/try { 0 0 moveto { (A) show } stopped { clear $error /errorname get 20 string cvs print } { (none) print } ifelse ( ) print } def
72 700 translate try 10 0 translate try
showpage
PS
out=$(printf 'DummyPrint -tiff %s/singular singular.ps\n' "$D" | timeout 120 "$rastelle" -noexec 2>&1)
grep -q 'undefinedresult undefinedresult' <<< "$out" || bad "singular font matrix: $(grep -o -E '(undefinedresult|none) .*' <<< "$out" | head -1)"
[ $fail = 0 ] && echo PASS
