# Where the marks of a page file lie, for the end-to-end scripts that check
# page placement (sourced; needs tifftopnm and python3).
# marks FILE [LEFT TOP WIDTH HEIGHT]: "top bottom left right" of the marks of
# a page file (rows from the top, upright), or of what is not white in the
# given part; "blank" without any.
marks() {
  tifftopnm -byrow "$1" 2> /dev/null | python3 -c '
import sys
d = sys.stdin.buffer.read()
kind, rest = d[:2], d[3:]
size, rest = rest.split(b"\n", 1)
w, h = map(int, size.split())
if kind != b"P4":
    rest = rest.split(b"\n", 1)[1]
x, y, cw, ch = map(int, sys.argv[1:5]) if len(sys.argv) > 4 else (0, 0, w, h)
rows, left, right = [], w, -1
for r in range(y, y + ch):
    if kind == b"P4":  # bit 1: black
        b = (w + 7) // 8
        v = int.from_bytes(rest[r * b:(r + 1) * b], "big") >> (8 * b - x - cw) & ((1 << cw) - 1)
        if v:
            rows.append(r)
            left = min(left, x + cw - v.bit_length())
            right = max(right, x + cw - 1 - ((v & -v).bit_length() - 1))
    else:  # RGB: anything but white
        line = rest[3 * (r * w + x):3 * (r * w + x + cw)]
        n = len(line.lstrip(b"\xff"))
        if n:
            rows.append(r)
            left = min(left, x + (len(line) - n) // 3)
            right = max(right, x + (len(line.rstrip(b"\xff")) - 1) // 3)
print("%d %d %d %d" % (rows[0], rows[-1], left, right) if rows else "blank")' "${@:2}"
}
