#!/usr/bin/env bash
# Type 1 fonts whose charstrings are malformed (a subroutine that calls
# itself, a seac accent that is the character itself, an operand stack
# overflow, a division by zero) end the document with invalidfont from show in
# both interpreters (level 1 once ended in an uncaught error with only numbers
# to show), and the shell goes on; the same font with a good charstring prints.
set -u
rastelle="$1"
fail=0
command -v python3 > /dev/null || { echo "SKIP: python3 missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }

# Each case's document: the font program (eexec and charstring encryption as
# a font file has them) and one character shown.
python3 - "$D" <<'PY'
import sys
def crypt(data, r):
    out = bytearray()
    for b in bytes(4) + data:
        c = b ^ (r >> 8); r = ((c + r) * 52845 + 22719) & 0xFFFF; out.append(c)
    return bytes(out)
def cs(*ops):
    out = b''
    for o in ops:
        if isinstance(o, list): out += bytes(o)
        elif -107 <= o <= 107: out += bytes([o + 139])
        elif 108 <= o <= 1131: out += bytes([((o - 108) >> 8) + 247, (o - 108) & 255])
        else: out += bytes([255]) + o.to_bytes(4, 'big', signed=True)
    return out
HSBW, ENDCHAR, CALLSUBR, RETURN, RLINETO, RMOVETO, CLOSEPATH, SEAC, DIV = [13], [14], [10], [11], [5], [21], [9], [12, 6], [12, 12]
box = (100, 100, RMOVETO, 800, 0, RLINETO, 0, 800, RLINETO, -800, 0, RLINETO, CLOSEPATH)
cases = {
    'ok': ([], cs(0, 1000, HSBW, *box, ENDCHAR)),
    'subr': ([cs(0, CALLSUBR, RETURN)], cs(0, 1000, HSBW, 0, CALLSUBR, ENDCHAR)),
    'seac': ([], cs(0, 1000, HSBW, 0, 0, 0, 97, 97, SEAC)),
    'stack': ([], cs(0, 1000, HSBW, *([1] * 200), ENDCHAR)),
    'div': ([], cs(0, 1000, HSBW, 5, 0, DIV, 0, RMOVETO, *box[3:], ENDCHAR)),
}
for name, (subrs, a) in cases.items():
    p = (b'dup /Private 8 dict dup begin /RD {string currentfile exch readstring pop} executeonly def'
         b' /ND {noaccess def} executeonly def /NP {noaccess put} executeonly def /BlueValues [] def'
         b' /password 5839 def /MinFeature {16 16} def\n/Subrs %d array\n' % len(subrs))
    for i, s in enumerate(subrs):
        e = crypt(s, 4330); p += b'dup %d %d RD ' % (i, len(e)) + e + b' NP\n'
    p += b'ND\n2 index /CharStrings 2 dict dup begin\n'
    for k, s in ((b'.notdef', cs(0, 500, HSBW, ENDCHAR)), (b'a', a)):
        e = crypt(s, 4330); p += b'/' + k + b' %d RD ' % len(e) + e + b' ND\n'
    p += b'end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n'
    hexed = crypt(p, 55665).hex().encode()
    font = (b'%!PS-AdobeFont-1.0: T\n11 dict begin /FontInfo 1 dict def /FontName /T def /PaintType 0 def'
            b' /FontType 1 def /FontMatrix [0.001 0 0 0.001 0 0] readonly def /Encoding StandardEncoding def'
            b' /FontBBox {0 0 1000 1000} readonly def currentdict end\ncurrentfile eexec\n'
            + b'\n'.join(hexed[i:i + 64] for i in range(0, len(hexed), 64))
            + b'\n' + (b'0' * 64 + b'\n') * 8 + b'cleartomark\n')
    open('%s/%s.ps' % (sys.argv[1], name), 'wb').write(
        b'%!PS\n' + font + b'/T findfont 50 scalefont setfont 100 100 moveto (a) show showpage\n')
PY

for fmt in "" "-format PS1"; do
  name=${fmt:+ps1}
  name=${name:-ps2}
  for doc in ok subr seac stack div; do
    rm -f "$D"/out.*
    out=$(printf 'DummyPrint %s -tiff %s %s\nEcho next\n' "$fmt" "$D/out" "$D/$doc.ps" |
      RASTELLE_DEBUGGER_WAIT=2 timeout -k 5 60 "$rastelle" -noexec 2>&1)
    rc=$?
    grep -q 'Commander %  next$' <<< "$out" || bad "$name $doc: the next line did not run (status $rc)"
    if [ $doc = ok ]; then
      [ $rc = 0 ] && [ -s "$D/out.p0001.tif" ] || bad "$name ok: status $rc, $(grep -m1 -E 'rror|ncaught' <<< "$out")"
      continue
    fi
    [ $rc = 1 ] || bad "$name $doc: status $rc"
    grep -q 'Error: invalidfont; OffendingCommand: show' <<< "$out" ||
      bad "$name $doc: $(grep -m1 -E 'rror|ncaught' <<< "$out")"
  done
done
[ $fail = 0 ] && echo PASS
exit $fail
