#!/usr/bin/env bash
# Procedures that an operator runs (a Type 3 BuildChar or BuildGlyph, a kshow
# procedure, an image's data procedure) and that call that operator again:
# each level takes a few execution-stack entries but kilobytes of the thread's
# stack, which once overflowed ("Thread stack overflow", status 70, or a
# process that no signal ended).  Through the print command, in both
# interpreters, each ends in execstackoverflow from the operator, the command
# fails and the shell's next line runs; fonts nested three deep still print.
set -u
rastelle="$1"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }

# A Type 3 font G whose character is drawn by BODY (font and code consumed,
# the font's dictionary current); the character space keeps its size when
# BODY sets G at 1000.
font() {
  cat <<PS
%!PS
/F 8 dict def F begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def
/FontBBox [0 0 1000 1000] def /Encoding 256 array def 0 1 255 { Encoding exch /a put } for
$1
end /G F definefont pop /G findfont 20 scalefont setfont 100 100 moveto
PS
}
again='1000 0 0 0 1000 1000 setcachedevice /G findfont 1000 scalefont setfont 0 0 moveto'
font "/BuildChar { pop pop $again (a) show } def" > "$D/buildchar.ps"
font "/BuildGlyph { pop pop $again (a) show } def /BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } def" > "$D/buildglyph.ps"
font "/BuildChar { pop pop $again { pop pop } (aa) kshow } def" > "$D/kshow.ps"
for f in buildchar buildglyph kshow; do printf '(a) show showpage\n' >> "$D/$f.ps"; done
printf '%%!PS\n/p { 1 1 8 [1 0 0 1 0 0] { p (a) } image } def p showpage\n' > "$D/image.ps"

# Three fonts, each drawing its character with the next one's.
cat > "$D/three.ps" <<'PS'
%!PS
/mk { % depth -> defines /G<depth>
  /d exch def 8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def
  /FontBBox [0 0 1000 1000] def /Encoding 256 array def 0 1 255 { Encoding exch /a put } for
  /D d def /Inner d 0 gt { (G ) dup 1 d 1 sub 48 add put cvn } { null } ifelse def
  /BuildChar { pop begin 1000 0 0 0 1000 1000 setcachedevice
    Inner null ne { Inner findfont 1000 scalefont setfont 0 0 moveto (a) show }
                  { 0 0 moveto 900 0 lineto 900 900 lineto closepath fill } ifelse end } def
  (G ) dup 1 d 48 add put cvn currentdict end definefont pop
} def
0 1 2 { mk } for
/G2 findfont 200 scalefont setfont 100 100 moveto (a) show showpage
PS

run() {  # DOC SWITCHES -> transcript; status in $rc
  out=$(printf 'DummyPrint %s -tiff %s %s ; Echo no\nEcho next\n' "$2" "$D/out" "$D/$1" |
    RASTELLE_DEBUGGER_WAIT=2 timeout -k 5 60 "$rastelle" -noexec 2>&1)
  rc=$?
}
for fmt in "" "-format PS1"; do
  name=${fmt:+ps1}
  name=${name:-ps2}
  for t in buildchar:show buildglyph:show kshow:kshow image:image; do
    doc=${t%%:*}
    run "$doc.ps" "$fmt"
    [ $rc = 1 ] || bad "$name $doc: status $rc"
    # (from the operator when the thread's stack runs short first; with the
    # larger stacks of a sanitizer build the execution stack may fill first)
    grep -qE "Error: execstackoverflow; OffendingCommand: (${t#*:}|--nostringval--)" <<< "$out" ||
      bad "$name $doc: $(grep -m1 -E 'rror|ncaught' <<< "$out")"
    grep -q '^Skipped:  Echo no' <<< "$out" || bad "$name $doc: the failed command did not skip its rest"
    grep -q 'Commander %  next$' <<< "$out" || bad "$name $doc: the next line did not run"
  done
  rm -f "$D"/out.*
  run three.ps "$fmt"
  [ $rc = 0 ] && [ -s "$D/out.p0001.tif" ] || bad "$name three nested fonts: status $rc, $(grep -m1 rror <<< "$out")"
done
[ $fail = 0 ] && echo PASS
exit $fail
