#!/usr/bin/env bash
# Colour through ps2run's page mode against the computed values and
# Ghostscript: a 256-patch gray ramp under an inverting transfer function on
# the 8-bit gray page (each patch 255 - i within one level), and boxes of the
# device colour families, Indexed, Separation and CIEBasedABC spaces and images
# on the 8-bit RGB page (within two levels; gs with
# UseFastColor, its plain conversions between the device spaces), and the EPS
# pictures of libtk8.6 on the RGB page (within two levels on flat areas).
# usage: colour.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$run" -page "$tmp/ramp" -gray -r 72 -size 512 20 "$dir/colour-ramp.ps" > /dev/null
"$run" -page "$tmp/boxes" -rgb -r 72 -size 340 20 "$dir/colour-boxes.ps" > /dev/null
gs_ok=0
if command -v gs > /dev/null; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g512x20 -sOutputFile="$tmp/ramp.gs.pgm" "$dir/colour-ramp.ps" -c showpage
  gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=ppmraw -r72 -g340x20 -sOutputFile="$tmp/boxes.gs.ppm" "$dir/colour-boxes.ps" -c showpage
  gs_ok=1
else
  echo "gs not installed: pages not compared with it"
fi
python3 - "$tmp" "$gs_ok" <<'PY'
import sys
tmp, gs = sys.argv[1], sys.argv[2] == "1"
def read(path):
    d = open(path, "rb").read()
    toks, i = [], 0
    while len(toks) < 4:
        while d[i:i + 1].isspace(): i += 1
        if d[i:i + 1] == b"#":
            while d[i:i + 1] != b"\n": i += 1
            continue
        j = i
        while not d[j:j + 1].isspace(): j += 1
        toks.append(d[i:j]); i = j
    w, h = int(toks[1]), int(toks[2])
    return w, h, (3 if toks[0] == b"P6" else 1), d[i + 1:]
bad = []
w, h, n, ours = read(tmp + "/ramp.p0001.pgm")
theirs = read(tmp + "/ramp.gs.pgm")[3] if gs else None
for i in range(256):
    at = 10 * w + 2 * i + 1
    if abs(ours[at] - (255 - i)) > 1: bad.append("ramp patch %d: %d, computed %d" % (i, ours[at], 255 - i))
    if gs and abs(ours[at] - theirs[at]) > 1: bad.append("ramp patch %d: %d, gs %d" % (i, ours[at], theirs[at]))
if gs:
    w, h, n, ours = read(tmp + "/boxes.p0001.ppm")
    theirs = read(tmp + "/boxes.gs.ppm")[3]
    for b in range(17):
        at = (10 * w + 20 * b + 10) * 3
        o, t = list(ours[at:at + 3]), list(theirs[at:at + 3])
        if any(abs(x - y) > 2 for x, y in zip(o, t)): bad.append("box %d: %s, gs %s" % (b, o, t))
for line in bad: print(line)
sys.exit(1 if bad else 0)
PY
# The EPS pictures of Tk's library package (CMYK custom colours in an
# illustration program's prolog) on the RGB page: within two levels of gs on flat areas
# (pixels whose 5 x 5 neighbourhood is one colour on both pages) inside the
# pictures' bounding boxes.
images=/usr/share/tcltk/tk8.6/images
[ "$gs_ok" = 1 ] || exit 0
[ -f "$images/logo.eps" ] || { echo "libtk8.6 not installed: its pictures not compared"; exit 0; }
fail=0
for f in logo pwrdLogo; do
  "$run" -page "$tmp/$f" -rgb -r 72 "$images/$f.eps" > /dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=ppmraw -r72 -sPAPERSIZE=letter \
    -sOutputFile="$tmp/$f.gs.ppm" "$images/$f.eps" -c showpage > /dev/null
  bbox=$(grep -m1 '^%%BoundingBox:' "$images/$f.eps" | cut -d: -f2)
  python3 - "$tmp/$f.p0001.ppm" "$tmp/$f.gs.ppm" $bbox <<'PY' || { echo "$f.eps differs from gs"; fail=1; }
import sys
def read(path):
    d = open(path, "rb").read()
    toks, i = [], 0
    while len(toks) < 4:
        while d[i:i + 1].isspace(): i += 1
        if d[i:i + 1] == b"#":
            while d[i:i + 1] != b"\n": i += 1
            continue
        j = i
        while not d[j:j + 1].isspace(): j += 1
        toks.append(d[i:j]); i = j
    w, h = int(toks[1]), int(toks[2])
    return w, h, d[i + 1:i + 1 + w * h * 3]
w, h, a = read(sys.argv[1])
w2, h2, b = read(sys.argv[2])
assert (w, h) == (w2, h2)
x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
def flat(img, x, y):
    c = img[(y * w + x) * 3:(y * w + x) * 3 + 3]
    return all(img[((y + dy) * w + x + dx) * 3:((y + dy) * w + x + dx) * 3 + 3] == c
               for dy in (-2, -1, 0, 1, 2) for dx in (-2, -1, 0, 1, 2))
n = inked = bad = 0
for y in range(max(2, h - y1), min(h - 2, h - y0)):
    for x in range(max(2, x0), min(w - 2, x1)):
        if not (flat(a, x, y) and flat(b, x, y)): continue
        k = (y * w + x) * 3
        n += 1
        if a[k:k + 3] != b"\xff\xff\xff": inked += 1
        if max(abs(a[k + i] - b[k + i]) for i in range(3)) > 2:
            bad += 1
            if bad < 5: print("at", x, y, tuple(a[k:k + 3]), "gs", tuple(b[k:k + 3]))
print("flat %d, inked %d, over two levels %d" % (n, inked, bad))
sys.exit(1 if bad or inked < 1000 else 0)
PY
done
exit $fail
