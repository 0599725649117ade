#!/usr/bin/env bash
# CCITT-4 pixel vectors against libtiff: pages that "DummyPrint -tiff" printed
# from real documents (enscript of the GPL, groff's bash(1) man page), as
# PBMs coded by `tiffcp -c g4` (FillOrder 1 as bit order 1, `-f lsb2msb` as
# bit order 0) and put as "Zenth/CCITT-4" sequences into masters
# (MAKEPIXELARRAY, MASKPIXEL, one pixel a device pixel), print bit for bit as
# the PBM; a damaged strip is reported as the decoder's coding error, 19
# warnings and then the error that ends the page.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
fail=0
for t in python3 tiffcp tifftopnm pamcut enscript; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
gpl=/usr/share/common-licenses/GPL-3
[ -r $gpl ] || { echo "SKIP: $gpl missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/doc" "$D/out"
bad() { echo "FAIL $*"; fail=1; }
print() {
  printf '%b' "$1" | timeout 240 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}
# Our TIFF page upright, cut to the letter page at 300 dpi, as PBM.
page_pbm() { tiffcp -c none "$1" "$D/raw.tif" 2> /dev/null && tifftopnm -byrow "$D/raw.tif" 2> /dev/null |
  pamcut -left 0 -top 0 -width 2550 -height 3300 > "$2"; }

enscript -q -M Letter -p "$D/gpl.ps" $gpl
script="DummyPrint -lp 2 -tiff $D/doc/gpl $D/gpl.ps\n"
if command -v groff > /dev/null && zcat /usr/share/man/man1/bash.1.gz > "$D/bash.1" 2> /dev/null; then
  groff -man -Tps -dpaper=letter -P-pletter "$D/bash.1" > "$D/bash.ps" 2> /dev/null &&
    script="${script}DummyPrint -lp 1 -tiff $D/doc/bash $D/bash.ps\n"
fi
print "$script" > /dev/null
pages=()
for f in "$D"/doc/*.tif; do
  n=$(basename "$f" .tif)
  page_pbm "$f" "$D/$n.pbm" || { bad "$n: unreadable"; continue; }
  pages+=("$n")
done
[ ${#pages[@]} -ge 2 ] || bad "only ${#pages[@]} pages printed"

# The masters: each page in both bit orders, and a damaged strip.
python3 - "$D" "$ipasm" "${pages[@]}" <<'E' || bad "masters"
import struct, subprocess, sys
D, ipasm, pages = sys.argv[1], sys.argv[2], sys.argv[3:]

def read_pbm(path):
    blob = open(path, "rb").read()
    head = blob.split(b"\n", 2)
    assert head[0] == b"P4"
    w, h = map(int, head[1].split())
    return w, h, head[2][: h * ((w + 7) // 8)]

def write_tiff(path, w, h, pixels):
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, h), (279, 4, 1, len(pixels))]
    ifd = 8 + len(pixels) + (len(pixels) & 1)
    table = struct.pack("<H", len(entries))
    for tag, typ, n, value in entries:
        table += struct.pack("<HHII", tag, typ, n, value) if typ == 4 else struct.pack("<HHIHH", tag, typ, n, value, 0)
    open(path, "wb").write(b"II" + struct.pack("<HI", 42, ifd) + pixels + b"\0" * (len(pixels) & 1) + table +
                           struct.pack("<I", 0))

def strip(path):
    blob = open(path, "rb").read()
    ifd = struct.unpack_from("<I", blob, 4)[0]
    tags = {}
    for k in range(struct.unpack_from("<H", blob, ifd)[0]):
        tag, typ, cnt, val = struct.unpack_from("<HHII", blob, ifd + 2 + 12 * k)
        tags[tag] = (typ, cnt, val)
    def one(tag):
        typ, cnt, val = tags[tag]
        assert cnt == 1, "several strips"
        return val & 0xFFFF if typ == 3 else val
    return blob[one(273): one(273) + one(279)]

def master(name, w, h, seq, masks=1):
    # Pixel (s, f) is line s, pixel f: x = f, y = h - s in device pixels.
    src = ("Interpress/Zenth/3.0 BEGIN { } { %d %d 1 1 1 0 1 0 -1 0 %d MAKET 254/3000000 SCALE CONCAT ##13<%s> "
           "MAKEPIXELARRAY %s } END" % (h, w, h, seq.hex(), " ".join(["DUP MASKPIXEL"] * masks)))
    ip = subprocess.run(["python3", ipasm], input=src.encode(), stdout=subprocess.PIPE, check=True).stdout
    open("%s/%s.ip" % (D, name), "wb").write(ip)

for n in pages:
    w, h, pixels = read_pbm("%s/%s.pbm" % (D, n))
    write_tiff(D + "/in.tif", w, h, pixels)
    for order, extra in ((1, []), (0, ["-f", "lsb2msb"])):
        subprocess.run(["tiffcp", "-c", "g4", "-r", str(h)] + extra + [D + "/in.tif", D + "/g4.tif"], check=True)
        code = strip(D + "/g4.tif")
        seq = struct.pack(">HH", w, order) + code
        master("%s.o%d" % (n, order), w, h, seq)
        if n == pages[0] and order == 1:
            damaged = bytearray(seq)
            for i in range(len(damaged) // 2, len(damaged) // 2 + 24):
                damaged[i] = 0xFF if i % 3 else 0x00
            master("damaged", w, h, bytes(damaged), masks=25)
E

script=""
for n in "${pages[@]}"; do
  for o in 1 0; do script="${script}DummyPrint -tiff $D/out/$n.o$o $D/$n.o$o.ip\n"; done
done
out=$(print "${script}DummyPrint -d -tiff $D/out/damaged $D/damaged.ip\n")
for n in "${pages[@]}"; do
  for o in 1 0; do
    page_pbm "$D/out/$n.o$o.p0001.tif" "$D/back.pbm" || { bad "$n bit order $o: no page"; continue; }
    cmp -s "$D/back.pbm" "$D/$n.pbm" || bad "$n bit order $o: the page differs from its PBM"
  done
done
# The damaged strip: 19 warnings (class 50), then the error that ends the page.
reports=$(printf '%s\n' "$out" | grep 'Error in CCITT-G4 encoding')
warnings=$(printf '%s\n' "$reports" | grep -c '^\*\* ImagerError, \[class: 50\] \[code: invalidCompressedSequence(42)\]')
last=$(printf '%s\n' "$reports" | tail -1)
[ "$warnings" = 19 ] && [ "$(printf '%s\n' "$reports" | wc -l)" = 20 ] &&
  case "$last" in "** InterpressError, [code: invalidCompressedSequence(42)]"*) true ;; *) false ;; esac ||
  bad "damaged: $warnings warnings, then: $last"
echo "pages: ${pages[*]}"
exit $fail
