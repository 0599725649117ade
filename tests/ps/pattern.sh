#!/usr/bin/env bash
# Patterns through ps2run's page mode: pattern.ps paints the same pixels
# whether every mask is tiled box by box or through one scratch bitmap, and
# matches Ghostscript's page at 300 dpi (edges only); the operator cases of
# pattern-ops.ps print their results or errors (diffed with
# pattern-ops.expected); pattern-image.ps (images inside coloured cells)
# renders without error and matches gs too; pattern-huge.ps (a fill in a
# cell of 10^6 pixels a side) ends normally.
# usage: pattern.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
"$run" -page "$tmp/std" "$dir/pattern.ps" > "$tmp/std.out"
grep -q Job "$tmp/std.out" && { echo "pattern.ps: job failed"; cat "$tmp/std.out"; fail=1; }
"$run" -page "$tmp/image" "$dir/pattern-image.ps" > "$tmp/image.out" 2>&1
grep -q 'Job\|error' "$tmp/image.out" && { echo "pattern-image.ps: job failed"; cat "$tmp/image.out"; fail=1; }
"$run" -set ImagerPatternColor.bitmapTiles=1000000000 -page "$tmp/boxes" "$dir/pattern.ps" > /dev/null
"$run" -set ImagerPatternColor.bitmapTiles=1 -page "$tmp/bitmaps" "$dir/pattern.ps" > /dev/null
cmp -s "$tmp/std.p0001.pbm" "$tmp/boxes.p0001.pbm" || { echo "pattern.ps: the box road paints other pixels"; fail=1; }
cmp -s "$tmp/std.p0001.pbm" "$tmp/bitmaps.p0001.pbm" || { echo "pattern.ps: the bitmap road paints other pixels"; fail=1; }
out=$(RASTELLE_DEBUGGER_WAIT=2 timeout 60 "$run" -page /dev/null -r 72 "$dir/pattern-huge.ps" 2>&1 | grep -v '^$\|^Welcome' || true)
[ "$out" = done ] || { echo "pattern-huge.ps: $out"; fail=1; }
"$run" -page "$tmp/ops" "$dir/pattern-ops.ps" | grep -v '^$\|^Welcome' > "$tmp/ops.out" || true
diff "$dir/pattern-ops.expected" "$tmp/ops.out" || { echo "pattern-ops.ps: printed lines differ"; fail=1; }
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/gs.pbm" \
  "$dir/pattern.ps" -c showpage > /dev/null
if ! out=$(python3 "$here/page_compare.py" gs "$tmp/std.p0001.pbm" "$tmp/gs.pbm" 2>&1); then
  echo "pattern.ps against gs: $out"; fail=1
fi
# gs's images cover every pixel a sample touches, ours the pixels whose
# centre it covers: the image edges differ by a pixel, nothing else may.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/gs-image.pbm" \
  "$dir/pattern-image.ps" -c showpage > /dev/null
if ! out=$(python3 "$here/page_compare.py" gs "$tmp/image.p0001.pbm" "$tmp/gs-image.pbm" 0.98 2>&1); then
  echo "pattern-image.ps against gs: $out"; fail=1
fi
exit $fail
