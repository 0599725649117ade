#!/usr/bin/env python3
"""The level 1 filters against independent coders, through psrun.

Random byte strings: Python's base64.a85encode and binascii.hexlify texts
decode to the bytes under ASCII85Decode and ASCIIHexDecode, and the texts our
ASCII85Encode and ASCIIHexEncode write decode with base64.a85decode and
binascii.unhexlify.  Strips that tiffcp compresses with packbits and lzw
decode with RunLengthDecode (after an end byte 128) and LZWDecode to the raw
strips, as does Ghostscript's LZWEncode output of random data.  Programs read
in-line data through currentfile and go on after it.

usage: filters-oracle.py PSRUN [COUNT]
"""
import base64
import binascii
import os
import random
import struct
import subprocess
import sys
import tempfile

psrun = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
rng = random.Random(103)
work = tempfile.mkdtemp()
failures = []


def hexstr(b):
    return "<" + b.hex() + ">"


def run(program, name):
    path = os.path.join(work, name + ".ps")
    with open(path, "wb") as f:
        f.write(program.encode("latin-1"))
    out = subprocess.run([psrun, "-stack", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return out.stdout.decode("latin-1")


def last_line(text):
    lines = [l for l in text.split("\n") if l.strip()]
    return lines[-1] if lines else ""


def check_decodes(cases, filt, name):
    """cases: (encoded bytes, expected bytes); the program leaves the indices of
    the cases that decode otherwise (or not to their end) on the stack."""
    lines = ["/bad [] def /t { /i exch def /want exch def /" + filt +
             " filter dup want length 1 add string readstring exch want ne or"
             " { /bad [ bad aload pop i ] def } if closefile } def"]
    for i, (enc, want) in enumerate(cases):
        lines.append("%s %s %d t" % (hexstr(enc), hexstr(want), i))
    lines.append("(ok) bad length")
    got = last_line(run("\n".join(lines) + "\n", name))
    if got != "(ok) 0":
        failures.append("%s: %s" % (name, got[:300]))


def random_bytes():
    n = rng.choice([0, 1, 2, 3, 4, 5, rng.randrange(0, 120)])
    kind = rng.randrange(3)
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(n))
    if kind == 1:
        return bytes(rng.choice([0, 0, 0, 0, 255, 65]) for _ in range(n))
    return bytes(rng.randrange(32, 127) for _ in range(n))


data = [random_bytes() for _ in range(count)]

# Python's encodings decode to the bytes.
check_decodes([(base64.a85encode(d) + b"~>", d) for d in data], "ASCII85Decode", "a85-decode")
check_decodes([(binascii.hexlify(d) + b">", d) for d in data], "ASCIIHexDecode", "hex-decode")


# Our encodings decode with Python's.
def check_encodes(filt, decode, name):
    lines = ["(@BEGIN\\n) print /o (%stdout) (w) file def"]
    for d in data:
        lines.append("/f o /%s filter def f %s writestring f closefile (|\\n) print" % (filt, hexstr(d)))
    text = run("\n".join(lines) + "\n", name)
    if "@BEGIN\n" not in text:
        failures.append("%s: no output: %s" % (name, text[:300]))
        return
    pieces = text.split("@BEGIN\n", 1)[1].split("|\n")
    for i, d in enumerate(data):
        piece = pieces[i] if i < len(pieces) else ""
        try:
            got = decode(piece.encode("latin-1"))
        except Exception as e:  # noqa: BLE001 - any failure is a finding
            got = "error %s" % e
        if got != d:
            failures.append("%s: case %d: %r gives %r, not %r" % (name, i, piece, got, d))
            return


def a85(piece):
    assert piece.endswith(b"~>"), piece
    return base64.a85decode(piece[:-2].replace(b"\n", b""))


def unhex(piece):
    assert piece.endswith(b">"), piece
    return binascii.unhexlify(piece[:-1].replace(b"\n", b""))


check_encodes("ASCII85Encode", a85, "a85-encode")
check_encodes("ASCIIHexEncode", unhex, "hex-encode")


# ---- TIFF strips by tiffcp ----
def write_tiff(path, width, height, pixels):
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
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


def image(kind, width, height):
    if kind == "random":
        return bytes(rng.randrange(256) for _ in range(width * height))
    if kind == "runs":
        out = bytearray()
        while len(out) < width * height:
            out += bytes([rng.randrange(256)]) * rng.choice([1, 1, 2, 3, 50, 200])
        return bytes(out[:width * height])
    words = [b"the", b"filter", b"decodes", b"strips", b"of", b"text", b"\n"]
    out = bytearray()
    while len(out) < width * height:
        out += rng.choice(words) + b" "
    return bytes(out[:width * height])


def tiff_cases(compression, kinds, n):
    cases = []
    for k in range(n):
        kind = kinds[k % len(kinds)]
        width, height = rng.randrange(1, 300), rng.randrange(1, 60)
        raw = image(kind, width, height)
        src, dst = os.path.join(work, "in.tif"), os.path.join(work, "out.tif")
        write_tiff(src, width, height, raw)
        subprocess.run(["tiffcp", "-c", compression, "-r", str(height), src, dst], check=True)
        strips = read_strips(dst)
        cases.append((strips, raw))
    return cases


packbits = tiff_cases("packbits", ["random", "runs", "text"], 60)
check_decodes([(b"".join(s) + b"\x80", raw) for s, raw in packbits], "RunLengthDecode", "packbits")
lzw = tiff_cases("lzw", ["random", "text", "runs"], 50)
check_decodes([(s[0], raw) for s, raw in lzw if len(s) == 1], "LZWDecode", "tiff-lzw")
if sum(1 for s, _ in lzw if len(s) == 1) < 40:
    failures.append("tiff-lzw: tiffcp made several strips")

# Ghostscript's LZWEncode of random data (large enough for the 12-bit codes
# and the table's clear codes).
gs_cases = []
for k in range(6):
    raw = bytes(rng.randrange(256) for _ in range(rng.choice([1, 100, 5000, 20000])))
    rawpath, lzwpath = os.path.join(work, "raw%d" % k), os.path.join(work, "gs%d.lzw" % k)
    open(rawpath, "wb").write(raw)
    subprocess.run(["gs", "-q", "-dNOSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-c",
                    "/o (%s) (w) file /LZWEncode filter def /i (%s) (r) file def /b 4096 string def"
                    " { i b readstring exch o exch writestring not { exit } if } loop o closefile"
                    % (lzwpath, rawpath)], check=True)
    gs_cases.append((open(lzwpath, "rb").read(), raw))
check_decodes(gs_cases, "LZWDecode", "gs-lzw")

# In-line data through currentfile: the program goes on after the end mark.
inline = [
    ("currentfile /ASCIIHexDecode filter 9 string readstring 4142\n43> (after)", "(ABC) false (after)"),
    ("currentfile /ASCII85Decode filter 9 string readstring 9jqo^G^4T~> (after)", "(Man xyz) false (after)"),
    ("currentfile /RunLengthDecode filter 9 string readstring \x01AB\x80 (after)", "(AB) false (after)"),
    ("currentfile 0 (%%EOF) /SubFileDecode filter 99 string readstring\nhello\n%%EOF\n(after)",
     "(hello\\012) false (after)"),
    ("currentfile 2 () /SubFileDecode filter 9 string readstring xy(after)", "(xy) false (after)"),
]
for i, (program, want) in enumerate(inline):
    got = last_line(run(program + "\n", "inline%d" % i))
    if got != want:
        failures.append("inline %r: %r, not %r" % (program, got, want))

for f in failures:
    print(f)
if failures:
    sys.exit(1)
print("filters: %d strings each way, %d packbits, %d lzw strips and %d gs streams agree" %
      (count, len(packbits), len(lzw), len(gs_cases)))
