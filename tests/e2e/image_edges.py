#!/usr/bin/env python3
"""Multi-bit images paint only inside their own unit square, each device
pixel with the sample under its centre: every pixel of the page is checked
against the exact placement (image matrix, page transformation,
resolution).  A pixel whose centre lies within EPS px of a sample's edge
may take either neighbour, or white where the neighbour is outside the
image.

    image_edges.py RASTELLE DIR

An image that fits one band had no margin around its samples, and the
resampler repeats its source: a pixel centre that the page's fill put inside
the image but the resampler found past an edge by rounding (or on it) took a
sample from the other side of the image.  "100 151.88 scale 2 3 4 [2 0 0 3 0
0]" blackened row 1000 across the image, 211 rows above the black; the
cases hold such ties at both edges of rows and of columns (the samples
flipped either way), at 2, 4, 8 and 12 bits, colour images (one-bit ones
with a procedure a component; four-bit ones from one procedure, which were
right), both levels, a one-bit and an eight-bit (contone) page, and turned
and sheared images at 1200 dpi from fixed seeds.  The images are checkerboards
(or the reported samples), so that a sample from the opposite edge differs
from the edge's own at both ends of every row and column."""
import math
import os
import random
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from page_compare import _pnm_header, ink_span, pbm_bits, tiff_pnm  # noqa: E402
from print_runs import print_lines  # noqa: E402
from user_space import PROLOGUE, cat, centres, inv, num, ops_matrix, ps_ops  # noqa: E402

EPS = 1.0 / 64

# ------------------------------------------------------------------ images
def packed(w, h, bits, ncomp, black):
    """Hex data of rows of w pixels (ncomp samples each, 0 black, the
    largest value white), each row padded to a byte."""
    top = (1 << bits) - 1
    out = bytearray()
    for r in range(h):
        acc, n = 0, 0
        for c in range(w):
            for _ in range(ncomp):
                acc = acc << bits | (0 if black(c, r) else top)
                n += bits
        if n % 8:
            acc <<= 8 - n % 8
            n += 8 - n % 8
        out += acc.to_bytes(n // 8, "big")
    return out.hex()

def checker(w, h, bits, matrix, ncomp=1):
    black = lambda c, r: (c + r) % 2 == 0
    return dict(w=w, h=h, bits=bits, ncomp=ncomp, black=black, matrix=matrix,
                data=packed(w, h, bits, ncomp, black))

def given(w, h, bits, data, matrix):
    """The reported samples (one component): black where the sample is 0."""
    raw = bytes.fromhex(data)
    rb = (w * bits + 7) // 8
    def black(c, r):
        v = int.from_bytes(raw[r * rb:(r + 1) * rb], "big") >> (8 * rb - (c + 1) * bits) & ((1 << bits) - 1)
        return v == 0
    return dict(w=w, h=h, bits=bits, ncomp=1, black=black, matrix=matrix, data=data)

# ------------------------------------------------------------------ cases
# name, levels, resolution, medium (in), ops, image, output ("tiff" or "contone")
L12 = ["PS2", "PS1"]
cases = [
    # The reported pages: the top edge at row 1000.5, the right edge at column 2299.5.
    ("rows: 2 x 3 at 4 bits, top edge on a pixel centre", L12, 300, (8.5, 11),
     [("translate", 100, 400), ("scale", 100, 151.88)], given(2, 3, 4, "0000ff", [2, 0, 0, 3, 0, 0]), "tiff"),
    ("columns: 2 x 1 at 4 bits, right edge on a pixel centre", L12, 300, (8.5, 11),
     [("translate", 400, 300), ("scale", 151.88, 100)], given(2, 1, 4, "0f", [2, 0, 0, -1, 0, 1]), "tiff"),
]
# Placements at 300 dpi whose edges lie on pixel centres (a multiple of
# 0.24 pt plus 0.12 is half a pixel), under four orientations of the
# samples, and which edge of the samples each put a sample from the other
# side on: translate x y, scale x y on a 2 x 2 inch page.
UP, ROWS, COLUMNS, BOTH = [4, 0, 0, 4, 0, 0], [4, 0, 0, -4, 0, 4], [-4, 0, 0, 4, 4, 0], [-4, 0, 0, -4, 4, 4]
TIES = [
    ("far rows", UP, (46.68, 45.24, 34.32, 28.56)),
    ("far columns", UP, (27.12, 47.88, 25.8, 15.48)),
    ("near rows", BOTH, (31.56, 38.16, 25.08, 30.6)),
    ("near columns", COLUMNS, (27.84, 41.28, 18.36, 17.52)),
    ("far rows, near columns", COLUMNS, (43.08, 30.84, 35.28, 33.6)),
    ("far columns, near rows", ROWS, (24.6, 34.8, 26.64, 31.32)),
]

def tie(bits, k, ncomp=1, **more):
    where, matrix, (tx, ty, sx, sy) = TIES[k]
    return ([("translate", tx, ty), ("scale", sx, sy)], dict(checker(4, 4, bits, matrix, ncomp), **more),
            "%s at %s %s, %s x %s" % (where, num(tx), num(ty), num(sx), num(sy)))

for bits in (2, 4, 8):
    for k in range(len(TIES)):
        ops, img, label = tie(bits, k)
        cases.append(("%d bits, %s" % (bits, label), L12, 300, (2, 2), ops, img, "tiff"))
for k in range(len(TIES)):
    ops, img, label = tie(8 if k % 2 else 4, k)
    cases.append(("%d bits, %s" % (img["bits"], label), L12[k % 2:][:1], 300, (2, 2), ops, img, "contone"))
for what, levels, (ops, img, label) in (
        ("12 bits", ["PS2"], tie(12, 4)),
        ("8-bit RGB", L12, tie(8, 0, 3)), ("8-bit RGB", L12, tie(8, 4, 3)),
        ("4-bit RGB", L12, tie(4, 4, 3)),
        ("1-bit RGB, a procedure a component", L12, tie(1, 0, 3, multi=True))):
    cases.append(("%s, %s" % (what, label), levels, 300, (2, 2), ops, img, "tiff"))
# Turned and sheared at 1200 dpi, from fixed seeds: each of these put a
# sample from the other side on a pixel or two of one edge.
for seed, out in ((2, "tiff"), (3, "tiff"), (15, "tiff"), (16, "tiff"), (17, "tiff"), (19, "tiff"), (22, "tiff"),
                  (25, "tiff"), (10, "contone"), (28, "contone")):
    rng = random.Random(seed)
    bits = rng.choice((2, 4, 8))
    w, h = rng.choice((2, 4)), rng.choice((2, 4))
    # The document's numbers, as it prints them.
    x = lambda lo, hi: float(num(rng.uniform(lo, hi)))
    ops = [("translate", 108, 108), ("rotate", x(0, 360)), ("concat", [1, 0, x(-0.6, 0.6), 1, 0, 0]),
           ("scale", x(20, 45), x(20, 45))]
    sign = lambda: rng.choice((-1, 1))
    a, d = sign() * w, sign() * h
    matrix = [a, 0, 0, d, w if a < 0 else 0, h if d < 0 else 0]
    cases.append(("seed %d: %d bits, %d x %d" % (seed, bits, w, h), L12, 1200, (3, 3), ops, checker(w, h, bits, matrix),
                  out))

# ------------------------------------------------------------------ checking
def page_rows(path):
    """(width, height, rows) with rows as bit strings of black pixels (ints, pixel 0 the top bit)."""
    b = tiff_pnm(path)
    if b[:2] == b"P4":
        return pbm_bits(b)
    fields, i = _pnm_header(b, 4)
    w, h = int(fields[1]), int(fields[2])
    return w, h, [int(b[i + r * w:i + (r + 1) * w].translate(_DARK), 2) for r in range(h)]

# Eight-bit rows become bit strings: '1' for a level below 128.
_DARK = bytes((0x31 if k < 128 else 0x30) for k in range(256))

def span(lo, hi, yc, x):
    """The x range of the row y = yc where lo <= k0 x + k1 yc + k2 <= hi, for x = (k0, k1, k2)."""
    k0, k1, k2 = x
    rest = k1 * yc + k2
    if k0 == 0:
        return (-math.inf, math.inf) if lo <= rest <= hi else None
    p, q = (lo - rest) / k0, (hi - rest) / k0
    return (p, q) if p <= q else (q, p)

def check(case, path):
    """Messages of the faults of one page (empty when right), and its black box."""
    name, levels, res, medium, ops, img, out = case
    W, H, rows = page_rows(path)
    k = res / 72.0
    # Samples (u across, v down the image's rows) to device pixels (x, y down).
    toDevice = cat(cat(inv(img["matrix"]), ops_matrix(ops)), [k, 0, 0, -k, 0, H])
    a, b, c, d, e, f = inv(toDevice)
    U, V = (a, c, e), (b, d, f)
    gu, gv = EPS * math.hypot(a, c), EPS * math.hypot(b, d)
    w, h = img["w"], img["h"]
    cells = [(i, j) for i in range(w) for j in range(h) if img["black"](i, j)]
    wrong = {}
    box, must, may = [None] * 4, [None] * 4, [None] * 4
    def grow(bx, bits, y):
        if bits:
            x0, x1 = ink_span(bits, W)
            bx[:] = [x0, x1, y, y] if bx[0] is None else [min(bx[0], x0), max(bx[1], x1), bx[2], y]
    for y in range(H):
        yc = y + 0.5
        # Black for sure: the centre inside a black sample, EPS px from its
        # edges; black allowed: within EPS px of a black sample.
        sure = maybe = 0
        for i, j in cells:
            for out, du, dv in ((False, -gu, -gv), (True, gu, gv)):
                su, sv = span(i - du, i + 1 + du, yc, U), span(j - dv, j + 1 + dv, yc, V)
                if su is None or sv is None:
                    continue
                bits = centres(W, max(su[0], sv[0]), min(su[1], sv[1]))
                if out:
                    maybe |= bits
                else:
                    sure |= bits
        got = rows[y]
        grow(box, got, y)
        grow(must, sure, y)
        grow(may, maybe, y)
        for kind, bits in (("black", got & ~maybe), ("white", sure & ~got)):
            while bits:
                x = W - bits.bit_length()
                bits &= ~(1 << (W - 1 - x))
                u, v = a * (x + 0.5) + c * yc + e, b * (x + 0.5) + d * yc + f
                edge = " and ".join(n for n, near in (("near columns", u < gu), ("far columns", u > w - gu),
                                                      ("near rows", v < gv), ("far rows", v > h - gv)) if near)
                key = "%s, %s" % (kind, edge or ("inside" if 0 <= u < w and 0 <= v < h else "outside"))
                wrong.setdefault(key, []).append((x, y))
    fmt = lambda bx: "none" if bx[0] is None else "columns %d..%d rows %d..%d" % tuple(bx)
    msgs = []
    if wrong:
        n = sum(len(v) for v in wrong.values())
        msgs.append("%d pixels wrong (%s); black box %s, exact %s (at most %s)" % (
            n, "; ".join("%s: %d, e.g. (%d, %d)" % ((key, len(v)) + v[0]) for key, v in sorted(wrong.items())),
            fmt(box), fmt(must), fmt(may)))
    return msgs, fmt(box)

# ------------------------------------------------------------------ run

def run(rastelle, D, cases):
    """Prints a line a page; answers 1 when any is wrong."""
    script, runs = [], []
    for n, case in enumerate(cases):
        name, levels, res, (mw, mh), ops, img, out = case
        src = os.path.join(D, "c%d.ps" % n)
        if img["ncomp"] == 1:
            draw = "%d %d %d [%s] {<%s>} image" % (img["w"], img["h"], img["bits"],
                                                   " ".join(num(v) for v in img["matrix"]), img["data"])
        elif not img.get("multi"):
            draw = "%d %d %d [%s] {<%s>} false %d colorimage" % (img["w"], img["h"], img["bits"],
                                                                 " ".join(num(v) for v in img["matrix"]), img["data"],
                                                                 img["ncomp"])
        else:  # a procedure a component
            one = "{<%s>}" % packed(img["w"], img["h"], img["bits"], 1, img["black"])
            draw = "%d %d %d [%s] %s true %d colorimage" % (img["w"], img["h"], img["bits"],
                                                            " ".join(num(v) for v in img["matrix"]),
                                                            " ".join([one] * img["ncomp"]), img["ncomp"])
        open(src, "w").write(PROLOGUE + ps_ops(ops) + "\n" + draw + "\nshowpage\n")
        for level in levels:
            stem = os.path.join(D, "c%d.%s" % (n, level))
            more = " -contone 8" if out == "contone" else ""
            script.append("DummyPrint -res %d -w %s -h %s -format %s%s -tiff %s %s" % (res, num(mw), num(mh), level,
                                                                                      more, stem, src))
            runs.append((case, level, stem + ".p0001.tif"))
    fail = print_lines(rastelle, script)
    for case, level, tif in runs:
        label = "%s (%s%s)" % (case[0], level, ", contone" if case[6] == "contone" else "")
        if not os.path.exists(tif):
            print("FAIL %s: no page" % label)
            fail = 1
            continue
        msgs, box = check(case, tif)
        print("%s %s: %s" % ("FAIL" if msgs else "ok", label, "; ".join(msgs) if msgs else "black " + box))
        fail |= bool(msgs)
    return fail

if __name__ == "__main__":
    sys.exit(run(sys.argv[1], sys.argv[2], cases))
