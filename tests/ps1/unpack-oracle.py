#!/usr/bin/env python3
"""The native unpack and read8 against Ghostscript running the printer
driver's own procedures, through psrun (whose instance has statusdict, so
recognition replaces { unpack } and { read8 }).

Random run-length rows (literal and repeat runs, runs that pass the end of
bytestr, data that end early) and palettes (indexes past pal's end) go to
image and colorimage, each case in a subfile of the current file; after each
case both sides print the error, DC, BC, pp, rgb_ind, bytestr and rgbstr.

usage: unpack-oracle.py PSRUN [COUNT]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

psrun = sys.argv[1]
if shutil.which("gs") is None:
    print("SKIP: gs missing")
    sys.exit(0)
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
rng = random.Random(126)
work = tempfile.mkdtemp()

PROLOG = b"""/rn { currentfile s readhexstring { 0 get } { pop exit } ifelse } def
/unpack { /DC 0 def /BC 0 def { DC bytestr length ge { exit } if rn /BC exch def BC 127 le
  { /BC BC 1 add def DC 1 DC BC add 1 sub { bytestr exch rn put } for }
  { /BC BC 255 xor 2 add def rn /pp exch def DC 1 DC BC add 1 sub { bytestr exch pp put } for } ifelse
  /DC DC BC add def } loop bytestr } bind def
/read8 { unpack /rgb_ind 0 def { 3 mul pal exch 3 getinterval rgbstr exch rgb_ind exch putinterval
  /rgb_ind rgb_ind 3 add def } forall rgbstr } bind def
/s 1 string def
/p { 20 string cvs print ( ) print } def
/v { dup where { pop load p } { pop (-) p } ifelse } def
/report { { $error /errorname get p } { (ok) p } ifelse
  /DC v /BC v /pp v /rgb_ind v (|) p bytestr { p } forall (|) p
  rgbstr { p } forall (\\n) print } def
"""


def case():
    palette = rng.randrange(2) == 1
    n, rows = 1 + rng.randrange(24), 1 + rng.randrange(3)
    data = bytearray()
    for _ in range(rows):
        filled = 0
        while filled < n:
            # Mostly runs that fit the row; now and then one past its end.
            room = n - filled + (3 if rng.randrange(10) == 0 else 0)
            if rng.randrange(2) == 0 or room < 2:
                c = 1 + rng.randrange(min(128, room))
                data.append(c - 1)
                data += bytes(rng.randrange(7) if palette else rng.randrange(256) for _ in range(c))
            else:
                c = 2 + rng.randrange(min(127, room - 1))
                data += bytes([257 - c, rng.randrange(7) if palette else rng.randrange(256)])
            filled += c
    if rng.randrange(5) == 0:
        del data[rng.randrange(len(data) + 1):]
    # (-) stands for a name the case does not define.
    setup = b"/bytestr %d string def /pp (-) def /rgb_ind (-) def " % n
    if palette:
        pal = bytes(rng.randrange(256) for _ in range(19))
        setup += b"/pal <%s> def /rgbstr %d string def " % (pal.hex().encode(), 3 * n)
        op = b"{ read8 } false 3 colorimage"
    else:
        setup += b"/rgbstr () def "
        op = b"{ unpack } image"
    # The case is a subfile of the current file, run as a file: what it
    # leaves unread is skipped by flushfile before the current file goes on.
    return (setup + b"/cf currentfile 0 (@@END@@) /SubFileDecode filter def\n" +
            b"{ { cf cvx exec } stopped cf flushfile /st exch def clear st report } exec\n" +
            b"%d %d 8 [1 0 0 1 0 0] %s\n" % (n, rows, op) + data.hex().encode() + b"\n@@END@@\n")


def run(cmd, path):
    out = subprocess.run(cmd + [path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return [l for l in out.stdout.decode("latin-1").split("\n") if l.startswith(("ok ", "rangecheck ", "undefined "))]


failures = []
per_doc = 250
for d in range((count + per_doc - 1) // per_doc):
    cases = [case() for _ in range(min(per_doc, count - d * per_doc))]
    path = os.path.join(work, "doc%d.ps" % d)
    with open(path, "wb") as f:
        f.write(PROLOG + b"".join(cases))
    ours = run([psrun], path)
    theirs = run(["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-dSAFER"], path)
    if len(theirs) != len(cases):
        failures.append("doc %d: gs reported %d of %d cases" % (d, len(theirs), len(cases)))
    for i, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            failures.append("doc %d case %d:\n  ours %s\n  gs   %s\n  %s" % (d, i, a, b, cases[i][:300]))
    if len(ours) != len(theirs):
        failures.append("doc %d: %d lines, gs %d" % (d, len(ours), len(theirs)))
for f in failures[:10]:
    print("FAIL", f)
if not failures:
    print("PASS (%d cases)" % count)
sys.exit(1 if failures else 0)
