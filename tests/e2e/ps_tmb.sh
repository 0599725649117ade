#!/usr/bin/env bash
# The TMB decomposer in front of the PostScript job handler: with
# "TMB.defaults -dir D/" and D/invoice.ini defining a procedure,
# "DummyPrint -disp TMB/invoice -tiff" of a document that calls it prints the
# pages gs prints from the two files joined (>= 99.5% equal, differences on
# edges only); without the init file the TMB error names the file and no
# page is written.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
for t in gs tiffcp tifftopnm pamcut python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cat > "$D/invoice.ini" <<'E'
%!PS
/invoice { /Times-Roman findfont 24 scalefont setfont 72 700 moveto show
  72 72 moveto 400 0 rlineto 4 setlinewidth stroke showpage } def
E
printf '(Invoice one) invoice\n(Invoice two) invoice\n' > "$D/doc.txt"
out=$(printf 'TMB.defaults -dir %s/\nDummyPrint -disp TMB/invoice -tiff %s/o %s/doc.txt\nDummyPrint -disp TMB/missing -tiff %s/m %s/doc.txt\n' \
  "$D" "$D" "$D" "$D" "$D" | timeout 120 "$rastelle" -noexec 2>&1)
case "$out" in *"** TMB, Could not open init file named $D/missing.ini"*) ;; *) bad "no TMB error: $out" ;; esac
[ -z "$(ls "$D"/m.p* 2> /dev/null)" ] || bad "pages written without the init file"
cat "$D/invoice.ini" "$D/doc.txt" > "$D/joined.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r300 -sPAPERSIZE=letter -sOutputFile="$D/g.%04d.tif" "$D/joined.ps"
for i in 1 2; do
  n=$(printf '%04d' $i)
  [ -f "$D/o.p$n.tif" ] || { bad "page $i missing"; continue; }
  tiffcp -c none "$D/o.p$n.tif" "$D/raw.tif" 2> /dev/null
  tifftopnm -byrow "$D/raw.tif" 2> /dev/null | pamcut -left 0 -top 0 -width 2550 -height 3300 > "$D/o.pbm"
  tifftopnm "$D/g.$n.tif" 2> /dev/null > "$D/g.pbm"
  python3 - "$D/o.pbm" "$D/g.pbm" "$here" $i <<'E' || fail=1
import sys
sys.path.insert(0, sys.argv[3])
import page_compare as p
same, equal, off = p.compare(sys.argv[1], sys.argv[2])
if not same or equal < 0.995 or off != 0:
    sys.exit("FAIL page %s: %s, %.4f equal, %d off the edges" % (sys.argv[4], same, equal, off))
E
done
[ -z "$(ls "$D"/o.p0003* 2> /dev/null)" ] || bad "a third page"
exit $fail
