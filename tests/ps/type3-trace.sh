#!/usr/bin/env bash
# The traces of user-defined glyphs through ps2run's page mode: with the
# PS2 switches debugUserDef, debugUserDefPath, debugBasicShowChar and
# debugSetCharWidth on, a cached glyph (setcachedevice), a painted one
# (setcharwidth), stringwidth and charpath print their lines; with them off
# nothing is printed; with cacheUserDefinedFonts off the glyph procedure
# runs for every show and stringwidth.
# usage: type3-trace.sh PS2RUN
set -euo pipefail
run=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
cat > "$tmp/t3.ps" <<'PS'
/count 0 def
/T3 8 dict begin
  /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
  /FontName /TraceT3 def
  /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
  Encoding 65 /A put Encoding 66 /B put
  /BuildGlyph { /count count 1 add def exch begin
     dup /A eq { 800 0 0 0 700 700 setcachedevice 0 0 moveto 700 0 lineto 350 700 lineto closepath fill }
     { 600 0 setcharwidth 50 50 500 500 rectfill } ifelse pop end } def
currentdict end /T3 exch definefont pop
/T3 findfont 50 scalefont setfont
72 72 moveto (AB) show
(B) stringwidth pop pop
72 144 moveto (A) true charpath
(A) stringwidth pop pop
72 216 moveto (A) show (count ) print count =
PS
on=(-set PS2.debugUserDef=TRUE -set PS2.debugUserDefPath=TRUE -set PS2.debugBasicShowChar=TRUE
    -set PS2.debugSetCharWidth=TRUE)
page() { "$run" "$@" -page "$tmp/p" -cache -size 200 300 -r 72 "$tmp/t3.ps" 2>&1 | grep -v '^$\|^Welcome' || true; }
# The font reference of a mask is an address: masked.
page "${on[@]}" | sed 's/font=<[0-9A-F]*>/font=<F>/' > "$tmp/on.out"
cat > "$tmp/on.expected" <<'EOF'
BasicShowChar enter, char 321, name , type PSUserDefined
SetMetrics1Char[/TraceT3, <1,65>]: [800.0,0.0]
state.gDevice.type = cache
new CharMask, font=<F>, char=<0141>, raster, esc [0.0,40.0], box [[-35,0],[0,35]]
MaskCharMask, x 228.000, y 72.000
BasicShowChar exit, origCP 228.0 72.0, esc 0.0 40.0
BasicShowChar enter, char 322, name , type PSUserDefined
SetMetrics1Char[/TraceT3, <1,66>]: [600.0,0.0]
SetCharWidth, show, name , type PSUserDefined, x 600.000, y 0.000
BasicShowChar exit, origCP 228.0 112.0, esc 0.0 30.0
BasicShowChar enter, char 322, noImage, name , type PSUserDefined
SetMetrics1Char[/TraceT3, <1,66>]: [600.0,0.0]
SetCharWidth, show, name , type PSUserDefined, x 600.000, y 0.000
BasicShowChar exit, origCP 10000.0 10000.0, esc 0.0 30.0
PSUserDefMapChar
SetMetrics1Char[/TraceT3, <1,65>]: [800.0,0.0]
{ /count count 1 add def exch begin dup /A eq { ... } { ... } ifelse pop end } /A
Path, len 4
 move, 0.0, 0.0
 line, 0.0, 700.0
 line, 700.0, 350.0
 close, 0.0, 0.0
UserDefEscapement[/TraceT3, <1,65>]: [800.0,0.0]
count 4
EOF
if ! diff "$tmp/on.expected" "$tmp/on.out"; then echo "traces differ"; fail=1; fi
# Off (the default): only what the job prints.
page > "$tmp/off.out"
[ "$(cat "$tmp/off.out")" = "count 4" ] || { echo "switches off printed: $(cat "$tmp/off.out")"; fail=1; }
# Not caching user-defined glyphs: A's second stringwidth and its last show
# run the procedure again.
page -set PS2.cacheUserDefinedFonts=FALSE > "$tmp/nocache.out"
[ "$(cat "$tmp/nocache.out")" = "count 6" ] || { echo "uncached printed: $(cat "$tmp/nocache.out")"; fail=1; }
exit $fail
