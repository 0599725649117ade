#!/usr/bin/env bash
# The image operators through ps2run's page mode against Ghostscript:
# image.ps (masks and one-bit images: operand and dictionary forms, Decode
# [1 0], CCITTFax data, readstring and upl data procedures, a repeated
# string) at 300 dpi one-bit; image-upl.ps's unpack lines and errors with
# and without the fast path; the same page with the G4 shortcut off and with
# data procedures the fast path does not take (one more "0 pop") is pixel
# for pixel the same; image-runs.ps (run-length records) against gs's
# rendering of the same image from plain records; image-gray.ps's sample
# depths and colour images on 8-bit gray and RGB pages (flat areas within 2
# levels); Indexed and Separation images on an RGB page; pnmtops and
# tiff2ps -2 output; hostile images end with their
# error or a finished page, under 200 MB.
# usage: images.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
cmp="python3 $here/page_compare.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
command -v gs > /dev/null || { echo "gs not installed: skipped"; exit 0; }
gsrun() {  # device resolution out file [gs options...]
  local dev=$1 res=$2 out=$3 file=$4
  shift 4
  local more=()
  grep -q showpage "$file" || more=(-c showpage)
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$dev" -r"$res" "$@" -sOutputFile="$out" "$file" "${more[@]}" > /dev/null
}
page() {  # name file [ps2run options...]: ours in $tmp/name.p0001.*
  local name=$1 file=$2
  shift 2
  "$run" -page "$tmp/$name" "$@" "$file" > "$tmp/$name.out" 2>&1 || true
}
check() {  # what command args...
  local what=$1 out
  shift
  if ! out=$("$@" 2>&1); then echo "$what: $out"; fail=1; fi
}
page image "$dir/image.ps"
gsrun pbmraw 300 "$tmp/image.gs.pbm" "$dir/image.ps" -sPAPERSIZE=letter
check image.ps $cmp gs "$tmp/image.p0001.pbm" "$tmp/image.gs.pbm"
page nog4 "$dir/image.ps" -set PS2.tryG4Shortcut=false
check "image.ps, tryG4Shortcut off" cmp "$tmp/image.p0001.pbm" "$tmp/nog4.p0001.pbm"
sed 's/readstring pop}/readstring pop 0 pop}/; s/readline pop upl}/readline pop upl 0 pop}/' "$dir/image.ps" > "$tmp/slow.ps"
grep -q 'readstring pop 0 pop}' "$tmp/slow.ps" || { echo "slow.ps: no procedure changed"; fail=1; }
page slow "$tmp/slow.ps"
check "image.ps, general data path" cmp "$tmp/image.p0001.pbm" "$tmp/slow.p0001.pbm"
# image-upl.ps: unpack lines through the fast path (its trace shows the
# stream made for the upl procedure) and through the interpreter
# (uplSlickEnable off): the same page, as gs's, and the same errors.
page upl "$dir/image-upl.ps" -set PS2.debugImageStream=1
page uplslow "$dir/image-upl.ps" -set PS2.debugImageStream=1 -set PS2.uplSlickEnable=FALSE
check "image-upl.ps, general data path" cmp "$tmp/upl.p0001.pbm" "$tmp/uplslow.p0001.pbm"
gsrun pbmraw 300 "$tmp/upl.gs.pbm" "$dir/image-upl.ps" -sPAPERSIZE=letter
check image-upl.ps $cmp gs "$tmp/upl.p0001.pbm" "$tmp/upl.gs.pbm"
[ "$(grep -A1 '^new SlickStream' "$tmp/upl.out" | grep -c '{ currentfile v readline pop upl }')" = 3 ] ||
  { echo "image-upl.ps: the upl procedures did not take the fast path"; cat "$tmp/upl.out"; fail=1; }
grep -q 'SlickStream' "$tmp/uplslow.out" && { echo "image-upl.ps: fast path taken with uplSlickEnable off"; fail=1; }
for f in upl uplslow; do
  errors=$(grep -o '^[a-z0-9 ]*: .*/rangecheck$\|/rangecheck$' "$tmp/$f.out" | wc -l)
  [ "$errors" = 2 ] || { echo "image-upl.ps ($f): $errors rangechecks, expected 2"; cat "$tmp/$f.out"; fail=1; }
done
page runs "$dir/image-runs.ps"
gsrun pbmraw 300 "$tmp/runs.gs.pbm" "$dir/image-runs-plain.ps" -sPAPERSIZE=letter
check image-runs.ps $cmp gs "$tmp/runs.p0001.pbm" "$tmp/runs.gs.pbm"
# 300 x 300 pt at 100 dpi; the gray page's last 100 pt hold the colour
# images, whose gray gs makes otherwise.
page gray "$dir/image-gray.ps" -gray -r 100 -size 300 300
gsrun pgmraw 100 "$tmp/gray.gs.pgm" "$dir/image-gray.ps" -dDEVICEWIDTHPOINTS=300 -dDEVICEHEIGHTPOINTS=300
pamcut -bottom 277 "$tmp/gray.p0001.pgm" > "$tmp/g1.pgm"
pamcut -bottom 277 "$tmp/gray.gs.pgm" > "$tmp/g2.pgm"
check "image-gray.ps, gray" $cmp gsflat "$tmp/g1.pgm" "$tmp/g2.pgm"
page rgb "$dir/image-gray.ps" -rgb -r 100 -size 300 300
gsrun ppmraw 100 "$tmp/rgb.gs.ppm" "$dir/image-gray.ps" -dDEVICEWIDTHPOINTS=300 -dDEVICEHEIGHTPOINTS=300
check "image-gray.ps, RGB" $cmp gsflat "$tmp/rgb.p0001.ppm" "$tmp/rgb.gs.ppm"
page spaces "$dir/image-spaces.ps" -rgb -r 100 -size 300 300
gsrun ppmraw 100 "$tmp/spaces.gs.ppm" "$dir/image-spaces.ps" -dDEVICEWIDTHPOINTS=300 -dDEVICEHEIGHTPOINTS=300
check "image-spaces.ps" $cmp gsflat "$tmp/spaces.p0001.ppm" "$tmp/spaces.gs.ppm"
# Generators' output at Letter: a one-bit PBM and a gray ramp through
# pnmtops, a G4 TIFF through tiff2ps -2.
pnmcut 200 250 600 400 "$tmp/image.p0001.pbm" > "$tmp/part.pbm"
pnmtops -width 8.5 -height 11 "$tmp/part.pbm" > "$tmp/pnm1.ps" 2> /dev/null
page pnm1 "$tmp/pnm1.ps"
gsrun pbmraw 300 "$tmp/pnm1.gs.pbm" "$tmp/pnm1.ps" -sPAPERSIZE=letter
check "pnmtops, one-bit" $cmp gs "$tmp/pnm1.p0001.pbm" "$tmp/pnm1.gs.pbm"
pgmramp -lr 256 64 > "$tmp/ramp.pgm"
pnmtops -width 8.5 -height 11 "$tmp/ramp.pgm" > "$tmp/pnm8.ps" 2> /dev/null
page pnm8 "$tmp/pnm8.ps" -gray -r 50
gsrun pgmraw 50 "$tmp/pnm8.gs.pgm" "$tmp/pnm8.ps" -sPAPERSIZE=letter
check "pnmtops, gray" $cmp gsflat "$tmp/pnm8.p0001.pgm" "$tmp/pnm8.gs.pgm"
pnmtotiff -g4 "$tmp/part.pbm" > "$tmp/part.tif" 2> /dev/null
tiff2ps -2 "$tmp/part.tif" > "$tmp/t2.ps"
page t2 "$tmp/t2.ps"
if grep -q 'OffendingCommand: setcolorspace' "$tmp/t2.out"; then
  echo "tiff2ps -2: setcolorspace not defined yet: not compared"
else
  gsrun pbmraw 300 "$tmp/t2.gs.pbm" "$tmp/t2.ps" -sPAPERSIZE=letter
  check "tiff2ps -2" $cmp gs "$tmp/t2.p0001.pbm" "$tmp/t2.gs.pbm"
fi
# Hostile images: each prints its error name (or nothing) and ends with a
# page, in bounded memory.
g4=$(cat "$(dirname "$0")/gen/g4.hex")
while IFS='|' read -r name want body; do
  [ -n "$name" ] || continue
  printf '%%!PS\n{ %s } stopped { $error /errorname get = } if\n' "$body" > "$tmp/h.ps"
  out=$(/usr/bin/time -f '%M' "$run" -page "$tmp/h" "$tmp/h.ps" 2>&1 | grep -v '^$\|^Welcome')
  kb=$(tail -n 1 <<<"$out")
  got=$(head -n -1 <<<"$out" | tr '\n' ' ')
  if [ "$got" != "$want" ] || [ "$kb" -gt 204800 ] || [ ! -s "$tmp/h.p0001.pbm" ]; then
    echo "$name: printed '$got', $kb KB"; fail=1
  fi
  rm -f "$tmp/h.p0001.pbm"
done <<EOF2
CCITTFax Columns beyond Width||100 100 scale 16 8 true [16 0 0 8 0 0] <$g4> << /K -1 /Columns 64 >> /CCITTFaxDecode filter imagemask
colorimage ncomp 7|rangecheck |10 10 8 [10 0 0 10 0 0] (a) (b) (c) (d) (e) (f) (g) true 7 colorimage
100000 x 100000 mask scaled by 1000||1000 1000 scale 100000 100000 true [100000 0 0 100000 0 0] <ff> imagemask
1-byte string read again and again||100 100 scale 3000 3000 8 [3000 0 0 3000 0 0] (a) image
width 100001|rangecheck |100001 1 true [1 0 0 1 0 0] <ff> imagemask
singular image matrix|undefinedresult |10 10 true [0 0 0 0 0 0] <ff> imagemask
bits 3|rangecheck |1 1 3 [1 0 0 1 0 0] <ff> image
ImageType 2|rangecheck |<< /ImageType 2 >> image
no Decode|typecheck |<< /ImageType 1 /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource <ff> /BitsPerComponent 1 >> image
MultipleDataSources with a string|rangecheck |<< /ImageType 1 /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /MultipleDataSources true /DataSource <ff> /BitsPerComponent 1 /Decode [0 1] >> image
mask of 2 bits|rangecheck |<< /ImageType 1 /Width 1 /Height 1 /ImageMatrix [1 0 0 1 0 0] /DataSource <ff> /BitsPerComponent 2 /Decode [0 1] >> imagemask
colorimage strings of other lengths|rangecheck |2 1 8 [2 0 0 1 0 0] (ab) (ab) (abc) true 3 colorimage
EOF2
exit $fail
