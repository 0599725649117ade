#!/usr/bin/env bash
# Text through ps2run's page mode: printed results of the font operators
# (stringwidth against the AFM widths, the Courier note once per key, the
# xshow, cache-parameter and lookup cases, a self-showing BuildChar), and the pages of hello and
# text.ps against Ghostscript at 300 dpi (>= 99.5% equal pixels, every
# difference on an edge); a Type 3 font's cached and uncached glyphs with
# its BuildGlyph counted, against gs.
# usage: text.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
urw=/usr/share/fonts/type1/urw-base35
[ -f "$urw/NimbusRoman-Regular.afm" ] || { echo "fonts-urw-base35 not installed: skipped"; exit 0; }
bash "$root/scripts/fonts.sh" "$tmp/fonts"
fail=0
# What the operators print, one case a line: case name, then the result.
cat > "$tmp/ops.ps" <<'PS'
() show 0 0 () ashow () stringwidth (empty ) print == == () [] xshow
(noFont ) print { 72 72 moveto (a) show } stopped { $error /errorname get == } if clear
/Times-Roman findfont 12 scalefont setfont (Hello) stringwidth exch (sw ) print == ==
/Foo findfont pop /Foo findfont pop /Bar findfont pop
/Times-Roman findfont 10 scalefont setfont
72 72 moveto (xshow ) print { (ABC) [10] xshow } stopped { $error /errorname get == } if currentpoint exch == ==
72 72 moveto (AB) [10 0 20 0] xyshow (xyshow ) print currentpoint exch == ==
clear (cache ) print mark 1000 setcacheparams mark setcacheparams mark 5 6 7 8 setcacheparams count ==
(limit ) print { -1 setcachelimit } stopped { $error /errorname get == } if
(limitType ) print { mark (x) 0 100 setcacheparams } stopped { $error /errorname get == } if cleartomark
(widthType ) print { 0 0 32.5 (a) widthshow } stopped { $error /errorname get == } if
(setfont ) print { 3 dict setfont } stopped { $error /errorname get == } if
(lookup ) print /Times-Roman findfont dup /FontType get == /CharStrings get /Aring known ==
(status ) print /Helvetica-Bold /Font resourcestatus =print ( ) print exch =print ( ) print =print ( ) print
  FontDirectory /Helvetica-Bold known =print ( ) print /NoSuch /Font resourcestatus ==
(path ) print (../../../etc/passwd) /Font resourcestatus ==
(cshow ) print 72 72 moveto { pop exch pop 100 mul round cvi == } (AV) cshow
clear (upper ) print mark 1000 setcacheparams currentcacheparams == cleartomark
clear (edge ) print cachestatus pop pop pop pop pop exch pop 4 idiv { setcachelimit } stopped ==
/R 8 dict begin /FontType 3 def /FontMatrix [1 0 0 1 0 0] def /FontBBox [0 0 1 1] def
  /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
  /BuildChar { pop pop 0 0 moveto (A) show } def currentdict end /R exch definefont pop
(recursive ) print /R findfont setfont 72 72 moveto { (A) show } stopped { $error /errorname get == } if
PS
"$run" -page "$tmp/ops" -cache -fonts "$tmp/fonts/" "$tmp/ops.ps" 2>&1 | grep -v '^$\|^Welcome' > "$tmp/ops.out" || true
python3 - "$tmp/ops.out" "$urw/NimbusRoman-Regular.afm" <<'PY' || fail=1
import sys
lines = open(sys.argv[1]).read().split("\n")
afm = {}
for l in open(sys.argv[2], encoding="latin-1"):
    if l.startswith("C "):
        f = dict(p.strip().split(" ", 1) for p in l.split(";") if " " in p.strip())
        afm[f["N"]] = int(f["WX"])
bad = []
def expect(label, got):
    if got is None:
        bad.append(label)
text = "\n".join(lines)
sw = [l for l in lines if l.startswith("sw ")]
want = sum(afm[c] for c in ["H", "e", "l", "l", "o"]) * 0.012
if not sw or abs(float(sw[0].split()[1]) - want) > 1e-3:
    bad.append("stringwidth %s, want %.4f" % (sw, want))
notes = [l for l in lines if "substituting Courier" in l]
if notes != ["Note, substituting Courier for /Foo", "Note, substituting Courier for /Bar"]:
    bad.append("notes %s" % notes)
cases = {
    "empty ": "empty 0.0", "noFont ": "noFont /invalidfont", "xyshow ": "xyshow 102.0",
    "cache ": "cache 0", "limit ": "limit /rangecheck", "limitType ": "limitType /typecheck",
    "widthType ": "widthType /typecheck", "setfont ": "setfont /invalidfont", "lookup ": "lookup 1",
    "status ": "status true 2 -1 false false", "path ": "path false", "upper ": "upper 1000", "edge ": "edge false",
    # A BuildChar that shows its own font ends in the language's stack error
    # (or in limitcheck where the larger thread stacks of a sanitizer build let
    # another of the language's limits come first).
    "recursive ": ("recursive /execstackoverflow", "recursive /limitcheck"),
}
for k, v in cases.items():
    got = [l for l in lines if l.startswith(k)]
    if not got or got[0] not in (v if isinstance(v, tuple) else (v,)):
        bad.append("%r: %s, want %r" % (k, got, v))
xs = [i for i, l in enumerate(lines) if l.startswith("xshow ")]
# A shown, 10 units on, B shown: the point stays after B when rangecheck ends it.
bx = 82 + afm["B"] * 0.01
if not xs or lines[xs[0]] != "xshow /rangecheck" or abs(float(lines[xs[0] + 1]) - bx) > 1e-3:
    bad.append("xshow %s, want /rangecheck then %.3f" % (lines[xs[0]:xs[0] + 2] if xs else None, bx))
cs = [i for i, l in enumerate(lines) if l.startswith("cshow ")]
if not cs or lines[cs[0]] != "cshow %d" % afm["A"] or lines[cs[0] + 1] != str(afm["V"]):
    bad.append("cshow %s" % (lines[cs[0]:cs[0] + 2] if cs else None))
if bad:
    print("\n".join(bad)); print("--- output:"); print(text); sys.exit(1)
PY
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
# Type 3 (on a page with a font cache): the same printed counts and widths as gs, and the same page.
cp "$dir/type3.ps" "$tmp/type3.ps"
"$run" -page "$tmp/type3" -cache -fonts "$tmp/fonts/" "$tmp/type3.ps" 2>&1 | grep -v '^$\|^Welcome' > "$tmp/type3.out" || true
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/type3.gs.pbm" \
  "$tmp/type3.ps" -c showpage > "$tmp/type3.gs.out"
python3 - "$tmp/type3.out" "$tmp/type3.gs.out" <<'PY' || fail=1
import sys
a, b = (open(p).read().split() for p in sys.argv[1:3])
def same(x, y):
    try:
        return abs(float(x) - float(y)) < 0.01
    except ValueError:
        return x == y
if len(a) != len(b) or not all(same(x, y) for x, y in zip(a, b)):
    sys.exit("type3 printed %s, gs %s" % (a, b))
PY
if ! out=$(python3 "$here/page_compare.py" gs "$tmp/type3.p0001.pbm" "$tmp/type3.gs.pbm" 2>&1); then
  echo "type3: $out"; fail=1
fi
# kshow whose procedure sets another font: every byte still shows in the
# font current at the start, which is current again at the end (printed
# and on the page as gs's).
printf '/Times-Roman findfont 20 scalefont setfont 72 700 moveto { pop pop /Courier findfont 40 scalefont setfont } (kshow) kshow currentpoint = = currentfont /FontMatrix get 0 get =\n' > "$tmp/kshow.ps"
"$run" -page "$tmp/kshow" -fonts "$tmp/fonts/" "$tmp/kshow.ps" 2>&1 | grep -v '^$\|^Welcome' > "$tmp/kshow.out" || true
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/kshow.gs.pbm" \
  "$tmp/kshow.ps" -c showpage > "$tmp/kshow.gs.out"
python3 - "$tmp/kshow.out" "$tmp/kshow.gs.out" <<'PY' || fail=1
import sys
a, b = ([float(x) for x in open(p).read().split()] for p in sys.argv[1:3])
if len(a) != 3 or len(b) != 3 or any(abs(x - y) > 0.01 for x, y in zip(a, b)):
    sys.exit("kshow printed %s, gs %s" % (a, b))
PY
if ! out=$(python3 "$here/page_compare.py" gs "$tmp/kshow.p0001.pbm" "$tmp/kshow.gs.pbm" 2>&1); then
  echo "kshow: $out"; fail=1
fi
printf '/Times-Roman findfont 12 scalefont setfont 72 72 moveto (Hello) show\n' > "$tmp/hello.ps"
cp "$dir/text.ps" "$tmp/text.ps"
for f in hello text; do
  "$run" -page "$tmp/$f" -fonts "$tmp/fonts/" "$tmp/$f.ps" > /dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/$f.gs.pbm" \
    "$tmp/$f.ps" -c showpage > /dev/null
  if ! out=$(python3 "$here/page_compare.py" gs "$tmp/$f.p0001.pbm" "$tmp/$f.gs.pbm" 2>&1); then
    echo "$f: $out"; fail=1
  fi
done
# Broken font files found under the font root (cut short, not a font program,
# a directory) are findfont's and resourcestatus's invalidfont, and the job
# goes on.
mkdir -p "$tmp/bad/zenth/ps/helvetica.psf"
head -c 3000 "$urw/NimbusRoman-Regular.t1" > "$tmp/bad/zenth/ps/times-roman.psf"
printf 'garbage garbage\n' > "$tmp/bad/zenth/ps/courier.psf"
for op in findfont "/Font resourcestatus"; do
  for face in Times-Roman Courier Helvetica; do
    printf '{ /%s %s } stopped { $error /errorname get = } if (after) =\n' "$face" "$op" > "$tmp/bad.ps"
    out=$(timeout 60 "$run" -page "$tmp/badp" -fonts "$tmp/bad/" "$tmp/bad.ps" 2>&1 | grep -v '^$\|^Welcome' | tr '\n' ' ')
    [ "$out" = "invalidfont after " ] || { echo "broken $face $op: $out"; fail=1; }
  done
done
exit $fail
