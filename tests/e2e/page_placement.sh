#!/usr/bin/env bash
# Where PostScript pages land on the print command's page buffer, whose
# lines are padded to whole words (a Letter page at 300 dpi in scan mode RU
# has 3300 pixels of 3328 a line: the padding is the raster's bottom 28
# rows; in scan mode DR the right 10 columns of 2560).  An EPS file printed
# with -format EPS has its box at the page's bottom left corner, where a
# PostScript page puts its origin, not on the padding; an EPS file (or any
# document) that ends with marks no showpage showed gets a warning naming the
# file, in both interpreters, and the command succeeds.  An A4 page on the
# Letter page keeps its head whether the job's media (a %%DocumentMedia
# comment) or a setpagedevice asked for A4.  Fills that overshoot the page
# leave the padding white, on one-bit and RGB pages.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
for t in tifftopnm python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
run() { printf '%s\n' "$@" | timeout 120 "$rastelle" -noexec 2>&1; }
source "$here/lib/page_marks.bash"

# ---- EPS files ----
printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 100 50\n0 0 moveto 100 0 rlineto 0 50 rlineto -100 0 rlineto closepath fill\n' > box.eps
printf '%%!PS\n0 0 moveto 100 0 rlineto 0 50 rlineto -100 0 rlineto closepath fill showpage\n' > box.ps
printf '%%!PS\n0 0 moveto 9 0 rlineto 0 9 rlineto closepath fill showpage 0 0 moveto 9 0 rlineto 0 9 rlineto fill\n' > tail.ps
printf '%%!PS\nshowpage 1 setgray 0 0 moveto 100 0 rlineto 0 100 rlineto fill\n' > white.ps
for lang in PS2 PS1; do
  format=""
  [ $lang = PS1 ] && format="-format PS1"
  # (The level 1 interpreter erases its page itself after a showpage, which
  # the print command does not see: marks after the last showpage go
  # unreported there.)
  tail=tail.ps
  [ $lang = PS1 ] && tail=
  out=$(run "DummyPrint $format -tiff $D/no box.eps $tail white.ps box.ps ; Echo went on")
  for f in box.eps $tail; do
    echo "$out" | grep -q "^\*\* Warning, $f ended with marks that no page showed (no showpage after them; an EPS file prints with -format EPS)$" ||
      bad "$lang: no warning for $f: $out"
  done
  [ "$(echo "$out" | grep -c 'ended with marks')" = $([ -n "$tail" ] && echo 2 || echo 1) ] ||
    bad "$lang: warnings for pages that were shown: $out"
  echo "$out" | grep -q ' went on$' || bad "$lang: the command failed: $out"
done
# Placed as the PostScript page: the box at the page's bottom left corner.
for scan in RU DR; do
  out=$(run "DummyPrint -scan $scan -tiff $D/eps -format EPS box.eps" "DummyPrint -scan $scan -tiff $D/ps box.ps")
  case "$out" in *rror*|*arning*) bad "EPS $scan: $out" ;; esac
  [ "$(marks eps.p0001.tif)" = "3092 3299 0 416" ] || bad "EPS $scan: the box at $(marks eps.p0001.tif)"
  [ "$(marks ps.p0001.tif)" = "3092 3299 0 416" ] || bad "PS $scan: the box at $(marks ps.p0001.tif)"
done

# ---- A4 on Letter ----
# A frame on the A4 page's edges and a square 100 points from its bottom
# left corner: the frame's top edge in the first rows, its bottom edge off
# the page, the square 3508 - 417 rows down.
frame='0 0 moveto 595 0 lineto 595 842 lineto 0 842 lineto closepath 10 setlinewidth stroke
100 100 moveto 50 0 rlineto 0 50 rlineto -50 0 rlineto closepath fill showpage'
printf '%%!PS-Adobe-3.0\n%%%%DocumentMedia: A4 595 842 80 white ()\n%%%%EndComments\n%s\n' "$frame" > dsc.ps
printf '%%!PS-Adobe-3.0\n%%%%EndComments\n<< /PageSize [595 842] >> setpagedevice\n%s\n' "$frame" > request.ps
for lang in PS2 PS1; do
  for doc in dsc request; do
    out=$(run "DummyPrint -format $lang -tiff $D/$doc $doc.ps")
    case "$out" in *rror*) bad "$lang $doc: $out" ;; esac
    [ "$(marks $doc.p0001.tif 1000 0 1 3328)" = "0 20 1000 1000" ] || bad "$lang $doc: the top edge at $(marks $doc.p0001.tif 1000 0 1 3328)"
    [ "$(marks $doc.p0001.tif 500 100 1 3228)" = "2883 3090 500 500" ] || bad "$lang $doc: the square at $(marks $doc.p0001.tif 500 100 1 3228)"
  done
done

# ---- The padding stays white ----
# A fill over every edge of the page: the page (the top left 2550 x 3300
# pixels) all ink, the rest of the raster (RU: rows below the page, DR:
# columns right of it; an RGB line of 3300 samples has no padding) white.
printf '%%!PS\n-20 -20 652 832 rectfill showpage\n' > over.ps
for mode in "RU:" "RU:-rgb" "DR:" "DR:-rgb"; do
  scan=${mode%%:*} sw=${mode#*:}
  run "DummyPrint -scan $scan $sw -tiff $D/over over.ps" > /dev/null
  read -r w h < <(tifftopnm -byrow over.p0001.tif 2> /dev/null | head -c 20 | sed -n 2p)
  [ "$(marks over.p0001.tif 0 0 2550 3300)" = "0 3299 0 2549" ] || bad "$scan $sw: the page is not all ink: $(marks over.p0001.tif 0 0 2550 3300)"
  if [ "$h" -gt 3300 ]; then
    [ "$(marks over.p0001.tif 0 3300 "$w" $((h - 3300)))" = blank ] || bad "$scan $sw: ink below the page"
  fi
  if [ "$w" -gt 2550 ]; then
    [ "$(marks over.p0001.tif 2550 0 $((w - 2550)) "$h")" = blank ] || bad "$scan $sw: ink right of the page"
  fi
  [ "$scan $sw" != "RU " ] || [ "$h" = 3328 ] || bad "RU: the raster has $h rows, not 3328"
  [ "$scan $sw" != "DR " ] || [ "$w" = 2560 ] || bad "DR: the raster has $w columns, not 2560"
done
[ $fail = 0 ] && echo "page placement: ok"
exit $fail
