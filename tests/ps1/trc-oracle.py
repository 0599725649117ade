#!/usr/bin/env python3
"""statusdict's quillmarkTarninternalcorrectionA with the initial cubic curve
(y0 0, d0 0, y1 1, d1 0.5) at the 1536 points i / 1024 (t is not clamped, so
up to 1.5) and at negative points, against a Python evaluation of the cubic in
single precision in the curve's own order of operations: every value equal
(printed exactly, as the value times 2^24)."""
import struct
import subprocess
import sys
import tempfile

psrun = sys.argv[1]


def f(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def curve(t, y0=0.0, d0=0.0, y1=1.0, d1=0.5):
    if t < 0.0:
        return 1.0
    b, e, h = f(1.0 - t), f(y0 + f(d0 / 3.0)), f(y1 - f(d1 / 3.0))
    r = f(f(b * e) + f(t * h))
    left = f(b * f(f(b * f(f(b * y0) + f(t * e))) + f(t * r)))
    right = f(t * f(f(b * r) + f(t * f(f(b * h) + f(t * y1)))))
    return f(left + right)


# Made by exact divisions on both sides.
points = [(i, i / 1024.0) for i in range(1536)] + [(-1, -1.0 / 1024.0), (-512, -0.5), (-3072, -3.0)]
with tempfile.TemporaryDirectory() as work:
    path = work + "/trc.ps"
    with open(path, "w") as out:
        out.write("/A statusdict /quillmarkTarninternalcorrectionA get def\n")
        for i, _ in points:
            out.write("(T ) print %d 1024 div A 16777216 mul cvi 20 string cvs print (\\n) print\n" % i)
    text = subprocess.run([psrun, "-page", work + "/p", "-size", "72", "72", path], capture_output=True, text=True,
                          timeout=60).stdout
got = [int(l.split()[1]) for l in text.splitlines() if l.startswith("T ")]
if len(got) != len(points):
    print("FAIL: %d values for %d points\n%s" % (len(got), len(points), text[-2000:]))
    sys.exit(1)
bad = [(t, g / 16777216.0, curve(t)) for (_, t), g in zip(points, got) if g != int(curve(t) * 16777216.0)]
for t, g, w in bad[:10]:
    print("FAIL: t %r: %r, want %r" % (t, g, w))
if bad:
    sys.exit(1)
print("%d points of the curve agree" % len(points))
