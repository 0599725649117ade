#!/usr/bin/env bash
# One-bit images and image masks drawn at scales that are not whole numbers
# of device pixels per sample, printed with "DummyPrint -tiff" by both
# interpreters at 300 and 600 dpi: adjacent samples tile the image with no gap
# and no overlap, as eight-bit images do.  The page holds all-black 48 x 48
# images and masks under the image matrix [48 0 0 -48 0 48] and under
# [48 0 0 48 0 0] at a translation of fractions of a point, scaled by -48,
# turned by 90 and by 30 degrees, mirrored, a 16 x 16 mask of 10 to 14
# pixels a sample, a white image and a white mask on black (no black seams),
# a checkerboard of 4 x 4 sample blocks, and an eight-bit image beside them.
# The page agrees with gs's, and no pixel differs from it where gs's page is
# solid (a pixel and its eight neighbours of one colour): white seams showed
# as rows and columns of white pixels inside the black squares, 1,984 of them
# in a 200 x 200 pixel square at 300 dpi.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
for t in gs tiffcp tifftopnm pamcut python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$D"' EXIT
cd "$D" || exit 1
bad() { echo "FAIL $*"; fail=1; }
source "$here/lib/gs_pages.bash"
cat > seams.ps <<'PS'
%!PS
/blk 6 string def
/one 6 string def 0 1 5 { one exch 255 put } for
/one2 <ffff> def
/blk8 48 string def
/chk 288 string def
0 1 287 { dup 24 idiv 2 mod 0 eq { 240 } { 15 } ifelse chk 3 1 roll put } for
/cell { 70 mul 30 add exch 80 mul 700 exch sub translate } def  % row col
/frame { 0 setgray -6 -6 moveto 60 0 rlineto 0 60 rlineto -60 0 rlineto closepath fill } def
gsave 0 0 cell 48 48 scale 48 48 1 [48 0 0 -48 0 48] { blk } image grestore
gsave 0 1 cell 48 48 scale 48 48 true [48 0 0 -48 0 48] { one } imagemask grestore
gsave 0 2 cell 0.3 0.7 translate 48 48 scale 48 48 true [48 0 0 48 0 0] { one } imagemask grestore
gsave 0 3 cell 48 48 translate -48 -48 scale 48 48 true [48 0 0 -48 0 48] { one } imagemask grestore
gsave 0 4 cell 48 48 scale 48 48 8 [48 0 0 -48 0 48] { blk8 } image grestore
gsave 1 0 cell 48.2 0 translate 90 rotate 48 48 scale 48 48 1 [48 0 0 -48 0 48] { blk } image grestore
gsave 1 1 cell 20 0 translate 30 rotate 40 40 scale 48 48 true [48 0 0 -48 0 48] { one } imagemask grestore
gsave 1 2 cell 0.4 0.1 translate 40 55 scale 16 16 true [16 0 0 -16 0 16] { one2 } imagemask grestore
gsave 1 3 cell 48 48 scale 48 48 1 [-48 0 0 -48 48 48] { blk } image grestore
gsave 1 4 cell 48 48 scale 48 48 true [48 0 0 -48 0 48] { chk } imagemask grestore
gsave 2 0 cell frame 0.6 0.2 translate 48 48 scale 48 48 1 [48 0 0 -48 0 48] { one } image grestore
gsave 2 1 cell frame 1 setgray 0.2 0.6 translate 48 48 scale 48 48 true [48 0 0 -48 0 48] { one } imagemask grestore
showpage
PS
for res in 300 600; do
  w=$((612 * res / 72)) h=$((300 * res / 72))
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r"$res" -sPAPERSIZE=letter -sOutputFile=- seams.ps |
    pamcut -left 0 -top 0 -width "$w" -height "$h" > gs.$res.pbm
  for level in PS2 PS1; do
    out=$(printf 'DummyPrint -res %s -format %s -tiff %s/%s.%s seams.ps\n' "$res" "$level" "$D" "$level" "$res" |
      "$rastelle" 2>&1)
    grep -q 'Done in' <<<"$out" || { bad "$level at $res: $out"; continue; }
    upright "$level.$res.p0001.tif" "$level.$res.pbm" "$w" "$h" raw.tif || { bad "$level at $res: unreadable"; continue; }
    same_as_gs "$level.$res.pbm" gs.$res.pbm "$level at $res dpi"
    why=$(python3 "$here/page_compare.py" inside "$level.$res.pbm" gs.$res.pbm 2>&1) || bad "$level at $res dpi: $why"
  done
done
[ $fail = 0 ] && echo ok
exit $fail
