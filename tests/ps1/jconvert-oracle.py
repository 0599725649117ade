#!/usr/bin/env python3
"""jconvert of level 1 (psrun) against level 2's (ps2run) for every cell of
the JIS X 0208 plane (rows and columns 0x21..0x7E), and the Shift-JIS and EUC
bytes that Python's codecs give for each assigned cell against the cell's
own JIS conversion; then jconvert's refusals.

usage: jconvert-oracle.py PSRUN PS2RUN
"""
import os
import subprocess
import sys
import tempfile

psrun, ps2run = sys.argv[1], sys.argv[2]
cells = [(r, c) for r in range(0x21, 0x7F) for c in range(0x21, 0x7F)]


def assigned(r, c):
    try:
        ch = bytes([0x1B, 0x24, 0x42, r, c, 0x1B, 0x28, 0x42]).decode("iso2022_jp")
        return ch, ch.encode("shift_jis"), ch.encode("euc_jp")
    except UnicodeError:
        return None


lines = ["/p { exch pop == } def"]
for r, c in cells:
    lines.append("%d %d /jis jconvert p" % (c, r))
coded = []
for r, c in cells:
    a = assigned(r, c)
    if a is None or len(a[1]) != 2 or len(a[2]) != 2:
        continue
    coded.append((r, c))
    sj, euc = a[1], a[2]
    lines.append("%d %d (rksj) jconvert p %d %d /euc jconvert p" % (sj[1], sj[0], euc[1], euc[0]))

with tempfile.TemporaryDirectory() as d:
    program = os.path.join(d, "jconvert.ps")
    with open(program, "w") as f:
        f.write("\n".join(lines) + "\n")

    def run(tool):
        out = subprocess.run([tool, program], capture_output=True, text=True, timeout=120).stdout
        return [l for l in out.split("\n") if l.strip().isdigit()]

    one, two = run(psrun), run(ps2run)

fail = 0
want = len(cells) + 2 * len(coded)
if len(one) != want or len(two) != want:
    print("FAIL counts: level 1 %d, level 2 %d, expected %d" % (len(one), len(two), want))
    sys.exit(1)
if one != two:
    diff = [i for i in range(want) if one[i] != two[i]]
    print("FAIL %d codes differ between the levels, first at line %d: %s / %s"
          % (len(diff), diff[0], one[diff[0]], two[diff[0]]))
    fail = 1
jis = {cell: one[i] for i, cell in enumerate(cells)}
for k, cell in enumerate(coded):
    sj, euc = one[len(cells) + 2 * k], one[len(cells) + 2 * k + 1]
    if sj != jis[cell] or euc != jis[cell]:
        print("FAIL cell %02X%02X: jis %s, rksj %s, euc %s" % (cell + (jis[cell], sj, euc)))
        fail = 1
        break
if len(coded) < 6800:
    print("FAIL only %d assigned cells" % len(coded))
    fail = 1

# The refusals, by both levels: an unknown kind, a low byte above 255, a
# code beyond 16 bits, a kind that is neither name nor string (level 2's
# invalidfont, level 1's typecheck).
with tempfile.TemporaryDirectory() as d:
    for case, error, error2 in [("36 48 /sjis jconvert", "rangecheck", "rangecheck"),
                                ("36 48 (utf8) jconvert", "rangecheck", "rangecheck"),
                                ("256 36 /jis jconvert", "rangecheck", "rangecheck"),
                                ("36 256 /jis jconvert", "rangecheck", "rangecheck"),
                                ("-1 36 /jis jconvert", "rangecheck", "rangecheck"),
                                ("36 48 5 jconvert", "typecheck", "invalidfont"),
                                ("36 (a) /jis jconvert", "typecheck", "typecheck"),
                                ("36 48 /JIS jconvert", "rangecheck", "rangecheck"),
                                ("36 /jis jconvert", "stackunderflow", "stackunderflow")]:
        p = os.path.join(d, "case.ps")
        with open(p, "w") as f:
            f.write(case + "\n")
        for tool, want in ((psrun, error), (ps2run, error2)):
            out = subprocess.run([tool, "-stack", p], capture_output=True, text=True, timeout=60).stdout
            last = out.strip().split("\n")[-1] if out.strip() else ""
            if not last.endswith("error: " + want):
                print("FAIL %s %s: %s, expected %s" % (os.path.basename(tool), case, last, want))
                fail = 1
print("jconvert: %d cells, %d with Shift-JIS and EUC codes" % (len(cells), len(coded)))
sys.exit(fail)
