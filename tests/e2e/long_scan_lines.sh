#!/usr/bin/env bash
# Pages whose scan lines are 32768 pixels or longer, through the print
# command (300 dpi, -w 1 -h 120: 300 lines of 36000 pixels):
#  - drawn rows: a clippath fill and a 72 point square below, across and
#    beyond pixel 32768 of the line, at level 2, level 1 and as EPS, and
#    the same squares as Interpress input (a whole-page fill for the
#    clippath), with a circle, a stroke and a rectclip across the pixel at
#    level 2, and the clippath page at 1200 dpi (30 inches along the
#    lines) at both levels; each through -qdr, -gray -qdr and -ip (the
#    master printed back through -qdr) equals the document drawn by the contone road
#    (-contone 1), pixel for pixel (-gray: each 4 x 4 block of that page
#    wholly black is 15, wholly white 0), and the next document on the line
#    prints.  Before, the one-bit road blanked the clippath page, flooded
#    the page from a square across the pixel and lost one beyond it, with
#    success;
#  - refused rows: a page of more than 8388608 pixels a line or lines, past
#    which the imager draws nothing (a square there was lost on every road),
#    at level 1, EPS, text and Interpress input, one-bit, gray, highlight and
#    contone, to TIFF, -ip, -ps and -hash: the command fails with "page too
#    large for the imager" when the job starts, nothing is drawn (no "Done
#    in", no page file) and the next line runs.  Each run is a process of
#    its own whose time and largest resident memory are measured against
#    its twin, the same lines at the default page: at most 3 times its time
#    plus 1 s and 3 times its memory plus 24 MB (before, most of them were
#    drawn in 0.4-1.5 GB and printed with their far part lost);
#  - edge rows: 8388608 lines, and 8388608 pixels a line on the contone
#    road, print with their last line or pixel black; one more is refused;
#  - placed rows: pages half an inch wide of 32700 to 40050 pixels a line
#    at 300, 600, 1024 and 1200 dpi, not whole millimetres long, at level 2,
#    level 1, as EPS and Interpress: a square at each end of the page lands
#    on its exact pixels on the contone and one-bit roads (and, at one page,
#    through -gray, -ip, -ps and -hc); before, the page was placed as its
#    whole millimetres, its squares shifted or cut by up to 27 pixels.
set -u
export IPASM="$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/ipasm.py"
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check - "$1" tiffcp tifftopnm python3 <<'PY'
import math, os, subprocess, sys
from fractions import Fraction
rastelle, d = sys.argv[1:3]
ipasm = os.environ["IPASM"]
import page_compare
from print_runs import bad, finish, measured, refusal_runs, refused_as_they_should
from print_runs import files as run_files
os.mkdir(os.path.join(d, "in"))

def run(name, lines):
    """(seconds, max resident KB, transcript, killed) of the lines in a fresh process."""
    return measured(rastelle, lines, os.path.join(d, "in", name))

def qdr(path):
    """(W, H, rows): a QDR page as one byte a pixel, 1 where it has ink
    (contone, gray=False) or its 4-bit sample (gray=True)."""
    try:
        return page_compare.read_qdr(path, capped=True)
    except ValueError as e:
        raise ValueError("%s: %s" % (path, e))

def page_of(label, prefix):
    """qdr() of the page prefix.p0001.qdr, or None after a FAIL line."""
    try:
        return qdr(prefix + ".p0001.qdr")
    except (OSError, ValueError) as e:
        bad("%s: %s" % (label, e))
        return None

ink = bytes([0] + [1] * 255)
def same(label, ours, oracle):
    """Our one-bit page equals the contone page, pixel for pixel."""
    try:
        (w, h, a), (W, H, b) = qdr(ours), qdr(oracle)
    except (OSError, ValueError) as e:
        return bad("%s: %s" % (label, e))
    if (w, h) != (W, H):
        return bad("%s: %d x %d, the contone page %d x %d" % (label, w, h, W, H))
    differ = [y for y in range(h) if a[y].translate(ink) != b[y].translate(ink)]
    if differ:
        y = differ[0]
        x = [i for i in range(w) if (a[y][i] != 0) != (b[y][i] != 0)]
        bad("%s: %d lines differ from the contone page, the first %d at pixels %d..%d (%d ink, contone %d)" %
            (label, len(differ), y, x[0], x[-1], sum(a[y].translate(ink)), sum(b[y].translate(ink))))

def same_gray(label, ours, oracle):
    """Our four-bit gray page: 15 where the contone page's 4 x 4 block is
    wholly black, 0 where it is wholly white."""
    try:
        (w, h, g), (W, H, b) = qdr(ours), qdr(oracle)
    except (OSError, ValueError) as e:
        return bad("%s: %s" % (label, e))
    if (w, h) != (W // 4, H // 4):
        return bad("%s: %d x %d, not a quarter of %d x %d" % (label, w, h, W, H))
    full, empty, wrong = b"\x01" * 4, b"\x00" * 4, 0
    for y in range(h):
        lines = [b[4 * y + k].translate(ink) for k in range(4)]
        for x in range(w):
            blocks = {l[4 * x:4 * x + 4] for l in lines}
            want = 0xF0 if blocks == {full} else 0 if blocks == {empty} else None
            if want is not None and g[y][x] != want:
                if wrong == 0:
                    bad("%s: block %d, %d is %d, not %d" % (label, y, x, g[y][x], want))
                wrong += 1
    if wrong > 1:
        bad("%s: %d blocks wrong" % (label, wrong))

# Documents: level 2 and EPS place y from the page's bottom (pixel 0 of the
# line), level 1 from the top of a letter page (792 points): 7848 lower.
def square(y):
    return "newpath 0 %g moveto 72 0 rlineto 0 72 rlineto -72 0 rlineto closepath fill" % y
squares = [("below", 6984), ("across", 7800), ("beyond", 8496)]  # pixels 29100, 32500, 35400
bodies = [("clip", "clippath fill")] + [(n, square(y)) for n, y in squares]
level2 = [("circle", "newpath 36 7864 30 0 360 arc fill"),
          ("stroke", "newpath 5 7700 moveto 60 8100 lineto 5 setlinewidth stroke"),
          ("rectclip", "0 7850 72 30 rectclip clippath fill")]
G = "-spi 300 -w 1 -h 120"
docs = []  # (name, file, the page's switches)
def doc(name, text, g=G):
    path = os.path.join(d, name)
    open(path, "w").write(text)
    docs.append((name, path, g))
for n, body in bodies + level2:
    doc("ps2-%s.ps" % n, "%%!PS\n%s\nshowpage\n" % body)
for n, body in bodies:
    doc("eps-%s.ps" % n, "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 72 8640\n%s\nshowpage\n" % body)
for n, body in [("clip", "clippath fill")] + [(n, square(y - 7848)) for n, y in squares]:
    doc("ps1-%s.ps" % n, "%%!PS\n%s\nshowpage\n" % body)
# The same 300 x 36000 pixels at 1200 dpi: 30 inches along the lines.
doc("ps2-clip1200.ps", "%!PS\nclippath fill showpage\n", "-spi 1200 -w 0.25 -h 30")
doc("ps1-clip1200.ps", "%!PS\nclippath fill showpage\n", "-spi 1200 -w 0.25 -h 30")
def ip(name, outline):
    path = os.path.join(d, name)
    with open(path, "wb") as f:
        subprocess.run(["python3", ipasm, "Interpress/Zenth/3.0 BEGIN { } { 254/720000 SCALE CONCATT %s "
                        "1 MAKEOUTLINE MASKFILL } END" % outline], stdout=f, check=True)
    return path
docs.append(("ip-clip.ip", ip("ip-clip.ip", "0 0 MOVETO 72 0 LINETO 72 8640 LINETO 0 8640 LINETO"), G))
for n, y in squares:
    name = "ip-%s.ip" % n
    docs.append((name, ip(name, "0 %d MOVETO 72 %d LINETO 72 %d LINETO 0 %d LINETO" % (y, y, y + 72, y + 72)), G))
formats = {"ps2": "", "eps": "-format EPS ", "ps1": "-format PS1 ", "ip": ""}
nextDoc = os.path.join(d, "next.ps")
open(nextDoc, "w").write("%!PS\n/Times-Roman findfont 24 scalefont setfont 72 72 moveto (Next) show showpage\n")

# output: (switches of the page, of the next document on the line, what the
# page is checked by); OUT is the page's file prefix.
modes = [("qdr", "-qdr OUT", "-qdr OUT.next", "OUT.next.p0001.qdr"),
         ("gray", "-gray -qdr OUT", "-qdr OUT.next", "OUT.next.p0001.qdr"),
         ("ip", "-ip OUT.ip", "-ip OUT.next.ip", "OUT.next.ip")]
lines = []
for name, path, g in docs:
    f = formats[name.split("-")[0]]
    o = os.path.join(d, "o-" + name)
    lines.append("DummyPrint %s %s-contone 1 -qdr %s %s" % (g, f, o, path))
    for mode, page, nxt, _ in modes:
        out = os.path.join(d, "%s-%s" % (mode, name))
        lines.append("DummyPrint %s %s%s %s -spi 300 -w 8.5 -h 11 %s %s" %
                     (g, f, page.replace("OUT", out), path, nxt.replace("OUT", out), nextDoc))
        if mode == "ip":
            lines.append("DummyPrint %s -qdr %s.back %s.ip" % (g, out, out))
t = run("drawn", "\n".join(lines) + "\n")[2]
if "rror" in t or "ncaught" in t or "UNCAUGHT" in t or "failed" in t:
    bad("drawn rows:\n" + t)
for name, path, g in docs:
    o = os.path.join(d, "o-%s.p0001.qdr" % name)
    for mode, _, _, nxt in modes:
        out = os.path.join(d, "%s-%s" % (mode, name))
        label = "%s %s" % (mode, name)
        if mode == "qdr":
            same(label, out + ".p0001.qdr", o)
        elif mode == "gray":
            same_gray(label, out + ".p0001.qdr", o)
        else:
            same(label + " printed back", out + ".back.p0001.qdr", o)
        if not os.path.exists(nxt.replace("OUT", out)):
            bad("%s: the next document on the line did not print" % label)

# Refused rows: switches (OUT: the output's file), document, the refusal.
L = "page too large for the imager (%s; at most 8388608 pixels each way)"
for k, v in {"ps": "%!PS\nclippath fill showpage\n", "txt": "A page of text\n",
             "eps": "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 72\nclippath fill showpage\n"}.items():
    open(os.path.join(d, "doc." + k), "w").write(v)
ip("doc.ip", "0 0 MOVETO 72 0 LINETO 72 72 LINETO 0 72 LINETO")
lines8M = L % "350 pixels a line, 8400000 lines"
refused = [
    ("-spi 100 -w 84000 -h 3.5 -format PS1 -tiff OUT", "ps", lines8M),
    ("-spi 100 -w 84000 -h 3.5 -format EPS -ip OUT", "eps", lines8M),
    ("-spi 100 -w 84000 -h 3.5 -gray -tiff OUT", "txt", lines8M),
    ("-spi 100 -w 84000 -h 3.5 -ps OUT", "ip", lines8M),
    ("-spi 100 -w 84000 -h 3.5 -format PS1 -hc 1 0 0 -ip OUT", "ps", lines8M),
    ("-spi 100 -w 0.5 -h 84000 -format EPS -contone 1 -tiff OUT", "eps", L % "8400000 pixels a line, 50 lines"),
    ("-spi 100 -w 0.5 -h 84000 -format PS1 -hash", "ps", L % "8400000 pixels a line, 50 lines"),
]
runs = refusal_runs(run, d, refused)
def files(prefix):
    return run_files(d, prefix)
refused_as_they_should(d, [(sw, kind, [line]) for sw, kind, line in refused], runs)

def pnm(tif):
    """(width, height, maxval, data) of a TIFF page as netpbm, unturned."""
    b = page_compare.tiff_pnm(tif)
    fields, at = page_compare._pnm_header(b, 3 if b[:2] == b"P4" else 4)
    return int(fields[1]), int(fields[2]), int(fields[3]) if len(fields) > 3 else 1, b[at:]

# Edge rows: a clippath fill on the largest page, and on one line or pixel
# more (half of one, so that no rounding of the inches moves it).
edges = [("-spi 100 -w %.3f -h 0.5 -format PS1 -tiff OUT", 50, "50 pixels a line, 8388609 lines"),
         ("-spi 100 -w 0.01 -h %.3f -format PS1 -contone 1 -tiff OUT", 1, "8388609 pixels a line, 1 lines")]
edge = 8388608
for i, (switches, short, size) in enumerate(edges):
    for past in (False, True):
        out = os.path.join(d, "e%d%s" % (i, "p" if past else ""))
        sw = switches.replace("OUT", out) % ((edge + (0.5 if past else -0.5)) / 100.0)
        t = run("e%d" % i, "DummyPrint %s %s\n" % (sw, os.path.join(d, "doc.ps")))[2]
        if past:
            if ("\n" + L % size + "\n") not in t or "Done in" in t or files(os.path.basename(out)):
                bad("%s: one more was not refused before it was drawn:\n%s" % (sw, t))
            continue
        if "rror" in t or not os.path.exists(out + ".p0001.tif"):
            bad("%s: the largest page did not print:\n%s" % (sw, t))
            continue
        # The first and the last pixel of the page's long side are black
        # across its short side.
        w, h, maxval, data = pnm(out + ".p0001.tif")
        if maxval == 1:
            pitch = (w + 7) // 8
            at = lambda x, y: (data[y * pitch + x // 8] >> (7 - x % 8)) & 1 == 1
        else:
            at = lambda x, y: data[y * w + x] == 0
        ends = ([(at(0, y), at(w - 1, y)) for y in range(h)] if w == edge else
                [(at(x, 0), at(x, h - 1)) for x in range(w)] if h == edge else [])
        if sum(1 for a, b in ends if a and b) < short:
            bad("%s: %d x %d, the page's ends not black" % (sw, w, h))

# Placed rows: pages half an inch wide whose length along the line is not
# whole millimetres (each length L is L / dpi inches exactly in binary, so
# that the page is L pixels), with a square 72 points long at each end of
# the page: the page holds exactly those two squares' pixels, the first and
# the last dpi of the L pixels of each line (after the line's padding),
# through -contone 1 -qdr and -qdr.  Level 2, EPS and Interpress put the
# near square at y 0 and the far one at the page's length H less 72 points;
# level 1 puts its page's top at the page's far end (y 792) and so its near
# square at 792 - H.  At one page of fewer than 32758 pixels the -ip, -ps
# and highlight (-hc, to -ip) outputs printed back through -qdr hold the
# same pixels, and -gray -qdr is 15 in each 4 x 4 block within a square and
# 0 in each block outside them.  Before, the page was placed as its whole
# millimetres (13 x 693 mm for 0.5 x 27.3 inches; at level 2 that in whole
# points, 37 x 1964), registered at the page's far end: the squares were
# shifted or cut by up to 27 pixels.
placed = [(300, 32925), (300, 39975), (600, 32775), (600, 40050), (1200, 32700), (1200, 32775),
          (1200, 36000), (1200, 40050), (1024, 32720), (1024, 32740), (1024, 32760), (1024, 32769)]
extra = (1024, 32720)  # the page of the other outputs
def ends(road, dpi, L):
    """(PostScript text, Interpress text) of a page with a 36 x 72 point
    square at each end."""
    h = Fraction(72 * L, dpi)  # the page's length in points
    near, far = (792 - h, Fraction(720)) if road == "ps1" else (Fraction(0), h - 72)
    if road == "ip":
        rect = lambda y: "0 %s MOVETO 36 %s LINETO 36 %s LINETO 0 %s LINETO 1 MAKEOUTLINE MASKFILL" % (y, y, y + 72, y + 72)
        return None, "Interpress/Zenth/3.0 BEGIN { } { 254/720000 SCALE CONCATT %s %s } END" % (rect(near), rect(far))
    rect = lambda y: "newpath 0 %s moveto 36 0 rlineto 0 72 rlineto -36 0 rlineto closepath fill" % float(y)
    head = "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 36 %d\n" % math.ceil(h) if road == "eps" else "%!PS\n"
    return head + "%s\n%s\nshowpage\n" % (rect(near), rect(far)), None
def line(W, L, dpi):
    """A line of the page: its padding, then the page's pixels from the near end."""
    return bytes(W - L) + b"\x01" * dpi + bytes(L - 2 * dpi) + b"\x01" * dpi
lines, checks, grays = [], [], []
for dpi, L in placed:
    g = "-spi %d -w 0.5 -h %s" % (dpi, repr(L / dpi))
    for road in ("ps2", "eps", "ps1", "ip"):
        name = "placed-%d-%d-%s" % (dpi, L, road)
        ps, ipText = ends(road, dpi, L)
        path = os.path.join(d, name + (".ip" if ipText else ".ps"))
        if ipText:
            with open(path, "wb") as f:
                subprocess.run(["python3", ipasm, ipText], stdout=f, check=True)
        else:
            open(path, "w").write(ps)
        f, o = formats[road], os.path.join(d, name)
        lines.append("DummyPrint %s %s-contone 1 -qdr %s.c %s" % (g, f, o, path))
        lines.append("DummyPrint %s %s-qdr %s.q %s" % (g, f, o, path))
        checks += [(name + " contone", o + ".c", dpi, L), (name + " one-bit", o + ".q", dpi, L)]
        if (dpi, L) != extra:
            continue
        lines.append("DummyPrint %s %s-gray -qdr %s.g %s" % (g, f, o, path))
        grays.append((name + " gray", o + ".g", dpi, L))
        for mode, out in (("ip", "-ip %s.out.ip"), ("ps", "-ps %s.out.ps"), ("hc", "-hc 1 0 0 -ip %s.hc.ip")):
            out = out % o
            lines.append("DummyPrint %s %s%s %s" % (g, f, out, path))
            lines.append("DummyPrint %s -qdr %s.%s %s" % (g, o, mode, out.split()[-1]))
            checks.append(("%s %s printed back" % (name, mode), "%s.%s" % (o, mode), dpi, L))
t = run("placed", "\n".join(lines) + "\n")[2]
if "rror" in t or "ncaught" in t or "UNCAUGHT" in t or "failed" in t:
    bad("placed rows:\n" + t)
for label, prefix, dpi, L in checks:
    page = page_of(label, prefix)
    if page is None:
        continue
    W, H, rows = page
    want = line(W, L, dpi)
    if W < L or H != dpi // 2:
        bad("%s: %d x %d, not %d lines of %d pixels or more" % (label, W, H, dpi // 2, L))
        continue
    for s, row in enumerate(rows):
        got = row.translate(ink)
        if got != want:
            edges = [i - (W - L) for i in range(W + 1) if (got[i] if i < W else 0) != (got[i - 1] if i > 0 else 0)]
            bad("%s: line %d of %d pixels: ink from/to %s, not %s" %
                (label, s, L, edges, [0, dpi, L - dpi, L]))
            break
for label, prefix, dpi, L in grays:
    page = page_of(label, prefix)
    if page is None:
        continue
    W, H, rows = page
    one = line(4 * W, L, dpi)  # the one-bit line the gray page reduces
    want = [0xF0 if one[4 * x:4 * x + 4] == b"\x01" * 4 else 0 if one[4 * x:4 * x + 4] == bytes(4) else None
            for x in range(W)]
    if 4 * W < L or H != dpi // 8:
        bad("%s: %d x %d, not %d lines of %d pixels or more" % (label, W, H, dpi // 8, L // 4))
        continue
    wrong = [(s, x) for s in range(H) for x in range(W) if want[x] is not None and rows[s][x] != want[x]]
    if wrong:
        bad("%s: %d blocks wrong, the first %s" % (label, len(wrong), wrong[0]))
finish()
PY
