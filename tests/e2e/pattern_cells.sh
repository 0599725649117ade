#!/usr/bin/env bash
# Patterns of small and skewed cells through the print command: each row is
# a pattern fill that prints its page with no error, and its black pixels
# lie within the row's tolerance of the exact area.  Upright cells of whole
# pixels (0.96 pt cells on a 17 x 22 in page, 0.6 pt cells on letter, each
# cell a quarter filled) give a quarter of the 1 in square; the skewed
# lattice of nearly parallel steps (a circle filling 13.79% of its 13.435 x
# 6.317 step cell, 1200 dpi on 17 x 22 in) gives that share of its
# rectangle, and the skewed 2.3 x 3.5 pt cell half filled (150 dpi) about
# half the page, each against the pixels of the same fill in black (the
# row's twin).  Cells of part pixels only have to print (at 72 dpi the
# 0.3 pt square covers no pixel's centre).  All of them were
# refused with limitcheck while the tiles were counted over the whole page
# or over the lattice's index box.  A fill that needs some 10^8 tiles (steps
# of 10^-5 pt) is still refused with limitcheck, and the next fill prints.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
for t in tiffcp python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
cd "$D" || exit 1
fail=0
bad() { echo "FAIL $*"; fail=1; }

# upright SIZE: cells of SIZE pt, the lower left quarter of each filled, over a 1 in square.
upright() {
  local h
  h=$(awk -v s="$1" 'BEGIN { print s / 2 }')
  echo "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 $1 $1] /XStep $1 /YStep $1" \
    "/PaintProc { pop 0 0 $h $h rectfill } >> matrix makepattern setpattern 100 100 72 72 rectfill"
}
# The circle's radius makes it 13.79% of the 13.435 x 6.317 cell: 0.137896.
skewed="<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 13.435 6.317] /XStep 13.435 /YStep 6.317 \
/PaintProc { pop 6.7175 3.1585 1.93007 0 360 arc fill } >> \
[1.163 0.92 -0.407 -0.236 11.743 -86.424] makepattern setpattern 150 200 180 200 rectfill"
small="<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2.3 3.5] /XStep 2.3 /YStep 3.5 \
/PaintProc { pop 0 0 1.15 3.5 rectfill } >> \
[-0.576 -0.871 -0.362 -0.806 55.997 64.153] makepattern setpattern 0 0 612 792 rectfill"
big='-w 17 -h 22'
# label | print switches | the page | exact area: pixels, or a share of the twin's | tolerance % | twin
rows=(
  "0.96 pt cells, 17 x 22 in, 300 dpi|-spi 300 $big|$(upright 0.96)|22500|1|"
  "0.96 pt cells, 17 x 22 in, 600 dpi|-spi 600 $big|$(upright 0.96)|90000|1|"
  "0.96 pt cells, 17 x 22 in, 1200 dpi|-spi 1200 $big|$(upright 0.96)|360000|1|"
  "0.6 pt cells, letter, 240 dpi|-spi 240|$(upright 0.6)|14400|1|"
  "0.6 pt cells, letter, 480 dpi|-spi 480|$(upright 0.6)|57600|1|"
  "0.6 pt cells, letter, 720 dpi|-spi 720|$(upright 0.6)|129600|1|"
  "0.6 pt cells, letter, 1200 dpi|-spi 1200|$(upright 0.6)|360000|1|"
  "0.6 pt cells, letter, 300 dpi (part pixels)|-spi 300|$(upright 0.6)|-|-|"
  "0.6 pt cells, letter, 72 dpi (part pixels)|-spi 72|$(upright 0.6)|-|-|"
  "skewed lattice, 17 x 22 in, 1200 dpi|-spi 1200 $big|$skewed|0.137896|3|150 200 180 200 rectfill"
  "skewed 2.3 x 3.5 pt cell, letter, 150 dpi|-spi 150|$small|0.5|20|0 0 612 792 rectfill"
)
page() { printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 612 792\n%s\nshowpage\n' "$1"; }
cmds=""
for i in "${!rows[@]}"; do
  IFS='|' read -r label opts body exact tol twin <<< "${rows[$i]}"
  page "$body" > "r$i.ps"
  cmds+="DummyPrint $opts -tiff $D/r$i r$i.ps\n"
  if [ -n "$twin" ]; then
    page "$twin" > "t$i.ps"
    cmds+="DummyPrint $opts -tiff $D/t$i t$i.ps\n"
  fi
done
out=$(printf '%b' "$cmds" | timeout 300 "$rastelle" -noexec 2>&1)
grep -i -E 'uncaught|error|failed|limitcheck' <<< "$out" && bad "the print reported errors"

# The black pixels of the one-bit TIFF page NAME.p0001.tif.
ink() {
  [ -f "$1.p0001.tif" ] && tiffcp -c none -r 1000000 "$1.p0001.tif" "$1.raw" 2> /dev/null || return
  python3 - "$here" "$1.raw" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from page_compare import tiff_strip_tags
data, tags = tiff_strip_tags(sys.argv[2])
k = int.from_bytes(data, "big").bit_count()
print(k if tags[262] == 0 else 8 * len(data) - k)
PY
  rm -f "$1.raw"
}
for i in "${!rows[@]}"; do
  IFS='|' read -r label opts body exact tol twin <<< "${rows[$i]}"
  got=$(ink "r$i")
  if ! [[ $got =~ ^[0-9]+$ ]]; then bad "$label: no page"; continue; fi
  [ "$exact" = - ] && continue
  if [ -n "$twin" ]; then
    whole=$(ink "t$i")
    [[ $whole =~ ^[0-9]+$ ]] || { bad "$label: no twin page"; continue; }
    exact=$(awk -v s="$exact" -v w="$whole" 'BEGIN { printf "%d", s * w + 0.5 }')
  fi
  awk -v g="$got" -v e="$exact" -v t="$tol" 'BEGIN { d = g - e; if (d < 0) d = -d; exit !(100 * d <= t * e) }' ||
    bad "$label: $got black pixels, exact $exact (within $tol%)"
done
# Steps of 10^-5 pt need some 10^8 tiles for a 1 in square: the fill is
# refused with limitcheck, at once, and the job's next page still prints.
hostile=$(upright 0.96 | sed 's|/XStep 0.96|/XStep 1e-5|')
page "{ $hostile } stopped { (refused:) = \$error /errorname get == } if $(upright 0.96)" > hostile.ps
out=$(printf 'DummyPrint -tiff %s hostile.ps\n' "$D/h" | timeout 120 "$rastelle" -noexec 2>&1)
grep -A1 -x 'refused:' <<< "$out" | grep -q -x '/limitcheck' || bad "steps of 10^-5 pt: no limitcheck"
[ "$(ink h)" = 22500 ] || bad "steps of 10^-5 pt: the next fill did not print"
[ $fail = 0 ] && echo PASS
exit $fail
