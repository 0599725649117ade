#!/usr/bin/env bash
# The forms cache against Ghostscript, through ps2run -page and gs on 600 dpi
# one-bit letter pages:
#  forms:  a letterhead (a stroked frame, a clipped logo, text, a bar, a
#          guilloche border of many short strokes) painted
#          with execform 30 times at translations over 3 pages;
#  dummy:  the same with the forms cache off (PS2ExecForm.dummy), ours only.
# Runs of ours and gs's alternate, RUNS rounds, with runs of an empty file on
# the same device among them; a side's time is its minimum less the minimum
# of its empty runs.  The ratio is gs's time over ours (goals: forms >= 1.5,
# and forms >= 2 x our dummy run).
# bash bench/run.sh ps-forms [RUNS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
runs="${1:-5}"
for t in gs python3; do command -v $t > /dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-forms.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$top/bench/forms-letterhead.ps" forms.ps
printf '%%!PS\nshowpage\n' > empty.ps
ours() { "$ps2run" "$@" -page "$work/o" -r 600 forms.ps > out.txt 2>&1; }
oursEmpty() { "$ps2run" "$@" -page "$work/o" -r 600 empty.ps > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -sOutputFile="$work/g%d.pbm" "$1" > out.txt 2>&1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
rm -f o.p*; ours
[ -f o.p0003.pbm ] || { echo "ps2run made no three pages:"; cat out.txt; exit 1; }
declare -a o oe d g ge
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours)"); oe+=("$(t oursEmpty)")
  d+=("$(t ours -set PS2ExecForm.dummy=TRUE)")
  g+=("$(t theirs forms.ps)"); ge+=("$(t theirs empty.ps)")
done
python3 - "${o[*]}" "${oe[*]}" "${d[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
o, oe, d, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[1:6])
ours, dummy, theirs = max(o - oe, 1e-6), max(d - oe, 1e-6), max(g - ge, 1e-6)
print("forms    ours %.3f s (start-up %.3f s), gs %.3f s (start-up %.3f s), ratio gs/ours %.2f"
      % (ours, oe, theirs, ge, theirs / ours))
print("dummy    ours %.3f s, cached against dummy: %.2f x" % (dummy, dummy / ours))
print("goals: forms >= 1.5, cached >= 2 x dummy")
PY
