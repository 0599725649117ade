#!/usr/bin/env bash
# A PostScript document whose pages are LZW streams: groff's 27-page mom
# slide demonstration turned to PostScript by pdf2ps (each page's content
# an ASCII85 and LZW stream), printed by rastelle's DummyPrint -tiff beside
# ghostscript's tiffg4 device at 300 and 600 dpi, as bench/ps-tiff.sh does
# (tiff-documents.bash).  Goal: ours at least 2.5 times the peer's pages per
# second.
#   bash bench/run.sh ps-slides [ROUNDS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/bench/tiff-documents.bash" "$@"
pdf=/usr/share/doc/groff-base/examples/mom/slide-demo.pdf.gz
[ -f "$pdf" ] || { echo "$pdf missing (groff-base)" >&2; exit 2; }
command -v pdf2ps >/dev/null || { echo "pdf2ps missing" >&2; exit 2; }
zcat "$pdf" >"$D/slides.pdf"
pdf2ps "$D/slides.pdf" "$D/slides.ps"
grep -q "/LZW]" "$D/slides.ps" || { echo "pdf2ps wrote no LZW streams" >&2; exit 2; }
docs=(slides)
dummyswitches=""
goal=2.5
tiff_measure
