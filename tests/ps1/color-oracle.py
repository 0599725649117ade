#!/usr/bin/env python3
"""The level 1 colour read back through the raster class against Python's
colorsys: 5000 random RGB and 5000 random HSB colours (a few outside [0, 1])
set in one job on psrun's page; currentrgbcolor must answer the 0..255
indexes of the colour (for HSB of colorsys.hsv_to_rgb, either neighbour where
the value lies within 1e-4 of a rounding boundary), currenthsbcolor
colorsys.rgb_to_hsv of those, currentgray the index of the luminance in
single precision.  Printed in millionths; within 3 of them."""
import colorsys
import math
import random
import struct
import subprocess
import sys
import tempfile

psrun = sys.argv[1]
rng = random.Random(211)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def clamp(x):
    return 0.0 if x < 0.0 else 1.0 if x > 1.0 else x


def index32(x):
    # Fix(x * 255 + 0.5) in single precision.
    return int(f32(f32(f32(clamp(x)) * 255.0) + 0.5))


def indexes(x):
    # The index of a value computed in double, and its neighbour when the
    # value is too near a rounding boundary for the single-precision side.
    v = clamp(x) * 255.0 + 0.5
    i = int(v)
    out = {i}
    if v - i < 1e-4 and i > 0:
        out.add(i - 1)
    if i + 1 - v < 1e-4 and i < 255:
        out.add(i + 1)
    return out


def component():
    r = rng.random()
    if r < 0.03:
        return round(rng.uniform(-0.5, 0), 6)
    if r < 0.06:
        return round(rng.uniform(1, 1.5), 6)
    if r < 0.09:
        return rng.choice([0, 1])
    return round(rng.random(), 6)


cases = []
for n in range(10000):
    cases.append(("rgb" if n % 2 == 0 else "hsb", [component() for _ in range(3)]))

with tempfile.TemporaryDirectory() as work:
    path = work + "/colors.ps"
    with open(path, "w") as f:
        f.write("/P { 1000000 mul round cvi 20 string cvs print ( ) print } def\n")
        f.write("/R { currentrgbcolor 3 -1 roll P exch P P currenthsbcolor 3 -1 roll P exch P P } def\n")
        for kind, c in cases:
            f.write("(C ) print %s %s %s set%scolor R currentgray P (\\n) print\n" % (c[0], c[1], c[2], kind))
        f.write("showpage\n")
    out = subprocess.run([psrun, "-page", work + "/p", "-size", "72", "72", path], capture_output=True, text=True,
                         timeout=120).stdout
lines = [l.split()[1:] for l in out.splitlines() if l.startswith("C ")]
if len(lines) != len(cases):
    print("FAIL: %d result lines for %d cases" % (len(lines), len(cases)))
    print(out[-2000:])
    sys.exit(1)

bad = 0


def near(ours, want, circular=False):
    d = abs(ours / 1e6 - want)
    if circular:
        d = min(d, 1.0 - d)
    return d <= 3e-6


for (kind, c), got in zip(cases, lines):
    got = [int(v) for v in got]
    if kind == "rgb":
        q = [index32(v) for v in c]
        allowed = [{i} for i in q]
        r, g, b = [clamp(f32(v)) for v in c]
        gray = {index32(f32(f32(f32(f32(0.3) * r) + f32(f32(0.59) * g)) + f32(f32(0.11) * b)))}
    else:
        h, s, v = [clamp(f32(x)) for x in c]
        rgb = colorsys.hsv_to_rgb(h, s, v)
        allowed = [indexes(x) for x in rgb]
        gray = None
    # The index each answer stands for.
    idx = [round(v * 255 / 1e6) for v in got[:3]]
    ok = all(i in a for i, a in zip(idx, allowed))
    ok = ok and all(near(v, i / 255.0) for v, i in zip(got[:3], idx))
    hh, ss, vv = colorsys.rgb_to_hsv(*[i / 255.0 for i in idx])
    ok = ok and near(got[3], hh, True) and near(got[4], ss) and near(got[5], vv)
    if gray is not None:
        ok = ok and any(near(got[6], i / 255.0) for i in gray)
    if not ok:
        bad += 1
        if bad <= 10:
            print("FAIL: %s %s: got %s, indexes allowed %s, hsv %s, gray %s" % (kind, c, got, allowed, (hh, ss, vv), gray))
if bad:
    print("FAIL: %d of %d colours" % (bad, len(cases)))
    sys.exit(1)
print("%d colours agree" % len(cases))
