#!/usr/bin/env bash
# Level 1 painting against Ghostscript: 50 pages of 1000 random filled and
# stroked paths each (lines, curves and arcs under random widths, caps,
# joins, dashes and grays) at 300 dpi on one-bit pages, psrun -page beside
# gs writing pbmraw pages of the same file.  Runs of ours and gs's
# alternate, RUNS rounds, with runs of an empty file among them; a side's
# time is its minimum less the minimum of its empty runs; both sides' page
# counts are checked before timing.  Prints pages/s of both and the ratio
# gs's time over ours (goal >= 1.0).
# bash bench/run.sh ps1-paint [RUNS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
psrun="${PSRUN:-$top/build/src/PS/psrun}"
runs="${1:-3}"
for t in gs python3; do command -v $t > /dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps1-paint.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import random
rnd = random.Random(1)
def n(lo, hi):
    return "%.1f" % rnd.uniform(lo, hi)
with open("paint.ps", "w") as f:
    f.write("%!PS\n")
    for page in range(50):
        for i in range(1000):
            f.write("newpath %s %s moveto " % (n(0, 612), n(0, 792)))
            for k in range(rnd.randint(1, 5)):
                c = rnd.random()
                if c < 0.5:
                    f.write("%s %s rlineto " % (n(-80, 80), n(-80, 80)))
                elif c < 0.8:
                    f.write("%s %s %s %s %s %s rcurveto " % tuple(n(-80, 80) for _ in range(6)))
                else:
                    f.write("currentpoint %s 0 %s arc " % (n(5, 40), n(30, 300)))
            if rnd.random() < 0.5:
                f.write("closepath %s setgray fill\n" % rnd.choice(["0", "0", "1"]))
            else:
                f.write("%s setlinewidth %d setlinecap %d setlinejoin %s 0 setdash stroke\n"
                        % (n(0, 6), rnd.randint(0, 2), rnd.randint(0, 2), rnd.choice(["[]", "[]", "[6 3]"])))
        f.write("showpage\n")
PY
printf '%%!PS\nshowpage\n' > empty.ps
ours() { "$psrun" -page "$work/o" "$@" > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -dGrayValues=2 \
              -sOutputFile="$work/g%02d.pbm" "$@" > out.txt 2>&1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
rm -f o.p* g*.pbm
ours paint.ps
[ "$(ls | grep -c '^o\.p')" = 50 ] || { echo "psrun made $(ls | grep -c '^o\.p') pages:"; cat out.txt; exit 1; }
theirs paint.ps
[ "$(ls | grep -c '^g.*\.pbm$')" = 50 ] || { echo "gs made $(ls | grep -c '^g.*\.pbm$') pages:"; cat out.txt; exit 1; }
o=() oe=() g=() ge=()
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours paint.ps)"); ge+=("$(t theirs empty.ps)")
  g+=("$(t theirs paint.ps)"); oe+=("$(t ours empty.ps)")
done
python3 - "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[1:5])
ours, theirs = max(o - oe, 1e-6), max(g - ge, 1e-6)
print("paint  ours %.3f s (%.2f pages/s, start-up %.3f s), gs %.3f s (%.2f pages/s, start-up %.3f s), ratio gs/ours %.2f"
      % (ours, 50 / ours, oe, theirs, 50 / theirs, ge, theirs / ours))
PY
echo "goal: ratio >= 1.0"
