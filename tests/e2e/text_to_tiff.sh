#!/usr/bin/env bash
# Plain text to CCITT G4 TIFF pages through the print command: the files, their
# directories and rasters read by libtiff, the G4 strip against libtiff's own
# coding of the same raster, the pages rendered by poppler (portrait, ink inside
# the margins, the text rows of the page), page ranges with hashes and feedback
# behind a PJL header, and the failures (binary file, missing directory, a page
# too large to allocate).
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup tiffinfo tiffdump tiffcp tiff2pdf pdftoppm python3
# Ten blocks of 50 short lines joined by form feeds.
python3 - "$D/doc.txt" <<'E'
import sys
blocks = ["\n".join("block %d line %d" % (b, i) for i in range(1, 51)) + "\n" for b in range(1, 11)]
open(sys.argv[1], "w").write("\f".join(blocks))
E

# 1. Exactly ten files; libtiff reads each without a word of warning.
out=$(run "DummyPrint -tiff $D/out/out $D/doc.txt ; Echo printed\n")
case "$out" in *printed*) ;; *) bad "print: $out" ;; esac
files=$(cd "$D/out" && ls | tr '\n' ' ')
[ "$files" = "out.p0001.tif out.p0002.tif out.p0003.tif out.p0004.tif out.p0005.tif out.p0006.tif out.p0007.tif out.p0008.tif out.p0009.tif out.p0010.tif " ] ||
  bad "files: $files"
for f in "$D"/out/out.p*.tif; do
  info=$(tiffinfo "$f" 2>&1)
  for want in "Image Width: 3328 Image Length: 2550" "Resolution: 300, 300 pixels/inch" "Bits/Sample: 1" \
              "Compression Scheme: CCITT Group 4" "Orientation: row 0 lhs, col 0 bottom"; do
    case "$info" in *"$want"*) ;; *) bad "$(basename "$f"): no '$want'" ;; esac
  done
  case "$info" in *arning*|*rror*) bad "$(basename "$f"): $info" ;; esac
  n=$(tiffdump "$f" 2>&1 | sed -n 's/.*Directory 0: offset.*//p;s/^\([0-9]*\) entries\?.*/\1/p' | head -1)
  entries=$(tiffdump "$f" 2>&1 | grep -c '^[A-Za-z0-9]* ([0-9]*) ')
  [ "$entries" = 16 ] || bad "$(basename "$f"): $entries directory entries"
done

# 2. Non-blank rasters; the strip is libtiff's G4 coding of the same raster
# but for the final padding; poppler renders portrait pages with the ink
# inside the 36-point margins in exactly 50 rows from the top left.
for k in 01 05 10; do
  f="$D/out/out.p00$k.tif"
  tiffcp -c none "$f" "$D/raw$k.tif" 2>/dev/null || bad "tiffcp -c none $k"
  tiffcp -c g4 -r 3000 "$D/raw$k.tif" "$D/g4$k.tif" 2>/dev/null || bad "tiffcp -c g4 $k"
  tiff2pdf -o "$D/p$k.pdf" "$f" 2>/dev/null || bad "tiff2pdf $k"
  pdftoppm -r 72 -gray "$D/p$k.pdf" "$D/r$k" 2>/dev/null || bad "pdftoppm $k"
  python3 - "$D/raw$k.tif" "$f" "$D/g4$k.tif" "$D/r$k-"*.pgm <<'E' || bad "page $k"
import struct, sys
def strip(path):
    b = open(path, "rb").read()
    end = ">" if b[:2] == b"MM" else "<"
    (off,) = struct.unpack(end + "I", b[4:8])
    (n,) = struct.unpack(end + "H", b[off:off + 2])
    tags = {}
    for i in range(n):
        e = b[off + 2 + 12 * i: off + 14 + 12 * i]
        tag, typ, cnt = struct.unpack(end + "HHI", e[:8])
        val = struct.unpack(end + ("H" if typ == 3 else "I"), e[8:10] if typ == 3 else e[8:12])[0]
        tags[tag] = val
    return b[tags[273]:tags[273] + tags[279]]
raw, ours, theirs, pgm = sys.argv[1:5]
if not any(strip(raw)):
    sys.exit("blank page")
a, b = strip(ours), strip(theirs)
if a[:len(b)] != b or any(a[len(b):]):
    sys.exit("strip differs from libtiff's G4 coding (%d and %d bytes)" % (len(a), len(b)))
data = open(pgm, "rb").read()
parts = data.split(b"\n", 3)
w, h = map(int, parts[1].split())
px = parts[3]
if w >= h:
    sys.exit("landscape render %dx%d" % (w, h))
rows = [y for y in range(h) if min(px[y * w:(y + 1) * w]) < 128]
cols = [x for x in range(w) if min(px[x::w][:h]) < 128]
top = 0
if not rows or rows[0] < top + 36 or rows[-1] > h - 36 or cols[0] < 36 or cols[-1] > w - 36:
    sys.exit("ink outside the margins: rows %d..%d cols %d..%d of %dx%d" % (rows[0], rows[-1], cols[0], cols[-1], w, h))
if rows[0] > top + 50 or cols[0] > 45:
    sys.exit("text does not start at the top left: row %d col %d" % (rows[0], cols[0]))
bands = sum(1 for i, y in enumerate(rows) if i == 0 or y != rows[i - 1] + 1)
if bands != 50:
    sys.exit("%d text rows" % bands)
E
done

# At 600 dpi the page doubles.
mkdir "$D/o600"
run "DummyPrint -res 600 -tiff $D/o600/p $D/doc.txt\n" >/dev/null
info=$(tiffinfo "$D/o600/p.p0001.tif" 2>&1)
case "$info" in *"Image Width: 6624 Image Length: 5100"*"Resolution: 600, 600"*) ;; *) bad "600 dpi: $info" ;; esac

# Gray output: four-bit PackBits at a quarter of the resolution.
mkdir "$D/gray"
run "DummyPrint -gray -lp 1 -tiff $D/gray/p $D/doc.txt\n" >/dev/null
info=$(tiffinfo "$D/gray/p.p0001.tif" 2>&1)
case "$info" in *"Image Width: 832 Image Length: 637"*"Resolution: 75, 75"*"Bits/Sample: 4"*"PackBits"*) ;;
  *) bad "gray: $info" ;; esac
case "$info" in *arning*) bad "gray: $info" ;; esac

# 3. A page range with hashes and feedback; the same hashes behind a PJL header.
printf '\033%%-12345X@PJL ENTER LANGUAGE = POSTSCRIPT\n' >"$D/pjl.txt"
cat "$D/doc.txt" >>"$D/pjl.txt"
mkdir "$D/r" "$D/q"
out=$(run "DummyPrint -hash -prog -fp 2 -lp 3 -tiff $D/r/p $D/doc.txt\nDummyPrint -hash -fp 2 -lp 3 -tiff $D/q/p $D/pjl.txt\n")
[ "$(cd "$D/r" && ls | tr '\n' ' ')" = "p.p0001.tif p.p0002.tif " ] || bad "range files: $(ls "$D/r")"
h1=$(printf '%s\n' "$out" | grep 'hash:' | head -2)
h2=$(printf '%s\n' "$out" | grep 'hash:' | tail -2)
[ "$(printf '%s\n' "$h1" | grep -c '^page [23] hash:')" = 2 ] || bad "hash lines: $h1"
[ "$h1" = "$h2" ] || bad "hashes differ behind PJL: $h1 / $h2"
printf '%s\n' "$out" | grep -Eq '^  page 2, [0-9]+\.[0-9]{3}, [0-9]+\.[0-9]{3}, heap [0-9]+M, free [0-9]+M$' || bad "feedback: $out"
printf '%s\n' "$out" | grep -Eq '^Done in [0-9.]+ seconds \(pages: 2, ppm: [0-9.]+, heap: [0-9]+M\)\.$' || bad "done line: $out"
cmp -s "$D/r/p.p0001.tif" "$D/out/out.p0002.tif" || bad "page 2 of the range differs from page 2 of the whole"

# The caches flushed between two documents ("-flush"): the kept character
# masks draw the same page.
mkdir "$D/fl"
run "DummyPrint -lp 1 -tiff $D/fl/a $D/doc.txt -flush -tiff $D/fl/b $D/doc.txt\n" >/dev/null
cmp -s "$D/fl/a.p0001.tif" "$D/fl/b.p0001.tif" || bad "page after -flush differs"

# 4. Failures: each command fails (the shell skips what follows ";").
# Fixed bytes, the same every run: no form feed, and not led by ESC (which
# would make the document a PCL one).
python3 -c 'import sys; sys.stdout.buffer.write(bytes(b for b in ((i * 131 + 7) % 256 for i in range(3000)) if b != 12))' >"$D/bin"
out=$(run "DummyPrint -tiff $D/b/b $D/bin ; Echo no\n")
case "$out" in *"invalid document format for printing (possibly a binary file)."*) ;; *) bad "binary: $out" ;; esac
case "$out" in *"Skipped:  Echo no"*) ;; *) bad "binary did not fail: $out" ;; esac
out=$(run "DummyPrint -tiff $D/missing/dir/p $D/doc.txt ; Echo no\n")
case "$out" in *"** Error, G4 write, "*) ;; *) bad "missing dir: $out" ;; esac
case "$out" in *"Skipped:  Echo no"*) ;; *) bad "missing dir did not fail: $out" ;; esac
# The write error ends the document after its first page, reported once, and
# no page counts as printed.
[ "$(printf '%s\n' "$out" | grep -c '\*\* Error, G4 write, ')" = 1 ] || bad "missing dir: the error not once: $out"
case "$out" in *"(pages: "*) bad "missing dir: a page counted: $out" ;; esac
out=$(run "DummyPrint -w 100000 -h 100000 -tiff $D/big/p $D/doc.txt ; Echo no\nEcho alive\n")
case "$out" in *"Skipped:  Echo no"*alive*) ;; *) bad "huge page: $out" ;; esac
[ -e "$D/big" ] && bad "huge page wrote something"
exit $fail
