#!/usr/bin/env bash
# Interpress masters through the print command: blocks and their pages with
# the reports of each page in order, page selection by the printing
# instructions, a preamble's frame seen by its pages, hostile masters and
# inserts reported while the command goes on, and the cache of masters (a
# file printed again is not read again, a file rewritten in place is).
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
mkdir -p "$D/out"
bad() { echo "FAIL $*"; fail=1; }
run() {
  printf '%b' "$1" | timeout 120 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'
}
asm() { python3 "$ipasm" "$2" > "$D/$1" || bad "ipasm $1"; }
has() { case "$1" in *"$2"*) ;; *) bad "$3: no '$2'" ;; esac; }

# 1. Blocks of 2, 3 and 1 pages: six pages, each page's report in order; the
# second block's preamble sets frame element 0, which its three pages see.
p() { echo "\"(page $1)\" 10 ERROR"; }
seen() { echo "0 FGET 7 EQ IF { \"(page $1) frame 7\" 10 ERROR }"; }
asm blocks.ip "Interpress/Zenth/3.0 BEGIN { } BEGIN { } { $(p 1) } { $(p 2) } END
  BEGIN { 7 0 FSET } { $(p 3) $(seen 3) } { $(p 4) $(seen 4) } { $(p 5) $(seen 5) } END
  BEGIN { } { $(p 6) $(seen 6) } END END"
out=$(run "DummyPrint -d -tiff $D/out/b $D/blocks.ip\n")
files=$(cd "$D/out" && ls b.* | tr '\n' ' ')
[ "$files" = "b.p0001.tif b.p0002.tif b.p0003.tif b.p0004.tif b.p0005.tif b.p0006.tif " ] || bad "blocks: files $files"
order=$(printf '%s\n' "$out" | sed -n 's/.*(page \([0-9]\) of copy 1) (page [0-9])\( frame 7\)\?$/\1\2/p' | tr '\n' ' ')
[ "$order" = "1 2 3 3 frame 7 4 4 frame 7 5 5 frame 7 6 " ] || bad "blocks: reports $order"
has "$out" "pages: 6" blocks
for f in "$D"/out/b.p000[16].tif; do
  command -v tiffinfo >/dev/null || break
  tiffinfo "$f" 2>&1 | grep -q 'Compression Scheme: CCITT Group 4' || bad "blocks: $(basename "$f") not G4"
done

# 2. pageSelect of pages 1 and 3: two pages written, page 2 not imaged; a
# page with IFCOPY is drawn for its copy.
asm select.ip "Interpress/Zenth/3.0 { /pageSelect 10000000 1 1 1 0 1 1 10000000 0 8 MAKEVEC 2 MAKEVEC 2 MAKEVEC }
  BEGIN { } { $(p 1) } { $(p 2) } { MAKESIMPLECO { POP POP 1 } IFCOPY { \"(page 3) copy\" 10 ERROR } } END"
out=$(run "DummyPrint -d -tiff $D/out/s $D/select.ip\n")
files=$(cd "$D/out" && ls s.* | tr '\n' ' ')
[ "$files" = "s.p0001.tif s.p0002.tif " ] || bad "select: files $files"
has "$out" "ipPageProc, not imaged" select
has "$out" "(page 3 of copy 1) (page 3) copy" select
case "$out" in *"(page 2 of copy 1)"*) bad "select: page 2 ran" ;; esac

# 3. Hostile masters: the inserts count as missing (nothing outside is read,
# a FIFO does not hang, the master inserting itself meets the nesting
# limit), a preamble leaving three vectors is reported and its page prints,
# and masters that break the skeleton end their document only.
mkfifo "$D/fifo.ip"
mkdir -p "$D/sub"
ins() { echo "{ #11\"$1\" }"; }
asm hostile.ip "Interpress/Zenth/3.0 BEGIN { } $(ins /dev/zero) $(ins fifo.ip) $(ins ../../etc/passwd) $(ins hostile.ip) END"
asm three.ip "Interpress/Zenth/3.0 BEGIN { 0 MAKEVEC 0 MAKEVEC 0 MAKEVEC } { $(p 1) } END"
python3 - "$D/braces.ip" "$D/long.ip" "$ipasm" <<'E'
import subprocess, sys
head = subprocess.run(["python3", sys.argv[3], "Interpress/Zenth/3.0 BEGIN { }"], capture_output=True).stdout
open(sys.argv[1], "wb").write(head + b"\xa0\x6a" * 1000000)
open(sys.argv[2], "wb").write(head + b"\xa0\x6a\xe2\xff\xff\xff" + bytes(range(10)))
E
out=$(run "DummyPrint -d -tiff $D/out/h $D/hostile.ip\nDummyPrint -d -tiff $D/out/t $D/three.ip
DummyPrint -tiff $D/out/x $D/braces.ip\nDummyPrint -tiff $D/out/y $D/long.ip\nEcho went on\n")
for name in /dev/zero fifo.ip ../../etc/passwd; do
  has "$out" "Missing insert file: $name" hostile
done
case "$out" in *root:*) bad "hostile: /etc/passwd was read" ;; esac
has "$out" "UNMARK found no mark" three
has "$out" "(page 1 of copy 1) (page 1)" three
[ "$(printf '%s\n' "$out" | grep -c 'GetToken attempt to access outside the master')" = 2 ] || bad "braces/long: $out"
has "$out" "(page 4 of copy 1) Invalid encoding - misplaced body" hostile
has "$out" "went on" hostile
files=$(cd "$D/out" && ls h.* t.* 2>/dev/null | tr '\n' ' ')
[ "$files" = "h.p0001.tif h.p0002.tif h.p0003.tif h.p0004.tif t.p0001.tif " ] || bad "hostile: files $files"

# Bodies nested past what the thread's stack holds end the page with a
# master error (they once overflowed the stack and the process waited for a
# debugger); ten levels print.
nest() { printf 'DOSAVESIMPLEBODY { %.0s' $(seq "$1"); echo "0 0 1/100 1/100 MASKRECTANGLE"; printf '} %.0s' $(seq "$1"); }
asm deep.ip "Interpress/Zenth/3.0 BEGIN { } { $(nest 3000) } END"
asm ten.ip "Interpress/Zenth/3.0 BEGIN { } { $(nest 10) } END"
out=$(RASTELLE_DEBUGGER_WAIT=2 run "DummyPrint -tiff $D/out/deep $D/deep.ip\nDummyPrint -tiff $D/out/ten $D/ten.ip\nEcho went on\n")
has "$out" "(page 1 of copy 1) Bodies nested too deeply" deep
has "$out" "went on" deep
[ "$(printf '%s\n' "$out" | grep -c 'nested too deeply')" = 1 ] || bad "ten levels: $out"
[ -s "$D/out/ten.p0001.tif" ] || bad "ten levels: no page"

# Blocks nested past what the thread's stack holds fail the document with
# the nesting error (past 130 levels they once overflowed the stack and the
# process waited for a debugger): at every depth the page prints or the
# document fails so, and the next line runs; up to 130 levels print (the
# limit once stopped them at 37; an address-sanitized build's frames are
# larger, and there five levels must print).
blocks() { printf 'BEGIN { } %.0s' $(seq "$1"); printf '{ 0 0 1/100 1/100 MASKRECTANGLE } '; printf 'END %.0s' $(seq "$1"); }
must=130
[ "${RASTELLE_SANITIZED:-}" != address ] || must=5
for n in 5 100 130 135 150 200 300 2000; do
  asm "blocks$n.ip" "Interpress/Zenth/3.0 $(blocks $n)"
  out=$(RASTELLE_DEBUGGER_WAIT=2 run "DummyPrint -tiff $D/out/blocks$n $D/blocks$n.ip\nEcho went on\n")
  has "$out" "went on" "blocks $n"
  case "$out" in *Uncaught*|*overflow*) bad "blocks $n: $out" ;; esac
  if [ -s "$D/out/blocks$n.p0001.tif" ]; then
    case "$out" in *"nested too deep"*) bad "blocks $n: page and error" ;; esac
  else
    has "$out" "Blocks nested too deep in skeleton." "blocks $n"
    [ "$n" -gt "$must" ] || bad "blocks $n: no page"
  fi
done

# Operands the imager refuses are master errors of the page, a pixel array
# whose transformation is singular draws nothing, and the page prints (each
# was once an uncaught error that failed the command, or for colour models
# whose scale divides by zero, a colour painted from NaN; the dash pattern too
# fine for its line once made a million dashes with square ends, each
# reported as having no direction, for a quarter of an hour).
while IFS='|' read -r name body report; do
  asm "$name.ip" "Interpress/Zenth/3.0 BEGIN { } { $body 0 0 1/100 1/100 MASKRECTANGLE } END"
  out=$(RASTELLE_DEBUGGER_WAIT=2 run "DummyPrint -tiff $D/out/$name $D/$name.ip\nEcho went on\n")
  has "$out" "(page 1 of copy 1) $report" "$name"
  has "$out" "went on" "$name"
  case "$out" in *Uncaught*) bad "$name: $out" ;; *"no direction"*) bad "$name: dashes reported one by one" ;; esac
  [ -s "$D/out/$name.p0001.tif" ] || bad "$name: no page"
done <<'E'
black8|2 2 1 255 1 1 SCALE 0 0 0 0 4 MAKEVEC MAKEPIXELARRAY 1 SCALE 0 SETSAMPLEDBLACK|Sampled black needs one one-bit sample per pixel
makeblack3|1 1 3 1 1 1 SCALE 0 1 0 3 MAKEVEC MAKEPIXELARRAY 1 SCALE 1 MAKESAMPLEDBLACK|Sampled black needs one one-bit sample per pixel
model|1 SCALE 255 0 1 MAKEVEC 3 MAKEVEC /Zenth /GrayLinear 2 MAKEVEC FINDCOLORMODELOPERATOR DO|Wrong type (expected number, identifier, vector, operator or color)
maxvalues|1 1 2 0 1 MAKEVEC 1 1 SCALE 0 0 2 MAKEVEC MAKEPIXELARRAY|maxSampleValue vector has wrong shape for MAKEPIXELARRAY
nangray|100000000000000000000000000000000000000000000000000/100000000000000000000000000000000000000000000000000 MAKEGRAY|Number out of range
rotate|10000000000000000000000000000000000000000 ROTATE|Number out of range
stroke|10000000000000000000000000000000000000000 15 ISET 0 0 MOVETO 1/100 1/100 LINETO MASKSTROKE|Number out of range
dashes|1/100 15 ISET 0 0 MOVETO 1/10 1/10 LINETO 1/1000000000 1/1000000000 2 MAKEVEC 0 1 MASKDASHEDSTROKE|Dash pattern too fine for path
singular|2 2 1 1 1 0 SCALE 1 1 1 1 4 MAKEVEC MAKEPIXELARRAY 1 SCALE 0 SETSAMPLEDBLACK 0 0 1/100 1/100 MASKRECTANGLE "(drawn)" 10 ERROR|(drawn)
gray|2 1 1 255 1 1 SCALE 0 255 2 MAKEVEC MAKEPIXELARRAY 100 SCALE 5 5 0 MAKEVEC 3 MAKEVEC name:Zenth/GrayLinear FINDCOLORMODELOPERATOR DO SETSAMPLEDCOLOR|Zenth/GrayLinear: degenerate sWhite and sBlack
visual|2 1 1 255 1 1 SCALE 0 255 2 MAKEVEC MAKEPIXELARRAY 100 SCALE 5 5 0 MAKEVEC 3 MAKEVEC name:Zenth/GrayVisual FINDCOLORMODELOPERATOR DO SETSAMPLEDCOLOR|Zenth/GrayVisual: degenerate sWhite and sBlack
density|5 1 MAKEVEC 5 5 2 0 MAKEVEC 4 MAKEVEC name:Zenth/GrayDensity FINDCOLORMODELOPERATOR DO DO 13 ISET|Zenth/GrayDensity: degenerate sWhite and sBlack
rgb|2 1 3 255 1 1 SCALE 0 255 0 255 0 255 6 MAKEVEC MAKEPIXELARRAY 100 SCALE 5 5 0 0 4 MAKEVEC name:Zenth/RGBLinear FINDCOLORMODELOPERATOR DO SETSAMPLEDCOLOR|Zenth/RGBLinear: degenerate sWhite and sBlack
rgb0|5 5 5 3 MAKEVEC 0 1 MAKEVEC name:Zenth/Research/RGBLinear FINDCOLORMODELOPERATOR DO DO 13 ISET|Zenth/RGBLinear: degenerate sWhite and sBlack
yes|5 5 5 3 MAKEVEC 1000 0 500 0 0 0 6 MAKEVEC name:Zenth/YESLinear FINDCOLORMODELOPERATOR DO DO 13 ISET|Zenth/YESLinear: degenerate sRange
cielab|5 5 5 3 MAKEVEC 7 7 500 10 0 0 6 MAKEVEC name:Zenth/CIELAB FINDCOLORMODELOPERATOR DO DO 13 ISET|Zenth/CIELAB: degenerate sWhite and sBlack
highlight|5 5 2 MAKEVEC 5 5 0 name:Zenth/Solid/White FINDCOLOR name:Zenth/Solid/Red FINDCOLOR 0 6 MAKEVEC name:Zenth/HighlightLinear FINDCOLORMODELOPERATOR DO DO 13 ISET|Zenth/HighlightLinear: degenerate sWhite and sBlack
process|5 1 MAKEVEC 5 5 0 /reflectance name:Zenth/Solid/Cyan FINDCOLOR 1 MAKEVEC 0 6 MAKEVEC name:Zenth/Process FINDCOLORMODELOPERATOR DO DO 13 ISET|Zenth/Process: degenerate sZero and sMax
cmyk|5 5 5 5 4 MAKEVEC 0 1 MAKEVEC name:Zenth/Research/CMYK FINDCOLORMODELOPERATOR DO DO 13 ISET|Zenth/Process: degenerate sZero and sMax
emptymap|0 MAKEVEC name:Zenth/Map FINDCOLORMODELOPERATOR DO|Zenth/Map: empty map
E
# Zero-length dashes with square ends, on a polyline and on a single line:
# each path reports its dashes' missing direction once, and the page
# prints.  (Every dash was reported on its own, each with a stack trace
# under -d: a pattern just under the dash limit took minutes.)
asm zerodash.ip "Interpress/Zenth/3.0 BEGIN { } { 254/720000 SCALE CONCATT 8 15 ISET 0 16 ISET
  100 100 MOVETO 500 100 LINETO 500 500 LINETO 0 1/4 2 MAKEVEC 0 0 MASKDASHEDSTROKE
  100 600 MOVETO 500 600 LINETO 0 1/4 2 MAKEVEC 0 0 MASKDASHEDSTROKE } END"
out=$(run "DummyPrint -tiff $D/out/zerodash $D/zerodash.ip\n")
n=$(printf '%s\n' "$out" | grep -c 'Zero-length stroke has no direction for square end')
[ "$n" = 2 ] || bad "zero-length dashes: $n reports for two paths"
[ -s "$D/out/zerodash.p0001.tif" ] || bad "zero-length dashes: no page"

# Printing instructions that fail are master errors reported while the
# master is read, and the page prints (each once left the reading uncaught
# and failed the command): a media list whose entry is no vector (reported
# again by the page), an error in a nested body before that body's UNMARK0,
# UNMARK0s that take the marks the instructions run under, a result of odd
# length, a compressed pixel vector of bad data as the document's name and
# as the result (its size changes as it is read).
while IFS='|' read -r name body report; do
  asm "$name.ip" "Interpress/Zenth/3.0 { $body } BEGIN { } { 0 0 1/100 1/100 MASKRECTANGLE } END"
  out=$(RASTELLE_DEBUGGER_WAIT=2 run "DummyPrint -tiff $D/out/$name $D/$name.ip\nEcho went on\n")
  has "$out" "$report" "$name"
  has "$out" "went on" "$name"
  case "$out" in *Uncaught*) bad "$name: $out" ;; esac
  [ -s "$D/out/$name.p0001.tif" ] || bad "$name: no page"
done <<'E'
media|/media /a4 1 MAKEVEC 2 MAKEVEC|(page 1 of copy 1) Wrong type (expected vector, found identifier)
unmark|DOSAVESIMPLEBODY { 1 POP POP 1 UNMARK0 }|Stack underflow
marks|UNMARK0 UNMARK0 1 POP POP|Stack underflow
odd|/plex /simplex /docName 3 MAKEVEC|Property vector has odd length
ccitt|/docName #13"abcdefgh" 2 MAKEVEC|pages: 1
shifting|#13"pagSee\x00\x00\xa1j"|Property vector has odd length
E

# Whole masters whose printing instructions, content instructions or
# file-name mappings cannot be read while the master is opened: a CCITT-4
# vector longer than any array (44 bytes of master), one of more than 2^31
# pixels (also looked up on a page), a mapping that is no vector of name
# pairs.  Each is a master error reported as the master is read and the page
# prints (each once failed the command with an empty uncaught error).
ff=$(printf 'ff%.0s' $(seq 10000))
while IFS='|' read -r name master report; do
  asm "$name.ip" "Interpress/Zenth/3.0 $master"
  out=$(RASTELLE_DEBUGGER_WAIT=2 run "DummyPrint -tiff $D/out/$name $D/$name.ip\nEcho went on\n")
  has "$out" "$report" "$name"
  has "$out" "went on" "$name"
  case "$out" in *Uncaught*|*"ended with an error"*) bad "$name: $out" ;; esac
  [ -s "$D/out/$name.p0001.tif" ] || bad "$name: no page"
done <<E
ccitt1000|{ #13<10000002ff> } BEGIN { } { } END|Property vector too long
ccitt7fff|{ #13<7fff0002ff> } BEGIN { } { } END|Property vector too long
ccitt3a98|{ #13<3a980002ff> } BEGIN { } { } END|Property vector too long
content|BEGIN { } CONTENTINSTRUCTIONS { #13<10000002ff> } { } END|Property vector too long
contentinsert|BEGIN { } CONTENTINSTRUCTIONS { #13<10000002ff> } { #11"x" } END|Property vector too long
huge|{ #13<7fff0001$ff> } BEGIN { } { } END|Vector size out of bounds
hugepage|BEGIN { } { #13<7fff0001$ff> DUP /a GETPROP POP POP } END|(page 1 of copy 1) Vector size out of bounds
mapping|{ /insertFileMapping 1 2 MAKEVEC } BEGIN { } { #11"x" } END|Wrong type (expected vector, found number)
entries|{ /insertFileMapping 1 1 MAKEVEC 1 MAKEVEC 2 MAKEVEC } BEGIN { } { #11"x" } END|Wrong type (expected vector, found number)
E
[ "$(wc -c < "$D/ccitt1000.ip")" = 44 ] || bad "ccitt1000.ip is $(wc -c < "$D/ccitt1000.ip") bytes"

# 4. The same file twice is read once; rewritten in place (cp keeps the
# inode) it is read again and prints the new content.
asm again.ip "Interpress/Zenth/3.0 BEGIN { } { \"(page 1) old\" 10 ERROR } END"
asm new.ip "Interpress/Zenth/3.0 BEGIN { } { \"(page 1) newer\" 10 ERROR } END"
print="DummyPrint -d -tiff $D/out/a $D/again.ip\n"
out=$(printf '%b' "${print}${print}UnixCommand -n cp\ncp $D/new.ip $D/again.ip\n${print}" |
  timeout 120 "$rastelle" 2>&1 | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p')
reads=$(printf '%s\n' "$out" | grep -c 'copies: ')
[ "$reads" = 2 ] || bad "again: master read $reads times"
[ "$(printf '%s\n' "$out" | grep -c '(page 1) old$')" = 2 ] || bad "again: old content $out"
[ "$(printf '%s\n' "$out" | grep -c '(page 1) newer$')" = 1 ] || bad "again: new content $out"

# 5. Pages that fail end with their error and the job goes on: a huge image
# over a tiny samples vector, an unset font read, a select vector from 1.
asm bad.ip "Interpress/Zenth/3.0 BEGIN { } { 16777215 16777215 3 255 0 1 SCALE 0 1 2 3 4 5 6 7 8 9 10 MAKEVEC MAKEPIXELARRAY }
  { 12 IGET } { 1 1 1 1 0 1 SCALE 1 1 MAKEVEC MAKEPIXELARRAY 0 1 1 MAKEVECLU EXTRACTPIXELARRAY } END"
out=$(run "DummyPrint -d -tiff $D/out/bad $D/bad.ip\n")
has "$out" "(page 1 of copy 1) samples vector has wrong shape for MAKEPIXELARRAY" bad
has "$out" "(page 2 of copy 1) Font value is NIL" bad
has "$out" "(page 3 of copy 1) EXTRACTPIXELARRAY select Vector should be origin zero." bad
has "$out" "pages: 3" bad

# 6. Text: FINDFONT of a PostScript face in the font root, scaled to 1 cm
# (the page's unit is the metre, y up), "ABA" shown at 2 cm x 20 cm from the
# lower left, a 5 x 2 cm rectangle at 2 cm x 10 cm.  Rendered at 50 dpi
# the ink lies in two bands where those are.
font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
if [ -r $font ] && command -v tiff2pdf >/dev/null && command -v pdftoppm >/dev/null; then
  mkdir -p "$D/fonts/zenth/ps"
  ln -s $font "$D/fonts/zenth/ps/courier.psf"
  asm text.ip "Interpress/Zenth/3.0 BEGIN { } { name:Zenth/PS/Courier FINDFONT 1/100 SCALE MODIFYFONT 0 FSET 0 SETFONT
    1/50 1/5 SETXY \"ABA\" SHOW 1/50 1/10 1/20 1/50 MASKRECTANGLE } END"
  out=$(run "ImagerSwitches -f \"$D/fonts/\"\nDummyPrint -tiff $D/out/text $D/text.ip\n")
  case "$out" in *rror*|*arning*) bad "text: $out" ;; esac
  tiff2pdf -o "$D/text.pdf" "$D/out/text.p0001.tif" 2>/dev/null && pdftoppm -r 50 -gray "$D/text.pdf" "$D/text" 2>/dev/null ||
    bad "text: no rendering"
  # A font file of the font root (".fis", a master whose preamble leaves
  # the font vector) is found by FINDFONT; one whose preamble warns fails.
  mkdir -p "$D/fonts/zenth/test"
  fv='/characterMasks 65 MAKESIMPLECO { POP 0 0 1/2 1 MASKRECTANGLE } 2 MAKEVEC
      /characterMetrics 65 /escapementX 6/10 2 MAKEVEC 2 MAKEVEC /transformation 1 SCALE 6 MAKEVEC'
  asm fonts/zenth/test/boxes.fis "Interpress/Zenth/3.0 BEGIN { $fv } END"
  asm fonts/zenth/test/warns.fis "Interpress/Zenth/3.0 BEGIN { \"w\" 10 ERROR $fv } END"
  asm fis.ip "Interpress/Zenth/3.0 BEGIN { } { name:Zenth/Test/Boxes FINDFONT 1/10 SCALE MODIFYFONT 0 FSET 0 SETFONT
    1/50 1/5 SETXY \"AAA\" SHOW } { name:Zenth/Test/Warns FINDFONT POP } END"
  fis=$(run "ImagerSwitches -f \"$D/fonts/\"\nDummyPrint -d -tiff $D/out/fis $D/fis.ip\n")
  case "$fis" in *"(page 1 of copy 1)"*) bad "fis: $fis" ;; esac
  has "$fis" "(page 2 of copy 1) Error while loading FIS Font $D/fonts/zenth/test/warns.fis: w" fis
  if command -v tiffcp >/dev/null; then
    tiffcp -c none "$D/out/fis.p0001.tif" "$D/fis.tif" 2>/dev/null || bad "fis: tiffcp"
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if sum(1 for b in d[8:] if b) > 1000 else 1)' \
      "$D/fis.tif" || bad "fis: no ink"
  fi
  python3 - "$D"/text-*.pgm <<'E' || bad "text: ink"
import sys
d = open(sys.argv[1], "rb").read().split(b"\n", 3)
w, h = map(int, d[1].split())
px = d[3]
rows = [y for y in range(h) if min(px[y * w:(y + 1) * w]) < 128]
bands = []
for y in rows:
    if bands and y == bands[-1][1] + 1:
        bands[-1][1] = y
    else:
        bands.append([y, y])
# 11 inches of 550 rows: y = 20 cm is row 550 - 20 / 2.54 * 50 = 156 (the
# text's baseline), the rectangle spans rows 314 .. 354.
if len(bands) != 2:
    sys.exit("bands %s" % bands)
(t0, t1), (r0, r1) = bands
if not (138 <= t0 < t1 <= 160 and abs(r0 - 314) <= 6 and abs(r1 - 354) <= 6):
    sys.exit("bands %s" % bands)
E
fi
exit $fail
