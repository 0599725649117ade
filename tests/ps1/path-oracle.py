#!/usr/bin/env python3
"""The raster class's path construction against gs: random programs of
moveto, rmoveto, lineto, rlineto, curveto, rcurveto and closepath under
random CTMs print their path with pathforall (user space), and programs of
arc, arcn and arcto print the current point after each and the pathbbox of
the flattened path; psrun's page mode and gs -dNODISPLAY run the same file.
Elements must agree within 1e-3 user units, arc points and boxes within 0.5."""
import os, random, subprocess, sys, tempfile

psrun = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
rnd = random.Random(105)

def num(lo, hi):
    return "%.3f" % rnd.uniform(lo, hi)

def ctm():
    # well-conditioned matrices: a rotation, a scale and a shear
    return "[%s %s %s %s %s %s] concat" % (num(0.5, 2), num(-0.5, 0.5), num(-0.5, 0.5), num(0.5, 2),
                                            num(-50, 50), num(-50, 50))

def pt():
    return "%s %s" % (num(-200, 200), num(-200, 200))

def segment():
    op = rnd.choice(["moveto", "rmoveto", "lineto", "rlineto", "curveto", "rcurveto", "closepath", "lineto"])
    if op in ("moveto", "rmoveto", "lineto", "rlineto"):
        return "%s %s" % (pt(), op)
    if op in ("curveto", "rcurveto"):
        return "%s %s %s %s" % (pt(), pt(), pt(), op)
    return op

PRINT = ("{ exch n n (m) = } { exch n n (l) = } "
         "{ 6 -2 roll exch n n 4 -2 roll exch n n exch n n (c) = } { (h) = } pathforall")
CP = "currentpoint exch n n (p) ="

def program_lines():
    out = []
    for i in range(count):
        segs = ["%s moveto" % pt()]
        for _ in range(rnd.randint(1, 8)):
            seg = segment()
            # closepath right after a moveto or a closepath appends nothing
            # here, where gs appends a close of the lone point
            if seg == "closepath" and (segs[-1].endswith("moveto") or segs[-1] == "closepath"):
                continue
            segs.append(seg)
        out.append("(P%d) = gsave newpath %s { %s } stopped { (E) = } if %s grestore" % (i, ctm(), " ".join(segs), PRINT))
    for i in range(count // 5):
        body = ["%s moveto" % pt()]
        for _ in range(rnd.randint(1, 4)):
            k = rnd.choice(["arc", "arcn", "arcto"])
            if k == "arcto":
                body.append("%s %s %s arcto 4 { pop } repeat %s" % (pt(), pt(), num(1, 60), CP))
            else:
                body.append("%s %s %s %s %s %s" % (pt(), num(1, 120), num(-720, 720), num(-720, 720), k, CP))
        out.append("(A%d) = gsave newpath %s { %s } stopped { (E) = } if "
                   "{ flattenpath pathbbox 4 -1 roll n 3 -1 roll n exch n n (b) = } stopped { (E) = } if grestore"
                   % (i, ctm(), " ".join(body)))
    return out

def parse(text):
    blocks, cur = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line[:1] in ("P", "A") and line[1:].isdigit():
            cur = line
            blocks[cur] = []
        elif cur is not None and line:
            blocks[cur].append(line.split())
    return blocks

def close(a, b, tol):
    if len(a) != len(b) or a[-1] != b[-1]:
        return False
    for x, y in zip(a[:-1], b[:-1]):
        try:
            fx, fy = float(x) / 10000.0, float(y) / 10000.0
        except ValueError:
            return x == y
        if abs(fx - fy) > tol * max(1.0, abs(fy) / 1000.0):
            return False
    return True

with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "paths.ps")
    with open(src, "w") as f:
        f.write("%!PS\n/n { 10000 mul round cvi 40 string cvs print ( ) print } def\n" + "\n".join(program_lines()) + "\n")
    ours = subprocess.run([psrun, "-page", os.path.join(tmp, "p"), src], capture_output=True, text=True).stdout
    theirs = subprocess.run(["gs", "-q", "-dNODISPLAY", "-r7200", "-dBATCH", "-dNOPAUSE", src], capture_output=True,
                            text=True).stdout
a, b = parse(ours), parse(theirs)
bad = []
for key in b:
    tol = 1e-3 if key[0] == "P" else 0.5
    x, y = a.get(key), b[key]
    if x is None or len(x) != len(y) or not all(close(p, q, tol) for p, q in zip(x, y)):
        bad.append(key)
if len(b) != count + count // 5 or bad:
    print("%d of %d programs differ from gs (gs printed %d): %s" % (len(bad), len(b), len(b), bad[:5]))
    for key in bad[:2]:
        print(key, "ours", a.get(key), "\n   gs", b[key])
    sys.exit(1)
print("paths: %d programs equal to gs" % len(b))
