#!/usr/bin/env bash
# The longest lines the G4 outputs take, through the print command:
#  - long rows: -ps pages of 32753-32757 pixels a line (the most a -ps page
#    takes is 32757) at 1200 and 2400 dpi, a text page and a level 2 page of
#    squares and type along the whole line, each written in G4 and
#    uncompressed (-raw) by three processes of their own.  No run ends in a
#    fault (the default scan mode puts the padding of the buffer's lines
#    before the page, so the page's lines start inside a byte, and the last
#    line was read one byte past the buffer: "Uncaught ... VM.AddressFault"
#    in most runs), the runs write the same files, and each G4 file prints
#    back: Ghostscript renders it, turned to the buffer's lines, to exactly
#    the bits of the uncompressed file, which no coder touched, and our level 2
#    interpreter prints it to the same page as it prints the uncompressed file;
#  - message rows: a G4 refusal names the page's own line length, and the
#    padded line of a TIFF page where only the padding passes the limit
#    (TIFF lines are padded to whole words); -ps lines are not padded;
#  - form rows: G4 planes of a saved form (SaveFormG4, SaveMaskG4) at and
#    past their limit.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check - "$1" gs pamflip python3 <<'PY'
import hashlib, os, re, subprocess, sys
rastelle, d = sys.argv[1:3]
from page_compare import pbm_rows
from print_runs import bad, failed, finish
open(os.path.join(d, "doc.txt"), "w").write("A page of text\n")
# Squares and type from the page's bottom to past its top: marks all along
# the line, in the page's first and last pixels too.
open(os.path.join(d, "doc.ps"), "w").write("""%!PS
/Times-Roman findfont 20 scalefont setfont
0 40 2000 { dup 4 exch moveto (Rastelle) show 2 exch 3 add 12 5 rectfill } for
0 0 36 2 rectfill 0 0 2 2000 rectfill
showpage
""")

def run(lines):
    p = subprocess.run([rastelle, "-noexec"], input=lines, capture_output=True, text=True, errors="replace",
                       timeout=600)
    return p.stdout + p.stderr

def page_bits(path):
    """(lines, pixels a line, the lines as integers) of the one page of a -ps file."""
    b = open(path, "rb").read()
    m = re.search(rb"% size = \[s: (\d+), f: (\d+)\]", b)
    s, f = int(m.group(1)), int(m.group(2))
    if b"CCITTFaxDecode" in b:
        return s, f, None
    i = b.index(b"} exec\n") + 7
    n = (f + 7) // 8
    return s, f, [int.from_bytes(b[i + r * n:i + (r + 1) * n], "big") >> (8 * n - f) for r in range(s)]

# Long rows: (dpi, pixels a line, document, inches across).
rows = [(dpi, px, doc, across) for dpi in (1200, 2400) for px in range(32753, 32758)
        for doc, across in (("doc.txt", 2400 // dpi), ("doc.ps", 0.5))]
def switches(dpi, px, doc, across):
    # Half a pixel under the length, so that no rounding of the inches moves it.
    return "-spi %d -w %g -h %.7f" % (dpi, across, (px - 0.5) / dpi)
def name(k, kind, rep=0):
    return os.path.join(d, "r%d.%s%d.ps" % (k, kind, rep))

contents = {}  # (row, kind): the set of the runs' files' digests
for rep in range(3):
    script = ""
    for k, row in enumerate(rows):
        sw, doc = switches(*row), os.path.join(d, row[2])
        script += "DummyPrint %s -ps %s %s\n" % (sw, name(k, "g4", rep), doc)
        script += "DummyPrint %s -raw -ps %s %s\n" % (sw, name(k, "raw", rep), doc)
    t = run(script)
    if "ncaught" in t or "UNCAUGHT" in t or "rror" in t or t.count("Done in") != 2 * len(rows):
        bad("run %d:\n%s" % (rep, t))
    for k, row in enumerate(rows):
        for kind in ("g4", "raw"):
            f = name(k, kind, rep)
            digest = hashlib.sha1(open(f, "rb").read()).hexdigest() if os.path.exists(f) else None
            contents.setdefault((k, kind), set()).add(digest)
            if rep > 0 and digest is not None:
                os.remove(f)  # the first run's files are printed back
for (k, kind), digests in sorted(contents.items()):
    if None in digests or len(digests) != 1:
        bad("%s %s: the runs wrote %s" % (switches(*rows[k]), kind, "no file" if None in digests else "different files"))

# Printed back: by our level 2 interpreter (uncompressed, so the pages
# compare as bits), at the page's own size and resolution.
script = ""
for k, row in enumerate(rows):
    if os.path.exists(name(k, "g4")) and os.path.exists(name(k, "raw")):
        for kind in ("g4", "raw"):
            script += "DummyPrint %s -raw -ps %s %s\n" % (switches(*row), name(k, kind + "back"), name(k, kind))
t = run(script)
if "ncaught" in t or "UNCAUGHT" in t or "rror" in t:
    bad("printing back:\n%s" % t)
for k, row in enumerate(rows):
    label = "%s %s" % (switches(*row), row[2])
    dpi, px = row[0], row[1]
    try:
        s, f, raw = page_bits(name(k, "raw"))
    except (OSError, AttributeError, ValueError):
        bad("%s: no uncompressed page" % label)
        continue
    if f != px or not any(raw):
        bad("%s: %d pixels a line, %d black" % (label, f, sum(v.bit_count() for v in raw)))
    try:
        if page_bits(name(k, "g4back"))[2] != page_bits(name(k, "rawback"))[2]:
            bad("%s: the G4 file prints back otherwise than the uncompressed one" % label)
    except (OSError, AttributeError, ValueError):
        bad("%s: not printed back" % label)
    # Ghostscript's page, turned so that its rows are the buffer's lines
    # (scan mode RU: a line runs up the page, the lines rightwards).
    pbm = os.path.join(d, "gs%d.pbm" % k)
    g = subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r%d" % dpi,
                        "-g%dx%d" % (s, f), "-sOutputFile=" + pbm, name(k, "g4")], capture_output=True, text=True)
    if g.returncode != 0 or g.stdout or g.stderr:
        bad("%s: gs says %s%s" % (label, g.stdout, g.stderr))
        continue
    with open(pbm + ".t", "wb") as o:
        subprocess.run(["pamflip", "-r270", pbm], stdout=o, check=True)
    w, h, turned = pbm_rows(pbm + ".t")
    if (w, h) != (f, s) or turned != raw:
        diff = sum((a ^ b).bit_count() for a, b in zip(turned, raw)) if (w, h) == (f, s) else -1
        bad("%s: Ghostscript's page (%dx%d) differs from the page (%dx%d) in %d pixels" % (label, w, h, f, s, diff))

# Message rows (100 dpi, half an inch across): switches, pixels a line, the
# refusal.
refused = [
    ("-tiff OUT", 32740, "** Error, G4 write, page too wide for G4 (32740 pixels a line, "
                         "32768 padded to whole words; at most 32757)"),
    ("-hc 1 0 0 -tiff OUT", 32740, "** Error, G4 write, page too wide for G4 (32740 pixels a line, "
                                   "32768 padded to whole words; at most 32757)"),
    ("-tiff OUT", 32760, "** Error, G4 write, page too wide for G4 (32760 pixels a line, at most 32757)"),
    ("-tiff OUT", 36000, "** Error, G4 write, page too wide for G4 (36000 pixels a line, at most 32757)"),
    ("-ps OUT.ps", 32760, "** Error, PS write, page too wide for G4 (32760 pixels a line, at most 32757)"),
]
script = ""
for i, (sw, px, line) in enumerate(refused):
    out = os.path.join(d, "m%d" % i)
    script += "DummyPrint -spi 100 -w 0.5 -h %.3f %s %s ; Echo skipped%d\n" % (
        (px - 0.5) / 100, sw.replace("OUT", out), os.path.join(d, "doc.txt"), i)
t = run(script)
for i, (sw, px, line) in enumerate(refused):
    label = "%s at %d pixels" % (sw, px)
    if ("\n" + line + "\n") not in t:
        bad("%s: no line %r" % (label, line))
    if "Skipped:  Echo skipped%d\n" % i not in t:
        bad("%s: the command did not fail" % label)
    if any(f.startswith("m%d." % i) or f == "m%d" % i for f in os.listdir(d)):
        bad("%s: a page file was written" % label)
if "Done in" in t or "ncaught" in t:
    bad("a refused page was drawn:\n%s" % t)

# Form rows (1200 dpi, a level 2 page): the G4 planes of a saved form take
# lines up to the coder's limit, padded to whole words like TIFF lines; a
# longer page ends the document with its message and leaves no file (it
# ended "Uncaught ... BoundsFault").
forms = os.path.join(d, "forms")
os.mkdir(forms)
saves = [
    ("SaveFormG4", "", 32736, None),
    ("SaveFormG4", "", 32740, "** SaveFormG4, page too wide for G4 (32768 pixels a line, at most 32757), form not saved"),
    ("SaveMaskG4", "", 32757, "** SaveMaskG4, page too wide for G4 (32768 pixels a line, at most 32757), form not saved"),
    ("SaveFormG4", "-hc 1 0 0", 32740,
     "** SaveFormG4, page too wide for G4 (32768 pixels a line, at most 32757), form not saved"),
]
script = "SaveForm.defaults -prefix %s/\n" % forms
for i, (disp, sw, px, line) in enumerate(saves):
    script += "DummyPrint -spi 1200 -w 0.5 -h %.7f %s -disp %s/F%d %s ; Echo skipped%d\n" % (
        (px - 0.5) / 1200, sw, disp, i, os.path.join(d, "doc.ps"), i)
t = run(script)
for i, (disp, sw, px, line) in enumerate(saves):
    label = "%s %s at %d pixels" % (disp, sw, px)
    stored = sorted(f for f in os.listdir(forms) if f.startswith("F%d." % i))
    if line is None:
        if "Saved form F%d.p0001\n" % i not in t or "F%d.p0001.b.tif" % i not in stored:
            bad("%s: not saved: %s" % (label, stored))
        continue
    if ("\n" + line + "\n") not in t:
        bad("%s: no line %r" % (label, line))
    if "Skipped:  Echo skipped%d\n" % i not in t:
        bad("%s: the command did not fail" % label)
    if stored:
        bad("%s: files %s" % (label, stored))
if "ncaught" in t or "UNCAUGHT" in t:
    bad("forms: uncaught:\n%s" % t)
if failed():
    print(t)
finish()
PY
