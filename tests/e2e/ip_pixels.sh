#!/usr/bin/env bash
# Compressed and packed pixel vectors against real pages: 50 pages that
# "DummyPrint -tiff" printed from groff's bash(1) man page (enscript of the
# GPL where groff is missing) go through the "Zenth/Compressed" encoder and
# its decoder to the same pixels (ipcompress -check), and two of them print
# bit for bit as masters of compressed and of packed pixel vectors
# (MAKEPIXELARRAY, MASKPIXEL, one pixel a device pixel).
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
ipcompress="$(cd "$(dirname "$rastelle")" && pwd)/src/Interpress/ipcompress"
fail=0
for t in python3 tiffcp tifftopnm pamcut; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
[ -x "$ipcompress" ] || { echo "FAIL: no $ipcompress"; exit 1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/doc" "$D/out" "$D/zc"
bad() { echo "FAIL $*"; fail=1; }
print() {
  printf '%b' "$1" | timeout 240 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}
page_pbm() { tiffcp -c none "$1" "$2.raw.tif" 2> /dev/null && tifftopnm -byrow "$2.raw.tif" 2> /dev/null |
  pamcut -left 0 -top 0 -width 2550 -height 3300 > "$2"; rm -f "$2.raw.tif"; }

if command -v groff > /dev/null && zcat /usr/share/man/man1/bash.1.gz > "$D/bash.1" 2> /dev/null &&
  groff -man -Tps -dpaper=letter -P-pletter "$D/bash.1" > "$D/doc.ps" 2> /dev/null; then
  :
elif command -v enscript > /dev/null && [ -r /usr/share/common-licenses/GPL-3 ]; then
  enscript -q -M Letter -p "$D/doc.ps" /usr/share/common-licenses/GPL-3
else
  echo "SKIP: no document producer"; exit 0
fi
print "DummyPrint -lp 50 -tiff $D/doc/p $D/doc.ps\n" > /dev/null
pbms=()
for f in "$D"/doc/p.p*.tif; do
  n=$(basename "$f" .tif)
  page_pbm "$f" "$D/$n.pbm" && pbms+=("$D/$n.pbm") || bad "$n: unreadable"
done
[ ${#pbms[@]} -ge 10 ] || bad "only ${#pbms[@]} pages printed"

# 1. Encoder then decoder on every page.
out=$("$ipcompress" -check "$D/zc" "${pbms[@]}" 2>&1) || bad "round trip: $(printf '%s\n' "$out" | grep -v 'decodes to its pixels' | head -3)"
[ "$(printf '%s\n' "$out" | grep -c 'decodes to its pixels')" = ${#pbms[@]} ] || bad "round trip: $out"

# 2. Two pages as compressed and packed masters.
python3 - "$D" "$ipasm" "${pbms[1]}" "${pbms[${#pbms[@]}-1]}" <<'E' || bad "masters"
import os, struct, subprocess, sys
D, ipasm, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
def master(name, lines, width, seqtype, data):
    src = ("Interpress/Zenth/3.0 BEGIN { } { %d %d 1 1 1 0 1 0 -1 0 %d MAKET 254/3000000 SCALE CONCAT ##%d<%s> "
           "MAKEPIXELARRAY MASKPIXEL } END" % (lines, width, lines, seqtype, data.hex()))
    ip = subprocess.run(["python3", ipasm], input=src.encode(), stdout=subprocess.PIPE, check=True).stdout
    open("%s/%s.ip" % (D, name), "wb").write(ip)
for k, path in enumerate(pages):
    blob = open(path, "rb").read()
    head = blob.split(b"\n", 2)
    w, h = map(int, head[1].split())
    stride = (w + 7) // 8
    rows = head[2]
    zc = open("%s/zc/%s.zc" % (D, os.path.basename(path)[:-4]), "rb").read()
    master("c%d" % k, h, stride * 8, 10, zc)
    padded = (w + 31) // 32 * 4
    packed = struct.pack(">HH", 1, w) + b"".join(rows[s * stride:(s + 1) * stride] + bytes(padded - stride)
                                                 for s in range(h))
    master("k%d" % k, h, w, 9, packed)
    os.link(path, "%s/m%d.pbm" % (D, k))
E
script=""
for m in c0 k0 c1 k1; do script="${script}DummyPrint -tiff $D/out/$m $D/$m.ip\n"; done
out=$(print "$script")
case "$out" in *rror*|*arning*) bad "printing: $(printf '%s\n' "$out" | grep -m3 'rror\|arning')" ;; esac
for m in c0 k0 c1 k1; do
  page_pbm "$D/out/$m.p0001.tif" "$D/back.pbm" || { bad "$m: no page"; continue; }
  cmp -s "$D/back.pbm" "$D/m${m#?}.pbm" || bad "$m: the page differs from its PBM"
done
echo "pages: ${#pbms[@]}"
exit $fail
