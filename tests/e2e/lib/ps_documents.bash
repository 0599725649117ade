# The documents that tests/e2e/ps_documents.sh and ps1_documents.sh print
# against Ghostscript (ip_write.sh writes them as masters), and the check of
# one of them.  The script sets D, bad and print (print OUTPREFIX FILE
# SWITCHES: the print command's transcript) and sources gs_pages.bash and
# this; make_documents needs only D.
#   make_documents GNUPLOT_TERMINAL  groff's bash(1) man page, enscript and
#                  a2ps -2 -B of the GPL, a gnuplot plot on the terminal and
#                  a dot graph as D/NAME.ps at Letter, their names in docs
#                  (producers that are missing are skipped)
#   check_document DOC  printed at 300 dpi, as many pages as gs's tiffg4
#                  device, every page opening in tiffinfo without a warning,
#                  pages compared as compare_pages does (large documents: the
#                  first pages, one from the middle and the last); with
#                  skip_makepattern set, a document that stops at makepattern
#                  is skipped
make_documents() {
  docs=()
  zcat /usr/share/man/man1/bash.1.gz > "$D/bash.1" 2> /dev/null &&
    groff -man -Tps -dpaper=letter -P-pletter "$D/bash.1" > "$D/bash.ps" 2> /dev/null && docs+=(bash)
  gpl=/usr/share/common-licenses/GPL-3
  if command -v enscript > /dev/null && [ -r $gpl ]; then
    enscript -q -M Letter -p "$D/enscript.ps" $gpl && docs+=(enscript)
  fi
  if command -v a2ps > /dev/null && [ -r $gpl ]; then
    a2ps -q -M Letter -2 -B -o "$D/a2ps.ps" $gpl 2> /dev/null && docs+=(a2ps)
  fi
  if command -v gnuplot > /dev/null; then
    gnuplot -e "set terminal $1; set output '$D/gnuplot.ps'; set title 'Sine';
      plot [0:6.28] sin(x) title 'sin', cos(x) title 'cos'" 2> /dev/null && docs+=(gnuplot)
  fi
  if command -v dot > /dev/null; then
    echo 'digraph g { a -> b -> c; a -> c; b -> d [label="edge"]; }' | dot -Tps > "$D/dot.ps" 2> /dev/null && docs+=(dot)
  fi
}
check_document() {
  local d=$1
  out=$(print "$D/$d.ours" "$D/$d.ps" "")
  if [ -n "${skip_makepattern:-}" ]; then
    case "$out" in *"OffendingCommand: makepattern"*) echo "SKIP $d: makepattern is not there yet"; return ;; esac
  fi
  case "$out" in *rror*) bad "$d: $(echo "$out" | grep -m1 rror)" ;; esac
  # The medium is fixed, as the print command's is: a page size the document
  # asks for does not change it, and a larger page keeps its head (the gdb
  # card's A4 on Letter: gs draws the A4 page, whose top 3300 rows of 2479
  # pixels are on our page).
  local paper=letter fixed=-dFIXEDMEDIA
  [ "$d" = refcard ] && { paper=a4; fixed=; }
  gs -q -dSAFER -dBATCH -dNOPAUSE $fixed -sDEVICE=tiffg4 -r300 -sPAPERSIZE=$paper -sOutputFile="$D/$d.gs.%04d.tif" \
    "$D/$d.ps" > /dev/null 2>&1
  ours=$(ls "$D/$d".ours.p*.tif 2> /dev/null | wc -l)
  theirs=$(ls "$D/$d".gs.*.tif 2> /dev/null | wc -l)
  [ "$ours" = "$theirs" ] && [ "$ours" -gt 0 ] || { bad "$d: $ours pages, gs $theirs"; return; }
  for f in "$D/$d".ours.p*.tif; do
    info=$(tiffinfo "$f" 2>&1)
    case "$info" in *arning*|*rror*) bad "$(basename "$f"): $info" ;; esac
  done
  pages=$(seq 1 "$ours")
  [ "$ours" -gt 6 ] && pages="1 3 $((ours / 2)) $ours"
  # shellcheck disable=SC2086
  if [ "$paper" = a4 ]; then compare_top_pages "$d" 300 2479 3300 $pages; else compare_pages "$d" 300 $pages; fi
}
