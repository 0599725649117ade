#!/usr/bin/env bash
# The PostScript interpreter's debug reports through the print command: each
# row turns a switch on (a spy command, or SystemSwitch), prints a document,
# and expects the report's first line; the same document printed with the
# switch off reports nothing of that kind.  The font notes go to the warning
# spy (PS2DebugWarn), the hybrid font traces to the job's standard output
# (PS2.debugHybrid), the page tracking report to the job's notes (-d and
# PS2Register.showTrack).
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }
run() { printf '%b' "$1" | timeout 120 "$rastelle" -noexec 2>&1; }

printf '%%!PS\n/Times-Roman type1fontlookup 20 scalefont setfont 72 700 moveto (lazy) show showpage\n' > "$D/t1.ps"
printf '%%!PS\n/Helvetica lazyfindfont 20 scalefont setfont 72 700 moveto (lazy) show showpage\n' > "$D/lazy.ps"
printf '%%!PS\n72 700 moveto /Times-Roman findfont 20 scalefont setfont (plain) show showpage\n' > "$D/plain.ps"
# A CMap-mapped composite font: its codes through an inline CMap, then one
# without a CMap entry.
cat > "$D/cmap.ps" <<'PS'
%!PS
/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CIDSystemInfo 3 dict dup begin /Registry (Test) def /Ordering (Test) def /Supplement 0 def end def
/CMapName /TestCMap def /CMapType 1 def
1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <41> <5A> 1 endcidrange
endcmap CMapName currentdict /CMap defineresource pop end end
/C9 20 dict begin /FontType 0 def /FMapType 9 def /FontMatrix [1 0 0 1 0 0] def /Encoding [0] def
  /CMap /TestCMap /CMap findresource def /FDepVector [/Times-Roman findfont] def /FontName /C9 def
currentdict end definefont pop
/C9 findfont 20 scalefont setfont 72 72 moveto (AB) show showpage
PS
cat > "$D/nocmap.ps" <<'PS'
%!PS
/N9 20 dict begin /FontType 0 def /FMapType 9 def /FontMatrix [1 0 0 1 0 0] def /Encoding [0] def
  /FDepVector [/Times-Roman findfont] def /FontName /N9 def
currentdict end definefont pop
/N9 findfont 20 scalefont setfont 72 72 moveto { (AB) show } stopped pop showpage
PS

# switch-on commands | switch-off commands | print options | document | expected first line | pattern of the report's lines
rows=(
  "PS2DebugWarn|PS2DebugNone||t1.ps| {in ^^type1fontlookup, Times-Roman}|^ \\{in \\^\\^"
  "PS2DebugWarn|PS2DebugNone||lazy.ps| {in ^^lazyfindfont, Helvetica}|^ \\{in \\^\\^"
  "SystemSwitch PS2.enableCID = TRUE\\nPS2DebugWarn|SystemSwitch PS2.enableCID = TRUE\\nPS2DebugNone||cmap.ps| {in ScanString, fontN 0 nOffset 0 cid 1}|ScanString"
  "PS2DebugWarn|PS2DebugNone||nocmap.ps| {in GetCMapData, no CMap entry}|GetCMapData"
  "SystemSwitch PS2Register.showTrack = TRUE|SystemSwitch PS2Register.showTrack = FALSE|-d|plain.ps|Note: TrackContext, debug specs.plex: 1, specs.side: 0, thisSide: 4, x: 215.9, y: 279.4|TrackContext, debug"
)
# A hybrid Type 1 font (NimbusRoman, its asterisk a procedure), made with t1asm.
urw=/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1
if command -v t1disasm > /dev/null && command -v t1asm > /dev/null && [ -r "$urw" ]; then
  t1disasm "$urw" | python3 -c '
import sys
proc = "pop 600 0 0 0 600 600 setcachedevice 100 100 moveto 500 100 lineto 300 500 lineto closepath fill"
toks = [t if t.startswith("/") or t.lstrip("-").isdigit() else "/%s cvx" % t for t in proc.split()]
src, out, i = sys.stdin.read().split("\n"), [], 0
while i < len(src):
    if src[i] == "/asterisk {":
        while not src[i].strip().startswith("}"):
            i += 1
        out.append("/asterisk [ %s ] cvx executeonly def" % " ".join(toks))
    elif src[i].startswith("/FontName"):
        out.append("/FontName /HybridRoman def")
    else:
        out.append(src[i])
    i += 1
print("\n".join(out))' > "$D/hy.txt"
  t1asm -a "$D/hy.txt" "$D/hy.pfa"
  { echo '%!PS'; cat "$D/hy.pfa"; echo '/HybridRoman findfont 48 scalefont setfont 72 600 moveto (A*) show showpage'; } > "$D/hybrid.ps"
  rows+=("SystemSwitch PS2.debugHybrid = TRUE|SystemSwitch PS2.debugHybrid = FALSE||hybrid.ps|PSHybridMask[/HybridRoman, string<0,65>, 65, /A, base]|^(PSHybrid|HybridBuildGlyph)")
fi

for row in "${rows[@]}"; do
  IFS='|' read -r on off opts doc expected pattern <<< "$row"
  with=$(run "$on\nDummyPrint $opts -tiff $D/o $D/$doc\n")
  without=$(run "$off\nDummyPrint $opts -tiff $D/o $D/$doc\n")
  first=$(echo "$with" | sed 's/^Commander % //' | grep -E -m1 -- "$pattern")
  [ "$first" = "$expected" ] || bad "$doc with '$on': first report line '$first', not '$expected'"
  if echo "$without" | sed 's/^Commander % //' | grep -E -q -- "$pattern"; then
    bad "$doc with '$off' reports: $(echo "$without" | grep -E -m1 -- "$pattern")"
  fi
  echo "$without" | grep -q 'Done in' || bad "$doc did not print: $without"
done
exit $fail
