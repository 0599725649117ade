#!/usr/bin/env bash
# Type 3 glyphs that are only measured, printed with "DummyPrint -tiff" by
# level 1 (-format PS1) and level 2.
# Widths: a font whose BuildChar (or BuildGlyph) sets its width by
# setcachedevice or setcharwidth and fills a triangle as large as its box;
# "(AAA) stringwidth" at 12 pt on a 2400 dpi page, at 1e6 points on a 1200
# dpi page and, under "180 rotate", at 1e6 points on a 300 dpi page.  Each
# print ends without an error, prints the width (3 x the size, 0) and its
# page is blank.  At level 2 a glyph too large for the cache, and every
# setcharwidth glyph, was painted on the page around the point the width is
# measured from (on the page at 1200 dpi and above; the rotated one covered
# the whole page).
# Pages: a page whose glyphs were measured or shown before equals a twin
# page that shows them alone (within 8 pixels): "(AAA) stringwidth" then
# "(AAA) show" at 300 and 600 dpi; a glyph shown across the page's right
# edge, then inside the page; and a glyph that paints past its box, which
# level 2 clips to the box as level 1 does.  At level 2 the measured glyphs
# were cached as the page's size clipped them far from the page, so that show
# drew nothing from the cache at 300 and 600 dpi, and the glyph across the
# edge was cached cut at the edge.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check - "$1" tiffcp python3 <<'PY'
import os, re, sys
rastelle, d = sys.argv[1:3]
from page_compare import black_pixels, one_page_strip, twin_fault
from print_runs import bad, document_transcripts, finish, one_page_printed

TRIANGLE = "0 0 moveto 1000 0 lineto 500 1000 lineto closepath fill"
SQUARE = "0 0 moveto 1000 0 lineto 1000 1000 lineto 0 1000 lineto closepath fill"
# The glyph procedures: how the width is set, and by which procedure.
PROCS = {
    "BuildChar setcachedevice": "/BuildChar { pop pop 1000 0 0 0 1000 1000 setcachedevice %s } def",
    "BuildGlyph setcachedevice": "/BuildGlyph { pop pop 1000 0 0 0 1000 1000 setcachedevice %s } def",
    "BuildChar setcharwidth": "/BuildChar { pop pop 1000 0 setcharwidth %s } def",
    "BuildChar past its box": "/BuildChar { pop pop 1000 0 0 0 500 500 setcachedevice %s } def",
}

def font(name, proc, path=TRIANGLE):
    return ("/%s 10 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def "
            "/FontBBox [0 0 1000 1000] def /Encoding 256 array dup 65 /A put def %s "
            "currentdict end definefont pop\n" % (name, PROCS[proc] % path))

LEVELS = [("PS1", "-format PS1"), ("PS2", "")]
docs = []  # (name, level options, dpi, body)

# Widths: (procedure, dpi, size, set-up before stringwidth).
width_rows = []
for proc in ("BuildChar setcachedevice", "BuildGlyph setcachedevice", "BuildChar setcharwidth"):
    for dpi, size, setup in ((2400, 12, ""), (1200, 1000000, ""), (300, 1000000, "300 400 translate 180 rotate ")):
        for level, opts in LEVELS:
            if level == "PS1" and proc.startswith("BuildGlyph"):
                continue
            name = "w%d" % len(width_rows)
            body = font("F", proc) + "/F findfont %d scalefont setfont %s(AAA) stringwidth exch = =\n" % (size, setup)
            docs.append((name, opts, dpi, body))
            width_rows.append((name, "%s, %s, %d pt at %d dpi%s" % (level, proc, size, dpi,
                                                                   ", rotated" if setup else ""), 3.0 * size))

# Pages: (label, page, twin) with the page's and the twin's bodies.
page_rows = []
def pair(label, opts, dpi, page, twin, twin_opts=None):
    name = "p%d" % len(page_rows)
    docs.append((name + ".page", opts, dpi, page))
    docs.append((name + ".twin", opts if twin_opts is None else twin_opts, dpi, twin))
    page_rows.append((name, label))

for level, opts in LEVELS:
    for proc in ("BuildChar setcachedevice", "BuildGlyph setcachedevice"):
        if level == "PS1" and proc.startswith("BuildGlyph"):
            continue
        for dpi in (300, 600):
            setf = font("F", proc) + "/F findfont 12 scalefont setfont\n"
            show = "72 300 moveto (AAA) show 72 100 moveto (A) show\n"
            pair("%s, %s at %d dpi: stringwidth, then show" % (level, proc, dpi), opts, dpi,
                 setf + "(AAA) stringwidth pop pop " + show, setf + show)
    # Two fonts alike: the twin's glyph inside the page is not the one cached at the edge.
    fonts = font("F", "BuildChar setcachedevice", SQUARE) + font("G", "BuildChar setcachedevice", SQUARE)
    edge = "/F findfont 24 scalefont setfont 600 300 moveto (A) show\n"
    pair("%s: a glyph shown across the page's edge, then inside" % level, opts, 300,
         fonts + edge + "72 400 moveto (A) show\n",
         fonts + edge + "/G findfont 24 scalefont setfont 72 400 moveto (A) show\n")
past = font("F", "BuildChar past its box") + "/F findfont 24 scalefont setfont 72 300 moveto (AA) show 72 400 moveto (A) show\n"
pair("a glyph that paints past its box, level 2 against level 1", "", 300, past, past, "-format PS1")

commands = []
for name, opts, dpi, body in docs:
    with open(os.path.join(d, name + ".ps"), "w") as f:
        f.write("%!PS\n" + body + "showpage\n")
    commands.append("DummyPrint %s -spi %d -tiff %s/%s %s/%s.ps\n" % (opts, dpi, d, name, d, name))

transcripts = document_transcripts(rastelle, commands)

def printed(name, label):
    """The transcript of a print that ended well and made one page, or None."""
    t = transcripts.get(name)
    if not one_page_printed(t):
        bad("%s: the print failed:\n%s" % (label, (t or "(no transcript)").strip()))
        return None
    return t

def strip(name):
    """(width, height, bits as one integer, raw file) of the page, or None."""
    s = one_page_strip(os.path.join(d, name))
    return s and s + (os.path.join(d, name + ".raw.tif"),)

for name, label, width in width_rows:
    t = printed(name, label)
    if t is None:
        continue
    numbers = re.findall(r"^(\S+)$", t, re.M)
    try:
        x, y = float(numbers[0]), float(numbers[1])
    except (IndexError, ValueError):
        bad("%s: no width printed:\n%s" % (label, t.strip()))
        continue
    if abs(x - width) > 1e-4 * width or abs(y) > 1e-4 * width:
        bad("%s: width %g %g, not %g 0" % (label, x, y, width))
    s = strip(name)
    if s is None:
        bad("%s: not one readable page" % label)
    elif black_pixels(s[3]):
        bad("%s: %d black pixels on the page" % (label, black_pixels(s[3])))
    for f in (name + ".p0001.tif", name + ".raw.tif"):
        if os.path.exists(os.path.join(d, f)):
            os.remove(os.path.join(d, f))

for name, label in page_rows:
    if printed(name + ".page", label) is None or printed(name + ".twin", label) is None:
        continue
    why = twin_fault(os.path.join(d, name + ".page"), os.path.join(d, name + ".twin"), "the twin page's")
    if why:
        bad("%s: %s" % (label, why))
finish()
PY
