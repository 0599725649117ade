#!/usr/bin/env bash
# Page writers of the print command: PostScript page files (one-bit and gray) rendered by
# ghostscript at the page's own size against the same page written as TIFF
# (without the padding of its lines), for all eight scan modes,
# uncompressed and EPS; the trailer of files ended by a page range; the warning
# for a document after its -ps output ended; outputs that get no page keeping
# their old files, each named in a warning; QDR page files decoded by the
# test's own reader; four-bit gray TIFF pages against the 4 x 4 count of the
# one-bit page; a -ps file sent into a FIFO.
set -u
rastelle="$1"
here="$2"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup gs tifftopnm tiffinfo tiffdump python3
cmp="python3 $here/page_compare.py"
python3 - "$D/doc.txt" <<'E'
import sys
pages = ["\n".join("page %d line %d %s" % (p, i, "#" * (i % 7)) for i in range(1, 12)) + "\n" for p in (1, 2)]
open(sys.argv[1], "w").write("\f".join(pages))
E
small="-w 2 -h 2.5"
ends_with_trailer() {  # file pages
  tail -c 40 "$1" | python3 -c "import sys; d=sys.stdin.buffer.read(); sys.exit(0 if d.endswith(b'%%Pages: $2\n%%EOF\n') else 1)"
}
render() {  # ps raw.pbm -> gs page 1 at the page's size (2 x 2.5 in at 300 dpi)
  local ps=$1 raw=$2 code=$3 out=$4 end=${5:-}
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r300 -g600x750 -sOutputFile="$out" -dLastPage=1 "$ps" $end 2>&1
}

# 1. Every scan mode: the PostScript page renders as the TIFF page placed on
# the page by the scan mode; the file ends with its trailer.
codes="LU:2 LD:3 RU:6 RD:7 UL:8 UR:9 DL:12 DR:13"
script=""
for c in $codes; do
  n=${c%%:*}
  script+="DummyPrint $small -scan $n -tiff $D/out/t$n $D/doc.txt\nDummyPrint $small -scan $n -ps $D/out/$n.ps $D/doc.txt\n"
done
out=$(run "$script")
for c in $codes; do
  n=${c%%:*} code=${c##*:}
  [ -s "$D/out/$n.ps" ] || { bad "$n: no PostScript file"; continue; }
  tifftopnm -orientraw "$D/out/t$n.p0001.tif" > "$D/raw$n.pbm" 2>/dev/null || bad "$n: tifftopnm"
  msg=$(render "$D/out/$n.ps" "$D/raw$n.pbm" $code "$D/gs$n.pbm")
  [ -z "$msg" ] || bad "$n: gs says $msg"
  $cmp ps "$D/raw$n.pbm" "$D/gs$n.pbm" $code || bad "$n: rendering"
  n_pages=$(ls "$D/out/t$n".p*.tif | wc -l)
  ends_with_trailer "$D/out/$n.ps" $n_pages || bad "$n: trailer"
done

# 2. Uncompressed one-bit data, a page range that ends the file, EPS.
out=$(run "DummyPrint $small -raw -ps $D/out/raw.ps $D/doc.txt\nDummyPrint $small -lp 1 -ps $D/out/lp.ps $D/doc.txt\nDummyPrint $small -lp 1 -eps $D/out/e.eps $D/doc.txt\n")
msg=$(render "$D/out/raw.ps" "$D/rawRU.pbm" 6 "$D/gsraw.pbm")
[ -z "$msg" ] || bad "raw: gs says $msg"
$cmp ps "$D/rawRU.pbm" "$D/gsraw.pbm" 6 || bad "raw: rendering"
grep -q CCITTFaxDecode "$D/out/raw.ps" && bad "raw: filter used"
ends_with_trailer "$D/out/lp.ps" 1 || bad "-lp 1: no trailer"
[ "$(grep -ac '^%%Page: ' "$D/out/lp.ps")" = 1 ] || bad "-lp 1: page comments"
head -c 6 "$D/out/e.eps" | grep -q '^%!EPS$' || bad "eps header"
for word in '%%Page' showpage '%%EndSetup'; do
  grep -aq -- "$word" "$D/out/e.eps" && bad "eps holds $word"
done
msg=$(render "$D/out/e.eps" "$D/rawRU.pbm" 6 "$D/gse.pbm" "-c showpage")
[ -z "$msg" ] || bad "eps: gs says $msg"
$cmp ps "$D/rawRU.pbm" "$D/gse.pbm" 6 || bad "eps: rendering"

# Four-bit gray pages as run-length images, rendered at their own 75 dpi.
out=$(run "DummyPrint $small -scan UR -gray -ps $D/out/g.ps $D/doc.txt\nDummyPrint $small -scan UR -gray -tiff $D/out/g $D/doc.txt\n")
tifftopnm -orientraw "$D/out/g.p0001.tif" > "$D/g.pgm" 2>/dev/null || bad "gray: tifftopnm"
read -r gw gh < <(sed -n 2p "$D/g.pgm")
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r75 -g${gw}x${gh} -dLastPage=1 -sOutputFile="$D/gsg.pgm" "$D/out/g.ps" ||
  bad "gray: gs"
grep -aq RunLengthDecode "$D/out/g.ps" || bad "gray: no run-length filter"
$cmp psgray "$D/g.pgm" "$D/gsg.pgm" 9 || bad "gray: rendering"

# A page too wide for the G4 coder is refused before anything is written (no
# file is left, an old one stays as it was); uncompressed it goes out.
printf 'one line\n' > "$D/one.txt"
out=$(run "DummyPrint -h 120 -ps $D/out/wide.ps $D/one.txt ; Echo after\nDummyPrint -h 120 -raw -ps $D/out/wideraw.ps $D/one.txt\n")
case "$out" in *"** Error, PS write, page too wide for G4 (36000 pixels a line, at most 32757)"*after*) ;;
  *) bad "wide page: $out" ;; esac
[ -e "$D/out/wide.ps" ] && bad "wide page: file left"
echo old > "$D/out/wideold.ps"
run "DummyPrint -h 120 -ps $D/out/wideold.ps $D/one.txt\n" > /dev/null
[ "$(cat "$D/out/wideold.ps")" = old ] || bad "wide page: the old file changed"
ends_with_trailer "$D/out/wideraw.ps" 1 || bad "wide raw page"

# 3. A second document after one -ps switch: its own warning, the first file whole.
out=$(run "DummyPrint $small -ps $D/out/two.ps $D/doc.txt $D/doc.txt\n")
case "$out" in *"** Warning, $D/doc.txt is drawn but written nowhere"*) ;; *) bad "second document: $out" ;; esac
pages=$(ls "$D/out/tRU".p*.tif | wc -l)
ends_with_trailer "$D/out/two.ps" $pages || bad "second document: first file's trailer"
[ "$(grep -ac '^%%Page: ' "$D/out/two.ps")" = $pages ] || bad "second document: pages in the file"

# Outputs that get no page keep their files, and a warning line names each:
# one that another output takes the document from (QDR, TIFF, Interpress,
# PostScript, the first given wins), one a later switch of its kind
# replaces (a TIFF and a QDR prefix are of one kind), one no document follows
# (a -tiff or -qdr prefix too, after a document or none: it was dropped without
# a word), one of a document that printed no page;
# an Interpress master of a document that fails before its first page is
# given up as a -ps file is.  An old file
# stays byte for byte with no backup beside it; without one no file is made.
# (The -ps file was left empty and its backup emptied by a second run, the
# master of a failing document was an empty one.)
printf '%%!PS\nnosuchoperator\n' > "$D/fails.ps"
keep_cases=(
  "-ps @/a.ps -tiff @/t1|doc.txt|a.ps|the PostScript output @/a.ps is not written: the document's pages go to the TIFF output|t1.p0001.tif"
  "-ps @/b.ps -ip @/b.ip|doc.txt|b.ps|the PostScript output @/b.ps is not written: the document's pages go to the Interpress output|b.ip"
  "-ps @/c1.ps -ps @/c2.ps|doc.txt|c1.ps|the PostScript output @/c1.ps is not written: @/c2.ps replaces it|c2.ps"
  "-ip @/d.ip -tiff @/t2|doc.txt|d.ip|the Interpress output @/d.ip is not written: the document's pages go to the TIFF output|t2.p0001.tif"
  "-ip @/e.ip -qdr @/q|doc.txt|e.ip|the Interpress output @/e.ip is not written: the document's pages go to the QDR output|q.p0001.qdr"
  "-ip @/f1.ip -ip @/f2.ip|doc.txt|f1.ip|the Interpress output @/f1.ip is not written: @/f2.ip replaces it|f2.ip"
  "-tiff @/t3 -qdr @/q3|doc.txt|t3.p0001.tif|the TIFF output @/t3 is not written: the QDR output @/q3 replaces it|q3.p0001.qdr"
  "-qdr @/q4 -tiff @/t4|doc.txt|q4.p0001.qdr|the QDR output @/q4 is not written: the TIFF output @/t4 replaces it|t4.p0001.tif"
  "-tiff @/t5 -tiff @/t6|doc.txt|t5.p0001.tif|the TIFF output @/t5 is not written: @/t6 replaces it|t6.p0001.tif"
  "-ip @/g.ip|fails.ps|g.ip||"
  "-ps @/i.ps -lp 0|doc.txt|i.ps|the PostScript output @/i.ps is not written: the document printed no page|"
  "-ip @/j.ip -lp 0|doc.txt|j.ip|the Interpress output @/j.ip is not written: the document printed no page|"
  "-ps @/h.ps -ip @/h.ip|-|h.ps|the PostScript output @/h.ps is not written: no document printed to it|"
  "-ps @/h.ps -ip @/h.ip|-|h.ip|the Interpress output @/h.ip is not written: no document printed to it|"
  "DOC -tiff @/k1|-|k1.p0001.tif|the TIFF output @/k1 is not written: no document printed to it|"
  "-tiff @/k2 DOC -tiff @/k3|-|k3.p0001.tif|the TIFF output @/k3 is not written: no document printed to it|k2.p0001.tif"
  "DOC -qdr @/k4|-|k4.p0001.qdr|the QDR output @/k4 is not written: no document printed to it|"
  "-qdr @/k5 DOC -qdr @/k6|-|k6.p0001.qdr|the QDR output @/k6 is not written: no document printed to it|k5.p0001.qdr"
  "-pc 5 -qdr @/k7 DOC -tiff @/k8 -pc 3|-|k8.p0001.tif|the TIFF output @/k8 is not written: no document printed to it|k7.p0001.qdr"
)
for dir in old new; do
  mkdir -p "$D/keep/$dir"
  for c in "${keep_cases[@]}"; do
    IFS='|' read -r switches doc kept warning written <<< "${c//@/$D/keep/$dir}"
    switches=${switches//DOC/$D/doc.txt}
    [ $dir = old ] && printf 'old %s\n' "$kept" > "$D/keep/$dir/$kept"
    [ "$doc" = - ] && doc="" || doc="$D/$doc"
    out=$(run "DummyPrint $small $switches $doc\n")
    if [ $dir = old ]; then
      [ "$(cat "$D/keep/$dir/$kept")" = "old $kept" ] || bad "$switches $doc: $kept changed: $(head -c 40 "$D/keep/$dir/$kept")"
    else
      [ -e "$D/keep/$dir/$kept" ] && bad "$switches $doc: $kept made ($(wc -c < "$D/keep/$dir/$kept") bytes)"
    fi
    [ -e "$D/keep/$dir/$kept~" ] && bad "$switches $doc: a backup of $kept"
    if [ -n "$warning" ]; then
      [[ "$out"$'\n' == *"** Warning, $warning"$'\n'* ]] || bad "$switches $doc: no warning for $kept: $out"
    fi
    [ -z "$written" ] || [ -s "$D/keep/$dir/$written" ] || bad "$switches $doc: $written not written: $out"
  done
done

# A prefix a document printed to is not replaced by the next one: no warning.
out=$(run "DummyPrint $small -tiff $D/keep/t8 $D/doc.txt -qdr $D/keep/q8 $D/doc.txt\n")
case "$out" in *Warning*) bad "a used prefix replaced: $out" ;; esac
[ -s "$D/keep/t8.p0001.tif" ] && [ -s "$D/keep/q8.p0001.qdr" ] || bad "two prefixes in turn: $out"

# 4. QDR page files decode to the page bitmap.
mkdir -p "$D/q"
out=$(run "DummyPrint $small -qdr $D/q/q $D/doc.txt\nDummyPrint $small -tiff $D/q/t $D/doc.txt\n")
qfiles=$(cd "$D/q" && ls q.* | tr '\n' ' ') tfiles=$(cd "$D/q" && ls t.* | sed 's/^t/q/;s/tif$/qdr/' | tr '\n' ' ')
[ "$qfiles" = "$tfiles" ] && [ -n "$qfiles" ] || bad "qdr files: $qfiles for $tfiles"
for k in 1 2; do
  tifftopnm -orientraw "$D/q/t.p000$k.tif" > "$D/q/t$k.pbm" 2>/dev/null
  $cmp qdr "$D/q/t$k.pbm" "$D/q/q.p000$k.qdr" || bad "qdr page $k"
done

# 5. Gray: one Letter page per file, 15 entries, PackBits (none with -raw),
# 4 bits, 832 x 637 at 75 dpi, equal to the 4 x 4 count of the one-bit page.
mkdir -p "$D/g"
printf 'one gray page\n%s\n' "$(printf '#%.0s' $(seq 60))" > "$D/gray.txt"
out=$(run "DummyPrint -gray -tiff $D/g/g $D/gray.txt\nDummyPrint -gray -raw -tiff $D/g/r $D/gray.txt\nDummyPrint -tiff $D/g/b $D/gray.txt\n")
for f in g r; do
  info=$(tiffinfo "$D/g/$f.p0001.tif" 2>&1)
  scheme="PackBits"; [ $f = r ] && scheme="None"
  for want in "Image Width: 832 Image Length: 637" "Resolution: 75, 75 pixels/inch" "Bits/Sample: 4" \
              "Compression Scheme: $scheme"; do
    case "$info" in *"$want"*) ;; *) bad "gray $f: no '$want'" ;; esac
  done
  python3 - "$D/g/$f.p0001.tif" <<'E' || bad "gray $f: directory"
import struct, sys
b = open(sys.argv[1], "rb").read()
(off,) = struct.unpack(">I", b[4:8])
(n,) = struct.unpack(">H", b[off:off + 2])
(tag,) = struct.unpack(">H", b[180:182])
if n != 15 or tag != 296:
    sys.exit("%d entries, tag %d at offset 180" % (n, tag))
E
done
tifftopnm -orientraw "$D/g/b.p0001.tif" > "$D/g/b.pbm" 2>/dev/null
tifftopnm -orientraw "$D/g/g.p0001.tif" > "$D/g/g.pgm" 2>/dev/null
$cmp gray "$D/g/b.pbm" "$D/g/g.pgm" || bad "gray raster"

# 6. A non-square resolution: the TIFF's resolutions follow its stored rows and
# columns (the columns run up the page at 600), so tiff2pdf makes a portrait
# Letter page (11 in and the 24 columns of the lines' padding, 0.04 in).
if command -v tiff2pdf >/dev/null; then
  mkdir -p "$D/n"
  out=$(run "DummyPrint -res \"300 600\" -lp 1 -tiff $D/n/n $D/doc.txt\n")
  info=$(tiffinfo "$D/n/n.p0001.tif" 2>&1)
  case "$info" in *"Image Width: 6624 Image Length: 2550"*"Resolution: 600, 300 pixels/inch"*) ;; *) bad "300 600: $info" ;; esac
  tiff2pdf -o "$D/n/n.pdf" "$D/n/n.p0001.tif" 2>/dev/null || bad "300 600: tiff2pdf"
  box=$(grep -ao '/MediaBox \[[0-9. ]*\]' "$D/n/n.pdf" | head -1)
  [ "$box" = "/MediaBox [0.0000 0.0000 612.0000 794.8800]" ] || bad "300 600: page $box, not 8.5 x 11.04 in"
fi

[ $fail = 0 ] && echo PASS
exit $fail
