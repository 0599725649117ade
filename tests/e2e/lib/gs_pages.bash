# Our TIFF pages against Ghostscript's, for the end-to-end scripts that print
# documents.  The script sets D and bad (reports a failure) and sources this.
#   upright TIF PBM W H RAW   our TIFF page upright (its Orientation) and cut
#                             to W x H as PBM, through the uncompressed RAW
#   same_as_gs OURS GS LABEL  fails (bad LABEL: why) unless the two PBM pages
#                             have one size, >= 99.5% of their pixels equal
#                             and every differing pixel on an edge
#   compare_pages DOC RES PAGES...  our D/DOC.ours.pNNNN.tif against gs's
#                             D/DOC.gs.NNNN.tif, Letter pages at RES dpi
#   compare_top_pages DOC RES W H PAGES...  the same, the top left W x H
#                             pixels of both pages (gs's page larger)
gs_pages_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
upright() {
  tiffcp -c none "$1" "$5" 2> /dev/null && tifftopnm -byrow "$5" 2> /dev/null |
    pamcut -left 0 -top 0 -width "$3" -height "$4" > "$2"
}
same_as_gs() {
  local why
  why=$(python3 "$gs_pages_here/page_compare.py" gs "$1" "$2" 2>&1) || bad "$3: $why"
}
compare_pages() {
  local d=$1 res=$2
  shift 2
  local raw="$D/$d.raw.tif" o="$D/$d.o.pbm" g="$D/$d.g.pbm"
  local w=$((612 * res / 72)) h=$((792 * res / 72))
  for i in "$@"; do
    n=$(printf '%04d' "$i")
    upright "$D/$d.ours.p$n.tif" "$o" "$w" "$h" "$raw" || { bad "$d page $i: unreadable"; continue; }
    tifftopnm "$D/$d.gs.$n.tif" 2> /dev/null > "$g" || { bad "$d page $i: gs page unreadable"; continue; }
    same_as_gs "$o" "$g" "$d page $i at $res"
  done
}
compare_top_pages() {
  local d=$1 res=$2 w=$3 h=$4
  shift 4
  local raw="$D/$d.raw.tif" o="$D/$d.o.pbm" g="$D/$d.g.pbm"
  for i in "$@"; do
    n=$(printf '%04d' "$i")
    upright "$D/$d.ours.p$n.tif" "$o" "$w" "$h" "$raw" || { bad "$d page $i: unreadable"; continue; }
    tifftopnm "$D/$d.gs.$n.tif" 2> /dev/null | pamcut -left 0 -top 0 -width "$w" -height "$h" > "$g" ||
      { bad "$d page $i: gs page unreadable"; continue; }
    same_as_gs "$o" "$g" "$d page $i at $res"
  done
}
