#!/usr/bin/env bash
# Thin glyphs of a Type 3 font, printed with "DummyPrint -tiff" at 300 dpi by
# level 1 (-format PS1) and level 2: triangles of 1 to 9 units base under an
# apex 800 units up, a thin kite and stars with thin arms, at 5 to 100 pt.
# Each row is a page with its glyph shown twice (the second time from the
# mask cache when it was cached) and a twin page with the glyph's path
# filled at the two points rounded to whole pixels, as show places a Type 3
# glyph; the print ends without an error and the two pages differ in at most
# 8 pixels (4 a glyph).  The sizes cross each road of a Type 3 glyph: a
# raster mask, a runs mask, and a glyph too large to cache, drawn directly.
# A thin glyph leaves scan lines blank between its pieces; at level 1 its
# runs mask was sized without them, and the print ended in an uncaught bounds
# fault.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check - "$1" tiffcp python3 <<'PY'
import math, os, sys
rastelle, d = sys.argv[1:3]
from page_compare import twin_fault
from print_runs import bad, document_transcripts, finish, one_page_printed

def triangle(base, apex):
    return "0 0 moveto %d 0 lineto %d 800 lineto closepath" % (base, apex)

def star(arms, half):
    """arms thin triangles from the centre (450, 400), each 2 x half units
    wide there and 400 long."""
    out = []
    for k in range(arms):
        a = 2 * math.pi * k / arms + 0.3
        dx, dy = math.cos(a), math.sin(a)
        px, py = -dy * half, dx * half
        out.append("%.1f %.1f moveto %.1f %.1f lineto %.1f %.1f lineto closepath" %
                   (450 + px, 400 + py, 450 - px, 400 - py, 450 + 400 * dx, 400 + 400 * dy))
    return " ".join(out)

shapes = [
    ("triangle 9 under 450", triangle(9, 450)),
    ("triangle 1 under 450", triangle(1, 450)),
    ("triangle 2 under 900", triangle(2, 900)),
    ("triangle 3 under 300", triangle(3, 300)),
    ("triangle 5 under 700", triangle(5, 700)),
    ("kite 8 wide", "450 0 moveto 454 400 lineto 700 800 lineto 446 400 lineto closepath"),
    ("star of 5 arms 4 wide", star(5, 2)),
    ("star of 7 arms 2 wide", star(7, 1)),
    ("star of 3 arms 8 wide", star(3, 4)),
]
sizes = [5, 12, 17, 24, 30, 40, 60, 100]
levels = [("PS1", "-format PS1"), ("PS2", "")]
points = [(72, 700), (300.1, 400.3)]

font = ("/T 7 dict def T begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def "
        "/FontBBox [0 0 1000 1000] def /Encoding 256 array def 0 1 255 { Encoding exch /b put } for "
        "/BuildChar { pop pop 900 0 0 0 900 800 setcachedevice %s fill } def end /F T definefont pop\n")

rows, commands = [], []
for level, opts in levels:
    for s, (shape, path) in enumerate(shapes):
        for size in sizes:
            name = "%s_%d_%d" % (level, s, size)
            page = font % path + "/F findfont %d scalefont setfont\n" % size
            page += "".join("%g %g moveto (b) show\n" % p for p in points)
            twin = "".join("gsave %g %g transform round exch round exch itransform translate %g dup scale %s fill grestore\n"
                           % (x, y, size / 1000.0, path) for x, y in points)
            for kind, body in (("page", page), ("twin", twin)):
                with open(os.path.join(d, "%s.%s.ps" % (name, kind)), "w") as f:
                    f.write("%!PS\n" + body + "showpage\n")
                commands.append("DummyPrint %s -tiff %s/%s.%s %s/%s.%s.ps\n" % (opts, d, name, kind, d, name, kind))
            rows.append((name, "%s, %s at %d pt" % (level, shape, size), size))

transcripts = document_transcripts(rastelle, commands)

for name, label, size in rows:
    broken = False
    for kind in ("page", "twin"):
        t = transcripts.get(name + "." + kind)
        if not one_page_printed(t):
            bad("%s: the %s's print failed:\n%s" % (label, kind, (t or "(no transcript)").strip()))
            broken = True
    if broken:
        continue
    # At 5 pt the narrowest triangles cover no pixel's centre at level 1.
    why = twin_fault(os.path.join(d, name + ".page"), os.path.join(d, name + ".twin"), "the filled path's",
                     look_blank=size >= 12)
    if why:
        bad("%s: %s" % (label, why))
finish()
PY
