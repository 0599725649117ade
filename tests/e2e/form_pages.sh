#!/usr/bin/env bash
# Form pages through the print command.  A page written by writepageform in
# one job and painted by readpageform in the next is the same page;
# "2 initpageform" blackens a page (not the padding of its lines); form names that leave the forms directory
# ("..", an absolute name outside the write directories, a link leading out)
# are undefinedfilename and create nothing, while PS2.prefix.write admits a
# directory; operand errors; ".or" falls back to ".hc"; an empty file reads
# as nothing and a file cut short is an ioerror.  The commands: PS2.defaults and
# its errors; profileOp's report;
# the PS2Props report once PS2Register.showPutProp is set by SystemSwitch.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
for t in tifftopnm pamsumm pamcut python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
mkdir forms ok outside
source "$here/lib/page_marks.bash"
run() { printf '%s\n' "$@" | timeout 120 "$rastelle" -noexec 2>&1; }
maps="PrefixMapAdd /var/db/forms/ -ux:$D/forms/"

printf '%%!PS\n/Times-Roman findfont 60 scalefont setfont 72 600 moveto (Form) show\n100 100 200 300 rectfill rasterbitspersample ==\n(logo) writepageform showpage\n' > logo.ps
printf '%%!PS\n300 500 50 0 360 arc fill (logo) 0 readpageform showpage\n' > read.ps
printf '%%!PS\n(logo) 1 readpageform showpage\n' > over.ps
printf '%%!PS\n2 initpageform showpage\n' > black.ps
printf '%%!PS\n(../x) writepageform\n' > up.ps
printf '%%!PS\n(/etc/x) writepageform\n' > abs.ps
printf '%%!PS\n(link/x) writepageform\n' > link.ps
printf '%%!PS\n(final) writepageform\n' > final.ps
printf '%%!PS\n(%s/ok/x) writepageform showpage\n' "$D" > okdir.ps
printf '%%!PS\n(cut) 0 readpageform\n' > cut.ps
ln -s "$D/outside" forms/link
ln -s "$D/outside/final.pg" forms/final.pg

out=$(run "$maps" "DummyPrint -tiff $D/logo logo.ps" "DummyPrint -tiff $D/read read.ps" \
  "DummyPrint -tiff $D/over over.ps" "DummyPrint -tiff $D/black black.ps")
[ -s forms/logo.pg ] || bad "writepageform wrote no forms/logo.pg: $out"
echo "$out" | grep -q '^1$' || bad "rasterbitspersample did not give 1"
tifftopnm logo.p0001.tif > logo.pbm 2> /dev/null
tifftopnm read.p0001.tif > read.pbm 2> /dev/null
tifftopnm over.p0001.tif > over.pbm 2> /dev/null
[ -s logo.pbm ] && cmp -s logo.pbm read.pbm || bad "the page read back (image) differs from the page written"
cmp -s logo.pbm over.pbm || bad "the page read back (maskOr) differs from the page written"
# The page is black; the padding of its lines (the bottom 28 rows of the
# raster) is no part of the page and stays white.
mean=$(tifftopnm -byrow black.p0001.tif 2> /dev/null | pamcut -top 0 -height 3300 | pamsumm -mean -brief)
[ "$mean" = 0.000000 ] || [ "$mean" = 0 ] || bad "2 initpageform: the page's mean is $mean, not black"
mean=$(tifftopnm -byrow black.p0001.tif 2> /dev/null | pamcut -top 3300 | pamsumm -mean -brief)
[ "$mean" = 1.000000 ] || [ "$mean" = 1 ] || bad "2 initpageform: the padding's mean is $mean, not white"

: > outside/keep
out=$(run "$maps" "DummyPrint -tiff $D/bad up.ps abs.ps link.ps final.ps")
n=$(echo "$out" | grep -c 'Error: undefinedfilename; OffendingCommand: writepageform')
[ "$n" = 4 ] || bad "$n of 4 names leaving the forms directory were undefinedfilename: $out"
[ "$(ls outside)" = keep ] || bad "a file was created outside: $(ls outside)"
[ ! -e x.pg ] && [ ! -e /etc/x.pg ] || bad "x.pg was created"

out=$(run "$maps" "DummyPrint -tiff $D/okd okdir.ps" "PS2.prefix.write $D/ok/" "DummyPrint -tiff $D/okd okdir.ps")
[ "$(echo "$out" | grep -c 'Error: undefinedfilename')" = 1 ] || bad "before PS2.prefix.write: $out"
[ -s ok/x.pg ] || bad "after PS2.prefix.write $D/ok/ no ok/x.pg: $out"

# Operand errors; the other ending of a highlight form; an empty file.
printf '%%!PS\n(logo) 4 readpageform\n' > range.ps
printf '%%!PS\n(a) (b) readpageform\n' > type.ps
printf '%%!PS\n3 initpageform\n' > init3.ps
printf '%%!PS\n(f.or) 0 readpageform showpage\n' > alt.ps
printf '%%!PS\n(empty) 0 readpageform (empty read) = showpage\n' > empty.ps
cp forms/logo.pg forms/f.hc.pg
: > forms/empty.pg
out=$(run "$maps" "DummyPrint -tiff $D/e range.ps type.ps init3.ps" "DummyPrint -tiff $D/alt alt.ps" \
  "DummyPrint -tiff $D/empty empty.ps")
echo "$out" | grep -q 'Error: rangecheck; OffendingCommand: readpageform' || bad "mode 4: $out"
echo "$out" | grep -q 'Error: typecheck; OffendingCommand: readpageform' || bad "two strings: $out"
echo "$out" | grep -q 'Error: rangecheck; OffendingCommand: initpageform' || bad "3 initpageform: $out"
tifftopnm alt.p0001.tif 2> /dev/null | cmp -s logo.pbm - || bad "(f.or) did not read f.hc.pg"
echo "$out" | grep -q '^empty read$' || bad "an empty form file: $out"

head -c 50 forms/logo.pg > forms/cut.pg
out=$(run "$maps" "DummyPrint -tiff $D/cut cut.ps")
echo "$out" | grep -q 'Error: ioerror; OffendingCommand: readpageform' || bad "a file cut short: $out"

# A page whose first block of 409600 bytes (1280 lines of 320 bytes in scan
# mode DR) is a zero run of 10 and one literal run to the block's end that
# fits with 5 bytes to spare: it is stored (the encoder cut the run to more
# bytes than were left, so writepageform failed with ioerror) and reads back
# as the same page.
cat > wide.ps <<'PS'
%!PS
72 300 div dup scale 0 2020 translate 2550 1280 scale
/base 400 string def
0 1 399 { base exch dup 63 mod 1 add 4 mul put } for
/L 0 def
2550 1280 true [2550 0 0 -1280 0 1280]
{ base L 63 mod 319 getinterval L 0 eq { 319 string copy dup 0 10 string putinterval } if /L L 1 add def }
imagemask (wide) writepageform showpage
PS
printf '%%!PS\n(wide) 0 readpageform showpage\n' > wideread.ps
out=$(run "$maps" "DummyPrint -scan DR -tiff $D/wide wide.ps" "DummyPrint -scan DR -tiff $D/wideread wideread.ps")
case "$out" in *rror*) bad "a block that fits its room: $out" ;; esac
tifftopnm wide.p0001.tif > wide.pbm 2> /dev/null
tifftopnm wideread.p0001.tif 2> /dev/null | cmp -s wide.pbm - || bad "the wide page read back differs from the page written"

# The back of a tumbled sheet reads a form turned about the page's centre:
# a square at the front page's bottom left corner comes to the top right
# corner of the page, in scan mode RU (the padding of the lines comes first)
# and DR (it comes last), in both interpreters.  (The reader turned the
# whole buffer line, padding and all, so the square missed the corner.)
printf '%%!PS\n0 0 moveto 20 0 rlineto 0 20 rlineto -20 0 rlineto closepath fill (corner) writepageform showpage\n' > corner.ps
printf '%%!PS\nshowpage (corner) 0 readpageform showpage\n' > turned.ps
for lang in PS2 PS1; do
  for scan in RU DR; do
    out=$(run "$maps" "DummyPrint -format $lang -scan $scan -tiff $D/front corner.ps" \
      "DummyPrint -format $lang -scan $scan -tumble -tiff $D/back turned.ps")
    case "$out" in *rror*) bad "$lang $scan tumble: $out" ;; esac
    [ "$(marks front.p0001.tif)" = "3217 3299 0 82" ] || bad "$lang $scan front corner: $(marks front.p0001.tif)"
    [ "$(marks back.p0002.tif)" = "0 82 2467 2549" ] || bad "$lang $scan turned corner: $(marks back.p0002.tif)"
  done
done

# PS2.defaults: the sizes and the errors, which change nothing; a root made
# after -flush with them runs, takes 500 operands and overflows at the 501st.
printf '%%!PS\n1 1 495 {} for count =\n' > fits.ps
printf '%%!PS\n1 1 500 {} for clear (500 fit) =\n' > full.ps
printf '%%!PS\n1 1 501 {} for\n' > over501.ps
out=$(run "PS2.defaults -o 500" "PS2.defaults -o" "PS2.defaults -x 5" "PS2.defaults -o five" \
  "PS2.defaults -u 70000" "PS2.defaults -d 0" "PS2.defaults" \
  "DummyPrint -flush -tiff $D/st fits.ps" "DummyPrint -tiff $D/st full.ps" "DummyPrint -tiff $D/st over501.ps")
lines=$(echo "$out" | sed 's/^Commander % //' | grep -E '^(PS2.defaults|missing argument|invalid key|invalid integer)')
expected="PS2.defaults -d 1200 -e 1200 -o 500 -u 1200
missing argument
invalid key
invalid integer
invalid integer
invalid integer
PS2.defaults -d 1200 -e 1200 -o 500 -u 1200"
[ "$lines" = "$expected" ] || bad "PS2.defaults:
$(diff <(echo "$expected") <(echo "$lines"))"
echo "$out" | grep -q '^495$' || bad "the document did not run after PS2.defaults: $out"
echo "$out" | grep -q '^500 fit$' || bad "500 operands did not fit: $out"
[ "$(echo "$out" | grep -c 'Error: stackoverflow')" = 1 ] || bad "501 operands: not one stackoverflow: $out"

# profileOp with Count and Print.
printf '%%!PS\n{ 1 2 add pop 3 4 mul pop } << /Count true /Print true >> statusdict /profileOp get exec\n{ 5 6 add pop } << /Print true >> statusdict /profileOp get exec (after) =\n' > prof.ps
out=$(run "DummyPrint -tiff $D/prof prof.ps")
echo "$out" | grep -q -- '-- Operator profile.  execCount: ' || bad "no operator profile: $out"
[ "$(echo "$out" | grep -c -- '-- Operator profile.')" = 1 ] || bad "a profile was left behind: $out"
echo "$out" | grep -q -- '^  2: add, pop\|^  2: pop' || bad "operator counts: $out"

# The whole-job profile of -profile: printed once at the end of the document,
# counting its operators, and gone for the next job on the same root.
printf '%%!PS\n1 1 7 { pop 3 4 atan pop } for (job done) =\n' > jobprof.ps
out=$(run "DummyPrint -profile -tiff $D/jp jobprof.ps" "DummyPrint -tiff $D/jp2 jobprof.ps")
[ "$(echo "$out" | grep -c -- '-- Operator profile.  execCount: ')" = 1 ] || bad "-profile: not one profile: $out"
echo "$out" | sed -n '/-- Operator profile/,$p' | grep -Eq '^  7: (.*, )?atan(,|$)' || bad "-profile: operator counts: $out"
[ "$(echo "$out" | grep -c '^job done$')" = 2 ] || bad "-profile: the jobs did not run: $out"

# The PS2Props report.
out=$(run "DummyPrint -d -tiff $D/pp black.ps")
echo "$out" | grep -q 'PS2Props' && bad "PS2Props without showPutProp"
out=$(run "SystemSwitch PS2Register.showPutProp = TRUE" "DummyPrint -d -tiff $D/pp black.ps")
echo "$out" | grep -q 'PS2Props' || bad "no PS2Props report with showPutProp: $out"
exit $fail
