#!/usr/bin/env bash
# PostScript documents through the print command against Ghostscript: real
# documents made here by their producers at Letter (groff's bash(1) man page,
# enscript and a2ps of the GPL, a gnuplot plot, a dot graph, pdftops and gs's
# ps2write of a groff PDF, the gdb reference card) printed by "DummyPrint -tiff" at 300 dpi give as
# many pages as gs's tiffg4 device, every page opens in tiffinfo without a
# warning, and pages read upright and cut to gs's size have >= 99.5% of their
# pixels equal to gs's with every difference on an edge.  bash(1) at 600 dpi
# (its first pages), and -fp 3 -lp 3 giving page 3 alone as in the full run.
# Producers that are missing are skipped.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in gs tiffinfo tiffcp tifftopnm pamcut python3 groff; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
print() {  # print OUTPREFIX FILE [SWITCHES]
  printf 'DummyPrint %s -tiff %s %s\n' "$3" "$1" "$2" | timeout 120 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}
source "$here/lib/gs_pages.bash"
source "$here/lib/ps_documents.bash"
export HERE="$here"
# Patterns are not in the interpreter yet: gnuplot's fills need them.
skip_makepattern=1

make_documents "postscript monochrome"
groff -man -Tpdf -dpaper=letter -P-pletter "$D/bash.1" > "$D/bash.pdf" 2> /dev/null || rm -f "$D/bash.pdf"
if [ -s "$D/bash.pdf" ]; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=4 -sDEVICE=ps2write -sPAPERSIZE=letter -sOutputFile="$D/ps2write.ps" \
    "$D/bash.pdf" > /dev/null 2>&1 && docs+=(ps2write)
  if command -v pdftops > /dev/null; then
    pdftops -level2 -paper letter -l 4 "$D/bash.pdf" "$D/pdftops.ps" 2> /dev/null && docs+=(pdftops)
  fi
fi
# The debugger's reference card as its package ships it: dvips output with
# Type 3 bitmap fonts, A4 landscape (the print command's Letter medium stays).
zcat /usr/share/doc/gdb/refcard.ps.gz > "$D/refcard.ps" 2> /dev/null && docs+=(refcard)

bash_extras() {
if [ -s "$D/bash.ps" ]; then
  # Page 3 alone is the page 3 of the full run.
  print "$D/three" "$D/bash.ps" "-fp 3 -lp 3" > /dev/null
  files=$(cd "$D" && ls three.p* 2> /dev/null | tr '\n' ' ')
  [ "$files" = "three.p0001.tif " ] || bad "-fp 3 -lp 3 wrote: $files"
  # Its pixels are compared with the full run's once that run has ended.
  # 600 dpi, the first three pages.
  print "$D/bash600.ours" "$D/bash.ps" "-res 600 -lp 3" > /dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=3 -sDEVICE=tiffg4 -r600 -sPAPERSIZE=letter \
    -sOutputFile="$D/bash600.gs.%04d.tif" "$D/bash.ps" > /dev/null 2>&1
  compare_pages bash600 600 1 2 3
fi
}
eps_pages() {
# An EPS file (a page of the PDF by gs's eps2write, its box on whole pixels at
# 300 dpi) as one page with its box at the page origin (the bottom left corner
# of the Letter page, 3300 rows, above the lines' padding), against gs
# -dEPSCrop; the same with the box given in the trailer.
if [ -s "$D/bash.pdf" ] &&
  gs -q -dSAFER -dBATCH -dNOPAUSE -dFirstPage=2 -dLastPage=2 -sDEVICE=eps2write -sOutputFile="$D/p.eps" \
    "$D/bash.pdf" > /dev/null 2>&1; then
  sed -e '/^%%HiResBoundingBox/d' -e 's/^%%BoundingBox: .*/%%BoundingBox: 66 18 552 756/' "$D/p.eps" > "$D/eps.eps"
  sed -e 's/^%%BoundingBox: .*/%%BoundingBox: (atend)/' -e 's/^%%Trailer$/%%Trailer\n%%BoundingBox: 66 18 552 756/' \
    "$D/eps.eps" > "$D/atend.eps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=tiffg4 -r300 -sOutputFile="$D/eps.gs.tif" "$D/eps.eps" > /dev/null 2>&1
  tifftopnm "$D/eps.gs.tif" 2> /dev/null > "$D/eps.g.pbm"
  read -r w h < <(sed -n 2p "$D/eps.g.pbm")
  for e in eps atend; do
    out=$(print "$D/$e.ours" "$D/$e.eps" "-format EPS")
    case "$out" in *rror*|*arning*) bad "$e: $(echo "$out" | grep -m1 -E 'rror|arning')" ;; esac
    files=$(cd "$D" && ls $e.ours.p* 2> /dev/null | tr '\n' ' ')
    [ "$files" = "$e.ours.p0001.tif " ] || { bad "$e wrote: $files"; continue; }
    tiffcp -c none "$D/$e.ours.p0001.tif" "$D/$e.raw.tif" 2> /dev/null &&
      tifftopnm -byrow "$D/$e.raw.tif" 2> /dev/null | pamcut -left 0 -top $((3300 - h)) -width "$w" -height "$h" > "$D/$e.o.pbm"
    python3 - "$D/$e.o.pbm" "$D/eps.g.pbm" "$e" <<'E' || fail=1
import sys
sys.path.insert(0, __import__("os").environ["HERE"])
import page_compare as p
same, equal, off = p.compare(sys.argv[1], sys.argv[2])
if not same or equal < 0.995 or off != 0:
    sys.exit("FAIL %s: %s, %.4f equal, %d differing pixels off the edges" % (sys.argv[3], same, equal, off))
E
  done
fi
}
for d in "${docs[@]}"; do
  ( fail=0; check_document "$d" > "$D/$d.result" 2>&1; exit $fail ) &
done
( fail=0; bash_extras > "$D/extras.result" 2>&1; exit $fail ) &
( fail=0; eps_pages > "$D/eps.result" 2>&1; exit $fail ) &
for d in "${docs[@]}" extras eps; do wait -n || fail=1; done
cat "$D"/*.result
# Page 3 alone against page 3 of the full run, by pixels (the files' time
# stamps may differ); both runs have ended here.
if [ -s "$D/three.p0001.tif" ]; then
  tifftopnm "$D/three.p0001.tif" > "$D/three.pbm" 2> /dev/null
  tifftopnm "$D/bash.ours.p0003.tif" > "$D/full3.pbm" 2> /dev/null
  cmp -s "$D/three.pbm" "$D/full3.pbm" || bad "page 3 alone differs from page 3 of the full run"
fi

echo "documents: ${docs[*]}"
exit $fail
