#!/usr/bin/env python3
"""Writes a PostScript file of 20 pages of paths, clips and images in black
and white (no halftones, so that pages compare pixel by pixel), for a page
of W x H points: pages20.py W H OUT."""
import random
import sys

w, h, out = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
rng = random.Random(20)


def pt():
    return "%.2f %.2f" % (rng.uniform(20, w - 20), rng.uniform(20, h - 20))


def path(n):
    s = ["newpath", pt() + " moveto"]
    for _ in range(n):
        if rng.random() < 0.4:
            s.append(" ".join(pt() for _ in range(3)) + " curveto")
        else:
            s.append(pt() + " lineto")
    s.append("closepath")
    return " ".join(s)


def image(kind):
    # A one-bit image of a random pattern, placed and scaled.
    iw, ih = rng.randint(8, 64), rng.randint(8, 64)
    data = "".join("%02x" % rng.getrandbits(8) for _ in range(((iw + 7) // 8) * ih))
    x, y = rng.uniform(20, w - 220), rng.uniform(20, h - 220)
    sx, sy = rng.uniform(40, 200), rng.uniform(40, 200)
    if kind == 0:
        return ("gsave %.2f %.2f translate %.2f %.2f scale %d %d 1 [%d 0 0 %d 0 %d] <%s> image grestore"
                % (x, y, sx, sy, iw, ih, iw, -ih, ih, data))
    return ("gsave 0 setgray %.2f %.2f translate %.2f %.2f scale %d %d %s [%d 0 0 %d 0 %d] <%s> imagemask grestore"
            % (x, y, sx, sy, iw, ih, rng.choice(["true", "false"]), iw, -ih, ih, data))


lines = ["%!PS-Adobe-3.0", "%%Pages: 20", "<< /PageSize [%g %g] >> setpagedevice" % (w, h)]
for page in range(1, 21):
    lines.append("%%%%Page: %d %d" % (page, page))
    for _ in range(rng.randint(3, 6)):
        kind = rng.randrange(6)
        if kind == 0:
            lines.append("0 setgray %s %s" % (path(rng.randint(2, 6)), rng.choice(["fill", "eofill"])))
        elif kind == 1:
            # Dashed strokes join round or bevelled: where a dash crosses a
            # corner, and at sharp mitres, the stroke outlines of two
            # rasterisers differ by more than their edges.
            dash = rng.choice(["[] 0", "[12 6] 0", "[24 8 4 8] 3"])
            join = rng.randrange(3) if dash == "[] 0" else rng.randrange(1, 3)
            lines.append("0 setgray %.1f setlinewidth %d setlinecap %d setlinejoin %s setdash %s stroke"
                         % (rng.uniform(0.5, 12), rng.randrange(3), join, dash, path(rng.randint(2, 5))))
        elif kind == 2:
            lines.append("gsave %s clip 0 setgray %s fill 1 setgray %s fill grestore"
                         % (path(3), path(4), path(3)))
        elif kind == 3:
            lines.append("gsave newpath %s %.1f 0 360 arc %s clip %.2f %.2f %.2f %.2f rectfill grestore"
                         % (pt(), rng.uniform(30, 150), rng.choice(["", "%s" % path(2)]),
                            rng.uniform(0, w / 2), rng.uniform(0, h / 2), rng.uniform(100, w / 2),
                            rng.uniform(100, h / 2)))
        elif kind == 4:
            lines.append("gsave %.2f %.2f %.2f %.2f rectclip %s grestore"
                         % (rng.uniform(0, w / 2), rng.uniform(0, h / 2), rng.uniform(50, w / 2),
                            rng.uniform(50, h / 2), image(rng.randrange(2))))
        else:
            lines.append(image(rng.randrange(2)))
    lines.append("showpage")
lines.append("%%EOF")
open(out, "w").write("\n".join(lines) + "\n")
