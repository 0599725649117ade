#!/usr/bin/env bash
# A mask sample larger than the page paints the page where it covers it, at
# any scale: MASKPIXEL of a 2 x 2 mask whose one set sample covers the page,
# scaled so that a sample is billions of device pixels (past 2^31) and more,
# upright and turned, prints the page that the PostScript imagemask of the
# same mask scaled 10^20 prints: all black.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
for t in tifftopnm python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
run() {
  printf '%b' "$1" | timeout 120 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}
printf '%%!PS\n1e20 1e20 scale 2 2 true [2 0 0 2 0 0] {<8040>} imagemask showpage\n' > "$D/ps.ps"

# name | the pixel array's transformation
cases=(
  "k1e5|100000 SCALE"
  "k3e5|300000 SCALE"
  "k1e12|1000000000000 SCALE"
  "turned|300000 SCALE 90 ROTATE CONCAT 3/10 0 TRANSLATE CONCAT"
)
cmds="DummyPrint -tiff $D/ps $D/ps.ps\n"
for c in "${cases[@]}"; do
  IFS='|' read -r n m <<< "$c"
  python3 "$ipasm" "Interpress/Zenth/3.0 BEGIN { } { 2 2 1 1 1 $m ##9<000100028000000040000000> MAKEPIXELARRAY MASKPIXEL } END" > "$D/$n.ip" ||
    bad "ipasm $n"
  cmds+="DummyPrint -tiff $D/$n $D/$n.ip\n"
done
out=$(run "$cmds")
case "$out" in *Uncaught*|*rror*|*arning*|*failed*) bad "$(echo "$out" | grep -m1 -E 'Uncaught|rror|arning|failed')" ;; esac
tifftopnm -byrow "$D/ps.p0001.tif" > "$D/ps.pbm" 2> /dev/null || bad "no PostScript page"
for c in "${cases[@]}"; do
  n=${c%%|*}
  tifftopnm -byrow "$D/$n.p0001.tif" > "$D/$n.pbm" 2> /dev/null || { bad "$n: no page"; continue; }
  why=$(python3 - "$D/ps.pbm" "$D/$n.pbm" "$here" 2>&1 <<'E'
import sys
sys.path.insert(0, sys.argv[3])
from page_compare import pbm_rows
w, h, ps = pbm_rows(sys.argv[1])
_, _, ip = pbm_rows(sys.argv[2])
black = lambda rows: sum(r.bit_count() for r in rows)
# The page (the buffer's lines past it aside) is black.
if black(ps) < 0.95 * w * h:
    sys.exit("the PostScript page has %d black pixels of %d" % (black(ps), w * h))
if ip != ps:
    sys.exit("%d v %d black pixels" % (black(ip), black(ps)))
E
  ) || bad "$n: $why"
done
exit $fail
