#!/usr/bin/env bash
# Pages wider than tall land whole, against Ghostscript on the same fixed
# medium (-dFIXEDMEDIA, as the print command's medium is fixed): a landscape
# page on an 11 x 8.5 inch medium (-w 11 -h 8.5), drawn as it is or after a
# setpagedevice of its own size, at 300 and 600 dpi in both interpreters; a
# wide graph (dot -Tps2, PageSize 908 x 80) on a medium of its own size and
# on the default Letter medium, where both lay it at the medium's bottom
# left, unturned, and cut it at the medium's right edge.  Each page: the
# black pixel count near gs's, at least 99.5% of the pixels equal and every
# differing pixel on an edge of either page.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
for t in gs tiffcp tifftopnm pamcut python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
run() { printf '%s\n' "$@" | timeout 120 "$rastelle" -noexec 2>&1; }
source "$here/lib/gs_pages.bash"

# black PBM: the number of black pixels of a PBM page.
black() {
  python3 -c '
import sys
sys.path.insert(0, sys.argv[2])
from page_compare import pbm_rows
print(sum(bin(r).count("1") for r in pbm_rows(sys.argv[1])[2]))' "$1" "$here"
}
# page DOC RES W H PERMILLE LEAST SWITCHES...: our page of DOC against gs's
# on a fixed W x H pixel medium; the black counts within PERMILLE per mille,
# at least the share LEAST of the pixels equal, the others on edges.
page() {
  local doc=$1 res=$2 w=$3 h=$4 pm=$5 least=$6 label="$1 ${*:7} at $2"
  shift 6
  rm -f ours.p0001.tif
  out=$(run "DummyPrint -res $res $* -tiff $D/ours $doc")
  case "$out" in *rror*) bad "$label: $out" ;; esac
  upright ours.p0001.tif ours.pbm "$w" "$h" raw.tif || { bad "$label: no page"; return; }
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r"$res" -g"${w}x$h" -dFIXEDMEDIA -sOutputFile=gs.pbm "$doc" \
    > /dev/null 2>&1 || { bad "$label: gs failed"; return; }
  local o g
  o=$(black ours.pbm) g=$(black gs.pbm)
  echo "$label: black $o, gs $g"
  [ $((1000 * o)) -ge $(((1000 - pm) * g)) ] && [ $((1000 * o)) -le $(((1000 + pm) * g)) ] ||
    bad "$label: $o black pixels, gs $g"
  local why
  why=$(python3 "$here/page_compare.py" gs ours.pbm gs.pbm "$least" 2>&1) || bad "$label: $why"
}

body='/Helvetica-Bold findfont 60 scalefont setfont 20 20 moveto (Left edge) show 500 540 moveto (Right top) show
newpath 10 10 moveto 782 10 lineto 782 602 lineto 10 602 lineto closepath 8 setlinewidth stroke showpage'
printf '%%!PS\n%s\n' "$body" > wide.ps
printf '%%!PS\n<< /PageSize [792 612] >> setpagedevice\n%s\n' "$body" > request.ps
# (At 300 dpi the 8 point frame, 33.3 pixels, is a pixel narrower than
# gs's in every interpreter and on every medium: 2.2% fewer black pixels,
# as on the same drawing on a portrait Letter page.)
for lang in PS2 PS1; do
  for doc in wide request; do
    page $doc.ps 300 3300 2550 25 0.995 -format $lang -w 11 -h 8.5
    page $doc.ps 600 6600 5100 20 0.995 -format $lang -w 11 -h 8.5
  done
done

# A wide graph (its 1 point lines are a pixel thinner than gs's, and on a
# page 80 points high they are many of its pixels: counts within 25%, 99%
# of the pixels equal; where the marks lie is what the edge check shows).
if command -v dot > /dev/null; then
  echo 'digraph{rankdir=LR; a->b->c->d->e->f->g->h->i->j}' | dot -Tps2 > graph.ps
  grep -q '/PageSize \[908 80\]' graph.ps || bad "graph: dot gave $(grep PageSize graph.ps)"
  page graph.ps 300 3783 333 250 0.99 -w 12.6111 -h 1.1111
  page graph.ps 600 7567 667 250 0.99 -w 12.6111 -h 1.1111
  page graph.ps 300 2550 3300 250 0.99
fi
[ $fail = 0 ] && echo "wide pages: ok"
exit $fail
