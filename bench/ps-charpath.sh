#!/usr/bin/env bash
# Character outlines against Ghostscript: GLYPHS glyphs (10000) of three URW
# faces, each turned into a path by "false charpath" and filled, on pages of
# 40 lines at 600 dpi one-bit, through ps2run -page and gs's pbmraw device.
# Runs of ours and gs's alternate, RUNS rounds (3), with runs of an empty
# page among them; a side's time is its minimum less the minimum of its
# empty runs.  Glyphs a second: the goal is ours >= 1.0 x gs's.
# bash bench/run.sh ps-charpath [GLYPHS [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
glyphs="${1:-10000}"
runs="${2:-3}"
for t in gs python3; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-charpath.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
bash "$top/scripts/fonts.sh" "$work/fonts"
python3 - "$glyphs" > doc.ps <<'PY'
import sys
n = int(sys.argv[1])
text = "Sphinx of black quartz judge my vow 0123456789 PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS "
faces = ["/Times-Roman", "/Helvetica-Bold", "/Palatino-Italic"]
print("%!PS")
per_line, lines = 50, 40
done = page = 0
while done < n:
    for l in range(lines):
        if done >= n:
            break
        k = min(per_line, n - done)
        s = "".join(text[(done + i) % len(text)] for i in range(k))
        s = s.replace("\\\\", "").replace("(", "").replace(")", "")
        print("%s findfont 11 scalefont setfont newpath 36 %d moveto (%s) false charpath fill"
              % (faces[(page + l) % 3], 750 - 18 * l, s))
        done += k
    print("showpage")
    page += 1
PY
printf '%%!PS\nshowpage\n' > empty.ps
ours() { rm -f "$work"/o.*; "$ps2run" -page "$work/o" -r 600 -fonts "$work/fonts/" "$1" > out.txt 2>&1; }
theirs() { rm -f "$work"/g.*; gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -sOutputFile="$work/g.%04d.pbm" "$1" > out.txt 2>&1; }
got=$(grep -c '^showpage' doc.ps)
ours doc.ps; n=$(ls "$work"/o.p*.pbm | wc -l)
[ "$n" = "$got" ] || { echo "ps2run made $n pages of $got:"; tail -5 out.txt; exit 1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
declare -a o oe g ge
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours doc.ps)"); ge+=("$(t theirs empty.ps)")
  g+=("$(t theirs doc.ps)"); oe+=("$(t ours empty.ps)")
done
python3 - "$glyphs" "$got" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
n, pages = int(sys.argv[1]), int(sys.argv[2])
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[3:7])
ours, theirs = o - oe, g - ge
print("glyphs: %d on %d pages at 600 dpi" % (n, pages))
print("ours %.3f s (%.0f glyphs/s), start-up %.3f s" % (ours, n / ours, oe))
print("gs   %.3f s (%.0f glyphs/s), start-up %.3f s" % (theirs, n / theirs, ge))
print("ratio ours/gs glyphs a second %.2f (goal >= 1.0)" % (theirs / ours if ours > 0 else float("inf")))
PY
