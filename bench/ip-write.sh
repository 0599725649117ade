#!/usr/bin/env bash
# Writing Interpress against Ghostscript writing PostScript: groff's bash(1)
# man page (Letter, PAGES pages, default 20) printed by "DummyPrint -ip" at
# 300 dpi into a master beside gs -sDEVICE=ps2write of the same document.
# Runs of ours and gs's alternate, RUNS rounds (3), with runs of a one-page
# document among them; a side's time is its minimum less the minimum of its
# one-page runs.  Pages a second: the goal is ours >= 1.5 x gs's.
# Our master holds each page's raster (the page buffer as masks, about a
# megabyte a page at 300 dpi): the pages are rendered first.  ps2write neither
# renders nor writes pixels, so gs rendering the same pages into raw one-bit
# PBM files (pbmraw, 300 dpi) is timed too, the peer that does the same work.
# bash bench/run.sh ip-write [PAGES [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="${RASTELLE:-$top/build/rastelle}"
pages="${1:-20}"
runs="${2:-3}"
for t in gs groff; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ip-write.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
zcat /usr/share/man/man1/bash.1.gz > bash.1
groff -man -Tps -dpaper=letter -P-pletter bash.1 > full.ps 2>/dev/null
# The first PAGES pages as a document of their own (for both sides alike).
gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage="$pages" -sDEVICE=ps2write -sPAPERSIZE=letter -sOutputFile=doc.ps \
  full.ps >/dev/null 2>&1
# One page of text in a font both sides have (with no font set ours stops at
# invalidfont while gs prints with a default one: the two would subtract
# different work).
printf '%%!PS\n/Times-Roman findfont 12 scalefont setfont\n72 72 moveto (one) show showpage\n' > one.ps
ours() { printf 'DummyPrint -ip %s/out.ip %s\n' "$work" "$1" | "$rastelle" -noexec > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -sDEVICE=ps2write -sPAPERSIZE=letter -sOutputFile=out.ps "$1" \
  > out.txt 2>&1; }
raster() { gs -q -dSAFER -dBATCH -dNOPAUSE -r300 -sDEVICE=pbmraw -sPAPERSIZE=letter -sOutputFile=out.%03d.pbm "$1" \
  > out.txt 2>&1; }
ours doc.ps
grep -q "pages: $pages," out.txt || { echo "DummyPrint did not write $pages pages:"; tail -5 out.txt; exit 1; }
ours one.ps
grep -q "pages: 1," out.txt || { echo "DummyPrint did not write the one page:"; tail -5 out.txt; exit 1; }
head -c 21 out.ip | grep -q '^Interpress/Zenth/3.0 $' || { echo "no master written"; exit 1; }
t() { local s; s=$(date +%s%N); "$@"; rm -f out.ip out.ps out.*.pbm; echo $(( $(date +%s%N) - s )); }  # nanoseconds
declare -a o oe g ge r re
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours doc.ps)"); ge+=("$(t theirs one.ps)"); re+=("$(t raster one.ps)")
  g+=("$(t theirs doc.ps)"); r+=("$(t raster doc.ps)"); oe+=("$(t ours one.ps)")
done
python3 - "$pages" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" "${r[*]}" "${re[*]}" <<'PY'
import sys
n = int(sys.argv[1])
o, oe, g, ge, r, re = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[2:8])
ours, theirs, raster = o - oe, g - ge, r - re
print("pages: %d letter of bash(1), ours -ip at 300 dpi, gs ps2write" % n)
print("ours %.3f s (%.2f pages/s), one page %.3f s" % (ours, n / ours, oe))
print("gs   %.3f s (%.2f pages/s), one page %.3f s" % (theirs, n / theirs, ge))
print("gs pbmraw %.3f s (%.2f pages/s), one page %.3f s" % (raster, n / raster, re))
print("ratio ours/gs pages a second %.2f (goal >= 1.5); against gs rendering to PBM %.2f" %
      (theirs / ours if ours > 0 else float("inf"), raster / ours if ours > 0 else float("inf")))
PY
