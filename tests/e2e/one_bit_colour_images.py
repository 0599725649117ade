#!/usr/bin/env python3
"""One-bit colour images (three and four components) are drawn as colour
images: each sample of a pixel is one of its components.

    one_bit_colour_images.py RASTELLE DIR

The picture is 5 x 3 cells of colours with one bit a component (RGB, CMYK
and a CIEBasedABC space), so that rows of 15 and 20 bits end inside a byte
and a sample read as a gray pixel lands in another cell.  Each form of the
image (colorimage from one data procedure reading the current file, from a
procedure a component; an image dictionary of one source, of a source a
component) is printed at both levels (dictionaries at level 2) on -rgb,
-contone 1, -gray, one-bit and highlight (-hcr pict) pages, and each page is
compared with the same cells filled with setrgbcolor, setcmykcolor or
setcolor on a page of the same kind and level; the -rgb pages, and the level
2 -contone 1 pages (level 1 turns colours to gray by weights of its own), are
also compared with Ghostscript's page of the image.  Eight-bit pages must
agree pixel by pixel inside every cell and in the margins (within 2
levels), halftoned and 4-bit pages by their mean inside every cell and in
the margins.  Level 2 drew a one-bit image of several components from one
source as a one-bit gray image of its width, rows a third or a quarter as
long as the data's: the picture came out scrambled (a checkerboard of
colours as black and white blocks), and the rest of the data was left for
the interpreter to read as program text (undefined, from the current
file)."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from page_compare import _pnm_header, pbm_bits, tiff_pnm  # noqa: E402
from print_runs import print_lines  # noqa: E402
from user_space import PROLOGUE  # noqa: E402

rastelle, D = sys.argv[1], sys.argv[2]

W, H = 5, 3           # cells across, down
CELL, X0, Y0 = 36, 36, 36  # points
PAGE = (252, 180)     # points: 3.5 x 2.5 in
RES = 300

CIE = ("[/CIEBasedABC << /WhitePoint [0.9505 1 1.089] "
       "/MatrixABC [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>]")
# name: components, colour space, fill operator
PICTURES = {
    "RGB": (3, "/DeviceRGB", "setrgbcolor"),
    "CMYK": (4, "/DeviceCMYK", "setcmykcolor"),
    "CIEBasedABC": (3, CIE, "setcolor"),
}

def colour(ncomp, c, r):
    """The component bits of the cell c across, r down from the top."""
    idx = (3 * c + 5 * r) % 8 if ncomp == 3 else (c + 5 * r) % 16
    return [idx >> (ncomp - 1 - k) & 1 for k in range(ncomp)]

def rows_hex(ncomp, comps):
    """The image rows (bottom first, as the image matrix puts them) of the
    components comps, each row padded to a byte."""
    out = bytearray()
    for r in range(H):
        bits = "".join(str(colour(ncomp, c, H - 1 - r)[k]) for c in range(W) for k in comps)
        bits += "0" * (-len(bits) % 8)
        out += int(bits, 2).to_bytes(len(bits) // 8, "big")
    return out.hex()

def image_doc(picture, form):
    ncomp, space, _ = PICTURES[picture]
    every = list(range(ncomp))
    matrix = "[%d 0 0 %d 0 0]" % (W, H)
    each = " ".join("{<%s>}" % rows_hex(ncomp, [k]) for k in every)
    head = "%d %d translate %d %d scale\n" % (X0, Y0, W * CELL, H * CELL)
    if form == "colorimage, one procedure":
        data = rows_hex(ncomp, every)
        draw = ("/row %d string def\n%d %d 1 %s {currentfile row readhexstring pop} false %d colorimage\n%s\n" %
                (len(data) // 2 // H, W, H, matrix, ncomp, data))
    elif form == "colorimage, a procedure a component":
        draw = "%d %d 1 %s %s true %d colorimage\n" % (W, H, matrix, each, ncomp)
    else:
        multi = form == "image dictionary, a source a component"
        source = "/MultipleDataSources true /DataSource [%s]" % each if multi else \
            "/DataSource <%s>" % rows_hex(ncomp, every)
        draw = ("%s setcolorspace\n<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 1 /Decode [%s] "
                "/ImageMatrix %s %s >> image\n" % (space, W, H, " ".join(["0 1"] * ncomp), matrix, source))
    return PROLOGUE + head + draw + "showpage\n"

def fills_doc(picture):
    ncomp, space, op = PICTURES[picture]
    out = [PROLOGUE.rstrip("\n")]
    if op == "setcolor":
        out.append(space + " setcolorspace")
    out.append("/b { newpath moveto %d 0 rlineto 0 %d rlineto %d 0 rlineto closepath fill } def" %
               (CELL, CELL, -CELL))
    for r in range(H):
        for c in range(W):
            out.append("%s %s %d %d b" % (" ".join(map(str, colour(ncomp, c, r))), op, X0 + CELL * c,
                                           Y0 + CELL * (H - 1 - r)))
    return "\n".join(out) + "\nshowpage\n"

# ------------------------------------------------------------------ cases
FORMS = ["colorimage, one procedure", "colorimage, a procedure a component",
         "image dictionary, one source", "image dictionary, a source a component"]
CASES = []  # picture, form, level
for picture in PICTURES:
    for form in FORMS:
        if picture == "CIEBasedABC" and form.startswith("colorimage"):
            continue
        for level in ("PS2", "PS1"):
            if level == "PS1" and form.startswith("image dictionary"):
                continue  # level 1 images are gray from a dictionary
            CASES.append((picture, form, level))
# name, switches, files of a page, resolution, kind of comparison
OUTPUTS = [
    ("-rgb", "-rgb", [""], RES, "pixels"),
    ("-contone 1", "-contone 1", [""], RES, "pixels"),
    ("-gray", "-gray", [""], RES // 4, "mean"),
    ("one-bit", "", [""], RES, "mean"),
    ("highlight", "-hc 1 0 0 -hcr pict", [".b", ".h"], RES, "mean"),
]

# ------------------------------------------------------------------ pages
class Page:
    """A page as rows of bytes (gray or RGB samples) or, one-bit, of ints
    (pixel 0 the top bit, 1 black)."""
    def __init__(self, b):
        if b[:2] == b"P4":
            self.w, self.h, self.rows = pbm_bits(b)
            self.bits, self.nc, self.max = True, 1, 1
        else:
            fields, i = _pnm_header(b, 4)
            self.w, self.h, self.max = int(fields[1]), int(fields[2]), int(fields[3])
            self.bits, self.nc = False, 3 if fields[0] == b"P6" else 1
            n = self.w * self.nc
            self.rows = [b[i + r * n:i + (r + 1) * n] for r in range(self.h)]

    def mean(self, box):
        """The mean level (0 black, 1 white) of the box (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = box
        if self.bits:
            m = ((1 << (x1 - x0)) - 1) << (self.w - x1)
            black = sum((self.rows[y] & m).bit_count() for y in range(y0, y1))
            return 1.0 - black / ((x1 - x0) * (y1 - y0))
        total = sum(sum(self.rows[y][x0 * self.nc:x1 * self.nc]) for y in range(y0, y1))
        return total / (self.max * self.nc * (x1 - x0) * (y1 - y0))

    def off(self, other, box):
        """The largest difference of a sample in the box between two byte pages."""
        x0, y0, x1, y1 = box
        worst = 0
        for y in range(y0, y1):
            a, b = self.rows[y][x0 * self.nc:x1 * self.nc], other.rows[y][x0 * self.nc:x1 * self.nc]
            if a != b:
                worst = max(worst, max(abs(p - q) for p, q in zip(a, b)))
        return worst

def read_tiff(path):
    return Page(tiff_pnm(path))

def areas(res, w, h):
    """(label, box) of the cells' insides and the margins around the image
    (2 pixels in from every edge), within w x h pixels."""
    k = res / 72.0
    px = lambda v: int(round(v * k))
    top = PAGE[1]
    out = []
    for r in range(H):
        for c in range(W):
            x, y = X0 + CELL * c, top - (Y0 + CELL * (H - r))
            out.append(("cell %d, %d" % (c, r), (px(x) + 2, px(y) + 2, px(x + CELL) - 2, px(y + CELL) - 2)))
    ix0, iy0, ix1, iy1 = px(X0) - 2, px(top - Y0 - CELL * H) - 2, px(X0 + CELL * W) + 2, px(top - Y0) + 2
    for label, box in (("margin above", (0, 0, w, iy0)), ("margin below", (0, iy1, w, h)),
                       ("margin left", (0, iy0, ix0, iy1)), ("margin right", (ix1, iy0, w, iy1))):
        if box[2] > box[0] and box[3] > box[1]:
            out.append((label, box))
    return out

def compare(ours, ref, res, kind):
    """Faults of our page against a reference page of the same kind (empty
    when they agree)."""
    if (ours.bits, ours.nc, ours.max) != (ref.bits, ref.nc, ref.max):
        return ["pages of different kinds"]
    w, h = min(ours.w, ref.w), min(ours.h, ref.h)
    msgs = []
    for label, box in areas(res, w, h):
        if kind == "pixels":
            d = ours.off(ref, box)
            if d > 2:
                msgs.append("%s: samples %d levels off" % (label, d))
        else:
            a, b = ours.mean(box), ref.mean(box)
            if abs(a - b) > 0.02:
                msgs.append("%s: mean level %.3f, not %.3f" % (label, a, b))
    return msgs

# ------------------------------------------------------------------ run
def main():
    script, docs = [], {}
    def doc(name, text):
        path = os.path.join(D, name + ".ps")
        open(path, "w").write(text)
        return path
    for picture in PICTURES:
        docs[("fills", picture)] = doc("fills-%s" % picture, fills_doc(picture))
    for n, (picture, form, level) in enumerate(CASES):
        docs[n] = doc("c%d" % n, image_doc(picture, form))
    pages = []  # (stem of ours, stem of the reference, label)
    for n, (picture, form, level) in enumerate(CASES):
        for o, (name, switches, files, res, kind) in enumerate(OUTPUTS):
            stem, ref = os.path.join(D, "c%d.%s.%d" % (n, level, o)), os.path.join(D, "f-%s.%s.%d" % (picture, level, o))
            if not any(r == ref for _, r, _, _ in pages):
                script.append("DummyPrint -res %d -w 3.5 -h 2.5 -format %s %s -tiff %s %s" %
                              (RES, level, switches, ref, docs[("fills", picture)]))
            script.append("DummyPrint -res %d -w 3.5 -h 2.5 -format %s %s -tiff %s %s" %
                          (RES, level, switches, stem, docs[n]))
            pages.append((stem, ref, "%s, %s (%s, %s)" % (picture, form, level, name), o))
    fail = print_lines(rastelle, script)
    # Ghostscript's pages of the RGB and CMYK images: colours converted the
    # plain way (1 - c - k and so on), as ours are.
    gs = {}
    for n, (picture, form, level) in enumerate(CASES):
        if picture == "CIEBasedABC" or level != "PS2":
            continue
        for dev in ("ppmraw", "pgmraw"):
            out = os.path.join(D, "gs%d.%s" % (n, dev))
            subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dUseFastColor=true", "-sDEVICE=" + dev,
                            "-r%d" % RES, "-dDEVICEWIDTHPOINTS=%d" % PAGE[0], "-dDEVICEHEIGHTPOINTS=%d" % PAGE[1],
                            "-dFIXEDMEDIA", "-sOutputFile=" + out, docs[n]], check=True, timeout=120)
            gs[(picture, form, dev)] = Page(open(out, "rb").read())
    for stem, ref, label, o in pages:
        name, switches, files, res, kind = OUTPUTS[o]
        n = int(os.path.basename(stem)[1:].split(".")[0])
        picture, form, level = CASES[n]
        msgs = []
        for f in files:
            mine, theirs = stem + ".p0001%s.tif" % f, ref + ".p0001%s.tif" % f
            if not os.path.exists(mine) or not os.path.exists(theirs):
                msgs.append("no page %s" % os.path.basename(mine if not os.path.exists(mine) else theirs))
                continue
            ours = read_tiff(mine)
            msgs += ["%sagainst the fills: %s" % (f and f[1:] + " plane ", m)
                     for m in compare(ours, read_tiff(theirs), res, kind)]
            dev = {"-rgb": "ppmraw", "-contone 1": "pgmraw" if level == "PS2" else None}.get(name)
            if dev and (picture, form, dev) in gs:
                msgs += ["against gs: %s" % m for m in compare(ours, gs[(picture, form, dev)], res, kind)]
        print("%s %s%s" % ("FAIL" if msgs else "ok", label, ": " + "; ".join(msgs[:6]) if msgs else ""))
        fail |= bool(msgs)
    return fail

if __name__ == "__main__":
    sys.exit(main())
