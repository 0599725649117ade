#!/usr/bin/env bash
# Text on contone pages of the print command.  A "-cmyk -contone 1" page of
# black text is written as CMYK rows of the inks as drawn: only white and
# full black (K alone, no colour under it), and the feedback line ends in " K"
# (black only), which the page's samples bear out; the toner saver
# (0.25) lightens CMYK colours only, so the gray of the text keeps full ink; a
# "-rgb" page has the same text in black on white, and its feedback line no
# " K" (an RGB page has no black ink to keep to).  The TIFF files are read
# back through libtiff's tiffcp.
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup tiffcp python3
printf 'Contone pages %s\n' one two three four > "$D/doc.txt"
small="-w 2 -h 2.5 -prog"
out=$(run "DummyPrint $small -cmyk -contone 1 -tiff $D/out/cmyk $D/doc.txt\nSystemSwitch ImagerContone.tonerSaver := 0.25\nDummyPrint $small -cmyk -contone 1 -tiff $D/out/saved $D/doc.txt\nSystemSwitch ImagerContone.tonerSaver := 0.0\nDummyPrint $small -rgb -tiff $D/out/rgb $D/doc.txt\n")
case "$out" in *rror*) bad "transcript: $out" ;; esac
lines=$(printf '%s\n' "$out" | grep '^  page 1, ' | sed 's/.* K$/K/; s/^  page 1, .*/-/' | tr '\n' ' ')
[ "$lines" = "K K - " ] || bad "feedback lines ending in \" K\" (cmyk, saved, rgb): $lines: $out"
python3 - "$D/out" <<'E' || fail=1
import collections, os, struct, subprocess, sys
d = sys.argv[1]
def read_tiff(path):  # uncompressed through tiffcp: width, height, samples per pixel, pixel bytes
    raw = path + ".raw.tif"
    subprocess.run(["tiffcp", "-c", "none", path, raw], check=True)
    b = open(raw, "rb").read()
    e = "<" if b[:2] == b"II" else ">"
    off = struct.unpack(e + "I", b[4:8])[0]
    tags = {}
    for i in range(struct.unpack(e + "H", b[off:off + 2])[0]):
        t, typ, cnt, val = struct.unpack(e + "HHII", b[off + 2 + 12 * i:off + 14 + 12 * i])
        if typ == 3 and cnt == 1:
            val = struct.unpack(e + "H", b[off + 10 + 12 * i:off + 12 + 12 * i])[0]
        size = 2 if typ == 3 else 4
        tags[t] = struct.unpack(e + ("H" if typ == 3 else "I") * cnt, b[val:val + cnt * size]) if cnt * size > 4 else (val,)
    data = b"".join(b[o:o + c] for o, c in zip(tags[273], tags[279]))
    return tags[256][0], tags[257][0], tags.get(277, (1,))[0], data
def pixels(name):
    W, H, spp, data = read_tiff(os.path.join(d, name))
    return spp, collections.Counter(data[i:i + spp] for i in range(0, W * H * spp, spp))
ok = True
spp, cmyk = pixels("cmyk.p0001.tif")
ink = cmyk.get(bytes([0, 0, 0, 255]), 0)
if spp != 4 or set(cmyk) != {bytes(4), bytes([0, 0, 0, 255])} or ink == 0:
    print("FAIL cmyk page: %d samples, values %s" % (spp, sorted(cmyk.items())[:4])); ok = False
spp, saved = pixels("saved.p0001.tif")
if saved != cmyk:
    print("FAIL toner saver page: %s, %d ink pixels before" % (sorted(saved.items())[:4], ink)); ok = False
spp, rgb = pixels("rgb.p0001.tif")
if spp != 3 or set(rgb) != {bytes([255] * 3), bytes(3)} or rgb[bytes(3)] != ink:
    print("FAIL rgb page: %d samples, %s, %d ink pixels on the cmyk page" % (spp, sorted(rgb.items())[:4], ink)); ok = False
sys.exit(0 if ok else 1)
E
[ $fail = 0 ] && echo "contone text pages: ok"
exit $fail
