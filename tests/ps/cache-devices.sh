#!/usr/bin/env bash
# The cache devices of glyph procedures through ps2run's page mode (-counts):
# a page of Type 3 text (two fonts of one program at sixteen sizes, glyphs
# cached with setcachedevice, painted with setcharwidth, cached under a
# gsave of their own) takes its cache devices from the pool of two, not a
# new one per glyph, and keeps one shared record per distinct width however
# many fonts and sizes record it; its page against Ghostscript's.  A glyph
# whose procedure binds the null device before setcachedevice takes the
# pool's second device and is still cached and drawn.
# usage: cache-devices.sh PS2RUN
set -euo pipefail
run=$1
here=$(cd "$(dirname "$0")/../e2e" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
cat > "$tmp/fonts.ps" <<'PS'
% name proc mk: a Type 3 font whose BuildChar runs proc with the code.
/mk { 8 dict begin /P exch def
  /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
  /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
  65 1 90 { dup 1 string dup 0 4 -1 roll put cvn Encoding 3 1 roll put } for
  /BuildChar { exch begin P end } def
  currentdict end definefont pop } def
% Even codes cached (width 20 per code from 500), odd ones painted (10 per code from 400).
/body { dup 2 mod 0 eq
  { 65 sub 20 mul 500 add 0 0 0 700 700 setcachedevice 0 0 moveto 600 0 lineto 300 700 lineto closepath fill }
  { 65 sub 10 mul 400 add 0 setcharwidth 100 100 300 300 rectfill } ifelse } def
/F1 { body } mk /F2 { body } mk /G { gsave body grestore } mk
PS
cat "$tmp/fonts.ps" - > "$tmp/page.ps" <<'PS'
10 2 40 { /s exch def
  /F1 findfont s scalefont setfont 36 s 18 mul moveto (ABCDEFGHIJKLMNOPQRSTUVWXYZ) show
  /F2 findfont s 1.5 mul scalefont setfont (ABCDEFGHIJKLM) show
  /G findfont s scalefont setfont (NOPQRSTUVWXYZ) show
} for
showpage
PS
cat "$tmp/fonts.ps" - > "$tmp/null.ps" <<'PS'
/N { matrix currentmatrix gsave nulldevice setmatrix 500 0 0 0 700 700 setcachedevice 0 0 moveto 600 0 lineto 300 700 lineto closepath fill grestore pop } mk
/N findfont 40 scalefont setfont 72 600 moveto (AAB) show
/N findfont 80 scalefont setfont 72 400 moveto (A) show showpage
PS
counts() { "$run" -page "$tmp/$1" -cache -counts "$tmp/$1.ps" 2>&1 | grep '^cacheDevices' || true; }
# 26 widths of the cached glyphs and 26 of the painted ones, 22 of them distinct.
got=$(counts page)
[ "$got" = "cacheDevices 1, widths 22" ] || { echo "page: $got"; fail=1; }
got=$(counts null)
[ "$got" = "cacheDevices 2, widths 1" ] || { echo "null device: $got"; fail=1; }
# Every glyph of the null-device font drawn: four triangles of two sizes.
python3 - "$tmp/null.p0001.pbm" <<'PY' || fail=1
import sys
d = open(sys.argv[1], "rb").read()
w, h = map(int, d.split(b"\n")[1].split())
rows = d.split(b"\n", 2)[2]
black = sum(bin(b).count("1") for b in rows)
# A triangle of 600 x 700 units is 210000 square units; at 40 and 80 points
# and 300 dpi: 3 * 210000 * (40/1000*300/72)**2 + 210000 * (80/1000*300/72)**2.
want = 3 * 210000 * (40 / 1000 * 300 / 72) ** 2 + 210000 * (80 / 1000 * 300 / 72) ** 2
if abs(black - want) > 0.03 * want:
    sys.exit("null device page: %d black pixels, about %d expected" % (black, want))
PY
command -v gs > /dev/null || { echo "gs not installed: page not compared"; exit $fail; }
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/page.gs.pbm" \
  "$tmp/page.ps" > /dev/null
if ! out=$(python3 "$here/page_compare.py" gs "$tmp/page.p0001.pbm" "$tmp/page.gs.pbm" 2>&1); then
  echo "page against gs: $out"; fail=1
fi
exit $fail
