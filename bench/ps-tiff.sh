#!/usr/bin/env bash
# PostScript documents to G4 TIFF pages: groff's bash(1), a 100-page enscript
# file (the GPL-3 repeated), a2ps, dot, pdftops and gs's ps2write documents
# (those whose producers are installed) printed by rastelle's DummyPrint
# -tiff beside ghostscript's tiffg4 device at the same resolution, 300 and
# 600 dpi.  Ours and the peer's runs alternate (ROUNDS rounds, the order
# swapped each round) and the least time of each side counts, so that other
# work on the machine weighs on both alike.  Before timing, both sides' page
# counts are checked to agree.  Prints the load average, pages per second of
# both, the ratio and the goal: ours at least 1.5 times the peer's pages per
# second on each document.
#   bash bench/run.sh ps-tiff [ROUNDS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$top/bench/tiff-documents.bash" "$@"
for _ in $(seq 8); do cat $gpl; done >"$D/gpl8.txt"
enscript -q -M Letter -p "$D/enscript100.ps" "$D/gpl8.txt" && docs+=(enscript100)
if command -v a2ps >/dev/null; then a2ps -q -M Letter -2 -B -o "$D/a2ps.ps" $gpl 2>/dev/null && docs+=(a2ps); fi
if command -v dot >/dev/null; then
  echo 'digraph g { a -> b -> c; a -> c; b -> d [label="edge"]; c -> e; d -> e; }' | dot -Tps >"$D/dot.ps" && docs+=(dot)
fi
groff -man -Tpdf -dpaper=letter -P-pletter "$D/bash.1" >"$D/bash.pdf" 2>/dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=20 -sDEVICE=ps2write -sPAPERSIZE=letter -sOutputFile="$D/ps2write.ps" \
  "$D/bash.pdf" >/dev/null 2>&1 && docs+=(ps2write)
if command -v pdftops >/dev/null; then
  pdftops -level2 -paper letter -l 20 "$D/bash.pdf" "$D/pdftops.ps" 2>/dev/null && docs+=(pdftops)
fi

dummyswitches=""
tiff_measure
