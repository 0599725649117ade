#!/usr/bin/env bash
# The mask cache, font list and Imager switch commands through the shell:
# "MaskCacheShow" of a new cache shows the defaults; sizes are read in base
# 8 and bounded; "MaskCacheSet" sets the half-bit flags and their align
# properties and refuses values out of range and unknown parameters without
# changing anything; after a printed document, "MaskCacheDetails" lists the
# captured masks grouped by font in code order, "MaskCachePrint" writes a
# master that the print command prints with one page per mask (an empty
# cache: a master with no pages), and "MaskCacheClean" drops exactly the
# masks of fonts without a name, summed over its caches; "ListFonts" lists
# what find(1) finds under a font root of our own; "ImagerSwitches" reads
# numbers in base 8, NIL and quoted ropes.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
for t in tiffinfo python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }
# The transcript of COMMANDS run in $D, prompts removed.
run() {
  (cd "$D" && printf '%b' "$1" | timeout 120 "$rastelle" -noexec 2>&1) |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d' |
    sed 's/Commander % //g'
}
expect() {  # NAME EXPECTED ACTUAL
  [ "$2" = "$3" ] || bad "$1: expected [$2], got [$3]"
}
field() { sed -n "s/^  $1: //p" | tr '\n' ' ' | sed 's/ $//'; }

# 1. Defaults, sizes, parameters.
defaults='  size: 0
  sizeLimit: 4000
  makeCharMask: 0
  rasterCost.slope: 1.0
  rasterCost.offset: 0.0
  runsCost.slope: 1.0
  runsCost.offset: 0.0
  uncacheableCost.slope: 0.0
  uncacheableCost.offset: 2000.0
  spotSize: 1.0
  sThicken: 0.0
  fThicken: 0.0
  sMinThickness: 0.0
  fMinThickness: 0.0
  sHalfbit: FALSE
  fHalfbit: FALSE'
expect "defaults" "$defaults" "$(run 'MaskCacheShow fresh\n')"
sizeDoc=$'args: fontcachename count\nSet size of a named Imager mask cache'
setDoc=$'args: fontcachename ( spotSize | sThicken | fThicken | sMinThickness | fMinThickness | sHalfbit | fHalfbit | disableGlyphar ) value\nSet a parameter in a named Imager mask cache'
# count text, expected sizeLimit after it (4000: refused)
while read -r count limit; do
  out=$(run "MaskCacheSetSize c $count\nMaskCacheShow c\n")
  expect "SetSize $count" "$limit" "$(echo "$out" | field sizeLimit)"
  if [ "$limit" = 4000 ]; then
    case "$out" in "$sizeDoc"*) ;; *) bad "SetSize $count: no usage text: $out" ;; esac
  fi
done <<'E'
100 64
0 4000
303240 4000
303237 99999
12x 4000
E
expect "SetSize without count" "$sizeDoc" "$(run 'MaskCacheSetSize c\n')"
# parameter value, then sHalfbit, fHalfbit, the properties (4000-style: refused)
while IFS='|' read -r cmds half fhalf props; do
  out=$(run "${cmds}MaskCacheShow c\n")
  expect "[$cmds] sHalfbit" "$half" "$(echo "$out" | field sHalfbit)"
  expect "[$cmds] fHalfbit" "$fhalf" "$(echo "$out" | field fHalfbit)"
  expect "[$cmds] properties" "$props" "$(echo "$out" | sed -n 's/^  \([A-Za-z]*Align\|disableGlyphar\): /\1=/p' | sort | tr '\n' ' ' | sed 's/ $//')"
done <<'E'
MaskCacheSet c sHalfbit 2\n|TRUE|FALSE|sHalfAlign=TRUE
MaskCacheSet c sHalfbit 2\nMaskCacheSet c sHalfbit 1\n|TRUE|FALSE|
MaskCacheSet c sHalfbit 2\nMaskCacheSet c sHalfbit 0\n|FALSE|FALSE|
MaskCacheSet c fHalfbit 3\nMaskCacheSet c disableGlyphar 1\n|FALSE|TRUE|disableGlyphar=TRUE fHalfAlign=TRUE
MaskCacheSet c disableGlyphar 1\nMaskCacheSet c disableGlyphar 0\n|FALSE|FALSE|
E
out=$(run 'MaskCacheSet c sThicken 100.5\nMaskCacheSet c sThicken -0.5x\nMaskCacheSet c bogus 1\nMaskCacheSet c spotSize -100\nMaskCacheShow c\n')
expect "refused values" "3" "$(echo "$out" | grep -c '^args: fontcachename ( spotSize')"
expect "refused values change nothing" "0.0 -100.0" "$(echo "$out" | field sThicken) $(echo "$out" | field spotSize)"
for c in MaskCacheShow MaskCacheFlush MaskCacheClean MaskCachePrint MaskCacheDetails; do
  out=$(run "$c\n")
  case "$out" in "args: fontcachename"*) ;; *) bad "$c without a name: $out" ;; esac
done

# 2. Captured masks of a printed document.
cat > "$D/doc.ps" <<'E'
%!PS-Adobe-3.0
/Times-Roman findfont 24 scalefont setfont 72 700 moveto (bAAb) show
/Courier findfont 12 scalefont setfont 72 600 moveto (yx) show
showpage
E
out=$(run 'MaskCacheFlush PrintCaptured\nDummyPrint -tiff p doc.ps\nMaskCacheDetails PrintCaptured\nMaskCachePrint PrintCaptured\nMaskCachePrint empty\nDummyPrint -tiff q PrintCapturedCacheContents.interpress\nDummyPrint -tiff e emptyCacheContents.interpress\n')
details=$(echo "$out" | sed -n '/^Font: /,/^PrintCapturedCacheContents/p')
expect "fonts listed" "zenth/ps/Courier zenth/ps/Times-Roman" "$(echo "$details" | sed -n 's/^Font: [0-9A-F]* //p' | tr '\n' ' ' | sed 's/ $//')"
expect "masks listed" "x (000|170) y (000|171) A (000|101) b (000|142)" \
  "$(echo "$details" | grep -E '^. \([0-7]{3}\|[0-7]{3}\)$' | tr '\n' ' ' | sed 's/ $//')"
expect "representations" "4" "$(echo "$details" | grep -c '^(raster)$\|^(runs)$')"
echo "$details" | grep -q '^escapement: (30.0,0.0)$' || bad "Courier 12 escapement: $details"
# (a warning about the label font may come before the message)
echo "$out" | grep -q ' \?PrintCapturedCacheContents.interpress written\.$' || bad "print message: $out"
echo "$out" | grep -q ' \?emptyCacheContents.interpress written\.$' || bad "empty print message: $out"
head -c 21 "$D/PrintCapturedCacheContents.interpress" | grep -q '^Interpress/Zenth/3.0 $' || bad "master header"
pages=$(cd "$D" && ls q.p*.tif 2> /dev/null | wc -l)
expect "one page per mask" 4 "$pages"
for f in "$D"/q.p*.tif; do
  tiffinfo "$f" > /dev/null 2>&1 || bad "$(basename "$f") unreadable"
done
expect "empty master pages" 0 "$(cd "$D" && ls e.p*.tif 2> /dev/null | wc -l)"
[ -s "$D/emptyCacheContents.interpress" ] || bad "empty master not written"

# Printing the master put its label masks into the cache, and an image mask
# whose rows step whole pixels and whose eight samples advance whole pixels
# (5 and 4.5 pixels a sample) is drawn as characters of fonts without a
# name: Clean drops those, over both caches, and keeps the rest.
cat > "$D/mask.ps" <<'E'
%!PS
/m <ff81bda5a5bd81ff> def
gsave 100 400 translate 9.6 8.64 scale 8 8 true [8 0 0 -8 0 8] {m} imagemask grestore
gsave 200 400 translate 8.64 9.6 scale 8 8 true [8 0 0 -8 0 8] {m} imagemask grestore
showpage
E
run 'DummyPrint -tiff p doc.ps\nMaskCachePrint PrintCaptured\nDummyPrint -tiff q PrintCapturedCacheContents.interpress\nDummyPrint -tiff m mask.ps\nMaskCacheDetails PrintCaptured\nMaskCacheClean PrintCaptured other\nEcho\nMaskCacheDetails PrintCaptured\n' > "$D/clean.out"
# A mask's line begins with its character, which may be any byte.
unnamed=$(python3 -c '
import sys, re
lines = open(sys.argv[1], "rb").read().split(b"\n")
first = lines[:next(i for i, l in enumerate(lines) if l.startswith(b"glyphs removed"))]
n, named = 0, False
for l in first:
    if l.startswith(b"Font: "):
        named = re.match(rb"Font: [0-9A-F]+ \S", l) is not None
    elif re.search(rb"\([0-7]{3}\|[0-7]{3}\)$", l) and not named:
        n += 1
print(n)' "$D/clean.out")
out=$(tr -d '\000' < "$D/clean.out")
[ "$unnamed" -gt 0 ] || bad "no masks of unnamed fonts after printing the master"
echo "$out" | grep -q "^glyphs removed: $unnamed" || bad "Clean: expected $unnamed removed: $(echo "$out" | grep -a 'glyphs removed')"
after=$(echo "$out" | sed -n '/^glyphs removed/,$p')
echo "$after" | grep -a '^Font: ' | grep -qv '^Font: [0-9A-F]* [^ ]' && bad "unnamed fonts kept: $after"
echo "$after" | grep -q '^Font: [0-9A-F]* zenth/ps/Times-Roman$' || bad "named masks dropped: $after"

# 3. ListFonts under a font root of our own.
R="$D/root"
mkdir -p "$R/zenth/ps" "$R/zenth/other" "$R/zenth/ps/sub" "$R/zenth/ps/internal"
: > "$R/zenth/ps/alpha.psf"; : > "$R/zenth/ps/beta.fd"; : > "$R/zenth/ps/gamma.txt"
: > "$R/zenth/ps/sub/delta.psf"; : > "$R/zenth/ps/internal/hidden.psf"; : > "$R/zenth/other/eps.psf"
printf '%%!PS\n%%  ok to list this file\n' > "$R/zenth/ps/marked.ps"
printf '%%!PS\nnothing\n' > "$R/zenth/ps/plain.ps"
out=$(run "ImagerSwitches -f \"$R/\"\nListFonts zenth/ps/*\n" | sort)
want=$( (cd "$R" && find zenth/ps -path zenth/ps/internal -prune -o -type f \( -name '*.psf' -o -name '*.fd' \) -print; echo zenth/ps/marked.ps) |
  sed 's/\.[a-z]*$//' | sort)
expect "ListFonts" "$want" "$out"
expect "ListFonts usage" "List fonts matching a specified pattern" "$(run 'ListFonts a b\n')"
expect "ListFonts without pattern" "List fonts matching a specified pattern" "$(run 'ListFonts\n')"

# 4. ImagerSwitches values.
sw() { run "$1ImagerSwitches\n" | sed -n "s/^-$2 [a-zA-Z]* = \(.*\) (default.*/\1/p"; }
expect "-b 10" 8 "$(sw 'ImagerSwitches -b 10\n' b)"
expect "-b 10d" 10 "$(sw 'ImagerSwitches -b 10d\n' b)"
expect "-B NIL" NIL "$(sw 'ImagerSwitches -B NIL\n' b)"
expect "-m quoted" '"x y"' "$(sw 'ImagerSwitches -m "x y"\n' m)"
expect "-k atom" abc "$(sw 'ImagerSwitches -k abc\n' k)"
expect "undefined switch" "undefined switch: -d" "$(run 'ImagerSwitches -d 1\n')"
expect "wrong value" "Wrong value type" "$(run 'ImagerSwitches -b 9x\n')"
expect "missing value" "Set or examine the values of Imager switches" "$(run 'ImagerSwitches -b\n')"
expect "bad letter" "Set or examine the values of Imager switches" "$(run 'ImagerSwitches -\n')"
[ "$fail" = 0 ] && echo "PASS"
exit $fail
