#!/usr/bin/env bash
# Patterns and cached user paths against Ghostscript, through ps2run -page
# and gs on 600 dpi one-bit letter pages:
#  pattern: the page filled with a 7.2-point pattern (a dot and a bar per
#           cell) in [/Pattern /DeviceGray];
#  ucache:  a user path of a small star with ucache, stamped 10000 times at
#           translations over the page (ufill);
#  plain:   the same file without ucache, our side only.
# Runs of ours and gs's alternate, RUNS rounds, with runs of an empty file on
# the same device among them; a side's time is its minimum less the minimum
# of its empty runs.  The ratio is gs's time over ours (goals: pattern >=
# 1.0, ucache >= 1.0, and ucache >= 3 x our plain run).
# bash bench/run.sh ps-pattern [RUNS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
runs="${1:-5}"
for t in gs python3; do command -v $t > /dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-pattern.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > pattern.ps <<'PS'
%!PS
<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 7.2 7.2] /XStep 7.2 /YStep 7.2
   /PaintProc { pop 1.8 1.8 1.2 0 360 arc fill 0 6 7.2 0.6 rectfill } >> matrix makepattern
[/Pattern /DeviceGray] setcolorspace 0 exch setcolor
0 0 612 792 rectfill
showpage
PS
cat > ucache.ps <<'PS'
%!PS
/star { ucache 0 0 8 8 setbbox 4 0 moveto 8 8 lineto 0 4.8 lineto 8 4.8 lineto 0 8 lineto closepath } cvlit def
0 1 9999 { dup 100 mod 5.9 mul 10 add exch 100 idiv 7.7 mul 10 add gsave translate star ufill grestore } for
showpage
PS
sed 's/ucache //' ucache.ps > plain.ps
printf '%%!PS\nshowpage\n' > empty.ps
ours() { "$ps2run" -page "$work/o" -r 600 "$@" > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -sOutputFile="$work/g.pbm" "$@" > out.txt 2>&1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
declare -A oursTime
bench() {  # name file [gs]
  local name=$1 file=$2 withGs=${3:-gs}
  rm -f o.p*; ours "$file"
  [ -f o.p0001.pbm ] || { echo "$name: ps2run made no page:"; cat out.txt; exit 1; }
  local -a o oe g ge
  for ((i = 0; i < runs; i++)); do
    o+=("$(t ours "$file")"); oe+=("$(t ours empty.ps)")
    if [ "$withGs" = gs ]; then g+=("$(t theirs "$file")"); ge+=("$(t theirs empty.ps)"); else g+=(1); ge+=(0); fi
  done
  python3 - "$name" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" "$withGs" <<'PY'
import sys
name = sys.argv[1]
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[2:6])
ours, theirs = max(o - oe, 1e-6), max(g - ge, 1e-6)
if sys.argv[6] == "gs":
    print("%-8s ours %.3f s (start-up %.3f s), gs %.3f s (start-up %.3f s), ratio gs/ours %.2f"
          % (name, ours, oe, theirs, ge, theirs / ours))
else:
    print("%-8s ours %.3f s (start-up %.3f s)" % (name, ours, oe))
open("time." + name, "w").write("%.6f" % ours)
PY
}
bench pattern pattern.ps
bench ucache ucache.ps
bench plain plain.ps none
python3 -c "print('ucache against plain: %.2f x' % (float(open('time.plain').read()) / float(open('time.ucache').read())))"
echo "goals: pattern >= 1.0, ucache >= 1.0, ucache >= 3 x plain"
