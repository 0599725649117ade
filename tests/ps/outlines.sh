#!/usr/bin/env bash
# Character outlines and font variants through ps2run's page mode: the path
# charpath builds (contours, a space, the point after it, limitcheck keeping
# what came before), charpath pages and an enscript page with an outlined
# underlay against Ghostscript at 300 dpi.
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
ours() { "$run" -page "$tmp/$1" -fonts "$tmp/fonts/" "$tmp/$1.ps" 2>&1 | grep -v '^$\|^Welcome' || true; }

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
# enscript's outlined underlay strokes "true charpath" on the page (its
# setpagedevice for the paper size is left out: the size is the default).
if command -v enscript > /dev/null; then
  printf 'hello world\nsecond line\n' > "$tmp/t.txt"
  enscript -q -M Letter --underlay=DRAFT --ul-style=outline -p - "$tmp/t.txt" | sed 's/>> setpagedevice/>> pop/' \
    > "$tmp/underlay.ps"
  grep -q "true charpath" "$tmp/underlay.ps" || { echo "enscript wrote no charpath underlay"; fail=1; }
  page underlay
fi
exit $fail
