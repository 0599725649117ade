#!/usr/bin/env bash
# A CIE-based image against Ghostscript: a 1000 x 1000 8-bit CIEBasedABC
# image (sRGB-like space) rendered through a D65 rendering with a 17^3
# RenderTable at 300 dpi, run by ps2run on an 8-bit RGB page (ps2run -page
# -rgb) and by gs on its ppmraw device.  Runs of ours and gs's alternate,
# RUNS rounds, with runs of an empty file on the same device among them; a
# side's time is its minimum less the minimum of its empty runs.  The ratio
# is gs's time over ours: the goal is at least 1.0.
# bash bench/run.sh ps-cie [RUNS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
runs="${1:-5}"
command -v gs >/dev/null || { echo "gs is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-cie.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > cie.ps <<'PS'
%!PS
% The render table: output k of lattice point (a, b, c) is the point's
% coordinate k scaled to 0..255 (the identity on the encoded ABC values).
/n 17 def
/strings [ 0 1 n 1 sub { /a exch def /s n n mul 3 mul string def
  0 1 n 1 sub { /b exch def 0 1 n 1 sub { /c exch def
    /i b n mul c add 3 mul def
    s i a 255 mul n 1 sub idiv put s i 1 add b 255 mul n 1 sub idiv put s i 2 add c 255 mul n 1 sub idiv put
  } for } for s } for ] def
<< /ColorRenderingType 1 /WhitePoint [0.9505 1 1.089]
   /MatrixPQR [1 0 0 0 1 0 0 0 1] /RangePQR [-0.5 2 -0.5 2 -0.5 2]
   /TransformPQR [ {4 index 3 get div 2 index 3 get mul exch pop exch pop exch pop exch pop}
                   {4 index 4 get div 2 index 4 get mul exch pop exch pop exch pop exch pop}
                   {4 index 5 get div 2 index 5 get mul exch pop exch pop exch pop exch pop} ]
   /MatrixLMN [3.240454 -0.969266 0.055643 -1.537139 1.876011 -0.204026 -0.498531 0.041556 1.057225]
   /EncodeLMN [ {dup 0 lt {pop 0} if 1 2.2 div exp} bind dup dup ] /RangeLMN [0 1 0 1 0 1]
   /RenderTable [n n n strings 3 {} {} {}] >> setcolorrendering
[/CIEBasedABC << /DecodeABC [{2.2 exp} bind dup dup]
  /MatrixABC [0.412457 0.212673 0.019334 0.357576 0.715152 0.119192 0.180437 0.072175 0.950304]
  /RangeLMN [0 0.9505 0 1 0 1.089] /WhitePoint [0.9505 1 1.089] >>] setcolorspace
% 16 rows made first (every pixel a colour of its own along each row), the
% image's rows taken from them in turn, so that the time is the image's.
/rows [ 0 1 15 { /r exch def /row 3000 string def
  0 1 999 { /x exch def row x 3 mul x 255 mul 999 idiv put row x 3 mul 1 add r 17 mul put
    row x 3 mul 2 add x r 60 mul add 255 mod put } for row } for ] def
/y 0 def
/rowproc { rows y 16 mod get /y y 1 add def } bind def
240 240 scale
<< /ImageType 1 /Width 1000 /Height 1000 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [1000 0 0 -1000 0 1000] /DataSource /rowproc load >> image
y ==
PS
printf '%%!PS\n' > empty.ps
ours() { "$ps2run" -page "$work/page" -rgb -r 300 -size 240 240 "$1" > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r300 -g1000x1000 -sOutputFile="$work/gs.ppm" "$1" -c showpage > out.txt 2>&1; }
# Both sides must read all 1000 rows.
ours cie.ps; grep -q '^1000$' out.txt || { echo "ps2run did not render the image:"; cat out.txt; exit 1; }
theirs cie.ps; grep -q '^1000$' out.txt || { echo "gs did not render the image:"; cat out.txt; exit 1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
declare -a o oe g ge
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours cie.ps)"); ge+=("$(t theirs empty.ps)")
  g+=("$(t theirs cie.ps)"); oe+=("$(t ours empty.ps)")
done
python3 - "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[1:5])
ours, theirs = o - oe, g - ge
print("1000 x 1000 CIEBasedABC image, 17^3 render table, 300 dpi")
print("ours %.3f s, start-up %.3f s" % (ours, oe))
print("gs   %.3f s, start-up %.3f s" % (theirs, ge))
print("ratio gs/ours %.2f (goal >= 1.0)" % (theirs / ours if ours > 0 else float("inf")))
PY
