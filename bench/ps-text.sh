#!/usr/bin/env bash
# Text pages against Ghostscript: a groff document of PAGES pages (50) of
# running text in several faces, at 600 dpi one-bit, through ps2run -page
# (with a font cache, as printed pages have) and gs's pbmraw device.  Runs of
# ours and gs's alternate, RUNS rounds (3), with runs of a one-page empty
# document among them; a side's time is its minimum less the minimum of its
# empty runs.  Pages a second: the goal is ours >= 1.5 x gs's.
# bash bench/run.sh ps-text [PAGES [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
pages="${1:-50}"
runs="${2:-3}"
for t in gs groff python3; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-text.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
bash "$top/scripts/fonts.sh" "$work/fonts"
python3 - "$pages" > doc.ms <<'PY'
import sys
pages = int(sys.argv[1])
words = ("the quick brown fox jumps over a lazy dog while printers render pages of text "
         "in roman italic and bold faces with numbers 0123456789 and punctuation, ; : ! ?").split()
print(".nr PS 10\n.nr VS 12")
para = 0
# About 55 lines of 12 words a page.
for p in range(pages * 8):
    print(".PP")
    line = []
    for i in range(130):
        w = words[(p * 7 + i * 3) % len(words)]
        if i % 17 == 5: w = "\\fI%s\\fP" % w
        if i % 23 == 11: w = "\\fB%s\\fP" % w
        line.append(w)
    print(" ".join(line))
PY
groff -ms -Tps doc.ms > doc.ps
got=$(grep -c '^%%Page:' doc.ps)
printf '.PP\nx\n' | groff -ms -Tps > empty.ps
fix() { { echo 'systemdict /setpagedevice known not { /setpagedevice { pop } bind def } if'; cat "$1"; } > "$2"; }
fix doc.ps doc.in.ps
fix empty.ps empty.in.ps
ours() { rm -f "$work"/o.*; "$ps2run" -page "$work/o" -r 600 -cache -fonts "$work/fonts/" "$1" > out.txt 2>&1; }
theirs() { rm -f "$work"/g.*; gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -sPAPERSIZE=letter -sOutputFile="$work/g.%04d.pbm" "$1" > out.txt 2>&1; }
ours doc.in.ps; n=$(ls "$work"/o.p*.pbm | wc -l)
[ "$n" = "$got" ] || { echo "ps2run made $n pages of $got:"; tail -5 out.txt; exit 1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
declare -a o oe g ge
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours doc.in.ps)"); ge+=("$(t theirs empty.ps)")
  g+=("$(t theirs doc.ps)"); oe+=("$(t ours empty.in.ps)")
done
python3 - "$got" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
n = int(sys.argv[1])
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[2:6])
ours, theirs = o - oe, g - ge
print("pages: %d at 600 dpi" % n)
print("ours %.3f s (%.2f pages/s), start-up %.3f s" % (ours, n / ours, oe))
print("gs   %.3f s (%.2f pages/s), start-up %.3f s" % (theirs, n / theirs, ge))
print("ratio ours/gs pages a second %.2f (goal >= 1.5)" % (theirs / ours if ours > 0 else float("inf")))
PY
