#!/usr/bin/env bash
# Glyphs of huge, anisotropic, sheared or turned sizes, far too large for any
# mask, cost no more than their outlines, at level 2 and at level 1
# (-format PS1).  Each row is a page and its twin, each printed by a process
# of its own whose time and largest resident memory the test measures:
#  - ink rows: text through a show operator against the same glyphs drawn by
#    "false charpath fill"; the two pages' black pixels agree within 1% (the
#    text starts on a whole pixel, so both place the glyphs alike), among
#    them a flat glyph reaching 10,500 pixels left of its origin (its mask
#    was made cut at 10,000);
#  - width rows: stringwidth, kshow, cshow, show and ashow (on the page and
#    on the null device) against the widths "true charpath" leaves; the
#    printed numbers are the same.  Widths of 32767 pixels and more do not
#    fit the masks' 16.16 escapements: they were cut there or wrapped.
# The page's run takes at most 3 times its twin's time plus 1 s, and 3 times
# its memory plus 24 MB.  Before, the text drew each glyph's whole extent
# into a mask first: up to 46 s and 2.2 GB where the twin takes 0.03 s and
# 19 MB.  A busy machine may stretch one run: a time past the bound counts
# only when a second run misses it too.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check - "$1" tiffcp python3 <<'PY'
import os, subprocess, sys
rastelle, d = sys.argv[1:3]
from page_compare import black_pixels
from print_runs import against_twin, bad, finish, heavier, measured

T = "/Times-Roman findfont"
C = "/Courier findfont"
def font(face, m):
    return "%s [%s] makefont setfont" % (face, m)
sheared = font(T, "100 0 5e6 100 0 0")
wide = font(T, "1e5 0 0 100 0 0")
tall = font(T, "100 0 0 1e5 0 0")
turned = font(T, "3e4 1e4 -2e4 3e4 0 0")
slanted = font(C, "1e4 0 2e4 1e4 0 0")
widthsOf = font(C, "1e7 1e7 0 1e7 0 0")
large = font(C, "1e6 0 0 1e6 0 0")
spaced = font(C, "1e5 0 0 1e5 0 0")
PS1 = "-format PS1"
def shown(opts, start, text):  # text shown from start, and the same text filled by charpath
    return (opts, "%s (%s) show" % (start, text), "%s (%s) false charpath fill" % (start, text))
# print switches | the page | its twin
at = " -3000 -1000 moveto"
ink = [
    shown("", sheared + " 100 100 moveto", "AWMB"),
    shown(PS1, sheared + " 100 100 moveto", "AWMB"),
    shown("-spi 1200", font(T, "100 0 5e5 100 0 0") + " 72 72 moveto", "AWMB"),
    shown(PS1 + " -spi 1200", font(T, "100 0 5e5 100 0 0") + " 72 72 moveto", "AWMB"),
    shown("", font(T, "100 0 -5e4 100 0 0") + " 72 72 moveto", "AWMB"),
    shown("", wide + " -35000 72 moveto", "AWMB"),
    shown("", tall + " 72 -35000 moveto", "AWMB"),
    shown(PS1, turned + " -10000 -10000 moveto", "AWMB"),
    ("", slanted + at + " 50 0 (AW) ashow", slanted + at + " (A) false charpath 50 0 rmoveto (W) false charpath fill"),
    (PS1, slanted + at + " 0 0 87 (WA) widthshow", slanted + at + " (W) false charpath (A) false charpath fill"),
    ("", slanted + at + " {pop pop} (AW) kshow", slanted + at + " (AW) false charpath fill"),
    ("", slanted + at + " /W glyphshow", slanted + at + " (W) false charpath fill"),
    ("", slanted + at + " (W) [0 0] xyshow", slanted + at + " (W) false charpath fill"),
    shown("", font(T, "-3500 0 0 7 0 0") + " 2500 72 moveto", "A"),
    shown("-contone 1", sheared + " 100 100 moveto", "AWMB"),
    ("", "/F << /FormType 1 /BBox [0 0 612 792] /Matrix [1 0 0 1 0 0] /PaintProc { pop %s%s (W) show } >>"
         " def F execform" % (slanted, at), slanted + at + " (W) false charpath fill"),
]
# Each width document prints its numbers as "width X" and "width Y" lines.
pair = " exch w w"
charpathWidths = lambda f, s: "%s 0 0 moveto (%s) true charpath currentpoint%s" % (f, s, pair)
widths = [
    ("", widthsOf + " (M) stringwidth" + pair, charpathWidths(widthsOf, "M")),
    (PS1, widthsOf + " (M) stringwidth" + pair, charpathWidths(widthsOf, "M")),
    ("", large + " (M) stringwidth" + pair, charpathWidths(large, "M")),
    (PS1, large + " (M) stringwidth" + pair, charpathWidths(large, "M")),
    ("", widthsOf + " 0 0 moveto {pop pop} (MM) kshow currentpoint" + pair, charpathWidths(widthsOf, "MM")),
    (PS1, widthsOf + " 0 0 moveto {pop pop} (MM) kshow currentpoint" + pair, charpathWidths(widthsOf, "MM")),
    ("", widthsOf + " 0 0 moveto { exch w w pop } (M) cshow", charpathWidths(widthsOf, "M")),
    ("", sheared + " (AWMB) stringwidth" + pair, charpathWidths(sheared, "AWMB")),
    (PS1, "nulldevice " + widthsOf + " 0 0 moveto (MM) show currentpoint" + pair, charpathWidths(widthsOf, "MM")),
    ("", "nulldevice " + large + " 0 0 moveto (MM) show currentpoint" + pair, charpathWidths(large, "MM")),
    ("", large + " 0 0 moveto (M M) show currentpoint" + pair, charpathWidths(large, "M M")),
    (PS1, large + " 0 0 moveto (M M) show currentpoint" + pair, charpathWidths(large, "M M")),
    ("", spaced + " 0 0 moveto (  ) show currentpoint" + pair, charpathWidths(spaced, "  ")),
    (PS1, spaced + " 0 0 moveto (  ) show currentpoint" + pair, charpathWidths(spaced, "  ")),
    (PS1, "nulldevice " + large + " 0 0 moveto 5 0 (MM) ashow currentpoint" + pair,
     large + " 0 0 moveto (M) true charpath 5 0 rmoveto (M) true charpath 5 0 rmoveto currentpoint" + pair),
]

def run(name, opts, body):
    """(seconds, max resident KB, transcript, killed) of one print of body in a fresh process."""
    doc = os.path.join(d, name + ".ps")
    with open(doc, "w") as f:
        f.write("%%!PS\n%s\nshowpage\n" % body)
    # A run of the old kind could take a minute and gigabytes: 30 s ends it.
    return measured(rastelle, "DummyPrint %s -tiff %s %s\n" % (opts, os.path.join(d, name), doc), doc, kill_after=30)

def black(name):
    raw = os.path.join(d, name + ".raw")
    if subprocess.run(["tiffcp", "-c", "none", "-r", "1000000", os.path.join(d, name + ".p0001.tif"), raw],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return None
    return black_pixels(raw)

def numbers(out):
    return [l[6:].strip() for l in out.splitlines() if l.startswith("width ")]

cases = [("ink", r) for r in ink] + [("widths", r) for r in widths]
show = "/w { (width ) print == } def "
# Every run first: a child's largest resident memory counts this process's
# own at the moment it starts, so the pages are read only once all have run.
runs = []
for i, (kind, (opts, page, twin)) in enumerate(cases):
    label = "%s [%s] %s" % (kind, opts, page)
    if kind == "widths":
        page, twin = show + page, show + twin
    a, b, slow = against_twin(lambda: run("p%d" % i, opts, page), lambda: run("t%d" % i, opts, twin),
                              stuck=lambda a: a[3])
    runs.append((label, a, b, slow))
for i, (label, a, b, slow) in enumerate(runs):
    kind = cases[i][0]
    if a[3]:
        bad("%s: still running after 30 s" % label)
        continue
    if slow:
        bad("%s: %.2f s, its twin %.2f s" % (label, a[0], b[0]))
    if heavier(a, b):
        bad("%s: %d KB, its twin %d KB" % (label, a[1], b[1]))
    for t in (a[2], b[2]):
        if any(w in t.lower() for w in ("error", "uncaught", "failed")):
            bad("%s: the print reported errors:\n%s" % (label, t))
    if kind == "ink":
        x, y = black("p%d" % i), black("t%d" % i)
        if x is None or y is None:
            bad("%s: pages unreadable" % label)
        elif 100 * abs(x - y) > y:
            bad("%s: %d black pixels, charpath fill %d" % (label, x, y))
    else:
        x, y = numbers(a[2]), numbers(b[2])
        if len(y) != 2 or x != y:
            bad("%s: widths %s, charpath %s" % (label, x, y))
finish()
PY
