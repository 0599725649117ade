#!/usr/bin/env bash
# Painting against Ghostscript, page by page through ps2run -page and gs:
#  lines: 10 pages of gnuplot's dense lines (20000 samples a curve, two
#         curves a page; the tick labels and the font set-up left out, as
#         ps2run shows no text yet) on 600 dpi one-bit pages;
#  image: a 2400 x 3000 8-bit gray image read through {currentfile s
#         readstring pop} on a 300 dpi 8-bit gray page (pgmraw for gs);
#  g4:    a 600 dpi page-size image mask from CCITTFaxDecode (K -1) data,
#         ten pages of it (one page takes less time than the start-ups vary).
# Runs of ours and gs's alternate, RUNS rounds, with runs of an empty file on
# the same device among them; a side's time is its minimum less the minimum
# of its empty runs.  The ratio is gs's time over ours (goals: lines >= 1.0,
# image >= 1.0, g4 >= 1.5).
# bash bench/run.sh ps-paint [RUNS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
runs="${1:-5}"
for t in gs gnuplot python3 pnmtotiff; do command -v $t > /dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-paint.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > plot.gp <<'GP'
set terminal postscript portrait size 8.5,11 monochrome level1
set output "plot10.ps"
set samples 20000
unset key
unset tics
unset border
do for [i=1:10] {
  plot [0:100] sin(x*i)*cos(x/(i+1)) + 0.3*sin(7*x), cos(x*1.3*i)*0.8
}
GP
gnuplot plot.gp
sed -i '/^\/Symbol-Oblique \/Symbol findfont/,/^currentdict end definefont pop/d; /findfont 140 scalefont setfont/d' plot10.ps
python3 - <<'PY'
import random
rnd = random.Random(5)
w, h = 2400, 3000
with open("image.ps", "wb") as f:
    f.write(b"%!PS\n/s 2400 string def\n0 0 translate 576 720 scale\n")
    f.write(b"2400 3000 8 [2400 0 0 -3000 0 3000] {currentfile s readstring pop} image\n")
    for y in range(h):
        row = bytes(((x * 255) // w + (y // 300) * 23 + rnd.randrange(8)) & 0xFF for x in range(0, w))
        f.write(row)
    f.write(b"\nshowpage\n")
PY
# The G4 page: gs's third plot page, encoded by pnmtotiff, its one strip.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -dFirstPage=3 -dLastPage=3 \
  -sOutputFile=plot3.pbm ./plot10.ps
pnmtotiff -g4 -rowsperstrip 100000 plot3.pbm > plot3.tif 2> /dev/null
python3 - <<'PY'
import struct
b = open("plot3.tif", "rb").read()
e = "<" if b[:2] == b"II" else ">"
ifd = struct.unpack(e + "I", b[4:8])[0]
n = struct.unpack(e + "H", b[ifd:ifd + 2])[0]
tags = {}
for i in range(n):
    t, typ, cnt, val = struct.unpack(e + "HHII", b[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
    if typ == 3 and cnt == 1:
        val = struct.unpack(e + "H", b[ifd + 10 + 12 * i:ifd + 12 + 12 * i])[0]
    tags[t] = val
w, h, off, cnt = tags[256], tags[257], tags[273], tags[279]
with open("g4.ps", "wb") as f:
    f.write(b"%!PS\n")
    for _ in range(10):
        f.write(b"gsave 0 0 translate 612 792 scale\n<< /ImageType 1 /Width %d /Height %d /ImageMatrix [%d 0 0 -%d 0 %d] "
                b"/BitsPerComponent 1 /Decode [1 0] /DataSource currentfile << /K -1 /Columns %d /Rows %d /BlackIs1 true >> "
                b"/CCITTFaxDecode filter >> imagemask\n" % (w, h, w, h, h, w, h))
        f.write(b[off:off + cnt])
        f.write(b"\ngrestore showpage\n")
PY
printf '%%!PS\nshowpage\n' > empty.ps
ours() { "$ps2run" -page "$work/o" "$@" > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE "$@" > out.txt 2>&1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
bench() {  # name pages ours-options -- gs-options -- file
  local name=$1 pages=$2
  shift 2
  local -a oo go
  while [ "$1" != -- ]; do oo+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do go+=("$1"); shift; done
  shift
  local file=$1
  rm -f o.p*; ours "${oo[@]}" "$file"
  [ "$(ls | grep -c '^o\.p')" = "$pages" ] || { echo "$name: ps2run made $(ls | grep -c '^o\.p') pages:"; cat out.txt; exit 1; }
  local -a o oe g ge
  for ((i = 0; i < runs; i++)); do
    o+=("$(t ours "${oo[@]}" "$file")"); ge+=("$(t theirs "${go[@]}" empty.ps)")
    g+=("$(t theirs "${go[@]}" "$file")"); oe+=("$(t ours "${oo[@]}" empty.ps)")
  done
  python3 - "$name" "$pages" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
name, pages = sys.argv[1], int(sys.argv[2])
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[3:7])
ours, theirs = max(o - oe, 1e-6), max(g - ge, 1e-6)
print("%-6s ours %.3f s (%.2f pages/s, start-up %.3f s), gs %.3f s (%.2f pages/s, start-up %.3f s), ratio gs/ours %.2f"
      % (name, ours, pages / ours, oe, theirs, pages / theirs, ge, theirs / ours))
PY
}
bench lines 10 -r 600 -- -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -sOutputFile="$work/g%02d.pbm" -- ./plot10.ps
bench image 1 -r 300 -gray -- -sDEVICE=pgmraw -r300 -sPAPERSIZE=letter -sOutputFile="$work/g%02d.pgm" -- ./image.ps
bench g4 10 -r 600 -- -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -sOutputFile="$work/g%02d.pbm" -- ./g4.ps
echo "goals: lines >= 1.0, image >= 1.0, g4 >= 1.5"
