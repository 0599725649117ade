#!/usr/bin/env bash
# CID-keyed fonts through ps2run: the operators' printed results and errors
# (cid/ops.ps against cid/ops.expected: resource status and enumeration of
# the CMap and CIDFont categories, composefont, the CMap operators, StartData
# and the CIDFont keys, hostile keys and files), an instance without the
# switch "PS2" "enableCID", and two pages against Ghostscript at 300 dpi:
# a CIDFont file found through the CIDFont category shown through
# poppler-data's 90ms-RKSJ-H, and a self-contained job (a CMap and two
# CIDFonts inline, binary and (Hex) data, FMapType 9 fonts).
# usage: cid.sh PS2RUN CIDFONT_WRITE
set -euo pipefail
run=$1
write=$2
here=$(cd "$(dirname "$0")" && pwd)
e2e=$(cd "$here/../e2e" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap "rm -rf $tmp" EXIT
[ -f /usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1 ] || { echo "fonts-urw-base35 not installed: skipped"; exit 0; }
[ -f /usr/share/poppler/cMap/Adobe-Japan1/90ms-RKSJ-H ] || { echo "poppler-data not installed: skipped"; exit 0; }
bash "$root/scripts/fonts.sh" "$tmp/fonts"
cmaps=$tmp/fonts/zenth/cmap
mkdir -p "$tmp/cid"
"$write" "$tmp/cid/TestCID.cid" TestCID 1000
# Hostile resource files: random bytes (a fixed seed) and two CMaps that
# use each other.
python3 -c "
import random, sys
random.seed(88)
open(sys.argv[1], 'wb').write(bytes(random.randrange(256) for _ in range(4096)))" "$cmaps/Junk.cmap"
for pair in 'A B' 'B A'; do
  set -- $pair
  cat > "$cmaps/Cyc$1.cmap" <<EOF
/CIDInit /ProcSet findresource begin 12 dict begin begincmap /Cyc$2 usecmap
/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Identity) def /Supplement 0 def end def
/CMapName /Cyc$1 def 1 begincodespacerange <00> <ff> endcodespacerange
endcmap CMapName currentdict /CMap defineresource pop end end
EOF
done
cid=(-set PS2.enableCID=TRUE -set "PS2.cidPrefix=$tmp/cid/" -set "PS2.cmapPrefix=$cmaps/")
fail=0
cp "$here/cid/ops.ps" "$tmp/ops.ps"
"$run" "${cid[@]}" -page "$tmp/ops" "$tmp/ops.ps" 2>&1 | grep -a -v '^$\|^Welcome' | sed 's/ $//' > "$tmp/ops.out" || true
if ! diff "$here/cid/ops.expected" "$tmp/ops.out"; then echo "ops: differences above (< expected, > got)"; fail=1; fi
# Without the switch: no categories, no procedure set, no composefont.
printf '%s\n' '/CMap /Category resourcestatus == /CIDFont /Category resourcestatus ==' \
  '/CIDInit /ProcSet resourcestatus == systemdict /composefont known ==' > "$tmp/off.ps"
off=$("$run" "$tmp/off.ps" | grep -v '^$\|^Welcome' | tr '\n' ' ')
[ "$off" = "false false false false " ] || { echo "enableCID off: $off"; fail=1; }
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
gsrun() {
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$1" "$2"
}
compare() {
  local out
  if ! out=$(python3 "$e2e/page_compare.py" gs "$2" "$3" 2>&1); then echo "$1: $out"; fail=1; fi
}
# The CIDFont from its file (gs reads the file first), 90ms-RKSJ-H from the CMap category.
cat > "$tmp/compose.ps" <<'EOF'
/J /90ms-RKSJ-H [/TestCID] composefont 24 scalefont setfont 72 600 moveto <8140 82a0> show
(/90ms-RKSJ-H /CMap resourcestatus: ) print /90ms-RKSJ-H /CMap resourcestatus pop exch == pop
/J findfont 18 scalefont setfont 72 500 moveto (Hello, world) show <815b 8160 82a0 82a2 82a4> show
/J findfont [20 0 8 20 0 0] makefont setfont 72 400 moveto (skewed) show
showpage
EOF
"$run" "${cid[@]}" -page "$tmp/compose" "$tmp/compose.ps" > "$tmp/compose.out" 2>&1 || true
grep -q '^/90ms-RKSJ-H /CMap resourcestatus: 1$' "$tmp/compose.out" || { echo "compose: $(cat "$tmp/compose.out")"; fail=1; }
cat "$tmp/cid/TestCID.cid" "$tmp/compose.ps" > "$tmp/compose.gs.ps"
gsrun "$tmp/compose.gs.pbm" "$tmp/compose.gs.ps" > /dev/null
compare compose "$tmp/compose.p0001.pbm" "$tmp/compose.gs.pbm"
# The self-contained job: the input goes on right after each data section.
"$write" "$tmp/bin.cid" TestBin 1000 -bare
"$write" "$tmp/hex.cid" TestHex 1000 -hex -bare
cat > "$tmp/cmap.ps" <<'EOF'
%!PS
/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Identity) def /Supplement 0 def end def
/CMapName /TestCMap def
/CMapType 1 def
1 begincodespacerange <0000> <ffff> endcodespacerange
4 begincidrange <0001> <00ff> 1 <0100> <01ff> 256 <0200> <02ff> 512 <0300> <03e7> 768 endcidrange
endcmap
CMapName currentdict /CMap defineresource pop
end end
EOF
printf '(after the binary data: ) print countdictstack ==\n' > "$tmp/mid.ps"
cat > "$tmp/show.ps" <<'EOF'
(after the hex data: ) print countdictstack ==
/B /TestCMap [/TestBin] composefont pop
/H /TestCMap [/TestHex] composefont pop
/B findfont 30 scalefont setfont 72 700 moveto <0001 0002 0003 0010 0020 0100 0201 03e7> show
/H findfont 30 scalefont setfont 72 600 moveto <0001 0002 0003 0010 0020 0100 0201 03e7> show
/B findfont 12 scalefont setfont 72 500 moveto <0041 0042 0043 0044 0045 0046 0047 0048 0049 004a> show
showpage
EOF
cat "$tmp/cmap.ps" "$tmp/bin.cid" "$tmp/mid.ps" "$tmp/hex.cid" "$tmp/show.ps" > "$tmp/self.ps"
mine=$("$run" "${cid[@]}" -page "$tmp/self" "$tmp/self.ps" 2>&1 | grep -v '^$\|^Welcome' | tr '\n' ' ')
theirs=$(gsrun "$tmp/self.gs.p%04d.pbm" "$tmp/self.ps" 2>&1 | tr '\n' ' ')
[ "$mine" = "$theirs" ] || { echo "self: printed '$mine', gs '$theirs'"; fail=1; }
[ "$mine" = "after the binary data: 3 after the hex data: 3 " ] || { echo "self: printed '$mine'"; fail=1; }
compare self "$tmp/self.p0001.pbm" "$tmp/self.gs.p0001.pbm"
exit $fail
