#!/usr/bin/env bash
# A Type 1 glyph whose short charstring calls a tree of subroutines, each
# adding a path point (4^10 calls from some 60 bytes): ours must give the
# glyph up as invalidfont within 0.2 s and 50 MB, where once it took 2.4 s
# and half a gigabyte.  Shown through ps2run -page and gs's pbmraw device;
# a side's time and peak memory are those of the whole run, beside an empty
# page's.  bash bench/run.sh type1-charstring
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
for t in gs t1asm /usr/bin/time; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/type1-charstring.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
{
  cat <<'PS'
%!PS-AdobeFont-1.0: Loop 001
12 dict begin
/FontInfo 2 dict dup begin /FullName (Loop) readonly def end readonly def
/FontName /Loop def /PaintType 0 def /FontType 1 def
/FontMatrix [0.001 0 0 0.001 0 0] readonly def /FontBBox {0 0 1000 1000} readonly def
/Encoding StandardEncoding def
currentdict end
currentfile eexec
dup /Private 8 dict dup begin
/RD{string currentfile exch readstring pop}executeonly def
/ND{noaccess def}executeonly def
/NP{noaccess put}executeonly def
/BlueValues [] def
/MinFeature{16 16} def
/password 5839 def
/Subrs 10 array
PS
  for i in 0 1 2 3 4 5 6 7 8; do n=$((i + 1)); echo "dup $i { 1 1 rlineto $n callsubr $n callsubr $n callsubr $n callsubr return } NP"; done
  cat <<'PS'
dup 9 { 1 -1 rlineto return } NP
ND
2 index /CharStrings 2 dict dup begin
/.notdef { 0 500 hsbw endchar } ND
/A { 0 1000 hsbw 100 100 rmoveto 0 callsubr 0 callsubr 0 callsubr 0 callsubr closepath endchar } ND
end
end
readonly put
noaccess put
dup /FontName get exch definefont pop
mark currentfile closefile
PS
} > font.raw
t1asm -a font.raw > font.pfa
{ cat font.pfa; printf '/Loop findfont 50 scalefont setfont 100 100 moveto (A) show showpage\n'; } > doc.ps
printf '%%!PS\nshowpage\n' > empty.ps
measure() { /usr/bin/time -f '%e %M' -o m.txt "$@" > out.txt 2>&1 || true; cat m.txt; }
ours() { measure "$ps2run" -page "$work/o" "$1"; }
theirs() { measure gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sOutputFile="$work/g.pbm" "$1"; }
read -r ot om <<<"$(ours doc.ps)"
grep -q 'Error: invalidfont; OffendingCommand: show' out.txt || { echo "ours: no invalidfont:"; tail -5 out.txt; exit 1; }
read -r oet oem <<<"$(ours empty.ps)"
read -r gt gm <<<"$(theirs doc.ps)"
read -r get gem <<<"$(theirs empty.ps)"
echo "ours  $ot s, $((om / 1024)) MB (empty page $oet s, $((oem / 1024)) MB): invalidfont"
echo "gs    $gt s, $((gm / 1024)) MB (empty page $get s, $((gem / 1024)) MB)"
python3 -c "import sys; t, m = float(sys.argv[1]), int(sys.argv[2]); print('goal (<= 0.2 s, <= 50 MB):', 'met' if t <= 0.2 and m <= 51200 else 'NOT met')" "$ot" "$om"
