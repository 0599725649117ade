#!/usr/bin/env bash
# Page sizes that what takes the pages cannot hold, through the print command:
#  - refused rows: a page too wide for the G4 coder (TIFF, PostScript), too
#    large for QDR's 16-bit sizes, too wide for an Interpress pixel vector,
#    past the level 2 page device's largest side, or whose gray quarter has
#    no pixel, four-colour pages as TIFF, a page past the page buffers'
#    counts, at both levels and for text: the command fails with the
#    output's message when the job starts, nothing is drawn (no "Done in"
#    line, no page file) and the next line runs.  Each run is a process of
#    its own whose time and largest resident memory the test measures
#    against its twin, the same lines at the default page: at most 3 times
#    its time plus 1 s and 3 times its memory plus 24 MB.  Before, the page
#    was drawn first: 2-13 s and 0.6-7 GB for a refusal;
#  - the same refusals in the middle of a line (a document printed before and
#    one after): the refused document ends with its lines, the one after it
#    prints and the line fails.  Before, a refusal before drawing ended the
#    whole line, and the documents after it were never printed, without a
#    word;
#  - edge rows: the largest page each output holds prints, and one pixel more
#    is refused before it is drawn (the size the loop checks is the size of
#    the page it hands on, in every mode);
#  - tiny rows: pages under a point print at level 2 (they once ended as
#    "Uncaught") on every output, and the next line runs; an EPS page past
#    the page device's largest side prints.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check - "$1" tiffinfo python3 <<'PY'
import os, subprocess, sys
rastelle, d = sys.argv[1:3]
from print_runs import bad, finish, measured, refusal_runs, refusal_said, refused_as_they_should
from print_runs import files as run_files
docs = {
    "ps": "%!PS\n/Times-Roman findfont 24 scalefont setfont 72 72 moveto (Page) show showpage\n",
    "txt": "A page of text\n",
}
for k, v in docs.items():
    open(os.path.join(d, "doc." + k), "w").write(v)

os.mkdir(os.path.join(d, "in"))
def run(name, lines):
    """(seconds, max resident KB, transcript, killed) of the lines in a fresh process."""
    return measured(rastelle, lines, os.path.join(d, "in", name))

def files(prefix):
    return run_files(d, prefix)


# switches (OUT: the output switch and its file) | document | the lines the refusal prints
G4 = "** Error, G4 write, page too wide for G4 (%d pixels a line, at most 32757)"
refused = [
    ("-w 100 -h 100 -spi 1200 -tiff OUT", "ps", [G4 % 120000]),
    ("-w 100 -h 100 -spi 1200 -format PS1 -tiff OUT", "ps", [G4 % 120000]),
    ("-w 100 -h 100 -spi 1200 -tiff OUT", "txt", [G4 % 120000]),
    ("-w 199 -h 199 -spi 1200 -tiff OUT", "ps", [G4 % 238800]),
    ("-w 100 -h 100 -spi 1200 -hc 1 0 0 -tiff OUT", "ps", [G4 % 120000]),
    ("-w 100 -h 100 -spi 1200 -ps OUT", "ps", ["** Error, PS write, page too wide for G4 (120000 pixels a line, at most 32757)"]),
    ("-w 60 -h 60 -spi 1200 -qdr OUT", "ps",
     ["** Error, QDR write, page too large for QDR format (72000 x 72000 pixels, at most 65535 each way)"]),
    ("-w 60 -h 60 -spi 1200 -format PS1 -qdr OUT", "ps",
     ["** Error, QDR write, page too large for QDR format (72000 x 72000 pixels, at most 65535 each way)"]),
    ("-w 60 -h 60 -spi 1200 -ip OUT", "ps",
     ["** Error, IP write, OUT: page too wide for Interpress (72000 pixels a line, at most 65535)"]),
    ("-w 60 -h 60 -spi 1200 -contone 1 -ip OUT", "txt",
     ["** Error, IP write, OUT: page too wide for Interpress (72000 samples a line, at most 65535)"]),
    ("-spi 1200 -w 205 -h 27 -tiff OUT", "ps",
     ["** PostScriptJobAborted, page too large for PostScript (14760 x 1945 points, at most 14400 a side)",
      "DOC: the document ended with an error"]),
    ("-spi 1200 -w 27 -h 205 -format PS1 -ip OUT", "ps",
     ["** Error, IP write, OUT: page too wide for Interpress (246016 pixels a line, at most 65535)"]),
    ("-w 0.01 -gray -tiff OUT", "ps", ["page too small for four-bit gray (3300 pixels a line, 3 lines; at least 4 each way)"]),
    ("-w 0.01 -gray -ip OUT", "txt", ["page too small for four-bit gray (3300 pixels a line, 3 lines; at least 4 each way)"]),
    ("-cmyk7 -tiff OUT", "ps", ["four-colour pages (-cmyk7) are not written as TIFF: use -qdr or -ps"]),
    ("-w 1e30 -tiff OUT", "txt", ["page too large for the page buffers (3300 pixels a line, 3.0000000451424e+32 lines; "
                                  "at most 2147483616 bits a line and 2147483647 words a separation)"]),
]
runs = refusal_runs(run, d, refused)
refused_as_they_should(d, refused, runs)

# Middle rows: each refusal between a document before it (to a -ps file,
# which ends with its document) and one after it that goes back to the
# default page.
for i, (switches, doc, lines) in enumerate(refused):
    out, doc = os.path.join(d, "m%d" % i), os.path.join(d, "doc." + doc)
    label = "middle %s %s" % (switches, os.path.basename(doc))
    t = run("m%d" % i, "DummyPrint -ps %s.a.ps %s %s %s -bin -spi 300 -w 8.5 -h 11 -tiff %s.c %s ; Echo skipped\n"
            % (out, doc, switches.replace("OUT", out), doc, out, doc))[2]
    refusal_said(label, t, lines, out, doc)
    # The first and the last document print; the refused one draws nothing.
    if t.split("Skipped:")[0].count("Done in") != 2 or t.count("File: ") != 3:
        bad("%s: not three documents, the second refused:\n%s" % (label, t))
    if "Skipped:  Echo skipped" not in t:
        bad("%s: the line did not fail:\n%s" % (label, t))
    m = os.path.basename(out)
    if files(m) != [m + ".a.ps", m + ".c.p0001.tif"]:
        bad("%s: files %s:\n%s" % (label, files(m), t))

# Edge rows (text, 100 dpi, half an inch across): the page height in pixels
# where the output's limit lies: half a pixel less prints, half a pixel more
# is refused with the message.
edges = [
    ("-tiff OUT", 32736, "G4 write, page too wide for G4"),
    ("-hc 1 0 0 -tiff OUT", 32736, "G4 write, page too wide for G4"),
    ("-ps OUT", 32757, "PS write, page too wide for G4"),
    ("-hc 1 0 0 -ps OUT", 32757, "PS write, page too wide for G4"),
    ("-qdr OUT", 65504, "QDR write, page too large for QDR format"),
    ("-contone 1 -qdr OUT", 65532, "QDR write, page too large for QDR format"),
    ("-aa 2 -qdr OUT", 131068, "QDR write, page too large for QDR format"),
    ("-cmyk7 -qdr OUT", 65504, "QDR write, page too large for QDR format"),
    ("-ip OUT", 65504, "page too wide for Interpress"),
    ("-hc 1 0 0 -ip OUT", 65520, "page too wide for Interpress"),
    ("-rgb -ip OUT", 21844, "page too wide for Interpress"),
]
doc = os.path.join(d, "doc.txt")
for i, (switches, edge, message) in enumerate(edges):
    for past in (False, True):
        out = os.path.join(d, "e%d%s" % (i, "p" if past else ""))
        # Half a pixel off the edge, so that no rounding of the inches moves it.
        h = (edge + (0.5 if past else -0.5)) / 100.0
        sw = "-spi 100 -w 0.5 -h %.3f %s" % (h, switches.replace("OUT", out))
        t = run("e%d" % i, "DummyPrint %s %s\n" % (sw, doc))[2]
        if not past and ("rror" in t or not files(os.path.basename(out))):
            bad("%s: the largest page did not print:\n%s" % (sw, t))
        if past and (message not in t or "Done in" in t or files(os.path.basename(out))):
            bad("%s: one pixel more was not refused before it was drawn:\n%s" % (sw, t))

# Tiny rows: a page under a point, at level 2 and as EPS, on every output;
# and an EPS page past the page device's largest side, which an EPS page
# has not.
tiny = ["-spi 100 -w 205 -h 27 -format EPS -tiff OUT"]
for size in ("-w 0.01", "-h 0.01", "-w 0.001 -h 0.001"):
    for fmt in ("", "-format EPS"):
        for output in ("-tiff OUT", "-qdr OUT", "-ps OUT.ps", "-ip OUT.ip"):
            tiny.append("%s %s %s" % (size, fmt, output))
ps = os.path.join(d, "doc.ps")
for i, switches in enumerate(tiny):
    out = os.path.join(d, "s%d" % i)
    sw = switches.replace("OUT", out)
    t = run("s%d" % i, "DummyPrint %s %s\nDummyPrint -tiff %s.next %s\n" % (sw, ps, out, ps))[2]
    if "ncaught" in t or "rror" in t or "failed" in t or "pages: 1," not in t:
        bad("%s: no page:\n%s" % (sw, t))
    made = files(os.path.basename(out))
    if not any(f.startswith(os.path.basename(out) + ".next.") for f in made) or len(made) < 2:
        bad("%s: files %s" % (sw, made))
    tif = out + ".p0001.tif"
    if os.path.exists(tif) and subprocess.run(["tiffinfo", tif], capture_output=True).returncode != 0:
        bad("%s: tiffinfo does not read the page" % sw)
finish()
PY
