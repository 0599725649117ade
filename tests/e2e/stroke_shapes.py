#!/usr/bin/env python3
"""Strokes whose shape depends on the user space: butt and square ends and
bevel joins are cut square to the stroke in user space, where the pen is a
circle, whatever the current matrix and the resolution; and a closed path
whose last point lies a hair from its start is stroked as the same path
closed exactly.

    stroke_shapes.py RASTELLE DIR

Cuts: each case at both levels, stroked (a two-point path is a single
vector, longer ones a path) and through strokepath fill, against the exact
shape computed here (the union of each segment's rectangle, the square ends'
extensions and the bevels' triangles, in user space, mapped to the device):
every pixel that differs lies within one pixel of the exact outline.  Under
`1 3 scale`, `3 1 scale`, a shear and at "300 600" and "600 300" the stroke's
butt and square ends and bevels were cut square in device pixels (ends 25 to
38 px too long, a bevel 74 rows too low), and square ends, strokepath's too,
stopped at the pen's point farthest along the stroke on the device (up to 19
px short); the rotated and mirrored rows always agreed.

Hairs: a box closed by a last point a hair (1e-4 pt) from its start,
diagonally, along each axis and beyond the start, with each join, both
levels, stroked and through strokepath fill, is pixel for pixel the box
closed exactly (a diagonal hair cut a square notch out of the outer corner
of a miter or bevel join, a hair beyond the start or along y notched the
miter or turned the bevel askew)."""
import math
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from page_compare import ink_span, pbm_bits, tiff_pnm  # noqa: E402
from print_runs import print_lines  # noqa: E402
from user_space import PROLOGUE, cat, centres, num, ops_matrix, ps_ops  # noqa: E402

rastelle, D = sys.argv[1], sys.argv[2]

# ------------------------------------------------------------------ exact shapes
def pieces(pts, closed, width, cap, join):
    """Convex polygons (user space) whose union is the stroke: cap 0 butt, 2
    square; join 2 bevel (PostScript codes)."""
    h = width / 2.0
    segs = list(zip(pts, pts[1:])) + ([(pts[-1], pts[0])] if closed else [])
    unit = []
    for p, q in segs:
        dx, dy = q[0] - p[0], q[1] - p[1]
        L = math.hypot(dx, dy)
        unit.append((dx / L, dy / L))
    out = []
    for i, ((p, q), (ux, uy)) in enumerate(zip(segs, unit)):
        a, b = p, q
        if not closed and cap == 2:
            if i == 0:
                a = (p[0] - ux * h, p[1] - uy * h)
            if i == len(segs) - 1:
                b = (q[0] + ux * h, q[1] + uy * h)
        nx, ny = -uy * h, ux * h
        out.append([(a[0] + nx, a[1] + ny), (a[0] - nx, a[1] - ny), (b[0] - nx, b[1] - ny), (b[0] + nx, b[1] + ny)])
    # Joints: at the end of segment i, into segment i + 1 (and round the close).
    for i in range(len(segs) if closed else len(segs) - 1):
        j = (i + 1) % len(segs)
        c = segs[i][1]
        (ux, uy), (vx, vy) = unit[i], unit[j]
        assert join == 2
        for s in (1, -1):
            out.append([c, (c[0] - s * uy * h, c[1] + s * ux * h), (c[0] - s * vy * h, c[1] + s * vx * h)])
    return out

def rows_of(polys, W, H):
    """The exact shape as pixel rows (ints, bit W-1-c for column c, black 1),
    by pixel centres, rows from the top."""
    rows = [0] * H
    ymin = max(0, int(math.floor(min(y for p in polys for _, y in p))) - 1)
    ymax = min(H, int(math.ceil(max(y for p in polys for _, y in p))) + 1)
    for yi in range(ymin, ymax):
        y = yi + 0.5
        spans = []
        for poly in polys:
            xs = []
            for k in range(len(poly)):
                (x0, y0), (x1, y1) = poly[k - 1], poly[k]
                if (y0 <= y < y1) or (y1 <= y < y0):
                    xs.append(x0 + (x1 - x0) * (y - y0) / (y1 - y0))
            if len(xs) >= 2:
                spans.append((min(xs), max(xs)))
        bits = 0
        for lo, hi in spans:
            bits |= centres(W, lo, hi)
        rows[H - 1 - yi] = bits
    return rows

def device_polys(case, W, H):
    toDevice = cat(ops_matrix(case["ops"]), [case["res"][0] / 72.0, 0, 0, case["res"][1] / 72.0, 0, 0])
    a, b, c, d, e, f = toDevice
    return [[(a * x + c * y + e, b * x + d * y + f) for x, y in poly]
            for poly in pieces(case["pts"], case["closed"], case["width"], case["cap"], case["join"])]

# ------------------------------------------------------------------ pages
def pnm_rows(path):
    """(width, height, rows) of a one-bit TIFF page (page_compare.pbm_rows')."""
    b = tiff_pnm(path)
    assert b[:2] == b"P4", b[:2]
    return pbm_bits(b)

def grow(rows, W):
    """Every pixel within one pixel (3 x 3) of a black one."""
    full = (1 << W) - 1
    wide = [(r | (r << 1) | (r >> 1)) & full for r in rows]
    return [wide[k] | (wide[k - 1] if k > 0 else 0) | (wide[k + 1] if k + 1 < len(rows) else 0)
            for k in range(len(rows))]

def box(rows, W):
    ys = [k for k, r in enumerate(rows) if r]
    if not ys:
        return None
    spans = [ink_span(rows[k], W) for k in ys]
    return ys[0], ys[-1], min(l for l, _ in spans), max(r for _, r in spans)

def far_off(ours, exact, W):
    """Pixels that differ from the exact shape by more than one pixel: black
    beyond a pixel from the shape, or white more than a pixel inside it."""
    full = (1 << W) - 1
    out_ok, in_ok = grow(exact, W), grow([~r & full for r in exact], W)
    return sum(bin(o & ~g).count("1") + bin(~o & full & ~w).count("1")
               for o, g, w in zip(ours, out_ok, in_ok))

def path_ps(pts, closed):
    s = "%s %s moveto " % (num(pts[0][0]), num(pts[0][1]))
    s += " ".join("%s %s lineto" % (num(x), num(y)) for x, y in pts[1:])
    return s + (" closepath" if closed else "")

# ------------------------------------------------------------------ cases
LINE = [(100, 50), (300, 100)]
BENT = [(100, 50), (200, 110), (300, 60)]
DIAGONAL = [(100, 100), (300, 300)]
DIAGONAL_BENT = [(100, 100), (200, 220), (300, 180)]
TRIANGLE = [(0, 0), (150, 0), (50, 80)]
SHEAR = ("concat", [1, 0, 0.6, 1, 0, 0])

def cut(name, res, ops, pts, width, cap=0, join=2, closed=False, medium=(8.5, 11)):
    return dict(name=name, res=res, ops=ops, pts=pts, width=width, cap=cap, join=join, closed=closed, medium=medium)

cuts = [
    cut("1 3 scale, butt", (300, 300), [("scale", 1, 3)], LINE, 10),
    cut("1 3 scale, square", (300, 300), [("scale", 1, 3)], LINE, 10, cap=2),
    cut("1 3 scale, bent, butt", (300, 300), [("scale", 1, 3)], BENT, 10),
    cut("1 3 scale, bent, square", (300, 300), [("scale", 1, 3)], BENT, 10, cap=2),
    cut("1 3 scale, bevels", (300, 300), [("translate", 306, 200), ("scale", 1, 3)], TRIANGLE, 20, closed=True),
    cut("3 1 scale, bevels", (300, 300), [("translate", 100, 200), ("scale", 3, 1)], TRIANGLE, 20, closed=True),
    cut("shear, square, bevel", (300, 300), [("translate", 50, 300), SHEAR], BENT, 16, cap=2),
    cut("300 600, butt", (300, 600), [], DIAGONAL, 40),
    cut("300 600, square", (300, 600), [], DIAGONAL, 40, cap=2),
    cut("300 600, bent, square", (300, 600), [], DIAGONAL_BENT, 40, cap=2),
    cut("300 600, bevels", (300, 600), [("translate", 306, 200), ("rotate", 20)], TRIANGLE, 20, closed=True),
    cut("600 300, butt", (600, 300), [], DIAGONAL, 40),
    cut("600 300, bent, square", (600, 300), [], DIAGONAL_BENT, 40, cap=2),
    cut("600 300, 1 3 scale, bevels", (600, 300), [("translate", 306, 200), ("scale", 1, 3)], TRIANGLE, 20,
        closed=True),
    # Where view and user space keep the same right angles.
    cut("rotated 30, square, bevel", (300, 300), [("translate", 300, 300), ("rotate", 30), ("scale", 2, 2)],
        [(-50, -40), (10, 30), (70, -20)], 12, cap=2),
    cut("mirrored, butt, bevels", (600, 600), [("translate", 300, 300), ("scale", -1.5, 1.5)], TRIANGLE, 14,
        closed=True, medium=(8.5, 8.5)),
]

# The box's edges lie a quarter pixel from the pixel centres at 300 dpi
# (19.8 pt = 82.5 px wide, corners at 420 and 1250 px), so that the lattice
# of the pen's vertices cannot move them across a centre as a side's slope
# changes by the hair.
BOX = [(100.8, 300), (100.8, 100.8), (300, 100.8), (300, 300)]
hairs = [("diagonal", (1e-4, 1e-4)), ("diagonal, beyond the start", (-1e-4, 1e-4)), ("along x", (1e-4, 0)),
         ("along y", (0, 1e-4)), ("along x, beyond the start", (-1e-4, 0))]

# ------------------------------------------------------------------ run
script, checks = [], []
LEVELS = ("PS2", "PS1")
ROADS = (("stroke", "stroke"), ("strokepath fill", "strokepath fill"))

def add_print(stem, doc, res, medium, level):
    script.append('DummyPrint -spi "%d %d" -w %s -h %s -format %s -tiff %s %s'
                  % (res[0], res[1], num(medium[0]), num(medium[1]), level, stem, doc))
    return stem + ".p0001.tif"

for k, c in enumerate(cuts):
    for r, (road, paint) in enumerate(ROADS):
        doc = os.path.join(D, "cut%d.%d.ps" % (k, r))
        open(doc, "w").write(PROLOGUE + "%s %d setlinecap %d setlinejoin %s setlinewidth %s %s\nshowpage\n" % (
            ps_ops(c["ops"]), c["cap"], c["join"], num(c["width"]), path_ps(c["pts"], c["closed"]), paint))
        for level in LEVELS:
            tif = add_print(os.path.join(D, "cut%d.%d.%s" % (k, r, level)), doc, c["res"], c["medium"], level)
            checks.append(("cut", "%s, %s (%s)" % (c["name"], road, level), c, tif))

for j in (0, 1, 2):
    for road, paint in ROADS:
        for hname, (hx, hy) in hairs:
            body = "19.8 setlinewidth %d setlinejoin %s %s" % (j, path_ps(BOX + [(100.8 + hx, 300 + hy)], True), paint)
            checks.append(("hair", (j, road, hname), body, None))
        checks.append(("hair", (j, road, "exact"), "19.8 setlinewidth %d setlinejoin %s %s" % (
            j, path_ps(BOX + [BOX[0]], True), paint), None))
hair_pages = {}
for n, (kind, key, body, _) in enumerate(list(checks)):
    if kind != "hair":
        continue
    doc = os.path.join(D, "hair%d.ps" % n)
    open(doc, "w").write("%%!PS\n%s\nshowpage\n" % body)
    for level in LEVELS:
        hair_pages[key + (level,)] = add_print(os.path.join(D, "hair%d.%s" % (n, level)), doc, (300, 300),
                                               (8.5, 11), level)

fail = print_lines(rastelle, script, timeout=800)

for kind, label, c, tif in checks:
    if kind != "cut":
        continue
    if not os.path.exists(tif):
        print("FAIL %s: no page" % label)
        fail = 1
        continue
    W, H, ours = pnm_rows(tif)
    exact = rows_of(device_polys(c, W, H), W, H)
    bad = far_off(ours, exact, W)
    got, want = box(ours, W), box(exact, W)
    near = got is not None and all(abs(g - w) <= 1 for g, w in zip(got, want))
    ok = bad == 0 and near
    print("%s %s: box %s, exact %s, %d pixels off" % ("ok" if ok else "FAIL", label, got, want, bad))
    fail |= not ok

for key in sorted(k for k in hair_pages if "exact" not in k[2]):
    j, road, hname, level = key
    exact_key = (j, road, "exact", level)
    label = "box closed a hair off, %s, join %d, %s (%s)" % (hname, j, road, level)
    a, b = hair_pages[key], hair_pages[exact_key]
    if not (os.path.exists(a) and os.path.exists(b)):
        print("FAIL %s: no page" % label)
        fail = 1
        continue
    W, H, ours = pnm_rows(a)
    _, _, want = pnm_rows(b)
    differ = sum(bin(x ^ y).count("1") for x, y in zip(ours, want))
    print("%s %s: %d pixels differ from the box closed exactly" % ("ok" if differ == 0 else "FAIL", label, differ))
    fail |= differ != 0
sys.exit(fail)
