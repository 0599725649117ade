#!/usr/bin/env bash
# Sampled images wider than the resampler's 32767 samples are drawn tile by
# tile: one line of 40000 samples in sixteen steps prints the same page as
# the same steps in 20000 samples, for every image kind (8-bit gray, 8-bit
# and 4-bit interleaved colour, colour from three sources, an image
# dictionary) on one-bit and RGB pages, in the level 2 and level 1
# interpreters (each but the one-bit image once ended in an uncaught bounds
# fault from the resampler); an image wider than the interpreter takes is a
# rangecheck the document catches.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
for t in tiffcp python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
python3 - "$D" <<'E'
import sys
def line(n, c, bits=8):
    step = [i * 16 // n for i in range(n)]
    v = [[16 * s, 255 - 16 * s, (37 * s) % 256][k] for s in step for k in range(c)]
    if bits == 4:
        v = [(v[i] >> 4) << 4 | (v[i + 1] >> 4) if i + 1 < len(v) else (v[i] >> 4) << 4 for i in range(0, len(v), 2)]
    h = bytes(v).hex()
    return "\n".join(h[k:k + 72] for k in range(0, len(h), 72))
def sep(n, k):
    return bytes([16 * (i * 16 // n), 255 - 16 * (i * 16 // n), (37 * (i * 16 // n)) % 256][k] for i in range(n)).hex()
# 401 points wide: no pixel centre falls on the edge between two steps
# (where the tiles' own rounding may choose the other side).
head = "%!PS\n72 72 translate 401 400 scale\n"
for n in (40000, 20000):
    docs = {
        "gray": "/s %d string def %d 1 8 [%d 0 0 1 0 0] { currentfile s readhexstring pop } image\n%s\n" % (n, n, n, line(n, 1)),
        "rgb": "/s %d string def %d 1 8 [%d 0 0 1 0 0] { currentfile s readhexstring pop } false 3 colorimage\n%s\n"
               % (3 * n, n, n, line(n, 3)),
        "rgb4": "/s %d string def %d 1 4 [%d 0 0 1 0 0] { currentfile s readhexstring pop } false 3 colorimage\n%s\n"
                % ((3 * n + 1) // 2, n, n, line(n, 3, 4)),
        "three": "/r %d string def /g %d string def /b %d string def %d 1 8 [%d 0 0 1 0 0]\n"
                 "{ currentfile r readhexstring pop } { currentfile g readhexstring pop } { currentfile b readhexstring pop }\n"
                 "true 3 colorimage\n%s\n%s\n%s\n" % (n, n, n, n, n, sep(n, 0), sep(n, 1), sep(n, 2)),
        "dict": "/DeviceRGB setcolorspace << /ImageType 1 /Width %d /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n"
                "/ImageMatrix [%d 0 0 1 0 0] /DataSource currentfile /ASCIIHexDecode filter >> image\n%s>\n" % (n, n, line(n, 3)),
    }
    for name, body in docs.items():
        open("%s/%s%d.ps" % (sys.argv[1], name, n), "w").write(head + body + "showpage\n")
E
script="" pairs=""
for f in "" "-format PS1"; do
  for m in "" "-rgb"; do
    for k in gray rgb rgb4 three dict; do
      [ -n "$f" ] && [ $k = dict ] && continue  # no image dictionaries in level 1
      tag="$k${f:+1}${m:+c}"
      script+="DummyPrint $f $m -tiff $D/${tag}a $D/${k}40000.ps\nDummyPrint $f $m -tiff $D/${tag}b $D/${k}20000.ps\n"
      pairs+=" $tag"
    done
  done
done
# Wider than the level 2 interpreter takes: rangecheck, caught.
printf '%%!PS\n{ 100001 1 8 [100001 0 0 1 0 0] { 100001 string } image } stopped { $error /errorname get == } if showpage\n' > "$D/over.ps"
script+="DummyPrint -tiff $D/over $D/over.ps\n"
out=$(printf '%b' "$script" | timeout 250 "$rastelle" -noexec 2>&1)
case "$out" in *rror*|*ncaught*|*failed*) bad "$(echo "$out" | grep -m1 -E 'rror|ncaught|failed')" ;; esac
echo "$out" | grep -q '^/rangecheck$' || bad "an image of 100001 samples a line: $out"
for tag in $pairs; do
  for x in a b; do
    tiffcp -c none -r 100000 "$D/$tag$x.p0001.tif" "$D/$tag$x.raw.tif" 2> /dev/null || bad "$tag$x: no page"
  done
  python3 - "$D/${tag}a.raw.tif" "$D/${tag}b.raw.tif" "$tag" "$here" <<'E' || fail=1
import sys
sys.path.insert(0, sys.argv[4])
from page_compare import tiff_strip
(a, spp), (b, _) = tiff_strip(sys.argv[1]), tiff_strip(sys.argv[2])
if a != b:
    sys.exit("FAIL %s: the 40000-sample image's page differs from the 20000-sample one's" % sys.argv[3])
white = 0xFF if spp == 3 else 0
if all(x == white for x in a[::97]):
    sys.exit("FAIL %s: blank page" % sys.argv[3])
E
done
[ $fail = 0 ] && echo "wide images: ok"
exit $fail
