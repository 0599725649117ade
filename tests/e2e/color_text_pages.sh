#!/usr/bin/env bash
# Text in the colour modes of the print command: characters reach the
# four-colour and highlight devices as raw bitmaps.  The black text of a
# "-cmyk7" QDR page lies in its black separation only, where the one-bit
# page has it (the four-colour mask cache makes its own masks, so only the
# extent and the amount are compared); the black plane of a "-hc" page is the
# one-bit page itself, moved by the difference of the buffers' line lengths,
# and its highlight plane is empty.  Read back by the test's own QDR reader and
# by tifftopnm.
set -u
rastelle="$1"
here="$2"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup tifftopnm python3
printf 'Colour pages %s\n' one two three four five six > "$D/doc.txt"
small="-w 2 -h 2.5"
out=$(run "DummyPrint $small -qdr $D/out/mono $D/doc.txt\nDummyPrint $small -cmyk7 -qdr $D/out/four $D/doc.txt\nDummyPrint $small -tiff $D/out/mono $D/doc.txt\nDummyPrint $small -hc 1 0 0 -tiff $D/out/hc $D/doc.txt\n")
case "$out" in *Error*|*rror,*) bad "transcript: $out" ;; esac
for f in mono.p0001.qdr four.p0001.qdr mono.p0001.tif hc.p0001.b.tif hc.p0001.h.tif; do
  [ -s "$D/out/$f" ] || bad "no $f"
done
python3 - "$here" "$D/out" <<'E' || fail=1
import subprocess, sys
sys.path.insert(0, sys.argv[1])
from page_compare import read_qdr
d = sys.argv[2]
W, H, mono = read_qdr(d + "/mono.p0001.qdr")
W4, H4, four = read_qdr(d + "/four.p0001.qdr")
ok = True
if (W, H) != (W4, H4):
    print("FAIL sizes %dx%d and %dx%d" % (W, H, W4, H4)); sys.exit(1)
def box(points):
    return (min(r for r, c in points), max(r for r, c in points), min(c for r, c in points), max(c for r, c in points))
black = {(r, c) for r, row in enumerate(mono) for c, v in enumerate(row) if v != 0}
key = {(r, c) for r, row in enumerate(four) for c, v in enumerate(row) if v & 0x80}  # k, the low byte
if not black or not key:
    print("FAIL blank page"); sys.exit(1)
if any(v & 0xFFFFFF00 for row in four for v in row):
    print("FAIL four-colour page: cyan, magenta or yellow in black text"); ok = False
if box(black) != box(key) or abs(len(key) - len(black)) > 0.03 * len(black):
    print("FAIL four-colour page: black %s %d pixels, one-bit %s %d" % (box(key), len(key), box(black), len(black)))
    ok = False
def pbm(path):
    t = subprocess.run(["tifftopnm", "-orientraw", path], capture_output=True).stdout
    parts = t.split(b"\n", 2)
    w, h = map(int, parts[1].split())
    bits = parts[2]
    stride = (w + 7) // 8
    return w, h, [[(bits[r * stride + c // 8] >> (7 - c % 8)) & 1 for c in range(w)] for r in range(h)]
w, h, m = pbm(d + "/mono.p0001.tif")
wb, hb, b = pbm(d + "/hc.p0001.b.tif")
_, _, hl = pbm(d + "/hc.p0001.h.tif")
one = {(r, c) for r in range(h) for c in range(w) if m[r][c]}
plane = {(r, c) for r in range(hb) for c in range(wb) if b[r][c]}
if not plane:
    print("FAIL highlight page: no black"); sys.exit(1)
dr, dc = box(one)[0] - box(plane)[0], box(one)[2] - box(plane)[2]
if {(r + dr, c + dc) for r, c in plane} != one:
    print("FAIL highlight page: the black plane is not the one-bit page (moved by %d, %d)" % (dr, dc)); ok = False
# The page lies at the far end of the device's line: 768 pixels of the one-bit
# buffer, 752 of the two-bit one (1504 bits), whose planes are written 768 wide.
if (dr, dc) != (0, 768 - 752) or (w, wb) != (768, 768):
    print("FAIL highlight page: moved by %d, %d from the one-bit page, widths %d and %d" % (dr, dc, w, wb)); ok = False
if any(any(r) for r in hl):
    print("FAIL highlight page: text in the highlight plane"); ok = False
sys.exit(0 if ok else 1)
E
exit $fail
