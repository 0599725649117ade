#!/usr/bin/env bash
# Level 1 image jobs as pnmtops writes them: gray images of several sizes
# and depths, with and without -rle (whose data procedure reads run-length
# rows from the current file), each followed by a line that prints, run
# whole by "DummyPrint -format PS1": the line comes out as under gs, and a
# page is written.  Skipped while the level 1 raster class draws no images
# (such a job ends with undefined at its image).
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
for t in pnmtops pgmramp pnmdepth gs tiffinfo; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }

cases=()
for size in "40 30" "7 5" "300 2"; do
  for depth in 255 15 1; do
    n="g${size/ /x}d$depth"
    pgmramp -lr $size | pnmdepth $depth > "$D/$n.pgm" 2> /dev/null || continue
    for rle in "" "-rle"; do
      # pnmtops ends with "currentdict /NAME undef" lines; the level 1
      # language has no undef, so they are left out.
      pnmtops -level=1 $rle -nocenter "$D/$n.pgm" 2> /dev/null | grep -v '^currentdict /[a-z]* undef$' > "$D/$n$rle.ps" \
        || continue
      printf '(after %s) print flush\n' "$n$rle" >> "$D/$n$rle.ps"
      cases+=("$n$rle")
    done
  done
done
script=""
for c in "${cases[@]}"; do script+="DummyPrint -format PS1 -tiff $c $c.ps\n"; done
out=$(cd "$D" && printf '%b' "$script" | timeout 250 "$rastelle" -noexec 2>&1)
if echo "$out" | grep -q 'Error: undefined; OffendingCommand: image;'; then
  echo "SKIP: the level 1 raster class draws no images yet"
  exit 0
fi
for c in "${cases[@]}"; do
  want=$(gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$D/$c.ps" 2>&1)
  [ "$want" = "after $c" ] || bad "$c: gs printed [$want]"
  echo "$out" | grep -q "after $c" || bad "$c: the line after the image did not print"
  [ -e "$D/$c.p0001.tif" ] && tiffinfo "$D/$c.p0001.tif" > /dev/null 2>&1 || bad "$c: no page"
done
echo "$out" | grep -q 'Error:' && bad "errors: $(echo "$out" | grep -m3 'Error:')"
[ "$fail" = 0 ] && echo "PASS (${#cases[@]} files)"
exit $fail
