#!/usr/bin/env python3
"""Helpers of the page-writer tests: PBM/PGM reading, TIFF pages read as
netpbm, the samples of an uncompressed TIFF strip and its black pixels, a
page against its twin, the black span of a row, the page placement of a page buffer by its scan mode,
and the QDR reader (own decoder of the format)."""
import os
import subprocess
import sys

def _pnm_header(b, count):
    """The first count header fields of netpbm bytes b (the magic number
    included, comments skipped) and the offset of the data after them."""
    fields, i = [], 0
    while len(fields) < count:
        while b[i:i + 1].isspace():
            i += 1
        if b[i:i + 1] == b"#":
            while b[i:i + 1] != b"\n":
                i += 1
            continue
        j = i
        while not b[j:j + 1].isspace():
            j += 1
        fields.append(b[i:j])
        i = j
    return fields, i + 1

def tiff_strip(path):
    """(data, samples per pixel) of an uncompressed TIFF of one strip (as
    tiffcp -c none -r 100000 writes it)."""
    data, tags = tiff_strip_tags(path)
    return data, tags.get(277, 1)

def tiff_strip_tags(path):
    """(data, {tag: first value}) of an uncompressed TIFF of one strip."""
    import struct
    b = open(path, "rb").read()
    e = "<" if b[:2] == b"II" else ">"
    off = struct.unpack(e + "I", b[4:8])[0]
    tags = {}
    for i in range(struct.unpack(e + "H", b[off:off + 2])[0]):
        t, typ, cnt = struct.unpack(e + "HHI", b[off + 2 + 12 * i:off + 10 + 12 * i])
        v = b[off + 10 + 12 * i:off + 14 + 12 * i]
        tags[t] = struct.unpack(e + ("H" if typ == 3 else "I"), v[:2] if typ == 3 else v)[0]
    return b[tags[273]:tags[273] + tags[279]], tags

def one_page_strip(stem):
    """(width, height, bits as one integer) of the only page stem.p0001.tif,
    through its uncompressed copy of one strip stem.raw.tif (left there);
    None when there is no such page, a second one, or the copy fails."""
    page, raw = stem + ".p0001.tif", stem + ".raw.tif"
    if not os.path.exists(page) or os.path.exists(stem + ".p0002.tif"):
        return None
    if subprocess.run(["tiffcp", "-c", "none", "-r", "1000000", page, raw], stderr=subprocess.DEVNULL).returncode:
        return None
    data, tags = tiff_strip_tags(raw)
    return tags[256], tags[257], int.from_bytes(data, "big")

def twin_fault(page, twin, what, look_blank=True, most=8):
    """What is wrong with the only page of the stem page against the only
    page of the stem twin (one_page_strip's), or None: both readable, of one
    size, the twin not blank (where look_blank), and at most `most` pixels
    differing (else "N pixels differ from WHAT")."""
    a, b = one_page_strip(page), one_page_strip(twin)
    if a is None or b is None:
        return "not one readable page each"
    if a[:2] != b[:2]:
        return "pages of %dx%d and %dx%d" % (a[0], a[1], b[0], b[1])
    if look_blank and black_pixels(twin + ".raw.tif") == 0:
        return "the twin page is blank"
    differ = bin(a[2] ^ b[2]).count("1")
    if differ > most:
        return "%d pixels differ from %s" % (differ, what)
    return None

def tiff_pnm(path):
    """The netpbm bytes of a TIFF page, rows as stored (tifftopnm -byrow),
    through an uncompressed copy beside it (removed again)."""
    raw = path + ".raw.tif"
    subprocess.run(["tiffcp", "-c", "none", path, raw], check=True, stderr=subprocess.DEVNULL)
    b = subprocess.run(["tifftopnm", "-byrow", raw], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       check=True).stdout
    os.remove(raw)
    return b

def black_pixels(path):
    """The black pixels of an uncompressed TIFF of one strip: one-bit, or
    8-bit gray at least half dark."""
    data, tags = tiff_strip_tags(path)
    white0 = tags[262] == 0
    if tags[258] == 1:
        k = int.from_bytes(data, "big").bit_count()
        return k if white0 else 8 * len(data) - k
    dark = bytes(range(128, 256)) if white0 else bytes(range(128))
    return len(data) - len(data.translate(None, dark))

def read_pnm(path):
    """(kind, width, height, maxval, rows) with rows as lists of ints (PBM: 1 black)."""
    b = open(path, "rb").read()
    fields, i = _pnm_header(b, 3 if b[:2] == b"P4" else 4)
    kind, w, h = fields[0], int(fields[1]), int(fields[2])
    rows = []
    if kind == b"P4":
        stride = (w + 7) // 8
        for r in range(h):
            line = b[i + r * stride:i + (r + 1) * stride]
            rows.append([(line[c >> 3] >> (7 - (c & 7))) & 1 for c in range(w)])
        return kind, w, h, 1, rows
    maxval = int(fields[3])
    for r in range(h):
        rows.append(list(b[i + r * w:i + (r + 1) * w]))
    return kind, w, h, maxval, rows

def place(rows, code, background=0):
    """The page as seen from above (rows top first) of a buffer of S lines of F
    pixels in scan mode code (4 x slow + fast; L 0, R 1, U 2, D 3)."""
    S, F = len(rows), len(rows[0])
    slow, fast = code >> 2, code & 3
    if fast >= 2:
        W, H = S, F
    else:
        W, H = F, S
    page = [[background] * W for _ in range(H)]
    def pos(d, i, n):
        return {0: ("x", n - 1 - i), 1: ("x", i), 2: ("y", i), 3: ("y", n - 1 - i)}[d]
    for s in range(S):
        a, va = pos(slow, s, S)
        for f in range(F):
            if rows[s][f] == background:
                continue
            b_, vb = pos(fast, f, F)
            x = va if a == "x" else vb
            y = va if a == "y" else vb
            page[H - 1 - y][x] = rows[s][f]
    return page

def read_qdr(path, capped=False):
    """(W, H, rows of 32-bit values); raises on any malformed command.  With
    capped, each row is bytes, a value past 255 held at 255 (cheap to
    compare on pages of millions of pixels)."""
    b = open(path, "rb").read()
    W, H = (b[0] << 8) | b[1], (b[2] << 8) | b[3]
    i, rows = 4, []
    for r in range(H):
        row = bytearray() if capped else []
        while True:
            word = (b[i] << 8) | b[i + 1]
            i += 2
            if word == 0x8000:
                break
            if 0x0001 <= word <= 0x0FFF:
                v = int.from_bytes(b[i:i + 4], "big")
                i += 4
                row += bytes([min(v, 255)]) * word if capped else [v] * word
            elif 0x4001 <= word <= 0x4FFF:
                for k in range(word - 0x4000):
                    v = int.from_bytes(b[i:i + 4], "big")
                    row.append(min(v, 255) if capped else v)
                    i += 4
            else:
                raise ValueError("bad command %04x in row %d" % (word, r))
        if len(row) != W:
            raise ValueError("row %d has %d values, not %d" % (r, len(row), W))
        rows.append(bytes(row) if capped else row)
    if i != len(b):
        raise ValueError("%d bytes after the last row" % (len(b) - i))
    return W, H, rows

def pbm_rows(path):
    """(width, height, rows) of a PBM page, each row an int (first pixel the
    top bit, 1 black), or None when the file is not a raw PBM."""
    return pbm_bits(open(path, "rb").read())

def pbm_bits(b):
    """pbm_rows of the bytes b of a page."""
    if b[:2] != b"P4":
        return None
    fields, i = _pnm_header(b, 3)
    w, h = int(fields[1]), int(fields[2])
    stride = (w + 7) // 8
    pad = stride * 8 - w
    rows = [int.from_bytes(b[i + r * stride:i + (r + 1) * stride], "big") >> pad for r in range(h)]
    return w, h, rows

def ink_span(bits, w):
    """(leftmost, rightmost) column of the black pixels of a row of w (an
    int, the first pixel the top bit), or None for a white row."""
    if not bits:
        return None
    return w - bits.bit_length(), w - 1 - ((bits & -bits).bit_length() - 1)

def _edges(rows, w):
    """Per row, the pixels that have a neighbour of the other colour among
    their eight."""
    mask = (1 << w) - 1
    out = []
    n = len(rows)
    for r in range(n):
        x = rows[r]
        e = 0
        for k in (r - 1, r, r + 1):
            if k < 0 or k >= n:
                continue
            y = rows[k]
            for v in (y, (y << 1) & mask, y >> 1):
                if k == r and v is y:
                    continue
                e |= x ^ v
        out.append(e)
    return out

def compare(ours, theirs):
    """Compares two one-bit pages: (same size, share of equal pixels, number
    of differing pixels that lie on no edge of either page)."""
    a, b = pbm_rows(ours), pbm_rows(theirs)
    if a is None or b is None or a[:2] != b[:2]:
        return False, 0.0, -1
    w, h = a[0], a[1]
    ea, eb = _edges(a[2], w), _edges(b[2], w)
    differ = off = 0
    for x, y, p, q in zip(a[2], b[2], ea, eb):
        d = x ^ y
        if d:
            differ += bin(d).count("1")
            off += bin(d & ~(p | q)).count("1")
    return True, 1.0 - differ / float(w * h), off

def compare_flat(ours, theirs, within=2):
    """Compares two 8-bit PGM or PPM pages on the flat areas of the second
    (pixels whose eight neighbours have their value): (same size, flat
    pixels, flat pixels off by more than within levels in some channel)."""
    def load(path):
        b = open(path, "rb").read()
        fields, i = _pnm_header(b, 4)
        return b[:2], int(fields[1]), int(fields[2]), b[i:]
    ka, wa, ha, da = load(ours)
    kb, wb, hb, db = load(theirs)
    if (ka, wa, ha) != (kb, wb, hb) or ka not in (b"P5", b"P6"):
        return False, 0, -1
    c = 1 if ka == b"P5" else 3
    stride = wa * c
    flat = bad = 0
    for y in range(1, ha - 1):
        row = y * stride
        for x in range(1, wa - 1):
            at = row + x * c
            px = db[at:at + c]
            if any(db[at + dy * stride + dx * c:at + dy * stride + dx * c + c] != px
                   for dy in (-1, 0, 1) for dx in (-1, 0, 1)):
                continue
            flat += 1
            if any(abs(da[at + k] - db[at + k]) > within for k in range(c)):
                bad += 1
    return True, flat, bad

if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "gs":  # ours.pbm gs.pbm [least share of equal pixels, 0.995]
        least = float(sys.argv[4]) if len(sys.argv) > 4 else 0.995
        same, share, off = compare(sys.argv[2], sys.argv[3])
        if not same:
            sys.exit("pages differ in size or kind")
        if share < least or off > 0:
            sys.exit("%.4f%% equal, %d differing pixels off the edges" % (100.0 * share, off))
    elif cmd == "inside":  # ours.pbm gs.pbm: equal wherever gs's page is solid
        a, b = pbm_rows(sys.argv[2]), pbm_rows(sys.argv[3])
        if a is None or b is None or a[:2] != b[:2]:
            sys.exit("pages differ in size or kind")
        w = a[0]
        white = black = 0
        for x, y, e in zip(a[2], b[2], _edges(b[2], w)):
            d = (x ^ y) & ~e
            black += bin(d & x).count("1")
            white += bin(d & y).count("1")
        if white or black:
            sys.exit("%d white and %d black pixels inside gs's solid areas" % (white, black))
    elif cmd == "gsflat":  # ours.pgm|ppm gs.pgm|ppm
        same, flat, bad = compare_flat(sys.argv[2], sys.argv[3])
        if not same:
            sys.exit("pages differ in size or kind")
        if bad > 0 or flat == 0:
            sys.exit("%d of %d flat pixels more than 2 levels off" % (bad, flat))
    elif cmd == "ps":  # raw.pbm (s rows, f columns) gs.pbm code
        raw = read_pnm(sys.argv[2])[4]
        gs = read_pnm(sys.argv[3])[4]
        code = int(sys.argv[4])
        # gs renders the page itself; the raw page's lines are padded to whole
        # words, and the padding must stay blank.  The page's top left corner
        # is the buffer's: when the fast direction runs leftwards or up the
        # page (L, U) the padding comes first, otherwise after the page.
        pageF = len(gs) if (code & 3) >= 2 else len(gs[0]) if gs else 0
        pad = len(raw[0]) - pageF if raw and (code & 1) == 0 else 0
        if any(v for r in raw for v in r[:pad] + r[pad + pageF:]):
            sys.exit("ink in the padding of the lines")
        raw = [r[pad:pad + pageF] for r in raw]
        want = place(raw, code)
        if not any(map(any, raw)):
            sys.exit("blank page")
        if want != gs:
            diff = sum(a != b for ra, rb in zip(want, gs) for a, b in zip(ra, rb))
            sys.exit("rendered page differs (%dx%d vs %dx%d, %d pixels)" %
                     (len(want[0]), len(want), len(gs[0]) if gs else 0, len(gs), diff))
    elif cmd == "psgray":  # gray.pgm (4-bit TIFF page) gs.pgm code
        tiff = read_pnm(sys.argv[2])
        gs = read_pnm(sys.argv[3])[4]
        want = place([[v * 255 // tiff[3] for v in r] for r in tiff[4]], int(sys.argv[4]), 255)
        if want != gs:
            sys.exit("rendered gray page differs")
    elif cmd == "qdr":  # raw.pbm file.qdr
        raw = read_pnm(sys.argv[2])[4]
        W, H, rows = read_qdr(sys.argv[3])
        want = [[128 if p else 0 for p in r] for r in raw]
        if (W, H) != (len(raw[0]), len(raw)) or rows != want:
            sys.exit("QDR page differs from the page bitmap")
    elif cmd == "gray":  # raw.pbm gray.pgm
        raw = read_pnm(sys.argv[2])[4]
        kind, w, h, maxval, g = read_pnm(sys.argv[3])
        S, F = len(raw), len(raw[0])
        if (w, h) != (F // 4, S // 4):
            sys.exit("gray size %dx%d" % (w, h))
        for r in range(h):
            for c in range(w):
                n = sum(raw[4 * r + i][4 * c + j] for i in range(4) for j in range(4))
                want = min(n, 15) * maxval // 15
                # tifftopnm shows 4-bit gray with 0 white: value = maxval - count
                if g[r][c] != maxval - want:
                    sys.exit("gray pixel (%d, %d) is %d, count %d" % (r, c, g[r][c], n))
