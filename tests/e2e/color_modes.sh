#!/usr/bin/env bash
# The output modes of the print command end to end, one table of modes over
# two fixture documents: a page of text (the ASCII decomposer, black ink
# drawn as characters) and two pages of the PCL stand-in (a black frame one
# pixel wide on the edges of the page, and the page number as 8 x 8 squares
# in highlight samples; PCL5e, with hcEnable, sends two-bit pages only in
# highlight mode, so elsewhere the squares are black).  Every page is read
# back with libtiff (tiffinfo for the directory, tifftopnm for G4 planes,
# tiffcp -c none for PackBits data), Ghostscript (PostScript pages) or the
# test's own QDR reader, and checked for what a user
# expects: the page count, size, resolution, photometric and samples; the
# frame exactly on the page's edges at the page's size (the reduced modes at
# 1/R of it); black in the black channel (K, gray or the black plane) only,
# and where the one-bit page has it; the highlight squares in the highlight
# plane only; no ink anywhere else; -hash gives a line a page with a value a
# separation, equal for equal pages.  The contone level (2) and antialiasing
# (-aa 2) keep the page's size: a contone-2 page equals the contone-1 page,
# and an antialiased page is the 2 x 2 average of it.
set -u
rastelle="$1"
here="$2"
for tool in tiffinfo tiffcp tifftopnm gs python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done
font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
[ -r $font ] || { echo "SKIP: $font missing"; exit 0; }
pcltest="$(cd "$(dirname "$rastelle")" && pwd)/src/PCLNub/pcltest"
[ -x "$pcltest" ] || { echo "FAIL no stand-in at $pcltest"; exit 1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
mkdir -p "$D/fonts/zenth/ps" "$D/out" "$D/root/pcltest/bin"
ln -s $font "$D/fonts/zenth/ps/courier.psf"
ln -s "$pcltest" "$D/root/pcltest/bin/pcl"
printf 'Colour pages %s\n' one two three > "$D/doc.txt"
printf '%%!PCLTest-Zenth\n@pages 2\n@highlight\n' > "$D/doc.pcl"
# A colour-table set that halves every separation (SYSTEMTRC n / 2, EMU the
# identity), under the tables' root through the prefix map; and the same set
# one directory down, which a set name with "/" must not reach.
mkdir -p "$D/tables/half" "$D/tables/sub"
python3 - "$D/tables/half" <<'E2'
import sys
head = "-- closed -- -- and one to the end of the line\n"
rows = lambda f: head + "".join(" ".join("%g" % f(n) for _ in range(4)) + "\n" for n in range(256))
open(sys.argv[1] + "/INFO", "w").write("set half\n")
open(sys.argv[1] + "/SYSTEMTRC", "w").write(rows(lambda n: n / 2.0))
open(sys.argv[1] + "/EMU", "w").write(rows(lambda n: n))
E2
cp -r "$D/tables/half" "$D/tables/sub/"
python3 - "$rastelle" "$here" "$D" <<'E'
import collections, os, re, struct, subprocess, sys
rastelle, here, D = sys.argv[1:4]
sys.path.insert(0, here)
from page_compare import read_qdr
out = D + "/out"
S, F = 600, 750  # -w 2 -h 2.5 at 300: 600 lines of 750 pixels (scan mode RU)

# name, switches, output, files of a page, reduction, tiffinfo facts of every file
# (width, length, resolution, bits, samples, photometric, compression).
G4 = ("Bits/Sample: 1", "Samples/Pixel: 1", "min-is-white", "CCITT Group 4")
def facts(w, l, res, bits, spp, photo, comp):
    return ("Image Width: %d Image Length: %d" % (w, l), "Resolution: %d, %d pixels/inch" % (res, res),
            "Bits/Sample: %d" % bits, "Samples/Pixel: %d" % spp, photo, comp)
MODES = [
    ("mono", "", "tiff", ["bits"], 1, facts(768, 600, 300, 1, 1, "min-is-white", "CCITT Group 4")),
    ("hc", "-hc 1 0 0", "tiff", ["b", "h"], 1, facts(768, 600, 300, 1, 1, "min-is-white", "CCITT Group 4")),
    ("hcgray", "-hc 1 0 0 -gray", "tiff", ["hcrgb"], 4, facts(188, 150, 75, 8, 3, "RGB color", "PackBits")),
    ("gray", "-gray", "tiff", ["gray"], 4, facts(192, 150, 75, 4, 1, "min-is-white", "PackBits")),
    ("four", "-cmyk7", "qdr", ["qdr"], 1, None),
    ("cmyk", "-cmyk", "tiff", ["cmyk"], 1, facts(752, 600, 300, 8, 4, "separated", "PackBits")),
    ("rgb", "-rgb", "tiff", ["rgb"], 1, facts(752, 600, 300, 8, 3, "RGB color", "PackBits")),
    ("contone", "-contone 1", "tiff", ["gray"], 1, facts(752, 600, 300, 8, 1, "min-is-white", "PackBits")),
    ("level2", "-cmyk -contone 2", "tiff", ["cmyk"], 1, facts(752, 600, 300, 8, 4, "separated", "PackBits")),
    ("aa2", "-cmyk -aa 2", "tiff", ["cmyk"], 2, facts(376, 300, 150, 8, 4, "separated", "PackBits")),
    ("level2aa2", "-cmyk -contone 2 -aa 2", "tiff", ["cmyk"], 2, facts(376, 300, 150, 8, 4, "separated", "PackBits")),
    ("rgbaa2", "-rgb -aa 2", "tiff", ["rgb"], 2, facts(376, 300, 150, 8, 3, "RGB color", "PackBits")),
    ("rgbout", "-cmyk -rgbOut", "tiff", ["rgb"], 1, facts(752, 600, 300, 8, 3, "RGB color", "PackBits")),
    ("raw", "-cmyk -raw", "tiff", ["cmyk"], 1, facts(752, 600, 300, 8, 4, "separated", "Compression Scheme: None")),
    # Colour tables set up by the page loop: full black prints at half ink;
    # a set name with "/" reads nothing and leaves full ink.
    ("tables", "-cmyk -ct half", "tiff", ["cmyk"], 1, facts(752, 600, 300, 8, 4, "separated", "PackBits")),
    ("notables", "-cmyk -ct sub/half", "tiff", ["cmyk"], 1, facts(752, 600, 300, 8, 4, "separated", "PackBits")),
    # PostScript pages, rendered by Ghostscript at the page's resolution; the
    # facts are lines of the file.
    ("pshc", "-hc 1 0 0", "ps", ["hcrgb"], 1, ("% res = 300", "% bps = 1", "1.000 0.000 0.000 setrgbcolor")),
    # The highlight plane printed in another colour (-hco), or in the
    # printer's own (auto: red where the interpreter knows none, as gs).
    ("pshco", "-hc 1 0 0 -hco 0 0 1", "ps", ["hcblue"], 1, ("% bps = 1", "0.000 0.000 1.000 setrgbcolor")),
    ("pshcauto", "-hc 0 0 1 -hco auto", "ps", ["hcrgb"], 1, ("% bps = 1", "{1 0 0 setrgbcolor} ifelse")),
    ("pshcgray", "-hc 1 0 0 -gray", "ps", ["hcrgb"], 4, ("% res = 75", "% bps = 8", "spaceHC8 setcolorspace\n<<")),
    # CMYK pages rendered by Ghostscript into CMYK samples: black text in K alone.
    ("pscmyk", "-cmyk", "ps", ["cmyk"], 1, ("% res = 300", "% bps = 8", "0 0 0 0 setcmykcolor")),
    ("psfour", "-cmyk7", "ps", ["cmyk"], 1, ("% bps = 1", "[/Separation /Black /DeviceCMYK {0 0 0 4 -1 roll}]")),
    ("psrgb", "-rgb", "ps", ["rgb"], 1, ("% res = 300", "% bps = 8", "0 0 0 setrgbcolor")),
    # CMYK pages with RGB output: the image is RGB, as its data (the header
    # once said CMYK over three bytes a pixel).
    ("psrgbout", "-cmyk -rgbOut", "ps", ["rgb"], 1, ("% res = 300", "% bps = 8", "0 0 0 setrgbcolor")),
]

setup = ('PCL.defaults.silent -PCL5e.root %s/root/ -PCL5e.trans "./pcltest/bin/pcl -pVers=2 -exitOnDone" '
         '-map %s/map -PCL5e.hcEnable TRUE\nImagerSwitches -f "%s/fonts/"\n'
         'PrefixMapAdd /var/db/colortables/ -ux:%s/tables/\n' % (D, D, D, D))
lines = [setup]
for name, sw, kind, _, _, _ in MODES:
    for doc, fmt in (("txt", ""), ("pcl", "-format PCL5e ")):
        lines.append("DummyPrint -hash -w 2 -h 2.5 %s %s-%s %s/%s.%s%s %s/doc.%s\n" %
                     (sw, fmt, kind, out, name, doc, ".ps" if kind == "ps" else "", D, doc))
t = subprocess.run(["timeout", "200", rastelle], input="".join(lines).encode(), capture_output=True).stdout.decode()
transcript = t[t.find("[[COMMANDER_INITIAL_COMMAND=]]"):]
ok = True
def bad(msg):
    global ok
    print("FAIL " + msg)
    ok = False
for word in ("rror", "UNCAUGHT"):
    if word in transcript:
        bad("transcript: " + transcript[:3000])
        sys.exit(1)

def tiff_pixels(path):
    """Width, height, samples, bits and the rows of samples of an uncompressed copy made by tiffcp."""
    raw = path + ".raw.tif"
    subprocess.run(["tiffcp", "-c", "none", path, raw], check=True)
    b = open(raw, "rb").read()
    e = "<" if b[:2] == b"II" else ">"
    off = struct.unpack(e + "I", b[4:8])[0]
    tags = {}
    for i in range(struct.unpack(e + "H", b[off:off + 2])[0]):
        tag, typ, cnt, val = struct.unpack(e + "HHII", b[off + 2 + 12 * i:off + 14 + 12 * i])
        if typ == 3 and cnt == 1:
            val = struct.unpack(e + "H", b[off + 10 + 12 * i:off + 12 + 12 * i])[0]
        size = 2 if typ == 3 else 4
        tags[tag] = (struct.unpack(e + ("H" if typ == 3 else "I") * cnt, b[val:val + cnt * size])
                     if cnt * size > 4 else (val,))
    data = b"".join(b[o:o + c] for o, c in zip(tags[273], tags[279]))
    W, H, spp, bits = tags[256][0], tags[257][0], tags.get(277, (1,))[0], tags.get(258, (1,))[0]
    stride = (W * spp * bits + 7) // 8
    rows = []
    for r in range(H):
        line = data[r * stride:(r + 1) * stride]
        if bits == 8:
            rows.append([tuple(line[c * spp:(c + 1) * spp]) for c in range(W)])
        else:  # 4 bits, one sample
            rows.append([((line[c >> 1] >> (4 * (1 - (c & 1)))) & 15,) for c in range(W)])
    return W, H, bits, rows

def g4_plane(path):
    """The rows of a G4 file as stored (tifftopnm -orientraw), 255 where black."""
    p = subprocess.run(["tifftopnm", "-orientraw", path], capture_output=True).stdout
    head = p.split(b"\n", 2)
    w, h = map(int, head[1].split())
    bits, stride = head[2], (w + 7) // 8
    return [[255 * ((bits[r * stride + (c >> 3)] >> (7 - (c & 7))) & 1) for c in range(w)] for r in range(h)]

def gs_page(path, page, R, cmyk=False):
    """Ghostscript's rendering of a page of a PostScript file at 300 / R, as
    rows of the buffer: row s is x, column f is y up from the bottom (RGB,
    or CMYK samples in a PAM file)."""
    ppm = "%s.%%d.%s" % (path, "pam" if cmyk else "ppm")
    if not os.path.exists(ppm % 1):
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + ("pamcmyk32" if cmyk else "ppmraw"),
                        "-r%d" % (300 // R), "-g%dx%d" % (S // R, 800 // R), "-sOutputFile=" + ppm, path], check=True)
    b = open(ppm % page, "rb").read()
    if cmyk:
        i = b.index(b"ENDHDR\n") + 7
        w, h = S // R, 800 // R
        return [[tuple(b[i + 4 * ((h - 1 - f) * w + x):i + 4 * ((h - 1 - f) * w + x) + 4]) for f in range(h)]
                for x in range(w)]
    fields, i = [], 0
    while len(fields) < 4:
        while b[i:i + 1].isspace():
            i += 1
        if b[i:i + 1] == b"#":  # a comment line of the header
            i = b.index(b"\n", i)
            continue
        j = i
        while not b[j:j + 1].isspace():
            j += 1
        fields.append(b[i:j])
        i = j
    w, h, d = int(fields[1]), int(fields[2]), b[i + 1:]
    return [[tuple(d[3 * ((h - 1 - f) * w + x):3 * ((h - 1 - f) * w + x) + 3]) for f in range(h)] for x in range(w)]

def planes(name, doc, page, kinds, kind, R):
    """The ink of a page as planes 0..255: K (black), H (highlight), O (any other colour)."""
    base = "%s/%s.%s.p%04d" % (out, name, doc, page)
    if kind == "ps" and kinds == ["cmyk"]:
        rows = gs_page("%s/%s.%s.ps" % (out, name, doc), page, R, True)
        return {"K": [[p[3] for p in r] for r in rows], "O": [[max(p[:3]) for p in r] for r in rows]}, None
    if kind == "ps":
        rows = gs_page("%s/%s.%s.ps" % (out, name, doc), page, R)
        if kinds in (["hcrgb"], ["hcblue"]):  # the highlight's full channel w, another x
            w, x, y = (0, 1, 2) if kinds == ["hcrgb"] else (2, 1, 0)
            return {"K": [[255 - p[w] for p in r] for r in rows], "H": [[p[w] - p[x] for p in r] for r in rows],
                    "O": [[abs(p[x] - p[y]) for p in r] for r in rows]}, None
        return {"K": [[255 - max(p) for p in r] for r in rows], "O": [[max(p) - min(p) for p in r] for r in rows]}, None
    if kinds == ["qdr"]:
        W, H, rows = read_qdr(base + ".qdr")
        # c, m, y, k from the top byte down; 128 is full ink of a one-bit plane.
        K = [[255 if v & 0xFF else 0 for v in r] for r in rows]
        O = [[max((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF) for v in r] for r in rows]
        return {"K": K, "O": O}, None
    if kinds == ["bits"]:
        return {"K": g4_plane(base + ".tif")}, [base + ".tif"]
    if kinds == ["b", "h"]:
        return {"K": g4_plane(base + ".b.tif"), "H": g4_plane(base + ".h.tif")}, [base + ".b.tif", base + ".h.tif"]
    W, H, bits, rows = tiff_pixels(base + ".tif")
    k = kinds[0]
    if k == "cmyk":  # rows of (c, m, y, k): black text is K alone
        P = {"K": [[p[3] for p in r] for r in rows], "O": [[max(p[:3]) for p in r] for r in rows]}
    elif k == "rgb":
        P = {"K": [[255 - max(p) for p in r] for r in rows], "O": [[max(p) - min(p) for p in r] for r in rows]}
    elif k == "hcrgb":  # red highlight: red is ink of the highlight, dark of black
        P = {"K": [[255 - p[0] for p in r] for r in rows], "H": [[p[0] - p[1] for p in r] for r in rows],
             "O": [[abs(p[1] - p[2]) for p in r] for r in rows]}
    else:  # gray, white is zero; four-bit samples count in 17s
        scale = 17 if bits == 4 else 1
        P = {"K": [[p[0] * scale for p in r] for r in rows]}
    return P, [base + ".tif"]

def inked(plane):
    return {(r, c) for r, row in enumerate(plane) for c, v in enumerate(row) if v}

def box(points):
    return (min(r for r, c in points), max(r for r, c in points), min(c for r, c in points), max(c for r, c in points))

pages = {}
for name, sw, kind, kinds, R, want in MODES:
    for doc, count in (("txt", 1), ("pcl", 2)):
        made = sorted(f for f in os.listdir(out) if f.startswith("%s.%s." % (name, doc)) and not f.endswith(".raw.tif"))
        expect = sorted("%s.%s.p%04d%s" % (name, doc, p, s) for p in range(1, count + 1)
                        for s in ([".qdr"] if kind == "qdr" else [".b.tif", ".h.tif"] if kinds == ["b", "h"] else [".tif"]))
        if kind == "ps":
            expect = ["%s.%s.ps" % (name, doc)]
        if made != expect:
            bad("%s %s: files %s, expected %s" % (name, doc, made, expect))
            continue
        if kind == "ps":
            ps_text = open("%s/%s.%s.ps" % (out, name, doc), "rb").read().decode("latin-1")
            for fact in want + ("%%%%Pages: %d\n%%%%EOF" % count,):
                if ps_text.count(fact) < (count if fact.startswith("%") and "Pages" not in fact else 1):
                    bad("%s %s: \"%s\" not in the PostScript file (once a page)" % (name, doc, fact))
        for p in range(1, count + 1):
            P, files = planes(name, doc, p, kinds, kind, R)
            for f in files or []:
                info = subprocess.run(["tiffinfo", f], capture_output=True, text=True).stdout
                for fact in want + ("Orientation: row 0 lhs, col 0 bottom",):
                    if fact not in info:
                        bad("%s: no \"%s\" in tiffinfo:\n%s" % (f, fact, info))
            pages[name, doc, p] = P

def frame_box(name, R, kind):
    """The page's box on the mode's first PCL page: the frame's extent, which must be the page's size.
    The stand-in puts its raster at the far end of lines longer than the page
    (two-bit and eight-bit buffers): a PostScript page, which shows the page
    and not the padding of its lines, loses the frame's rows beyond the page."""
    P = pages.get((name, "pcl", 1))
    if P is None:
        return None
    ink = inked(P["K"])
    if not ink:
        bad("%s: no frame" % name)
        return None
    b = box(ink)
    rows, cols = b[1] - b[0] + 1, b[3] - b[2] + 1
    exact = R in (1, 2)
    if kind == "ps" and b[2] + cols == F // R:
        cols = F // R
    if b[0] != 0 or (rows, cols) != (S // R, F // R) and (exact or abs(rows - S / R) > 1 or abs(cols - F / R) > 1):
        bad("%s: the frame is %d by %d at (%d, %d), not the page of %d by %d" % (name, rows, cols, b[0], b[2], S // R, F // R))
    return b

mono = pages.get(("mono", "txt", 1))
mono_box = frame_box("mono", 1, "tiff")
if mono is None or mono_box is None:
    print("FAIL no one-bit page"); sys.exit(1)
text = {(r - mono_box[0], c - mono_box[2]) for r, c in inked(mono["K"])}
if not text:
    print("FAIL the one-bit text page is blank"); sys.exit(1)
tb = box(text)
contone1 = pages.get(("cmyk", "txt", 1))
for name, sw, kind, kinds, R, want in MODES:
    pb = frame_box(name, R, kind)
    if pb is None:
        continue
    for doc, count in (("txt", 1), ("pcl", 2)):
        for p in range(1, count + 1):
            P = pages.get((name, doc, p))
            if P is None:
                continue
            where = "%s %s page %d" % (name, doc, p)
            if any(inked(P.get("O", []))):
                bad("%s: ink of another colour at %s" % (where, box(inked(P["O"]))))
            K = {(r - pb[0], c - pb[2]) for r, c in inked(P["K"])}
            Hl = {(r - pb[0], c - pb[2]) for r, c in inked(P.get("H", []))}
            if doc == "pcl":
                # The stand-in's bitmap has the device's lines, longer than the
                # page by the line padding, and starts at the page's bottom
                # edge: its frame shows on the bottom and the two side edges,
                # its top edge lies beyond the page.  Squares at lines 16..23,
                # pixels 16 + 16k.. up from the bottom.
                sq = {(s, f) for k in range(p) for s in range(16, 24) for f in range(16 + 16 * k, 24 + 16 * k)}
                top = F - pb[2] if kind == "ps" else F  # the rows of the raster on the page
                frame = {(s, 0) for s in range(S)} | {(s, f) for s in (0, S - 1) for f in range(top)}
                if R == 1:
                    want_k, want_h = (frame, sq) if "H" in P else (frame | sq, set())
                    if K != want_k or Hl != want_h:
                        bad("%s: black %d pixels (%d expected, %d differ), highlight %d (%d expected, %d differ)" %
                            (where, len(K), len(want_k), len(K ^ want_k), len(Hl), len(want_h), len(Hl ^ want_h)))
                else:
                    red = lambda pts: {(s // R, f // R) for s, f in pts}
                    want_k, want_h = (red(frame), red(sq)) if "H" in P else (red(frame | sq), set())
                    # Reduced blocks need not start on the page's edge: one pixel either way.
                    grow = lambda pts: {(s + a, f + b) for s, f in pts for a in (-1, 0, 1) for b in (-1, 0, 1)}
                    if not K <= grow(want_k) or not Hl <= grow(want_h) or len(Hl) < len(want_h) // 2 \
                            or len(K) < len(want_k) // 2:
                        bad("%s: reduced page: black %d pixels at %s, highlight %d at %s" %
                            (where, len(K), box(K) if K else None, len(Hl), box(Hl) if Hl else None))
                continue
            if Hl:
                bad("%s: text in the highlight plane" % where)
            if R == 1:
                # The same text as the one-bit page, relative to the page; masks
                # made by another device or mask cache may differ in a few edge
                # pixels, at most two away.
                if not K or abs(len(K) - len(text)) > 0.03 * len(text) or any(abs(a - b) > 1 for a, b in zip(box(K), tb)):
                    bad("%s: text %s %d pixels, on the one-bit page %s %d" % (where, box(K) if K else None, len(K), tb, len(text)))
                near = {(r + dr, c + dc) for r, c in text for dr in range(-2, 3) for dc in range(-2, 3)}
                if K - near:
                    bad("%s: %d pixels of ink away from the text" % (where, len(K - near)))
                full = {v for row in P["K"] for v in row}
                if kinds != ["hcrgb"] and full - {0, 128 if name == "tables" else 255}:
                    bad("%s: levels %s on a page of full black text" % (where, sorted(full)[:6]))
            else:
                lo = (tb[0] // R - 1, tb[1] // R + 1, tb[2] // R - 1, tb[3] // R + 1)
                if not K or any(not (lo[0] <= r <= lo[1] and lo[2] <= c <= lo[3]) for r, c in K):
                    bad("%s: reduced text %s, expected within %s" % (where, box(K) if K else None, lo))

# Contone level 2 draws the page of level 1; antialiasing by 2 writes its 2 x 2 averages.
def same(a, b, what):
    if a is None or b is None or a["K"] != b["K"]:
        bad(what)
for doc, count in (("txt", 1), ("pcl", 2)):
    for p in range(1, count + 1):
        one = pages.get(("cmyk", doc, p))
        same(one, pages.get(("level2", doc, p)), "%s page %d: the contone-2 page is not the contone-1 page" % (doc, p))
        same(pages.get(("aa2", doc, p)), pages.get(("level2aa2", doc, p)),
             "%s page %d: contone 2 with -aa 2 is not contone 1 with -aa 2" % (doc, p))
        aa = pages.get(("aa2", doc, p))
        if one is None or aa is None:
            continue
        K1, K2 = one["K"], aa["K"]
        diff = [(r, c) for r in range(len(K2)) for c in range(len(K2[0]))
                if abs(K2[r][c] - sum(K1[2 * r + i][2 * c + j] for i in (0, 1) for j in (0, 1)
                                      if 2 * r + i < len(K1) and 2 * c + j < len(K1[0])) / 4) > 1]
        if diff:
            bad("%s page %d: %d antialiased pixels are not the 2 x 2 average of the contone page (first %s)" %
                (doc, p, len(diff), diff[0]))
        rgb = pages.get(("rgbaa2", doc, p))
        # Averages truncate: (0 + 0 + 255 + 255) / 4 is 127 of ink, or 127 of white (128 of ink).
        if rgb is not None and any(abs(a - b) > 1 for ra, rb in zip(rgb["K"], K2) for a, b in zip(ra, rb)):
            bad("%s page %d: the antialiased rgb page differs from the cmyk one" % (doc, p))
# One page per document, two for the PCL source, each mode's feedback.
done = re.findall(r"Done in [0-9.]+ seconds \(pages: (\d+),", transcript)
if done != ["1", "2"] * len(MODES):
    bad("page counts %s" % done)
# -hash: a line a page with one value a separation, in every mode (the
# reduced and highlight maps too); equal pages hash equal.
hashes = {}
for (name, sw, kind, _, _, _), doc, run in zip([m for m in MODES for _ in (0, 1)], ("txt", "pcl") * len(MODES),
                                             transcript.split("Done in ")):
    hashes[name, doc] = re.findall(r"page (\d+) hash:((?: \d+)+)\n", run)
    # Gray highlight pages go to PostScript as one indexed map.
    seps = 4 if "-cmyk" in sw else 3 if "-rgb " in sw + " " else 1 if kind == "ps" and "-gray" in sw else \
        2 if "-hc " in sw else 1
    got = [(int(n), len(v.split())) for n, v in hashes[name, doc]]
    if got != [(n, seps) for n in range(1, 2 if doc == "txt" else 3)]:
        bad("%s %s: hash lines %s" % (name, doc, hashes[name, doc]))
for a, b in (("cmyk", "level2"), ("aa2", "level2aa2"), ("hc", "pshc")):
    for doc in ("txt", "pcl"):
        if hashes[a, doc] != hashes[b, doc] or not hashes[a, doc]:
            bad("%s: hashes of %s %s and %s %s" % (doc, a, hashes[a, doc], b, hashes[b, doc]))
sys.exit(0 if ok else 1)
E
st=$?
[ $st = 0 ] && echo "colour modes: ok"
exit $st
