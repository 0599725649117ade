#!/usr/bin/env bash
# Gray fills through the print command ("DummyPrint -tiff", 300 dpi, a
# one-bit page) are halftoned: flat boxes at grays 0.1 .. 0.9 hold 1 - gray
# of black pixels within 2% and Ghostscript's tiffg4 page within 10% (its
# dots come out 4 to 8% lighter), and a setscreen of another frequency and
# angle changes the pattern but not the share.
set -euo pipefail
rastelle="$1"
for t in gs tiffcp tifftopnm pamcut python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
levels="0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9"
{
  echo '%!PS'
  i=0
  for g in $levels; do
    echo "$g setgray $((40 + (i % 3) * 180)) $((60 + (i / 3) * 240)) 160 160 rectfill"
    i=$((i + 1))
  done
  echo showpage
} > "$D/boxes.ps"
{ echo '%!PS'; echo '30 15 { dup mul exch dup mul add 1 exch sub } setscreen'
  echo '0.5 setgray 100 100 300 300 rectfill showpage'; } > "$D/screen.ps"
for f in boxes screen; do
  printf 'DummyPrint -tiff %s %s\n' "$D/$f" "$D/$f.ps" | timeout 120 "$rastelle" -noexec > "$D/$f.log" 2>&1
  tiffcp -c none "$D/$f.p0001.tif" "$D/$f.raw.tif" 2> /dev/null
  tifftopnm -byrow "$D/$f.raw.tif" 2> /dev/null | pamcut -left 0 -top 0 -width 2550 -height 3300 > "$D/$f.pbm"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 \
    -dFIXEDMEDIA -sOutputFile="$D/$f.gs.pbm" "$D/$f.ps" > /dev/null
done
python3 - "$D" "$levels" <<'PY'
import sys
tmp, levels = sys.argv[1], [float(x) for x in sys.argv[2].split()]
def load(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 3:  # P4, width, height; comments skipped
        while data[pos:pos + 1].isspace(): pos += 1
        if data[pos:pos + 1] == b'#': pos = data.index(b'\n', pos); continue
        end = pos
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[pos:end]); pos = end
    assert fields[0] == b'P4', path
    w, h = int(fields[1]), int(fields[2])
    return w, h, (w + 7) // 8, data[pos + 1:]
def share(page, x, y, size):
    # black share inside the box of size points at (x, y) from the bottom left, 4 pixels in from its edges
    w, h, rb, bits = page
    x0, x1 = round(x * 300 / 72) + 4, round((x + size) * 300 / 72) - 4
    y0, y1 = h - round((y + size) * 300 / 72) + 4, h - round(y * 300 / 72) - 4
    black = sum((bits[r * rb + c // 8] >> (7 - c % 8)) & 1 for r in range(y0, y1) for c in range(x0, x1))
    return black / ((x1 - x0) * (y1 - y0))
fail = 0
ours, theirs = load(f'{tmp}/boxes.pbm'), load(f'{tmp}/boxes.gs.pbm')
for i, g in enumerate(levels):
    x, y = 40 + (i % 3) * 180, 60 + (i // 3) * 240
    a, b = share(ours, x, y, 160), share(theirs, x, y, 160)
    ok = abs(a - (1 - g)) <= 0.02 and abs(a - b) <= 0.10
    print(f'gray {g}: ours {a:.3f} gs {b:.3f}' + ('' if ok else '  FAIL'))
    fail |= not ok
screen = load(f'{tmp}/screen.pbm')
sa, sb = share(ours, 40 + 180 * 1, 60 + 240 * 1, 160), share(screen, 100, 100, 300)
gb = share(load(f'{tmp}/screen.gs.pbm'), 100, 100, 300)
# Where the default screen's 0.5 box and the 30 lpi one overlap (x 220 ..
# 380, y 300 .. 400), the same pixels differ: the pattern is the screen's.
w, h, rb, bits = screen
r0, c0 = h - round(360 * 300 / 72), round(250 * 300 / 72) // 8
row = lambda page, r: page[3][r * page[2] + c0:r * page[2] + c0 + 40]
differ = any(row(screen, r0 + k) != row(ours, r0 + k) for k in range(40))
print(f'30 lpi at 15 degrees: {sb:.3f} (gs {gb:.3f}), default screen {sa:.3f}, pattern differs: {differ}')
if not differ or abs(sb - 0.5) > 0.02 or abs(sb - gb) > 0.10:
    print('setscreen  FAIL'); fail = 1
sys.exit(fail)
PY
