#!/usr/bin/env bash
# Level 1 documents through the print command against Ghostscript: real
# documents made here by their producers at Letter (groff's bash(1) man page,
# enscript and a2ps -2 -B of the GPL, a gnuplot plot in level 1, a dot graph,
# pdftops -level1 of a groff PDF) printed by "DummyPrint -format PS1 -tiff" at
# 300 dpi, from a fresh directory with no font set-up, give as many pages as
# gs's tiffg4 device; every page opens in tiffinfo without a warning, and
# pages read upright and cut to gs's size have >= 99.5% of their pixels equal
# to gs's with every difference on an edge.  bash(1) at 600 dpi (its first
# pages) against gs -r600.  Producers that are missing are skipped.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in gs tiffinfo tiffcp tifftopnm pamcut python3 groff; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
cd "$D" || exit 1
bad() { echo "FAIL $*"; fail=1; }
print() {  # print OUTPREFIX FILE [SWITCHES]
  printf 'DummyPrint -format PS1 %s -tiff %s %s\n' "$3" "$1" "$2" | timeout 120 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}
source "$here/lib/gs_pages.bash"
source "$here/lib/ps_documents.bash"

make_documents "postscript monochrome level1"
if command -v pdftops > /dev/null; then
  groff -man -Tpdf -dpaper=letter -P-pletter "$D/bash.1" > "$D/bash.pdf" 2> /dev/null &&
    pdftops -level1 -paper letter -l 4 "$D/bash.pdf" "$D/pdftops.ps" 2> /dev/null && docs+=(pdftops)
fi

bash600() {
  [ -s "$D/bash.ps" ] || return
  print "$D/bash600.ours" "$D/bash.ps" "-res 600 -lp 3" > /dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=3 -sDEVICE=tiffg4 -r600 -sPAPERSIZE=letter \
    -sOutputFile="$D/bash600.gs.%04d.tif" "$D/bash.ps" > /dev/null 2>&1
  compare_pages bash600 600 1 2 3
}
for d in "${docs[@]}"; do
  ( fail=0; check_document "$d" > "$D/$d.result" 2>&1; exit $fail ) &
done
( fail=0; bash600 > "$D/bash600.result" 2>&1; exit $fail ) &
for d in "${docs[@]}" bash600; do wait -n || fail=1; done
cat "$D"/*.result

echo "documents: ${docs[*]}"
exit $fail
