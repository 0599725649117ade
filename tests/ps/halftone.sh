#!/usr/bin/env bash
# Gray fills on the one-bit page are halftoned: flat boxes at grays 0.1 ..
# 0.9 through ps2run's page mode hold 1 - gray of black pixels within 2%,
# and Ghostscript's pbmraw at 300 dpi within 10% (its dots come out 4 to 8%
# lighter than 1 - gray, with its own screen and with a given one alike); a
# setscreen of another frequency and angle changes the pattern but not the
# share.  With a2ps and the URW fonts, its first page's light gray headers
# (0.95 and 0.97) add black pixels as they do in Ghostscript's page: the
# page with them less the page with them made white, ours against gs's.
# usage: halftone.sh PS2RUN
set -euo pipefail
run=$1
command -v gs > /dev/null || { echo "gs not installed: skipped"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
levels="0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9"
{
  echo '%!PS'
  i=0
  for g in $levels; do
    echo "$g setgray $((40 + (i % 3) * 180)) $((60 + (i / 3) * 240)) 160 160 rectfill"
    i=$((i + 1))
  done
  echo showpage
} > "$tmp/boxes.ps"
{ echo '%!PS'; echo '0.5 setgray 100 100 300 300 rectfill showpage'; } > "$tmp/a.ps"
{ echo '%!PS'; echo '30 15 { dup mul exch dup mul add 1 exch sub } setscreen'
  echo '0.5 setgray 100 100 300 300 rectfill showpage'; } > "$tmp/b.ps"
for f in boxes a b; do
  "$run" -page "$tmp/$f" "$tmp/$f.ps" > "$tmp/$f.log" 2>&1 || { cat "$tmp/$f.log"; exit 1; }
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 \
    -dFIXEDMEDIA -sOutputFile="$tmp/$f.gs.pbm" "$tmp/$f.ps" > /dev/null
done
python3 - "$tmp" "$levels" <<'PY'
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
    w, h, bits = int(fields[1]), int(fields[2]), data[pos + 1:]
    rb = (w + 7) // 8
    return w, h, rb, bits
def share(page, x, y, size):
    # black share inside the box of size points at (x, y) from the bottom left, 4 pixels in from its edges
    w, h, rb, bits = page
    x0, x1 = round(x * 300 / 72) + 4, round((x + size) * 300 / 72) - 4
    y0, y1 = h - round((y + size) * 300 / 72) + 4, h - round(y * 300 / 72) - 4
    black = sum((bits[r * rb + c // 8] >> (7 - c % 8)) & 1 for r in range(y0, y1) for c in range(x0, x1))
    return black / ((x1 - x0) * (y1 - y0))
fail = 0
ours, theirs = load(f'{tmp}/boxes.p0001.pbm'), load(f'{tmp}/boxes.gs.pbm')
for i, g in enumerate(levels):
    x, y = 40 + (i % 3) * 180, 60 + (i // 3) * 240
    a, b = share(ours, x, y, 160), share(theirs, x, y, 160)
    ok = abs(a - (1 - g)) <= 0.02 and abs(a - b) <= 0.10
    print(f'gray {g}: ours {a:.3f} gs {b:.3f}' + ('' if ok else '  FAIL'))
    fail |= not ok
# Outside the boxes the page stays white.
w, h, rb, bits = ours
strip = sum(bin(c).count('1') for c in bits[:rb * 100])
if strip:
    print(f'top strip: {strip} black pixels  FAIL'); fail = 1
a, b = load(f'{tmp}/a.p0001.pbm'), load(f'{tmp}/b.p0001.pbm')
sa, sb = share(a, 100, 100, 300), share(b, 100, 100, 300)
same = a[3] == b[3]
print(f'default screen {sa:.3f}, 30 lpi at 15 degrees {sb:.3f}, same pattern: {same}')
if same or abs(sa - 0.5) > 0.02 or abs(sb - 0.5) > 0.02 or abs(sb - share(load(f'{tmp}/b.gs.pbm'), 100, 100, 300)) > 0.10:
    print('setscreen  FAIL'); fail = 1
sys.exit(fail)
PY
if command -v a2ps > /dev/null && [ -f /usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1 ]; then
  root=$(cd "$(dirname "$0")/../.." && pwd)
  bash "$root/scripts/fonts.sh" "$tmp/fonts"
  a2ps -q -o - "$root/src/PS2/PS2FontOpsImpl.cpp" 2> /dev/null > "$tmp/a2ps.ps"
  sed 's/^\( *\)0\.95 setgray/\11 setgray/; s/^\( *\)\.97 setgray/\11 setgray/' "$tmp/a2ps.ps" > "$tmp/white.ps"
  for f in a2ps white; do
    { echo 'systemdict /setpagedevice known not { /setpagedevice { pop } bind def } if'; cat "$tmp/$f.ps"; } > "$tmp/$f.in.ps"
    "$run" -page "$tmp/$f" -size 595 842 -fonts "$tmp/fonts/" "$tmp/$f.in.ps" > "$tmp/$f.log" 2>&1 || true
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 \
      -dFIXEDMEDIA -dLastPage=1 -sOutputFile="$tmp/$f.gs.pbm" "$tmp/$f.ps" > /dev/null
  done
  python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
def black(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace(): pos += 1
        if data[pos:pos + 1] == b'#': pos = data.index(b'\n', pos); continue
        end = pos
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[pos:end]); pos = end
    return sum(bin(b).count('1') for b in data[pos + 1:])
ours = black(f'{tmp}/a2ps.p0001.pbm') - black(f'{tmp}/white.p0001.pbm')
theirs = black(f'{tmp}/a2ps.gs.pbm') - black(f'{tmp}/white.gs.pbm')
ok = theirs > 0 and 0.5 * theirs <= ours <= 3 * theirs
print(f'a2ps headers: ours {ours} black pixels, gs {theirs}' + ('' if ok else '  FAIL'))
sys.exit(0 if ok else 1)
PY
fi
