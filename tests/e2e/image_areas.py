#!/usr/bin/env python3
"""Turned and sheared images and image masks paint the area their samples
cover: the black pixels of each page lie within 0.5% of the exact area of
the inked samples' parallelograms on the device (image matrix, page
transformation and resolution; cut by the page where they leave it).

    image_areas.py RASTELLE DIR

Cases: a one-sample square turned by 45 degrees (a one-bit image, level 2
and level 1, 300 dpi, and at 1200 dpi), by 30 degrees, two one-bit masks
under odd matrices (one partly off the page), a 6 x 11 mask under a shear
at 600 and 1200 dpi, an eight-bit image under the same shear, an
eight-bit image turned by 30 degrees on a contone page, the Interpress MASKPIXEL square, and the -ip and -ps outputs
of the 45-degree square printed again.  Samples of hundreds or thousands of
device pixels grew by up to 6% (the square's top corner 79 px too high at
300 dpi) as the resampler's 16-bit fractions drifted across them."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from page_compare import _pnm_header, tiff_pnm  # noqa: E402
from print_runs import print_lines  # noqa: E402
from user_space import PROLOGUE, cat, inv, num, ops_matrix, ps_ops  # noqa: E402

rastelle, D = sys.argv[1], sys.argv[2]
ipasm = os.path.join(here, "..", "support", "ipasm.py")

def ip_ops(ops):
    """The same ops as Interpress CONCATTs (each also premultiplies)."""
    out = []
    for op in ops:
        if op[0] == "translate":
            out.append("%s %s TRANSLATE CONCATT" % (num(op[1]), num(op[2])))
        elif op[0] == "rotate":
            out.append("%s ROTATE CONCATT" % num(op[1]))
        elif op[0] == "scale":
            out.append("%s %s SCALE2 CONCATT" % (num(op[1]), num(op[2])))
        else:
            raise ValueError(op)
    return " ".join(out)

# ------------------------------------------------------------------ cases
SQUARE = dict(op="image", w=1, h=1, bits=1, data="00", matrix=[1, 0, 0, 1, 0.5, 0.5])
MASK6x11 = "a4b8c4fc0868dc5c3c9874"
SHEAR = [6, 2, -3, 11, 0, 0]
SHEAR_OPS = [("translate", 56.5, 6.5), ("rotate", 30), ("scale", 250, 325)]

# An 8-bit 6 x 11 image whose left three columns are black: its inner edge
# shows the drift (edges that cancel, as in a mask's pattern, would not).
LEFT_HALF = "".join("00" if c < 3 else "ff" for r in range(11) for c in range(6))

# name, levels, resolution, medium (in), ops, image, output kind
cases = [
    ("square 45", ["PS2", "PS1"], 300, (8.5, 11), [("translate", 306, 396), ("rotate", 45), ("scale", 400, 400)],
     SQUARE, "tiff"),
    ("square 30", ["PS2"], 300, (8.5, 11), [("translate", 306, 396), ("rotate", 30), ("scale", 400, 400)],
     SQUARE, "tiff"),
    ("square 45 at 1200 dpi", ["PS2"], 1200, (4.5, 4.5),
     [("translate", 162, 162), ("rotate", 45), ("scale", 200, 200)], SQUARE, "tiff"),
    ("mask 1 x 2, odd matrix, off the page", ["PS2", "PS1"], 600, (8.5, 11),
     [("translate", 300, 600), ("scale", 99.83, 88.77)],
     dict(op="imagemask", w=1, h=2, bits=1, data="6ba7", matrix=[-0.06, -0.591, 0.28, -2.049, 0, 0]), "tiff"),
    ("mask 1 x 2 at 45", ["PS2", "PS1"], 600, (7, 7),
     [("translate", 300, 300), ("rotate", 45), ("scale", 99.83, 88.77)],
     dict(op="imagemask", w=1, h=2, bits=1, data="00ff", matrix=[1, 0, 0, 2, 0, 0]), "tiff"),
    ("sheared 6 x 11 mask at 600 dpi", ["PS2", "PS1"], 600, (4, 5.5), SHEAR_OPS,
     dict(op="imagemask", w=6, h=11, bits=1, data=MASK6x11, matrix=SHEAR), "tiff"),
    ("sheared 6 x 11 mask at 1200 dpi", ["PS2"], 1200, (4, 5.5), SHEAR_OPS,
     dict(op="imagemask", w=6, h=11, bits=1, data=MASK6x11, matrix=SHEAR), "tiff"),
    ("sheared 8-bit image, left half black", ["PS2", "PS1"], 1200, (4, 5.5), SHEAR_OPS,
     dict(op="image", w=6, h=11, bits=8, data=LEFT_HALF, matrix=SHEAR), "tiff"),
    ("8-bit image 1 x 2 at 30, contone", ["PS2"], 1200, (5.7, 5.7),
     [("translate", 160, 20), ("rotate", 30), ("scale", 280, 280)],
     dict(op="image", w=1, h=2, bits=8, data="00ff", matrix=[1, 0, 0, 2, 0, 0]), "contone"),
    ("MASKPIXEL square 45", ["IP"], 300, (8.5, 11), [("translate", 306, 396), ("rotate", 45)],
     dict(op="maskpixel", w=1, h=1, bits=1, data="80", matrix=inv(cat([1, 0, 0, 1, -0.5, -0.5], [400, 0, 0, 400, 0, 0]))),
     "tiff"),
    ("square 45 through -ip", ["PS2"], 300, (8.5, 11), [("translate", 306, 396), ("rotate", 45), ("scale", 400, 400)],
     SQUARE, "ip"),
    ("square 45 through -ps", ["PS2"], 300, (8.5, 11), [("translate", 306, 396), ("rotate", 45), ("scale", 400, 400)],
     SQUARE, "ps"),
]

def inked(img):
    """(column, row) of every sample that paints black."""
    w, h, bits = img["w"], img["h"], img["bits"]
    data = bytes.fromhex(img["data"])
    rb = (w * bits + 7) // 8
    out = []
    for r in range(h):
        for c in range(w):
            if bits == 8:
                v = data[r * rb + c]
                assert v in (0, 255)
                black = v == 0
            else:
                bit = (data[r * rb + c // 8] >> (7 - c % 8)) & 1
                black = bit == 1 if img["op"] in ("imagemask", "maskpixel") else bit == 0
            if black:
                out.append((c, r))
    return out

def clip_area(poly, W, H):
    """The area of a convex polygon cut to [0, W] x [0, H] (Sutherland-Hodgman)."""
    def cut(p, inside, cross):
        out = []
        for i in range(len(p)):
            a, b = p[i - 1], p[i]
            if inside(b):
                if not inside(a):
                    out.append(cross(a, b))
                out.append(b)
            elif inside(a):
                out.append(cross(a, b))
        return out
    def at_x(x):
        return lambda a, b: (x, a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]))
    def at_y(y):
        return lambda a, b: (a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]), y)
    for inside, cross in ((lambda q: q[0] >= 0, at_x(0)), (lambda q: q[0] <= W, at_x(W)),
                          (lambda q: q[1] >= 0, at_y(0)), (lambda q: q[1] <= H, at_y(H))):
        poly = cut(poly, inside, cross)
        if not poly:
            return 0.0
    return abs(sum(poly[i - 1][0] * poly[i][1] - poly[i][0] * poly[i - 1][1] for i in range(len(poly)))) / 2

def exact_area(case, W, H):
    name, level, res, medium, ops, img, out = case
    toDevice = cat(cat(inv(img["matrix"]), ops_matrix(ops)), [res / 72, 0, 0, res / 72, 0, 0])
    a, b, c, d, e, f = toDevice
    total = 0.0
    for (i, j) in inked(img):
        poly = [(a * x + c * y + e, b * x + d * y + f) for x, y in ((i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1))]
        total += clip_area(poly, W, H)
    return total

def document(case, stem):
    name, level, res, medium, ops, img, out = case
    if img["op"] == "maskpixel":
        # The pixel array's transformation is the image matrix's inverse.
        a, b, c, d, e, f = inv(img["matrix"])
        src = ("Interpress/Zenth/3.0 BEGIN { } { 254/720000 SCALE CONCATT %s 1 1 1 1 0 %s MAKET 1 1 MAKEVEC "
               "MAKEPIXELARRAY MASKPIXEL } END" % (ip_ops(ops), " ".join(num(v) for v in (a, c, e, b, d, f))))
        path = stem + ".ip"
        ip = subprocess.run(["python3", ipasm], input=src.encode(), stdout=subprocess.PIPE, check=True).stdout
        open(path, "wb").write(ip)
        return path
    third = "true" if img["op"] == "imagemask" else str(img["bits"])
    body = "%s %d %d %s [%s] {<%s>} %s\nshowpage\n" % (
        ps_ops(ops), img["w"], img["h"], third, " ".join(num(v) for v in img["matrix"]), img["data"], img["op"])
    path = stem + ".ps"
    open(path, "w").write(PROLOGUE + body)
    return path

def black_pixels(path):
    """(black pixels, width, height) of a one-bit or eight-bit page."""
    b = tiff_pnm(path)
    if b[:2] == b"P4":
        fields, i = _pnm_header(b, 3)
        w, h = int(fields[1]), int(fields[2])
        return int.from_bytes(b[i:i + (w + 7) // 8 * h], "big").bit_count(), w, h
    fields, i = _pnm_header(b, 4)
    w, h = int(fields[1]), int(fields[2])
    return b[i:i + w * h].count(0), w, h

# ------------------------------------------------------------------ run
script, runs = [], []
for k, case in enumerate(cases):
    name, levels, res, (mw, mh), ops, img, out = case
    src = document(case, os.path.join(D, "c%d" % k))
    for level in levels:
        stem = os.path.join(D, "c%d.%s" % (k, level))
        fmt = "" if level == "IP" else " -format %s" % level
        medium = "-res %d -w %s -h %s" % (res, num(mw), num(mh))
        if out == "contone":
            script.append("DummyPrint %s%s -contone 8 -tiff %s %s" % (medium, fmt, stem, src))
        elif out in ("ip", "ps"):
            master = stem + ".out." + out
            script.append("DummyPrint %s%s -%s %s %s" % (medium, fmt, out, master, src))
            script.append("DummyPrint %s -tiff %s %s" % (medium, stem, master))
        else:
            script.append("DummyPrint %s%s -tiff %s %s" % (medium, fmt, stem, src))
        runs.append((case, level, stem + ".p0001.tif"))
fail = print_lines(rastelle, script)
for case, level, tif in runs:
    label = "%s (%s)" % (case[0], level)
    if not os.path.exists(tif):
        print("FAIL %s: no page" % label)
        fail = 1
        continue
    got, W, H = black_pixels(tif)
    want = exact_area(case, W, H)
    off = got / want - 1 if want else float("inf")
    verdict = "ok" if abs(off) <= 0.005 else "FAIL"
    print("%s %s: %d black pixels, exact area %.0f (%+.2f%%)" % (verdict, label, got, want, 100 * off))
    if verdict != "ok":
        fail = 1
sys.exit(fail)
