#!/usr/bin/env bash
# PCL documents printed through the stand-in interpreter: a Letter page
# made by pbmtolj and a delta-row coded page made by Ghostscript's ljet4
# device come out of DummyPrint as TIFF pages with the same ink as the
# original rasters; SavePCLInit stores a job as an initialisation file; an
# empty file is not taken for PCL.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
for tool in pbmtolj pnmenlarge tifftopnm gs python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done
pcltest="$(cd "$(dirname "$rastelle")" && pwd)/src/PCLNub/pcltest"
[ -x "$pcltest" ] || { bad "no stand-in at $pcltest"; exit 1; }
D=$(mktemp -d /tmp/pclprint.XXXXXX)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/root/pcltest/bin" "$D/init" "$D/out"
ln -s "$pcltest" "$D/root/pcltest/bin/pcl"

# The nub's paths into the temporary tree; PCL5e runs the stand-in.
setup="PCL.defaults.silent -PCL5e.root $D/root/ -PCL5e.trans \"./pcltest/bin/pcl -pVers=2 -exitOnDone\" -map $D/map -init $D/init/"
run() {  # lines -> the transcript between the first prompt and the end of the shell
  printf '%s\n%b' "$setup" "$1" | timeout 120 "$rastelle" |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'
}

# Ink of a PBM file (any header) as "x y" lines, sorted, each shifted by dx dy.
cat > "$D/ink.py" <<'EOF'
import sys
def load(p):
    d = open(p, 'rb').read()
    if not d.startswith(b'P4'): sys.exit("not a PBM file: " + p)
    toks, i = [], 0
    while len(toks) < 3:
        while d[i:i+1].isspace(): i += 1
        if d[i:i+1] == b'#':
            while d[i:i+1] != b'\n': i += 1
            continue
        j = i
        while not d[j:j+1].isspace(): j += 1
        toks.append(d[i:j]); i = j
    i += 1
    w, h = int(toks[1]), int(toks[2]); bpr = (w + 7) // 8
    ink = set()
    for y in range(h):
        row = d[i + y * bpr:i + (y + 1) * bpr]
        for xb, byte in enumerate(row):
            if byte:
                for k in range(8):
                    if byte & (0x80 >> k) and xb * 8 + k < w: ink.add((xb * 8 + k, y))
    return ink
a = load(sys.argv[1]); b = load(sys.argv[2]); dx, dy = int(sys.argv[3]), int(sys.argv[4])
b = {(x + dx, y + dy) for x, y in b}
if not b: sys.exit("no ink in " + sys.argv[2])
if a != b: sys.exit("%d pixels differ (%d and %d inked)" % (len(a ^ b), len(a), len(b)))
EOF

# 1. A Letter page at 300 dpi through pbmtolj: the page's raster is the PBM
#    at the page origin.  (tifftopnm -byrow: its default turns pages of
#    orientation 8 wrongly.)
python3 - "$D/page.pbm" <<'EOF'
import sys
W, H = 2550, 3300
rows = []
for y in range(H):
    r = bytearray(W // 8 + 1)
    for x in range(W):
        on = (100 <= y < 400 and 200 <= x < 900 and (x // 10 + y // 10) % 2 == 0) or \
             (3000 <= y < 3290 and 2300 <= x < 2540) or (10 <= y < 20 and x < 50)
        if on: r[x // 8] |= 0x80 >> (x % 8)
    rows.append(bytes(r[:(W + 7) // 8]))
open(sys.argv[1], 'wb').write(b'P4\n%d %d\n' % (W, H) + b''.join(rows))
EOF
pbmtolj -resolution 300 "$D/page.pbm" > "$D/doc.pcl" 2>/dev/null
out=$(run "DummyPrint -format PCL5e -tiff $D/out/p $D/doc.pcl\n")
echo "$out" | grep -q "^Commander % File: $D/doc.pcl (PCL5e)" || bad "pbmtolj page not printed by PCL5e: $out"
echo "$out" | grep -q "Done in .* (pages: 1," || bad "pbmtolj page: not one page: $out"
tifftopnm -byrow "$D/out/p.p0001.tif" > "$D/p.pbm" 2>/dev/null || bad "tifftopnm p.p0001.tif"
python3 "$D/ink.py" "$D/p.pbm" "$D/page.pbm" 0 0 || bad "pbmtolj page ink"

#    The same tool at 150 dpi with its PackBits and delta-row coding: each
#    raster dot becomes 2 x 2 device dots.
python3 - "$D/s.pbm" <<'EOF'
import sys
W, H = 600, 500
rows = []
for y in range(H):
    r = bytearray((W + 7) // 8)
    for x in range(W):
        if ((x - 300) ** 2 + (y - 250) ** 2 < 200 ** 2 and (x // 7 + y // 5) % 3 != 0) or y % 50 == 0 or x < 3:
            r[x // 8] |= 0x80 >> (x % 8)
    rows.append(bytes(r))
open(sys.argv[1], 'wb').write(b'P4\n%d %d\n' % (W, H) + b''.join(rows))
EOF
pbmtolj -resolution 150 -packbits -delta "$D/s.pbm" > "$D/s.pcl" 2>/dev/null
grep -q $'\e\*b3M' "$D/s.pcl" || bad "pbmtolj -delta wrote no delta rows"
pnmenlarge 2 "$D/s.pbm" > "$D/s2.pbm"
out=$(run "DummyPrint -format PCL5e -tiff $D/out/s $D/s.pcl\n")
tifftopnm -byrow "$D/out/s.p0001.tif" > "$D/sp.pbm" 2>/dev/null || bad "tifftopnm s.p0001.tif: $out"
python3 "$D/ink.py" "$D/sp.pbm" "$D/s2.pbm" 0 0 || bad "150 dpi page ink"

# 2. Ghostscript's ljet4 output of two pages (PackBits, then delta rows)
#    has the ink of gs's own rendering, page by page (drawn inside the
#    printable area: ljet4 clips at its margins).  The shift is none: the
#    stand-in passes over the ESC&l registration commands and its logical
#    page starts at the physical corner, where gs puts its cursor.
cat > "$D/g.ps" <<'EOF'
%!PS
<< /PageSize [612 792] >> setpagedevice
72 700 moveto 200 0 rlineto 0 50 rlineto -200 0 rlineto closepath fill
100 100 moveto 300 300 lineto 10 setlinewidth stroke
/Helvetica findfont 40 scalefont setfont 300 500 moveto (PCL) show
showpage
306 396 150 0 360 arc fill 60 60 moveto 550 730 lineto 3 setlinewidth stroke
showpage
EOF
gs -q -dNOPAUSE -dBATCH -sDEVICE=ljet4 -r300 -sOutputFile="$D/g.pcl" "$D/g.ps"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r300 -sOutputFile="$D/g%d.pbm" "$D/g.ps"
grep -q $'\e\*b3M' "$D/g.pcl" || bad "gs output has no delta rows"
out=$(run "DummyPrint -tiff $D/out/g $D/g.pcl\n")
echo "$out" | grep -q "^Commander % File: $D/g.pcl (PCL5e)" || bad "gs pages not guessed as PCL5e: $out"
echo "$out" | grep -q "Done in .* (pages: 2," || bad "gs pages: not two pages: $out"
for k in 1 2; do
  tifftopnm -byrow "$D/out/g.p000$k.tif" > "$D/gp$k.pbm" 2>/dev/null || bad "tifftopnm g.p000$k.tif"
  python3 "$D/ink.py" "$D/gp$k.pbm" "$D/g$k.pbm" 0 0 || bad "ljet4 page $k ink"
done

# 3. SavePCLInit stores the document under its lower-cased name.
out=$(run "DummyPrint -disp SavePCLInit/Letters -tiff $D/out/s $D/doc.pcl\n")
echo "$out" | grep -q "^Stored PCL init file for letters$" || bad "SavePCLInit: $out"
cmp -s "$D/init/letters" "$D/doc.pcl" || bad "init file letters differs from the document"
# A job whose init name is letters runs it through the new interpreter first.
out=$(run "PCL.defaults.silent -note\nDummyPrint -disp PCL5e/Letters -tiff $D/out/l $D/doc.pcl\n")
echo "$out" | grep -q "^\[PCL\] SendRequest: \$Source #3 -sf $D/init/letters -off 0$" || bad "init file not run: $out"
echo "$out" | grep -q "^\[PCL\] SendRequest: \$Source #8 -sf $D/doc.pcl -off 0$" || bad "document after the init file: $out"
tifftopnm -byrow "$D/out/l.p0001.tif" > "$D/l.pbm" 2>/dev/null || bad "tifftopnm l.p0001.tif"
python3 "$D/ink.py" "$D/l.pbm" "$D/page.pbm" 0 0 || bad "page after the init file"

# 4. The generic entry chosen by disposition prints through the backstop
#    interpreter; the batch interpreter it leaves is ended by PCL.kill.
out=$(run "PCL.defaults.silent -note\nDummyPrint -disp PCL -tiff $D/out/x $D/doc.pcl\nPCL.kill\n")
echo "$out" | grep -q "^\[PCL\] Generic PCL request backstopping to:  PCL5e.$" || bad "generic entry: $out"
echo "$out" | grep -q "Done in .* (pages: 1," || bad "generic entry: not one page: $out"
echo "$out" | grep -q "^Terminating PCL interpreter...$" || bad "PCL.kill after the job: $out"
cmp -s "$D/out/x.p0001.tif" "$D/out/p.p0001.tif" || bad "generic entry's page differs from PCL5e's"

# 5. An empty file prints no page (no decomposer is asked) and a blank-only
#    one is not PCL either (the text decomposer takes it).
: > "$D/empty.pcl"
printf '  \n\t\n' > "$D/blank.pcl"
out=$(run "DummyPrint -tiff $D/out/e $D/empty.pcl\nDummyPrint -tiff $D/out/b $D/blank.pcl\n")
echo "$out" | grep -q "$D/empty.pcl is empty: no page printed$" || bad "empty file: $out"
[ -e "$D/out/e.p0001.tif" ] && bad "empty file: a page written"
echo "$out" | grep -q "File: $D/blank.pcl (PCL" && bad "blank file taken for PCL: $out"
echo "$out" | grep -q "File: $D/blank.pcl (" || bad "blank file: $out"

exit $fail
