#!/usr/bin/env python3
"""The matrix and coordinate operators with explicit matrix operands against
Ghostscript: 10^4 random cases in one file, run by psrun and by
gs -q -dNODISPLAY; every number printed must agree within 1e-5 relative (to
the larger of the two and the case's own operands), every other token
exactly.  Skips without gs."""
import random
import shutil
import subprocess
import sys
import tempfile

psrun = sys.argv[1]
if shutil.which("gs") is None:
    print("gs not installed: skipped")
    sys.exit(0)

rng = random.Random(101)


def num(lo=-8.0, hi=8.0):
    return round(rng.uniform(lo, hi), 4)


def matrix(invertible=False):
    while True:
        m = [num() for _ in range(4)] + [num(-100, 100), num(-100, 100)]
        if not invertible or abs(m[0] * m[3] - m[1] * m[2]) > 0.5:
            return m


def ps(m):
    return "[" + " ".join(repr(v) for v in m) + "]"


cases = []  # (program, scale): scale is the size of the terms the result is made of
for _ in range(10000):
    kind = rng.randrange(11)
    m = matrix(kind in (7, 9, 10))
    x, y = num(-100, 100), num(-100, 100)
    lin = max(abs(v) for v in m[:4])
    tr = max(abs(m[4]), abs(m[5]))
    det = abs(m[0] * m[3] - m[1] * m[2])
    point = max(abs(x), abs(y))
    if kind == 0:
        cases.append(("matrix pm", 1.0))
    elif kind == 1:
        cases.append((ps(m) + " identmatrix pm", 1.0))
    elif kind == 2:
        cases.append(("%r %r %s translate pm" % (x, y, ps(m)), point))
    elif kind == 3:
        cases.append(("%r %r %s scale pm" % (num(), num(), ps(m)), 8.0))
    elif kind == 4:
        cases.append(("%r %s rotate pm" % (num(-720, 720), ps(m)), 1.0))
    elif kind == 5:
        n = matrix()
        nl = max(abs(v) for v in n[:4])
        cases.append(("%s %s matrix concatmatrix pm" % (ps(m), ps(n)), max(lin * nl, tr * nl, abs(n[4]), abs(n[5]), 1.0)))
    elif kind == 6:
        cases.append(("%r %r %s transform == ==" % (x, y, ps(m)), max(lin * point, tr, 1.0)))
    elif kind == 7:
        cases.append(("%r %r %s itransform == ==" % (x, y, ps(m)), max(lin * (point + tr) / det, 1.0)))
    elif kind == 8:
        cases.append(("%r %r %s dtransform == ==" % (x, y, ps(m)), max(lin * point, 1.0)))
    elif kind == 9:
        cases.append(("%r %r %s idtransform == ==" % (x, y, ps(m)), max(lin * point / det, 1.0)))
    else:
        cases.append(("%s matrix invertmatrix pm" % ps(m), max(lin / det, lin * lin * tr / det, 1.0)))
# Singular matrices: invertmatrix and itransform fail, transform does not.
for program in ("[0 0 0 0 0 0] matrix invertmatrix", "1 1 [0 0 0 0 0 0] itransform",
                "1 1 [0 0 0 0 0 0] idtransform", "1 1 [0 0 0 0 0 0] transform", "[2 4 1 2 0 0] matrix invertmatrix"):
    cases.append(("{ %s } stopped == clear" % program, 1.0))

with tempfile.TemporaryDirectory() as work:
    path = work + "/matrices.ps"
    with open(path, "w") as f:
        f.write("systemdict /== known not { userdict /== { = } put } if\n")
        f.write("/pm { aload pop 6 { == } repeat } def\n")
        for program, _ in cases:
            f.write("(|) print flush " + program + " (\\n) print\n")
    mine = subprocess.run([psrun, "-stack", path], capture_output=True, text=True).stdout
    theirs = subprocess.run(["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                             "--permit-file-read=" + work + "/", path],
                            capture_output=True, text=True).stdout

mine = mine[mine.index("|"):].split("|")[1:]
theirs = theirs[theirs.index("|"):].split("|")[1:]
if len(mine) != len(cases) or len(theirs) != len(cases):
    print("case counts differ: psrun %d, gs %d, cases %d" % (len(mine), len(theirs), len(cases)))
    sys.exit(1)
# psrun's last line is the operand stack after the file.
mine[-1] = mine[-1].split("\n\n")[0]
bad = 0
for (program, scale), a, b in zip(cases, mine, theirs):
    ta, tb = a.split(), b.split()
    ok = len(ta) == len(tb)
    for u, v in zip(ta, tb) if ok else []:
        try:
            fu, fv = float(u), float(v)
        except ValueError:
            ok = ok and u == v
            continue
        ok = ok and abs(fu - fv) <= 1e-5 * max(abs(fu), abs(fv), scale)
    if not ok:
        bad += 1
        if bad <= 10:
            print("FAIL %s\n  psrun: %s\n  gs:    %s" % (program, " ".join(ta), " ".join(tb)))
print("matrices: %d cases, %d differ" % (len(cases), bad))
sys.exit(1 if bad else 0)
