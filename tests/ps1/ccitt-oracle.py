#!/usr/bin/env python3
"""The level 1 CCITTFaxDecode filter against libtiff, netpbm and Ghostscript,
through psrun.

Random and text PBM images coded by `tiffcp -c g4`, `-c g3`, `-c g3:2d`,
`-c g3:1d:fill` and `-c g3:2d:fill` (each also with `-f lsb2msb`, read with
FirstBitLowOrder) and by pbmtog3 (with -align8 too) decode to the PBM rows,
inverted unless BlackIs1.  Programs with in-line fax data read through
currentfile go on after it and print what gs prints.

usage: ccitt-oracle.py PSRUN [COUNT]
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

psrun = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 24
rng = random.Random(154)
work = tempfile.mkdtemp()
failures = []


def run(program, name, cmd=None):
    path = os.path.join(work, name + ".ps")
    with open(path, "wb") as f:
        f.write(program)
    out = subprocess.run((cmd or [psrun, "-stack"]) + [path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=120)
    return out.stdout.decode("latin-1")


def last_line(text):
    lines = [l for l in text.split("\n") if l.strip()]
    return lines[-1] if lines else ""


# ---- images ----
def random_image(width, height):
    rows = []
    density = rng.choice([2, 8, 50])
    for _ in range(height):
        if rng.randrange(6) == 0 and rows:
            rows.append(list(rows[-1]))
            continue
        rows.append([1 if rng.randrange(density) == 0 else 0 for _ in range(width)])
    return rows


def text_image():
    words = ["the", "filter", "decodes", "fax", "rows", "of", "text", "CCITT", "G4"]
    text = " ".join(rng.choice(words) for _ in range(rng.randrange(1, 6)))
    pbm = subprocess.run(["pbmtext", text], stdout=subprocess.PIPE, check=True).stdout
    return read_pbm(pbm)


def read_pbm(blob):
    fields, at = [], 0
    while len(fields) < 3:
        while blob[at:at + 1].isspace():
            at += 1
        if blob[at:at + 1] == b"#":
            at = blob.index(b"\n", at)
            continue
        end = at
        while not blob[end:end + 1].isspace():
            end += 1
        fields.append(blob[at:end])
        at = end
    at += 1
    assert fields[0] == b"P4", fields
    width, height = int(fields[1]), int(fields[2])
    stride = (width + 7) // 8
    rows = []
    for s in range(height):
        line = blob[at + s * stride: at + (s + 1) * stride]
        rows.append([(line[f // 8] >> (7 - f % 8)) & 1 for f in range(width)])
    return rows


def packed(rows, invert):
    out = bytearray()
    for row in rows:
        line = bytearray((len(row) + 7) // 8)
        for f, b in enumerate(row):
            if b ^ invert:
                line[f // 8] |= 0x80 >> (f % 8)
        out += line
    return bytes(out)


def pbm_bytes(rows):
    return b"P4\n%d %d\n" % (len(rows[0]), len(rows)) + packed(rows, 0)


def write_tiff(path, rows):
    width, height = len(rows[0]), len(rows)
    pixels = packed(rows, 0)  # WhiteIsZero: 1 is black, as in PBM
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, height), (279, 4, 1, len(pixels))]
    ifd = 8 + len(pixels)
    ifd += ifd & 1
    head = b"II" + struct.pack("<HI", 42, ifd)
    body = pixels + (b"\0" if len(pixels) & 1 else b"")
    table = struct.pack("<H", len(entries))
    for tag, typ, n, value in entries:
        table += struct.pack("<HHII", tag, typ, n, value) if typ == 4 else struct.pack("<HHIHH", tag, typ, n, value, 0)
    with open(path, "wb") as f:
        f.write(head + body + table + struct.pack("<I", 0))


def read_strips(path):
    blob = open(path, "rb").read()
    assert blob[:2] == b"II"
    ifd = struct.unpack_from("<I", blob, 4)[0]
    n = struct.unpack_from("<H", blob, ifd)[0]
    tags = {}
    for k in range(n):
        tag, typ, cnt, val = struct.unpack_from("<HHII", blob, ifd + 2 + 12 * k)
        size = 2 if typ == 3 else 4
        if cnt * size <= 4:
            vals = [struct.unpack_from("<H" if typ == 3 else "<I", blob, ifd + 2 + 12 * k + 8 + size * j)[0]
                    for j in range(cnt)]
        else:
            vals = [struct.unpack_from("<H" if typ == 3 else "<I", blob, val + size * j)[0] for j in range(cnt)]
        tags[tag] = vals
    return [blob[o:o + c] for o, c in zip(tags[273], tags[279])]


images = [random_image(rng.randrange(1, 400), rng.randrange(1, 50)) for _ in range(count)]
images += [text_image() for _ in range(count // 3 + 1)]

# (coding, tiffcp's -c, the dictionary's entries)
codings = [
    ("g4", "g4", "/K -1"),
    ("g3", "g3:1d", "/K 0 /EndOfLine true"),
    ("g3:2d", "g3:2d", "/K 4 /EndOfLine true"),
    ("g3:1d:fill", "g3:1d:fill", "/K 0 /EndOfLine true /EncodedByteAlign true"),
    ("g3:2d:fill", "g3:2d:fill", "/K 4 /EndOfLine true /EncodedByteAlign true"),
]


def check(cases, name):
    """cases: (coded bytes, dictionary text, expected bytes); the program
    leaves the indices of the cases that decode otherwise on the stack."""
    lines = [b"/bad [] def /t { /i exch def /want exch def /CCITTFaxDecode filter"
             b" dup want length 1 add string readstring exch want ne or"
             b" { /bad [ bad aload pop i ] def } if closefile } def"]
    for i, (code, params, want) in enumerate(cases):
        lines.append(b"<%s> << %s >> <%s> %d t" % (code.hex().encode(), params.encode(), want.hex().encode(), i))
    lines.append(b"(ok) bad length")
    got = last_line(run(b"\n".join(lines) + b"\n", name))
    if got != "(ok) 0":
        failures.append("%s: %s" % (name, got[:300]))


cases = []
src, dst = os.path.join(work, "in.tif"), os.path.join(work, "out.tif")
for n, rows in enumerate(images):
    width, height = len(rows[0]), len(rows)
    name, option, params = codings[n % len(codings)]
    for lsb in (False, True):
        write_tiff(src, rows)
        cmd = ["tiffcp", "-c", option, "-r", str(height)] + (["-f", "lsb2msb"] if lsb else []) + [src, dst]
        subprocess.run(cmd, check=True)
        strips = read_strips(dst)
        assert len(strips) == 1, (cmd, len(strips))
        black1 = rng.randrange(2) == 0
        dict_text = "%s /Columns %d /Rows %d%s%s" % (params, width, height, " /FirstBitLowOrder true" if lsb else "",
                                                     " /BlackIs1 true" if black1 else "")
        cases.append((strips[0], dict_text, packed(rows, 0 if black1 else 1)))
check(cases, "tiffcp")

# pbmtog3: one-dimensional lines behind end-of-line codes, the block ended by
# six of them (so no Rows is needed), optionally aligned to bytes.
g3 = []
for n, rows in enumerate(images[: count // 2 + 2]):
    align = n % 2 == 1
    pbm = os.path.join(work, "in.pbm")
    open(pbm, "wb").write(pbm_bytes(rows))
    code = subprocess.run(["pbmtog3", "-nofixedwidth"] + (["-align8"] if align else []) + [pbm],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    params = "/K 0 /EndOfLine true /Columns %d%s" % (len(rows[0]), " /EncodedByteAlign true" if align else "")
    g3.append((code, params, packed(rows, 1)))
check(g3, "pbmtog3")

# In-line data: the program goes on right after the coded data, as under gs.
gs = ["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-dNOSAFER"]
inline = []
for n, rows in enumerate(images[:6]):
    width, height = len(rows[0]), len(rows)
    write_tiff(src, rows)
    subprocess.run(["tiffcp", "-c", "g4", "-r", str(height), src, dst], check=True)
    code = read_strips(dst)[0]
    rows_key = b"/Rows %d " % height if n % 2 == 0 else b""
    # The data right behind the token that reads it.
    program = (b"/f currentfile << /K -1 /Columns %d %s>> /CCITTFaxDecode filter def /s %d string def f s readstring\n"
               % (width, rows_key, height * ((width + 7) // 8) + 10)
               + code + b" pop length 20 string cvs print f closefile ( after ) print 1 2 add 20 string cvs print (\\n) print\n")
    inline.append(program)
for i, program in enumerate(inline):
    ours = run(program, "inline%d" % i)
    theirs = run(program, "inline%d" % i, gs)
    if "after" not in theirs:
        failures.append("inline %d: gs printed %r" % (i, theirs[:200]))
    elif theirs.split() != ours.split()[-len(theirs.split()):]:
        failures.append("inline %d: %r, gs %r" % (i, ours[-300:], theirs))

for f in failures:
    print(f)
if failures:
    sys.exit(1)
print("ccitt: %d tiffcp strips, %d pbmtog3 images and %d in-line programs agree" % (len(cases), len(g3), len(inline)))
