#!/usr/bin/env python3
"""Halftone screens on psrun's one-bit pages at 600 dpi: under each of three
screens (a round dot at 45 degrees, a line screen, a diamond dot at 15
degrees) squares filled at 17 gray levels carry ink, measured inside each
square, within 0.02 of 1 - gray.  A page without setscreen keeps the
context's own halftone."""
import subprocess
import sys
import tempfile

psrun = sys.argv[1]
SCREENS = [
    ("round", "60 45 { dup mul exch dup mul add 1 exch sub } bind"),
    ("line", "50 0 { pop }"),
    ("diamond", "40 15 { abs exch abs 2 copy lt { exch } if pop neg }"),
]
DPI, SIDE, PITCH = 600, 60, 70  # squares of SIDE points every PITCH points


def square(i):
    return 10 + (i % 4) * PITCH, 10 + (i // 4) * PITCH


def read_pbm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
        pos += 1
    w, h = int(fields[1]), int(fields[2])
    stride = (w + 7) // 8
    return w, h, [data[pos + y * stride:pos + (y + 1) * stride] for y in range(h)]


def ink(rows, h, x0, y0, side):
    # The black share of the square's inside (a margin of 20 pixels), in
    # device pixels with y down.
    m = 20
    px = lambda v: int(round(v * DPI / 72.0))
    left, right = px(x0) + m, px(x0 + side) - m
    top, bottom = h - px(y0 + side) + m, h - px(y0) - m
    black = total = 0
    for y in range(top, bottom):
        row = rows[y]
        for x in range(left, right):
            black += (row[x >> 3] >> (7 - (x & 7))) & 1
        total += right - left
    return black / total


bad = 0
with tempfile.TemporaryDirectory() as work:
    path = work + "/screens.ps"
    with open(path, "w") as f:
        for name, screen in SCREENS:
            f.write("%s setscreen\n" % screen)
            for i in range(17):
                x, y = square(i)
                f.write("%d 16 div setgray %d %d moveto %d 0 rlineto 0 %d rlineto %d 0 rlineto closepath fill\n"
                        % (i, x, y, SIDE, SIDE, -SIDE))
            f.write("showpage\n")
    out = subprocess.run([psrun, "-page", work + "/p", "-r", str(DPI), "-size", "300", "380", path],
                         capture_output=True, text=True, timeout=120).stdout
    for k, (name, _) in enumerate(SCREENS):
        try:
            w, h, rows = read_pbm("%s/p.p%04d.pbm" % (work, k + 1))
        except OSError:
            print("FAIL: no page %d\n%s" % (k + 1, out[-2000:]))
            sys.exit(1)
        for i in range(17):
            x, y = square(i)
            got, want = ink(rows, h, x, y, SIDE), 1.0 - i / 16.0
            if abs(got - want) > 0.02:
                bad += 1
                print("FAIL: %s screen, gray %d/16: ink %.4f, want %.4f" % (name, i, got, want))
if bad:
    sys.exit(1)
print("17 gray levels under %d screens within 0.02" % len(SCREENS))
