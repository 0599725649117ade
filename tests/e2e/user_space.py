#!/usr/bin/env python3
"""User space of the documents the e2e table scripts write (image_areas.py,
image_edges.py, stroke_shapes.py): matrices as PostScript's [a b c d e f],
(x, y) -> (a x + c y + e, b x + d y + f); the ops that build them
(("translate", x, y), ("rotate", degrees), ("scale", x, y), ("concat",
matrix)) and their PostScript text; numbers as the documents print them;
and the device pixels whose centres lie in a span."""
import math

# The user space starts at the lower left corner of the page's raster (the
# padding of its lines included) at both levels, as the clip lies there.
PROLOGUE = "%!PS\nclippath pathbbox pop pop translate newpath\n"

def cat(m, n):  # m then n
    a, b, c, d, e, f = m
    A, B, C, D_, E, F = n
    return [a * A + b * C, a * B + b * D_, c * A + d * C, c * B + d * D_, e * A + f * C + E, e * B + f * D_ + F]

def inv(m):
    a, b, c, d, e, f = m
    det = a * d - b * c
    return [d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det]

def op_matrix(op):
    k = op[0]
    if k == "translate":
        return [1, 0, 0, 1, op[1], op[2]]
    if k == "rotate":
        c, s = math.cos(math.radians(op[1])), math.sin(math.radians(op[1]))
        return [c, s, -s, c, 0, 0]
    if k == "scale":
        return [op[1], 0, 0, op[2], 0, 0]
    return list(op[1])  # concat

def ops_matrix(ops):
    """The user-to-page matrix of ops applied in order (each one premultiplies)."""
    m = [1, 0, 0, 1, 0, 0]
    for op in ops:
        m = cat(op_matrix(op), m)
    return m

def num(x):
    return ("%.6f" % x).rstrip("0").rstrip(".")

def ps_ops(ops):
    out = []
    for op in ops:
        if op[0] in ("translate", "scale"):
            out.append("%s %s %s" % (num(op[1]), num(op[2]), op[0]))
        elif op[0] == "rotate":
            out.append("%s rotate" % num(op[1]))
        else:
            out.append("[%s] concat" % " ".join(num(v) for v in op[1]))
    return " ".join(out)

def centres(W, lo, hi):
    """The bits of the pixels 0 .. W - 1 of a row whose centres lie in [lo,
    hi] (pixel 0 the top bit)."""
    x0 = max(0, math.ceil(lo - 0.5))
    x1 = min(W - 1, math.floor(hi - 0.5))
    return ((1 << (x1 - x0 + 1)) - 1) << (W - 1 - x1) if x0 <= x1 else 0
