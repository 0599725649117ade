#!/usr/bin/env bash
# Interpress scenes against Ghostscript: each ip/NAME.ipsrc, assembled with
# the test assembler and printed by DummyPrint -tiff at 300 dpi, matches gs's
# rendering of its hand-written PostScript twin ip/NAME.ps (the page seen
# from above through tiff2pdf and pdftoppm, cut to the letter page; at least
# 99.5% of the pixels equal and every difference on an edge of one of the
# two pages).  The masters draw in points under one CONCATT.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
for t in python3 gs tiff2pdf pdftoppm; do command -v $t >/dev/null || { echo "SKIP: $t missing"; exit 0; }; done
font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
[ -r $font ] || { echo "SKIP: $font missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/fonts/zenth/ps" "$D/out"
ln -s $font "$D/fonts/zenth/ps/courier.psf"
bad() { echo "FAIL $*"; fail=1; }
script="ImagerSwitches -f \"$D/fonts/\"\n"
names=""
for src in "$here"/ip/*.ipsrc; do
  n=$(basename "$src" .ipsrc)
  names="$names $n"
  python3 "$here/../support/ipasm.py" "$(cat "$src")" > "$D/$n.ip" || bad "$n: ipasm"
  script="${script}DummyPrint -tiff $D/out/$n $D/$n.ip\n"
done
out=$(printf '%b' "$script" | timeout 120 "$rastelle" -noexec 2>&1)
case "$out" in *rror*|*arning*) bad "printing: $(printf '%s\n' "$out" | grep 'rror\|arning' | head -3)" ;; esac
for n in $names; do
  tiff2pdf -o "$D/$n.pdf" "$D/out/$n.p0001.tif" 2>/dev/null && pdftoppm -r 300 -mono "$D/$n.pdf" "$D/$n.ours" 2>/dev/null ||
    { bad "$n: no page"; continue; }
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$D/$n.gs.pbm" \
    "$here/ip/$n.ps" > /dev/null 2>&1 || { bad "$n: gs"; continue; }
  # The page buffer runs past the letter page at its foot: cut it there.
  python3 - "$D/$n.ours-1.pbm" "$D/$n.gs.pbm" "$D/$n.cut.pbm" <<'E' || bad "$n: cut"
import sys
def load(p):
    b = open(p, "rb").read()
    f, i = [], 0
    while len(f) < 3:
        while b[i:i + 1].isspace(): i += 1
        if b[i:i + 1] == b"#":
            while b[i:i + 1] != b"\n": i += 1
            continue
        j = i
        while not b[j:j + 1].isspace(): j += 1
        f.append(b[i:j]); i = j
    return int(f[1]), int(f[2]), b[i + 1:]
w, h, data = load(sys.argv[1])
gw, gh, _ = load(sys.argv[2])
stride = (w + 7) // 8
if w != gw or h < gh or any(data[gh * stride:]):
    sys.exit("page %dx%d against %dx%d" % (w, h, gw, gh))
open(sys.argv[3], "wb").write(b"P4\n%d %d\n" % (w, gh) + data[:gh * stride])
E
  r=$(python3 "$here/page_compare.py" gs "$D/$n.cut.pbm" "$D/$n.gs.pbm" 2>&1) || bad "$n: $r"
done
exit $fail
