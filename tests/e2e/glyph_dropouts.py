#!/usr/bin/env python3
"""Thin glyph features on the 300 dpi page of the document glyph_dropouts.sh
writes (its layout is this script's):

- cells of 20 x 16 pt from (36, 756) down: a row for each face and size, in
  columns 0-7 an 'e', in 8-15 a hyphen, each in a font whose matrix moves it
  by k/8 pixel along both axes (k = column mod 8), shown at (4, 4) in its
  cell.  Every 'e' must be one piece with an enclosed counter (the crossbar
  closes its eye), and every hyphen must be there.
- cells of 60 x 15 pt from (36, 180): an L squeezed so that its foot is
  0.2 pt thick, moved by k/8 pixel for k = 0..7, and above it (from y = 195)
  the same L with a 1 pt foot.  Every column that the thick foot covers right
  of the stem, but the last, must have black in the thin one's cell.

usage: glyph_dropouts.py PAGE.pbm ROWS -> the failures, status 1 when any"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_compare import read_pnm  # noqa: E402

RES = 300.0
_, W, H, _, ROWS = read_pnm(sys.argv[1])
rows = int(sys.argv[2])


def cell(x, y, w, h):
    """The pixel rectangle (left, top, right, bottom) of a box in points (y up)."""
    return (int(x * RES / 72), int((792 - y - h) * RES / 72), int((x + w) * RES / 72), int((792 - y) * RES / 72))


def pieces(r):
    """The 8-connected black pieces in a rectangle, each a set of (x, y)."""
    left, top, right, bottom = r
    seen, out = set(), []
    for y in range(top, bottom):
        for x in range(left, right):
            if ROWS[y][x] and (x, y) not in seen:
                piece, todo = set(), [(x, y)]
                seen.add((x, y))
                while todo:
                    a, b = todo.pop()
                    piece.add((a, b))
                    for q in ((a + i, b + j) for i in (-1, 0, 1) for j in (-1, 0, 1)):
                        if left <= q[0] < right and top <= q[1] < bottom and q not in seen and ROWS[q[1]][q[0]]:
                            seen.add(q)
                            todo.append(q)
                out.append(piece)
    return out


def has_counter(piece):
    """Some white pixel of the piece's box that the white around it cannot reach."""
    xs, ys = [p[0] for p in piece], [p[1] for p in piece]
    left, top, right, bottom = min(xs) - 1, min(ys) - 1, max(xs) + 2, max(ys) + 2
    outside, todo = {(left, top)}, [(left, top)]
    while todo:
        a, b = todo.pop()
        for q in ((a + 1, b), (a - 1, b), (a, b + 1), (a, b - 1)):
            if left <= q[0] < right and top <= q[1] < bottom and q not in outside and q not in piece:
                outside.add(q)
                todo.append(q)
    return (right - left) * (bottom - top) > len(outside) + len(piece)


fail = []
for row in range(rows):
    for col in range(16):
        found = pieces(cell(36 + 20 * col, 756 - 16 * row, 20, 16))
        where = 'row %d, offset %d/8' % (row, col % 8)
        if not found:
            fail.append('%s: no %s' % (where, 'e' if col < 8 else 'hyphen'))
        elif col < 8 and (len(found) != 1 or not has_counter(found[0])):
            fail.append('%s: the e in %d pieces, with counters %s' % (where, len(found), [has_counter(p) for p in found]))
for k in range(8):
    thick = pieces(cell(36 + 60 * k, 195, 60, 15))
    if len(thick) != 1:
        fail.append('bar %d/8: the thick L in %d pieces' % (k, len(thick)))
        continue
    ys = [p[1] for p in thick[0]]
    stem = max(x for x, y in thick[0] if y == min(ys))
    foot = sorted(x for x, y in thick[0] if y == max(ys) and x > stem)[:-1]
    left, top, right, bottom = cell(36 + 60 * k, 180, 60, 15)
    white = [x for x in foot if not any(ROWS[y][x] for y in range(top, bottom))]
    if not foot or white:
        fail.append('bar %d/8: %d of the %d columns of the foot white' % (k, len(white), len(foot)))
for f in fail:
    print('FAIL', f)
sys.exit(1 if fail else 0)
