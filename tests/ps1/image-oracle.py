#!/usr/bin/env python3
"""Level 1 images through psrun's page mode.

fax:   a random 2550 x 3300 PBM page coded by `tiffcp -c g4` is drawn through
       an in-line CCITTFaxDecode filter at 300 dpi and must come out as the
       page, bit for bit.
gray:  pages of gray fills and of 8-bit gray images (identity and other
       transfers) under `psrun -page -gray` against gs's pgmraw at the same
       resolution: the mean of every patch within 3/255; RGB and CMYK images
       against each other (transfers, CMYK as complemented RGB, black alone
       as gray).
decode: image dictionaries whose Decode is not [0 1] (8, 4 and 1 bits, with
       and without a transfer) under `psrun -page -gray` against gs, patch
       by patch as for gray; then, after such an image and after one whose
       data procedure fails inside it, plain images and fills must agree
       with gs too: the transfer in force is the one set before.
fail:  COUNT images that fail after two chunks (data procedures, and fax
       filters whose coded source fails), each failed filter read once more,
       then the fax page: the page is still exact.

usage: image-oracle.py PSRUN [fax] [gray] [decode] [fail COUNT]
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

psrun = sys.argv[1]
args = sys.argv[2:] or ["fax", "gray", "fail", "20"]
work = tempfile.mkdtemp()
rng = random.Random(106)
failures = []
W, H = 2550, 3300
STRIDE = (W + 7) // 8


def random_page():
    """Packed PBM rows (1 black): runs of repeated rows, sparse noise and
    solid bands, so that the G4 code stays small."""
    rows = []
    last = bytes(STRIDE)
    while len(rows) < H:
        kind = rng.randrange(4)
        n = rng.randrange(1, 60)
        if kind == 0:
            line = last
        elif kind == 1:
            bits = rng.getrandbits(8 * STRIDE) & rng.getrandbits(8 * STRIDE) & rng.getrandbits(8 * STRIDE)
            line = bits.to_bytes(STRIDE, "big")
        elif kind == 2:
            a = rng.randrange(W)
            b = rng.randrange(a, W)
            v = ((1 << (b - a + 1)) - 1) << (8 * STRIDE - 1 - b)
            line = v.to_bytes(STRIDE, "big")
        else:
            line = bytes(STRIDE)
        for _ in range(n):
            if len(rows) < H:
                rows.append(line)
        last = line
    pad = 8 * STRIDE - W
    mask = (0xFF << pad) & 0xFF
    return [r[:-1] + bytes([r[-1] & mask]) for r in rows]


def write_tiff(path, rows):
    pixels = b"".join(rows)
    entries = [(256, 3, 1, W), (257, 3, 1, H), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, H), (279, 4, 1, len(pixels))]
    ifd = 8 + len(pixels)
    ifd += ifd & 1
    body = pixels + (b"\0" if len(pixels) & 1 else b"")
    table = struct.pack("<H", len(entries))
    for tag, typ, n, value in entries:
        table += struct.pack("<HHII", tag, typ, n, value) if typ == 4 else struct.pack("<HHIHH", tag, typ, n, value, 0)
    with open(path, "wb") as f:
        f.write(b"II" + struct.pack("<HI", 42, ifd) + body + table + struct.pack("<I", 0))


def read_strip(path):
    blob = open(path, "rb").read()
    ifd = struct.unpack_from("<I", blob, 4)[0]
    tags = {}
    for k in range(struct.unpack_from("<H", blob, ifd)[0]):
        tag, typ, cnt, val = struct.unpack_from("<HHII", blob, ifd + 2 + 12 * k)
        if typ == 3:
            val &= 0xFFFF
        tags[tag] = val
    assert tags[278] >= H, "one strip"
    return blob[tags[273]:tags[273] + tags[279]]


def g4_of(rows):
    src, dst = os.path.join(work, "page.tif"), os.path.join(work, "page.g4.tif")
    write_tiff(src, rows)
    subprocess.run(["tiffcp", "-c", "g4", "-r", str(H), src, dst], check=True)
    return read_strip(dst)


def run_page(name, program, gray=False, dpi=300):
    path = os.path.join(work, name + ".ps")
    with open(path, "wb") as f:
        f.write(program)
    prefix = os.path.join(work, name)
    cmd = [psrun, "-page", prefix, "-r", str(dpi)] + (["-gray"] if gray else []) + [path]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600).stdout.decode("latin-1")
    page = prefix + (".p0001.pgm" if gray else ".p0001.pbm")
    if not os.path.exists(page) or "job failed" in out:
        failures.append("%s: %s" % (name, out[-400:]))
        return None
    return page


def pbm_rows(path):
    b = open(path, "rb").read()
    fields, i = [], 0
    while len(fields) < 3:
        while b[i:i + 1].isspace():
            i += 1
        j = i
        while not b[j:j + 1].isspace():
            j += 1
        fields.append(b[i:j])
        i = j
    i += 1
    w, h = int(fields[1]), int(fields[2])
    stride = (w + 7) // 8
    return w, h, [b[i + r * stride:i + (r + 1) * stride] for r in range(h)]


def fax_program(code):
    return (b"612 792 scale %d %d 1 [%d 0 0 -%d 0 %d] currentfile << /K -1 /Columns %d /Rows %d >>"
            b" /CCITTFaxDecode filter image\n" % (W, H, W, H, H, W, H) + code + b"\nshowpage\n")


def check_page(name, page, rows):
    if page is None:
        return
    w, h, got = pbm_rows(page)
    if (w, h) != (W, H):
        failures.append("%s: page %dx%d" % (name, w, h))
        return
    bad = [r for r in range(H) if got[r] != rows[r]]
    if bad:
        failures.append("%s: %d rows differ, first %d" % (name, len(bad), bad[0]))


rows = code = None
if "fax" in args or "fail" in args:
    rows = random_page()
    code = g4_of(rows)

if "fax" in args:
    check_page("fax", run_page("fax", fax_program(code)), rows)

if "fail" in args:
    count = int(args[args.index("fail") + 1]) if args.index("fail") + 1 < len(args) else 20
    # The coded page in a string; a fax filter over a procedure that hands it
    # out in pieces and fails once at 60 % of it, when two chunks of 832
    # rows have been drawn; reading the filter again decodes more lines.  A
    # plain image whose procedure fails in its third chunk.
    piece = 4096
    fail_at = len(code) * 6 // 10 // piece
    program = (b"/g4 currentfile %d string readstring\n" % len(code) + code +
               b" pop def\n/s %d string def /piece %d def /k 0 def\n"
               b"/src { /k k 1 add def k %d eq { nosuchname } if"
               b" g4 k 1 sub piece mul g4 length 1 index sub piece 2 copy gt { exch } if pop getinterval } def\n"
               b"612 792 scale\n"
               b"%d {\n"
               b"  /k 0 def\n"
               b"  /f /src load << /K -1 /Columns %d /Rows %d >> /CCITTFaxDecode filter def\n"
               b"  { %d %d 1 [%d 0 0 -%d 0 %d] f image } stopped pop\n"
               b"  { f 400 string readstring pop pop } stopped pop\n"
               b"  /k 0 def { %d %d 1 [%d 0 0 -%d 0 %d] { /k k 1 add def k 1700 gt { nosuchname } if s } image } stopped pop\n"
               b"  clear\n"
               b"} repeat\n"
               % (STRIDE, piece, fail_at, count, W, H, W, H, W, H, H, W, H, W, H, H) +
               b"initgraphics erasepage " + fax_program(code))
    check_page("fail", run_page("fail", program), rows)


# ---- gray pages against gs ----
def gs_page(name, path, dpi):
    out = os.path.join(work, name + ".gs.pgm")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r%d" % dpi,
                    "-sPAPERSIZE=letter", "-dGraphicsAlphaBits=1", "-dTextAlphaBits=1", "-sOutputFile=" + out, path],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def pgm(path):
    b = open(path, "rb").read()
    fields, i = [], 0
    while len(fields) < 4:
        while b[i:i + 1].isspace():
            i += 1
        if b[i:i + 1] == b"#":
            i = b.index(b"\n", i)
            continue
        j = i
        while not b[j:j + 1].isspace():
            j += 1
        fields.append(b[i:j])
        i = j
    i += 1
    w, h = int(fields[1]), int(fields[2])
    return w, h, b[i:i + w * h]


if "gray" in args or "decode" in args:
    dpi, cell = 72, 36

    def patches(n):
        """The places (x, y of the lower left, points) of n patches of cell
        x cell points, 16 to a line from the top of the page."""
        return [(18 + (k % 16) * cell, 792 - 54 - (k // 16) * cell - cell) for k in range(n)]

    def image_body(samples, ncomp, transfer):
        """An 8-bit image of one sample per patch, a line of 16 at a time."""
        out = transfer + b"\n"
        per = 16
        n = len(samples) // ncomp
        for line in range((n + per - 1) // per):
            part = samples[line * per * ncomp:(line + 1) * per * ncomp]
            k = len(part) // ncomp
            x, y = patches(line * per + 1)[line * per]
            op = b"image" if ncomp == 1 else b"false %d colorimage" % ncomp
            out += b"gsave %d %d translate %d %d scale %d 1 8 [%d 0 0 1 0 0] <%s> %s grestore\n" % (
                x, y, k * cell, cell, k, k, part.hex().encode(), op)
        return out, n

    def means(name, body, n, with_gs):
        """The mean of each patch's interior on our page and on gs's."""
        path = os.path.join(work, name + ".ps")
        program = b"%!PS\n" + body + b"showpage\n"
        with open(path, "wb") as f:
            f.write(program)
        ours = run_page(name, program, gray=True, dpi=dpi)
        if ours is None:
            return None, None
        pages = [pgm(ours)] + ([pgm(gs_page(name, path, dpi))] if with_gs else [])
        out = []
        for w, h, px in pages:
            if (w, h) != (612, 792):
                failures.append("%s: page %dx%d" % (name, w, h))
                return None, None
            m = []
            for x, y in patches(n):
                x0, x1, r0, r1 = x + 3, x + cell - 3, h - (y + cell) + 3, h - y - 3
                a = [px[r * w + c] for r in range(r0, r1) for c in range(x0, x1)]
                m.append(sum(a) / len(a))
            out.append(m)
        return out[0], out[1] if with_gs else None

    def agree(name, ours, theirs, what):
        if ours is None or theirs is None:
            return
        for k, (a, b) in enumerate(zip(ours, theirs)):
            if abs(a - b) > 3:
                failures.append("%s patch %d: mean %.1f, %s %.1f" % (name, k, a, what, b))

if "gray" in args:
    # Gray fills and gray images against gs.
    levels = [k / 16 for k in range(17)]
    fills = b"".join(b"%g setgray %d %d moveto %d 0 rlineto 0 %d rlineto -%d 0 rlineto closepath fill\n" %
                     ((v,) + p + (cell, cell, cell)) for v, p in zip(levels, patches(17)))
    agree("fills", *means("fills", fills, 17, True), "gs")
    gray = bytes(rng.randrange(256) for _ in range(32)) + bytes([0, 255, 128])
    for name, transfer in [("gray8", b""), ("gray8-sq", b"{dup mul} settransfer"),
                           ("gray8-inv", b"{1 exch sub} settransfer"), ("gray8-step", b"{0.5 gt {1} {0} ifelse} settransfer")]:
        agree(name, *means(name, *image_body(gray, 1, transfer), True), "gs")
    # Colour images: the Imager takes RGB to gray by its own luminance, so
    # they are checked against each other: an inverting transfer inverts
    # every patch, CMYK (c, m, y, 0) is RGB (1 - c, 1 - m, 1 - y) (with the
    # colour tables inverted too), and black alone is the gray image of 1 - k.
    rgb = bytes(rng.randrange(256) for _ in range(3 * 32)) + bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])
    n = len(rgb) // 3
    plain, _ = means("rgb8", *image_body(rgb, 3, b""), False)
    inverted, _ = means("rgb8-inv", *image_body(rgb, 3, b"{1 exch sub} settransfer"), False)
    if plain and inverted:
        agree("rgb8-inv", inverted, [255 - v for v in plain], "255 - plain")
    cmy = b"".join(bytes([255 - rgb[3 * k], 255 - rgb[3 * k + 1], 255 - rgb[3 * k + 2], 0]) for k in range(n))
    agree("cmyk8", means("cmyk8", *image_body(cmy, 4, b""), False)[0], plain, "rgb")
    ks = bytes(rng.randrange(256) for _ in range(20)) + bytes([0, 255])
    black = b"".join(bytes([0, 0, 0, k]) for k in ks)
    agree("cmyk8-k", means("cmyk8-k", *image_body(black, 4, b""), False)[0],
          means("gray-k", *image_body(bytes(255 - k for k in ks), 1, b""), False)[0], "gray")
    inv3 = b"{1 exch sub} {1 exch sub} {1 exch sub} {} setcolortransfer"
    agree("cmyk8-inv", means("cmyk8-inv", *image_body(cmy, 4, inv3), False)[0], inverted, "rgb")


if "decode" in args:
    def packed(samples, bits):
        """Samples of bits each, packed high bit first into whole bytes."""
        acc, n, out = 0, 0, bytearray()
        for v in samples:
            acc, n = (acc << bits) | v, n + bits
            while n >= 8:
                out.append((acc >> (n - 8)) & 0xFF)
                n -= 8
        if n:
            out.append((acc << (8 - n)) & 0xFF)
        return bytes(out)

    def dict_image(line, samples, bits, decode, source=None, height=1):
        """A line of patches, one sample each, drawn by an image dictionary."""
        k = len(samples)
        x, y = patches(line * 16 + 1)[line * 16]
        src = source or b"<%s>" % packed(samples, bits).hex().encode()
        return (b"gsave %d %d translate %d %d scale << /ImageType 1 /Width %d /Height %d /BitsPerComponent %d"
                b" /ImageMatrix [%d 0 0 %d 0 0] /Decode %s /DataSource %s >> image grestore\n" %
                (x, y, k * cell, cell, k, height, bits, k, height, decode, src))

    def fill_line(line, levels):
        return b"".join(b"%g setgray %d %d moveto %d 0 rlineto 0 %d rlineto -%d 0 rlineto closepath fill\n" %
                        ((v,) + p + (cell, cell, cell)) for v, p in zip(levels, patches(line * 16 + 16)[line * 16:]))

    s8 = [0, 255, 128, 64, 192] + [rng.randrange(256) for _ in range(11)]
    s4 = [0, 15, 8] + [rng.randrange(16) for _ in range(13)]
    s1 = [0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1]
    for name, transfer in [("decode", b""), ("decode-sq", b"{dup mul} settransfer")]:
        body = transfer + b"\n"
        line = 0
        for samples, bits in [(s8, 8), (s4, 4), (s1, 1)]:
            for decode in [b"[1 0]", b"[0.2 0.8]", b"[0 1]"]:
                body += dict_image(line, samples, bits, decode)
                line += 1
        # A decode image whose data procedure fails after its first line,
        # drawn below the patches; what follows is drawn with the transfer
        # set above.
        fails = b"{ /k k 1 add def k 2 ge { nosuchname } if <%s> }" % packed(s8, 8).hex().encode()
        body += b"/k 0 def { " + dict_image(line + 2, s8, 8, b"[1 0]", fails, 4) + b" } stopped pop clear\n"
        body += dict_image(line, s8, 8, b"[0 1]")
        body += fill_line(line + 1, [k / 15 for k in range(16)])
        n = (line + 2) * 16
        agree(name, *means(name, body, n, True), "gs")

shutil.rmtree(work, ignore_errors=True)
for f in failures:
    print(f)
if failures:
    sys.exit(1)
print("images: %s agree" % " ".join(a for a in args if not a.isdigit()))
