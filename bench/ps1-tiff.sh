#!/usr/bin/env bash
# Level 1 PostScript documents to G4 TIFF pages: groff's bash(1), enscript
# and a2ps -2 -B of the GPL-3, a gnuplot plot in level 1, a dot graph and
# pdftops -level1 of a groff PDF (those whose producers are installed) printed
# by rastelle's "DummyPrint -format PS1 -tiff" beside ghostscript's tiffg4
# device at the same resolution, 300 and 600 dpi.  Ours and the peer's runs alternate (ROUNDS rounds, the order
# swapped each round) and the least time of each side counts, so that other
# work on the machine weighs on both alike.  Before timing, both sides' page
# counts are checked to agree.  Prints the load average, pages per second of
# both, the ratio and the goal: ours at least 1.5 times the peer's pages per
# second on each document.
#   bash bench/run.sh ps1-tiff [ROUNDS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/bench/tiff-documents.bash" "$@"
enscript -q -M Letter -p "$D/enscript.ps" $gpl && docs+=(enscript)
if command -v a2ps >/dev/null; then a2ps -q -M Letter -2 -B -o "$D/a2ps.ps" $gpl 2>/dev/null && docs+=(a2ps); fi
if command -v gnuplot >/dev/null; then
  gnuplot -e "set terminal postscript monochrome level1; set output '$D/gnuplot.ps';
    plot [0:6.28] sin(x) title 'sin', cos(x) title 'cos'" 2>/dev/null && docs+=(gnuplot)
fi
if command -v dot >/dev/null; then
  echo 'digraph g { a -> b -> c; a -> c; b -> d [label="edge"]; c -> e; d -> e; }' | dot -Tps >"$D/dot.ps" && docs+=(dot)
fi
if command -v pdftops >/dev/null; then
  groff -man -Tpdf -dpaper=letter -P-pletter "$D/bash.1" >"$D/bash.pdf" 2>/dev/null &&
    pdftops -level1 -paper letter -l 20 "$D/bash.pdf" "$D/pdftops.ps" 2>/dev/null && docs+=(pdftops)
fi

dummyswitches="-format PS1"
tiff_measure
