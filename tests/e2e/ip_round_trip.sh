#!/usr/bin/env bash
# A page written into an Interpress master with -ip prints again from the
# master to the pixels of its -tiff page, at page sizes that are not whole
# millimetres (A4, A5, 4.25 x 11, labels 13.65 in tall) and at 600 dpi: a
# half-gray page that fills the whole page, and a text page whose lines run
# into the right edge and the top.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in tifftopnm python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
run() {
  printf '%b' "$1" | timeout 300 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}
printf '%%!PS\n0.5 setgray 0 0 5000 5000 rectfill 0 setgray 10 10 20 30 rectfill showpage\n' > "$D/gray.ps"
cat > "$D/text.ps" <<'E'
%!PS
/Times-Roman findfont 14 scalefont setfont
clippath pathbbox /ury exch def /urx exch def pop pop
0 ury 8 sub moveto (The top line: gjpqy WWW MMM ||| WWW MMM ||| WWW MMM) show
urx 60 sub 300 moveto (Edge WWWWWW) show
urx 30 sub 100 moveto (MMMMMM) show
showpage
E

# name | width | height | resolution
cases=(
  "a4|8.27|11.69|300"
  "a4_600|8.27|11.69|600"
  "a5|5.83|8.27|300"
  "narrow|4.25|11|300"
  "label|1|13.65|300"
  "wide|11|13.65|300"
)
for c in "${cases[@]}"; do
  IFS='|' read -r n w h spi <<< "$c"
  sw="-spi $spi -w $w -h $h"
  cmds=""
  for doc in gray text; do
    cmds+="DummyPrint $sw -ip $D/$n.$doc.ip $D/$doc.ps\n"
    cmds+="DummyPrint $sw -tiff $D/$n.$doc.r $D/$n.$doc.ip\n"
    cmds+="DummyPrint $sw -tiff $D/$n.$doc.t $D/$doc.ps\n"
  done
  out=$(run "$cmds")
  case "$out" in *Uncaught*|*rror*|*failed*) bad "$n: $(echo "$out" | grep -m1 -E 'Uncaught|rror|failed')" ;; esac
  for doc in gray text; do
    t="$D/$n.$doc.t.p0001.tif" r="$D/$n.$doc.r.p0001.tif"
    if ! [ -s "$t" ] || ! [ -s "$r" ]; then
      bad "$n $doc: pages $(cd "$D" && ls "$n.$doc".*.tif 2> /dev/null | tr '\n' ' ')"
      continue
    fi
    tifftopnm -byrow "$t" > "$D/t.pbm" 2> /dev/null
    tifftopnm -byrow "$r" > "$D/r.pbm" 2> /dev/null
    # The page's paint reaches its last column and its first row (the
    # fixture shows the edges), and the master's page is the same bitmap.
    why=$(python3 - "$D/t.pbm" "$D/r.pbm" "$here" 2>&1 <<'E'
import sys
sys.path.insert(0, sys.argv[3])
from page_compare import pbm_rows
w, h, t = pbm_rows(sys.argv[1])
w2, h2, r = pbm_rows(sys.argv[2])
bits = lambda rows: sum(x.bit_count() for x in rows)
if (w, h) != (w2, h2):
    sys.exit("sizes %dx%d v %dx%d" % (w2, h2, w, h))
if t[0] == 0:
    sys.exit("the page's first row is blank")
if not any(x & 1 for x in t):
    sys.exit("the page's last column is blank")
if t != r:
    rows = [i for i in range(h) if t[i] != r[i]]
    sys.exit("%d v %d black pixels, %d rows differ (%d .. %d)" % (bits(r), bits(t), len(rows), rows[0], rows[-1]))
E
    ) || bad "$n $doc: $why"
  done
  rm -f "$D/$n".*
done
exit $fail
