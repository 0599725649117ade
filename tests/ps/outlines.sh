#!/usr/bin/env bash
# Character outlines and font variants through ps2run's page mode: the path
# charpath builds (contours, a space, the point after it, limitcheck keeping
# what came before), charpath pages and an enscript page with an outlined
# underlay against Ghostscript at 300 dpi; fonts whose dictionaries replace
# their metrics (Metrics, Metrics2, CDevProc) or stroke them (PaintType 1
# and 2): the widths, shifts and errors printed, their pages against gs; a
# Type 3 font's widths learned by cshow and its charpath; a
# hybrid Type 1 font (a procedure among its charstrings, made with t1asm):
# its page against gs, the procedure run once.
# usage: outlines.sh PS2RUN
set -euo pipefail
run=$1
here=$(cd "$(dirname "$0")/../e2e" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
urw=/usr/share/fonts/type1/urw-base35
[ -f "$urw/NimbusRoman-Regular.afm" ] || { echo "fonts-urw-base35 not installed: skipped"; exit 0; }
bash "$root/scripts/fonts.sh" "$tmp/fonts" > /dev/null
fail=0
ours() { "$run" -page "$tmp/$1" "${@:2}" -fonts "$tmp/fonts/" "$tmp/$1.ps" 2>&1 | grep -v '^$\|^Welcome' || true; }
# name base [key value ...] mk font: a copy of base with the keys set.
mk='/mk { 3 dict begin /kv exch def /b exch def /n exch def
  b findfont dup length kv length 2 idiv add dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall
  0 2 kv length 1 sub { dup kv exch get exch 1 add kv exch get def } for
  currentdict end n exch definefont end } def'

# The path of "o " as pathforall walks it: m, c, z per contour, the space's
# m and z, then the moveto to the next origin, which is the current point.
cat > "$tmp/path.ps" <<'PS'
/Times-Roman findfont 100 scalefont setfont
/p { ( ) print } def
newpath 10 20 moveto (o ) false charpath
{ (m) print pop pop } { (l) print pop pop } { (c) print 6 { pop } repeat } { (z) print } pathforall () =
currentpoint exch = =
newpath 5 6 moveto () false charpath currentpoint exch = =
(nocp ) print newpath { (a) false charpath } stopped { $error /errorname get = } if
/Times-Roman findfont 10 scalefont setfont newpath 0 0 moveto
{ { (@@@@@@@@@@@@@@@@@@@@) false charpath } loop } stopped pop $error /errorname get =
0 { pop pop 1 add } { pop pop 1 add } { 6 { pop } repeat 1 add } { 1 add } pathforall =
PS
ours path > "$tmp/path.out"
python3 - "$tmp/path.out" "$urw/NimbusRoman-Regular.afm" <<'PY' || fail=1
import re, sys
lines = open(sys.argv[1]).read().split("\n")
afm = {}
for l in open(sys.argv[2], encoding="latin-1"):
    if l.startswith("C "):
        f = dict(p.strip().split(" ", 1) for p in l.split(";") if " " in p.strip())
        afm[f["N"]] = int(f["WX"])
bad = []
# Two contours of o (one moveto each, curves, a closepath), the space's
# moveto and closepath, the final moveto.
if not re.fullmatch(r"m[lc]+zm[lc]+zmzm", lines[0]):
    bad.append("path %r" % lines[0])
x = 10 + (afm["o"] + afm["space"]) * 0.1
if abs(float(lines[1]) - x) > 1e-3 or abs(float(lines[2]) - 20) > 1e-3:
    bad.append("point %s %s, want %.2f 20" % (lines[1], lines[2], x))
if [float(v) for v in lines[3:5]] != [5.0, 6.0]:
    bad.append("empty string moved the point: %s" % lines[3:5])
if lines[5] != "nocp nocurrentpoint":
    bad.append(lines[5])
# The path limit: limitcheck, and the pieces appended before it are kept.
if lines[6] != "limitcheck" or int(lines[7]) < 20000:
    bad.append("limit %s" % lines[6:8])
if bad:
    print("\n".join(bad)); print("--- output:"); print("\n".join(lines)); sys.exit(1)
PY
# Metric wrappers: a Metrics array moves the glyph to its side bearing and
# sets the width, a number only the width, a string is found bogus when the
# glyph is measured (at once with immediateErrorForBogusMetrics); a CDevProc
# gives the width; Metrics2 the vertical escapement and the vector from
# origin 1 to origin 0; a PaintType 1 font's true charpath is stroked.
{ echo "$mk"; cat <<'PS'
/bb { 4 { round cvi 20 string cvs print ( ) print } repeat () = } def
/M1 /Times-Roman [/Metrics << /A [100 600] /o [-50 0 800 0] /B 900 >>] mk 1000 scalefont setfont
(A) stringwidth exch = = (B) stringwidth exch = = (C) stringwidth exch = =
newpath 0 0 moveto (A) false charpath pathbbox bb
newpath 0 0 moveto (o) false charpath pathbbox bb
/M2 /Times-Roman [/Metrics << /A (bogus) >>] mk 10 scalefont setfont
{ (A) stringwidth } stopped { $error /errorname get = } { pop pop (none) = } ifelse
(B) stringwidth pop 1000 mul round cvi =
/M3 /Times-Roman [/CDevProc { pop 10 array astore dup 0 get 1.5 mul 1 index exch 0 exch put aload pop }] mk
100 scalefont setfont (A) stringwidth exch 10 mul round cvi = =
/V1 /Times-Roman [/WMode 1 /Metrics2 << /A [0 -1000 250 800] >>] mk 36 scalefont setfont
newpath 300 400 moveto (A) false charpath pathbbox bb currentpoint exch = =
300 400 moveto (A) show currentpoint exch = =
/S1 /Helvetica-Bold [/PaintType 1 /StrokeWidth 0] mk 100 scalefont setfont 4 setlinewidth
newpath 0 0 moveto (I) false charpath pathbbox bb newpath 0 0 moveto (I) true charpath pathbbox bb
PS
} > "$tmp/metrics.ps"
ours metrics > "$tmp/metrics.out"
{ echo "$mk"; echo '/M2 /Times-Roman [/Metrics << /A (bogus) >>] mk pop (defined) ='; } > "$tmp/bogus.ps"
ours bogus -set PS2.immediateErrorForBogusMetrics=TRUE > "$tmp/bogus.out"
python3 - "$tmp/metrics.out" "$tmp/bogus.out" "$urw" <<'PY' || fail=1
import sys
def afm(name):
    w, b = {}, {}
    for l in open("%s/%s.afm" % (sys.argv[3], name), encoding="latin-1"):
        if l.startswith("C "):
            f = dict(p.strip().split(" ", 1) for p in l.split(";") if " " in p.strip())
            w[f["N"]] = int(f["WX"]); b[f["N"]] = [int(v) for v in f["B"].split()]
    return w, b
tw, tb = afm("NimbusRoman-Regular")
hw, hb = afm("NimbusSans-Bold")
got = open(sys.argv[1]).read().split("\n")
A, I = tb["A"], hb["I"]
want = [
    "600.0", "0.0", "900.0", "0.0", "%d.0" % tw["C"], "0.0",
    # pathbbox printed top first: ury urx lly llx.  The side bearing is the
    # Metrics value: the A from 100, the o from -50.
    "%d %d %d 100 " % (A[3], A[2] - A[0] + 100, A[1]),
    "%d %d %d -50 " % (tb["o"][3], tb["o"][2] - tb["o"][0] - 50, tb["o"][1]),
    "invalidfont", str(tw["B"] * 10),
    str(round(tw["A"] * 1.5)), "0.0",
    # Origin 0 is origin 1 minus v (250, 800) at 36 points.
    "%d %d %d %d " % (round(400 - 28.8 + A[3] * .036), round(300 - 9 + A[2] * .036), round(400 - 28.8 + A[1] * .036),
                      round(300 - 9 + A[0] * .036)),
    "300.0", "364.0", "300.0", "364.0",
    "%d %d %d %d " % tuple(round(v / 10) for v in (I[3], I[2], I[1], I[0])),
    "%d %d %d %d " % tuple(round(v / 10) + d for v, d in ((I[3], 2), (I[2], 2), (I[1], -2), (I[0], -2))),
]
bad = ["line %d: %r, want %r" % (i, g, w) for i, (g, w) in enumerate(zip(got, want)) if g != w]
if len(got) < len(want):
    bad.append("%d lines, want %d" % (len(got), len(want)))
bogus = open(sys.argv[2]).read()
if "invalidfont" not in bogus or "defined" in bogus:
    bad.append("immediateErrorForBogusMetrics: %r" % bogus)
if bad:
    print("\n".join(bad)); print("--- output:"); print("\n".join(got)); sys.exit(1)
PY
# A Type 3 font: cshow learns the widths its BuildGlyph sets before any
# show (running it once a glyph), charpath takes the path it leaves; the
# printed results as gs prints them.
cat > "$tmp/type3path.ps" <<'PS'
/T 10 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for Encoding 65 /A put Encoding 66 /B put
/BuildGlyph { exch begin userdict /bg 2 copy get 1 add put /A eq { 600 } { 400 } ifelse 0 setcharwidth
  0 0 moveto 100 100 rlineto stroke end } def
currentdict end /T exch definefont pop
userdict /bg 0 put
/T findfont 10 scalefont setfont 72 72 moveto
{ exch = = = } (AB) cshow bg =
/T findfont 100 scalefont setfont newpath 10 10 moveto (AB) false charpath pathbbox 4 { = } repeat
currentpoint exch = =
PS
ours type3path > "$tmp/type3path.out"
if command -v gs > /dev/null; then
  gs -q -dSAFER -dNODISPLAY -dBATCH "$tmp/type3path.ps" > "$tmp/type3path.gs" 2>&1
  if ! diff -q "$tmp/type3path.out" "$tmp/type3path.gs" > /dev/null; then
    echo "type 3 cshow and charpath:"; diff "$tmp/type3path.out" "$tmp/type3path.gs"; fail=1
  fi
fi
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
page() {  # name: ours and gs's first page, edges only
  ours "$1" > /dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/$1.gs.pbm" \
    "$tmp/$1.ps" > /dev/null
  if ! out=$(python3 "$here/page_compare.py" gs "$tmp/$1.p0001.pbm" "$tmp/$1.gs.pbm" 2>&1); then
    echo "$1: $out"; fail=1
  fi
}
cat > "$tmp/charpath.ps" <<'PS'
/Times-Roman findfont 60 scalefont setfont 72 400 moveto (Hello) false charpath fill
/Helvetica-Bold findfont 48 scalefont setfont 72 300 moveto (Outlined) true charpath 2 setlinewidth stroke
/Times-Roman findfont [40 0 10 40 0 0] makefont setfont 72 200 moveto (Slant gy) false charpath eofill
showpage
PS
page charpath
# Wrapped fonts that gs draws the same way: widths from Metrics numbers and
# from a CDevProc, vertical escapements from Metrics2 (with v zero: gs does
# not move Type 1 glyphs by it).
{ echo "$mk"; cat <<'PS'
/M1 /Times-Roman [/Metrics << /A 600 /o 800 /B 900 >>] mk 48 scalefont setfont 72 550 moveto (AoBoA) show
/C1 /Times-Roman [/CDevProc { pop 10 array astore dup 0 get 1.5 mul 1 index exch 0 exch put aload pop }] mk pop
/C1 findfont 48 scalefont setfont 72 450 moveto (cdevproc) show
/V1 /Times-Roman [/WMode 1 /Metrics2 << /A [0 -1000 0 0] /B [0 -800 0 0] /C [0 -1200 0 0] >>] mk pop
/V1 findfont 36 scalefont setfont 300 400 moveto (ABCA) show
showpage
PS
} > "$tmp/metrics-page.ps"
page metrics-page
# A PaintType 2 font stroked 40 units wide: gs paints every pixel the
# stroke touches, the Imager those whose centres it covers, so its strokes
# are up to a pixel wider on each side; the page must lie within gs's and
# gs's within one pixel of it.
{ echo "$mk"; cat <<'PS'
/S2 /Helvetica-Bold [/PaintType 2 /StrokeWidth 40] mk 72 scalefont setfont 72 650 moveto (Stroked AW) show
showpage
PS
} > "$tmp/stroked.ps"
ours stroked > /dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/stroked.gs.pbm" \
  "$tmp/stroked.ps" > /dev/null
python3 - "$here" "$tmp/stroked.p0001.pbm" "$tmp/stroked.gs.pbm" <<'PY' || fail=1
import sys
sys.path.insert(0, sys.argv[1])
from page_compare import pbm_rows
a, b = pbm_rows(sys.argv[2]), pbm_rows(sys.argv[3])
if a is None or b is None or a[:2] != b[:2]:
    sys.exit("stroked: pages differ in size")
w, ra, rb = a[0], a[2], b[2]
mask = (1 << w) - 1
def grow(rows, r):
    x = 0
    for k in (r - 1, r, r + 1):
        if 0 <= k < len(rows):
            y = rows[k]
            x |= y | (y << 1) | (y >> 1)
    return x & mask
ink = sum(bin(x).count("1") for x in ra)
outside = sum(bin(x & ~y).count("1") for x, y in zip(ra, rb))
beyond = sum(bin(y & ~grow(ra, r)).count("1") for r, y in enumerate(rb))
if ink < 50000 or outside > ink // 1000 or beyond > ink // 1000:
    sys.exit("stroked: %d pixels of ink, %d outside gs's, %d of gs's beyond a pixel" % (ink, outside, beyond))
PY
# enscript's outlined underlay strokes "true charpath" on the page (its
# setpagedevice for the paper size is left out: the size is the default).
if command -v enscript > /dev/null; then
  printf 'hello world\nsecond line\n' > "$tmp/t.txt"
  enscript -q -M Letter --underlay=DRAFT --ul-style=outline -p - "$tmp/t.txt" | sed 's/>> setpagedevice/>> pop/' \
    > "$tmp/underlay.ps"
  grep -q "true charpath" "$tmp/underlay.ps" || { echo "enscript wrote no charpath underlay"; fail=1; }
  page underlay
fi
# A hybrid font: NimbusRoman with /asterisk a procedure that counts its
# runs, sets its cache device and fills a triangle.
if command -v t1disasm > /dev/null && command -v t1asm > /dev/null; then
  t1disasm "$urw/NimbusRoman-Regular.t1" > "$tmp/nr.txt"
  python3 - "$tmp/nr.txt" "$tmp/hy.txt" <<'PY'
import sys
proc = "pop userdict /hcount 2 copy get 1 add put 600 0 0 0 600 600 setcachedevice " \
       "100 100 moveto 500 100 lineto 300 500 lineto closepath fill"
# Written without braces, which t1asm would take for a charstring.
toks = [t if t.startswith("/") or t.lstrip("-").isdigit() else "/%s cvx" % t for t in proc.split()]
src, out, i = open(sys.argv[1]).read().split("\n"), [], 0
while i < len(src):
    if src[i] == "/asterisk {":
        while not src[i].strip().startswith("}"):
            i += 1
        out.append("/asterisk [ %s ] cvx executeonly def" % " ".join(toks))
    elif src[i].startswith("/FontName"):
        out.append("/FontName /HybridRoman def")
    else:
        out.append(src[i])
    i += 1
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
  t1asm -a "$tmp/hy.txt" "$tmp/hy.pfa"
  { echo "userdict /hcount 0 put"; cat "$tmp/hy.pfa"; cat <<'PS'
/HybridRoman findfont 48 scalefont setfont
72 600 moveto (A*B**) show 72 500 moveto (***) show
/HybridRoman findfont 24 scalefont setfont 72 400 moveto (x*y) show
showpage
PS
  } > "$tmp/hybrid.ps"
  { echo "userdict /hcount 0 put"; cat "$tmp/hy.pfa"; cat <<'PS'
/HybridRoman findfont 100 scalefont setfont
72 600 moveto (A*B**) show hcount =
/HybridRoman findfont 24 scalefont setfont 72 400 moveto (x*y) show hcount =
(*) stringwidth exch = = (A) stringwidth pop 10 mul round cvi =
newpath 0 0 moveto (*) false charpath pathbbox 4 { cvi = } repeat hcount =
PS
  } > "$tmp/hcount.ps"
  for cache in -cache ""; do
    "$run" -page "$tmp/hybrid" $cache -fonts "$tmp/fonts/" "$tmp/hybrid.ps" > /dev/null 2>&1 || true
    if [ ! -f "$tmp/hybrid.gs.pbm" ]; then
      gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/hybrid.gs.pbm" \
        "$tmp/hybrid.ps" > /dev/null
    fi
    if ! out=$(python3 "$here/page_compare.py" gs "$tmp/hybrid.p0001.pbm" "$tmp/hybrid.gs.pbm" 2>&1); then
      echo "hybrid $cache: $out"; fail=1
    fi
    ours hcount $cache > "$tmp/hcount.out"
    # The procedure ran once, at the first show; its width and outline are
    # kept for every size after it.
    want=$(printf '%s\n' 1 1 14.4 0.0 173 12 12 2 2 1)
    if [ "$(cat "$tmp/hcount.out")" != "$want" ]; then
      echo "hybrid counts $cache:"; cat "$tmp/hcount.out"; fail=1
    fi
  done
  # dummyHybrid leaves the procedure glyphs out: nothing runs or is drawn.
  ours hcount -set PS2.dummyHybrid=TRUE > "$tmp/dummy.out"
  if [ "$(head -2 "$tmp/dummy.out" | tr '\n' ' ')" != "0 0 " ]; then
    echo "dummyHybrid:"; cat "$tmp/dummy.out"; fail=1
  fi
else
  echo "t1utils not installed: hybrid font skipped"
fi
exit $fail
