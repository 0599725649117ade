#!/usr/bin/env bash
# Pages against Ghostscript: PAGES letter pages (100) of a few filled and
# stroked rectangles each, at 600 dpi one-bit, through ps2run -page and gs's
# pbmraw device, both writing their pages to /dev/null.  Runs of ours and
# gs's alternate, RUNS rounds (3), with runs of a one-page empty document
# among them; a side's time is its minimum less the minimum of its empty
# runs.  Pages a second: the goal is ours >= 1.5 x gs's.
# bash bench/run.sh ps-pages [PAGES [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
pages="${1:-100}"
runs="${2:-3}"
for t in gs python3; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-pages.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$pages" > doc.ps <<'PY'
import random, sys
rng = random.Random(100)
print("%!PS-Adobe-3.0")
for p in range(int(sys.argv[1])):
    print("%%%%Page: %d %d" % (p + 1, p + 1))
    for _ in range(rng.randint(3, 6)):
        x, y = rng.uniform(36, 400), rng.uniform(36, 600)
        w, h = rng.uniform(20, 170), rng.uniform(20, 150)
        if rng.random() < 0.6:
            print("%.2f %.2f %.2f %.2f rectfill" % (x, y, w, h))
        else:
            print("%.1f setlinewidth %.2f %.2f %.2f %.2f rectstroke" % (rng.uniform(1, 8), x, y, w, h))
    print("showpage")
PY
printf '%%!PS\nshowpage\n' > empty.ps
ours() { "$ps2run" -page /dev/null -r 600 "$1" > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -sOutputFile=/dev/null "$1" > out.txt 2>&1; }
"$ps2run" -page "$work/o" -r 600 doc.ps > out.txt 2>&1
n=$(ls "$work"/o.p*.pbm | wc -l)
[ "$n" = "$pages" ] || { echo "ps2run made $n pages of $pages:"; tail -5 out.txt; exit 1; }
rm -f "$work"/o.p*.pbm
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
declare -a o oe g ge
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours doc.ps)"); ge+=("$(t theirs empty.ps)")
  g+=("$(t theirs doc.ps)"); oe+=("$(t ours empty.ps)")
done
python3 - "$pages" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
n = int(sys.argv[1])
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[2:6])
ours, theirs = o - oe, g - ge
print("pages: %d letter at 600 dpi, discarded" % n)
print("ours %.3f s (%.2f pages/s), start-up %.3f s" % (ours, n / ours, oe))
print("gs   %.3f s (%.2f pages/s), start-up %.3f s" % (theirs, n / theirs, ge))
print("ratio ours/gs pages a second %.2f (goal >= 1.5)" % (theirs / ours if ours > 0 else float("inf")))
PY
