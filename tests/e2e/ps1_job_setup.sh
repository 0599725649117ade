#!/usr/bin/env bash
# What the level 1 job handler sets up and reports around a job, through the
# print command (-format PS1): statusdict's highlightcolor and processcolors
# on a highlight page (-hc) and on a plain one; the DefaultMatrix report of
# "PS.defaults -showMatrix 1" in the notes of -d, and none without it; a job
# that defines 45 fonts of its own prunes the font caches at the eject where
# its 40th new font is counted (and again when it closes), and its pages are
# gs's all the same.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
run() { timeout 120 "$rastelle" -noexec 2>&1 | sed 's/^Commander % //'; }

cat > hc.ps <<'EOF'
%!PS
statusdict /highlightcolor known
{ (hc:) print statusdict /highlightcolor get == statusdict /highlightcolor get exec 3 array astore == }
{ (no highlightcolor) = } ifelse
(processcolors: ) print statusdict /processcolors get exec ==
showpage
EOF
# Each in a rastelle of its own: a kept root is not the question here.
for c in "-hc 1 0 0|hc:( 1.000 0.000 0.000 )|[ 1.0 0.0 0.0 ]|processcolors: 3" \
  "-hc 0 0.5 1|hc:( 0.000 0.500 1.000 )|[ 0.0 0.5 1.0 ]|processcolors: 3" \
  "|no highlightcolor|processcolors: 1"; do
  switches=${c%%|*}
  expected=$(echo "${c#*|}" | tr '|' '\n')
  got=$(printf 'DummyPrint %s -format PS1 -tiff %s/hc hc.ps\n' "$switches" "$D" | run |
    grep -E '^(hc:|\[ |no highlightcolor|processcolors)')
  [ "$got" = "$expected" ] || bad "statusdict with '$switches':
$(diff <(echo "$expected") <(echo "$got"))"
done

printf '%%!PS\nshowpage\n' > one.ps
m='Note: DefaultMatrix, [ 4.166666, 0.0, 0.0, -4.166666, 0.0, 3300.0]'
out=$(printf 'PS.defaults -showMatrix 1\nDummyPrint -d -format PS1 -tiff %s/m one.ps\n' "$D" | run)
grep -qxF "$m" <<< "$out" || bad "-showMatrix: no '$m' in
$(grep -E '^Note' <<< "$out")"
out=$(printf 'PS.defaults -showMatrix 1\nDummyPrint -d -res 600 -format PS1 -tiff %s/m one.ps\n' "$D" | run)
grep -qxF 'Note: DefaultMatrix, [ 8.333332, 0.0, 0.0, -8.333332, 0.0, 6600.0]' <<< "$out" ||
  bad "-showMatrix at 600 dpi: $(grep -m1 DefaultMatrix <<< "$out")"
for s in 'PS.defaults -showMatrix 0\n' ''; do
  out=$(printf "${s}DummyPrint -d -format PS1 -tiff %s/m one.ps\n" "$D" | run)
  grep -q DefaultMatrix <<< "$out" && bad "a DefaultMatrix note without -showMatrix ('$s')"
  grep -q 'Done in' <<< "$out" || bad "one.ps without -showMatrix: $out"
done
# Without -d the setting reports nothing.
out=$(printf 'PS.defaults -showMatrix 1\nDummyPrint -format PS1 -tiff %s/m one.ps\n' "$D" | run)
grep -q DefaultMatrix <<< "$out" && bad "a DefaultMatrix note without -d"

cat > fonts.ps <<'EOF'
%!PS
% Forty-five Type 3 fonts, each drawing its own triangle: 39 on page 1,
% the 40th on page 2, five more on page 3; every page shows all so far.
/names 45 array def
/mk {
  /i exch def
  /F (F00) dup 1 i 10 idiv 48 add put dup 2 i 10 mod 48 add put cvn def
  names i F put
  F 10 dict dup begin
    /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
    /Encoding StandardEncoding def /N i def
    /BuildChar { 1000 0 0 0 1000 1000 setcachedevice pop /N get 1 add 20 mul
                 0 0 moveto 0 lineto 0 1000 lineto closepath fill } def
  end definefont pop
} def
/sh {
  dup names exch get findfont 24 scalefont setfont
  dup 9 mod 60 mul 40 add exch 9 idiv 50 mul 700 exch sub moveto (ab) show
} def
0 1 38 { mk } for 0 1 38 { sh } for showpage
39 mk 0 1 39 { sh } for showpage
40 1 44 { mk } for 0 1 44 { sh } for showpage
EOF
notes=$(printf 'DummyPrint -d -format PS1 -tiff %s/fonts.ours fonts.ps\n' "$D" | run |
  grep -E '^(Note: (PageEject, page eject|CheckFontUsage)|Done in)' | sed -E 's/^(Done in) .*(pages: [0-9]+).*/\1 (\2)/')
expected="Note: PageEject, page eject, request: 1, done: 1
Note: PageEject, page eject, request: 2, done: 2
Note: CheckFontUsage, pruning user-defined PS fonts
Note: PageEject, page eject, request: 3, done: 3
Note: CheckFontUsage, pruning user-defined PS fonts
Done in (pages: 3)"
[ "$notes" = "$expected" ] || bad "font pruning:
$(diff <(echo "$expected") <(echo "$notes"))"
if command -v gs > /dev/null && command -v tiffcp > /dev/null && command -v tifftopnm > /dev/null &&
  command -v pamcut > /dev/null; then
  source "$here/lib/gs_pages.bash"
  gs -q -dSAFER -dBATCH -dNOPAUSE -dFIXEDMEDIA -sDEVICE=tiffg4 -r300 -sPAPERSIZE=letter \
    -sOutputFile="$D/fonts.gs.%04d.tif" fonts.ps > /dev/null 2>&1
  compare_pages fonts 300 1 2 3
else
  echo "SKIP: the pages are not compared (gs or the TIFF tools missing)"
fi
[ $fail = 0 ] && echo "job setup: statusdict, DefaultMatrix and font pruning as expected"
exit $fail
