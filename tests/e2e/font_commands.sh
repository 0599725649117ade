#!/usr/bin/env bash
# The font installation and character-code commands through the shell:
# PSFontDeSegment of a PFB against a small PFB reader and t1ascii, the
# segment faults, PSFontInstall and PSFontISDInstall (t1disasm of the
# installed file equals the source's, a FontName "../x" refused while the
# other files install and the command fails), the ZChar commands, and
# Type1FontEncoding and Type1FontSlice of the URW fonts (the Encoding
# against each .afm, a slice read back by gs with odd FontInfo texts).
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }
transcript() { sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'; }
run() {  # lines -> the transcript of the shell
  printf '%b' "$1" | (cd "$D" && timeout 120 "$rastelle") 2>&1 | transcript
}
has() {  # name text pattern
  case "$2" in *"$3"*) ;; *) bad "$1: expected [$3] in: $2" ;; esac
}
U=/usr/share/fonts/type1/urw-base35
if [ ! -r $U/NimbusSans-Regular.t1 ] || ! command -v t1binary >/dev/null; then
  echo "SKIP fonts-urw-base35 or t1utils missing"; exit 0
fi

# 1. De-segmenting: the payloads of a PFB as a ten-line reader gives them;
# with -H the binary payload is one line of upper-case hexadecimal that
# equals t1ascii's (line breaks and case aside).
t1binary $U/NimbusSans-Regular.t1 "$D/x.pfb"
cat >"$D/pfb.py" <<'EOF'
import sys
data, out, pos, hexed = open(sys.argv[1], 'rb').read(), [], 0, sys.argv[2] == 'hex'
while pos + 1 < len(data) and data[pos + 1] != 3:
    assert data[pos] == 0x80
    n = int.from_bytes(data[pos + 2:pos + 6], 'little')
    chunk = data[pos + 6:pos + 6 + n]
    out.append(chunk.hex().upper().encode() if hexed and data[pos + 1] == 2 else chunk)
    pos += 6 + n
sys.stdout.buffer.write(b''.join(out))
EOF
python3 "$D/pfb.py" "$D/x.pfb" plain >"$D/want.plain"
python3 "$D/pfb.py" "$D/x.pfb" hex >"$D/want.hex"
out=$(run 'PSFontDeSegment y _ x.pfb\nPSFontDeSegment yh _ x.pfb -H\nPSFontDeSegment z x x.pfb\n')
cmp -s "$D/y" "$D/want.plain" || bad "de-segmented payloads differ"
cmp -s "$D/yh" "$D/want.hex" || bad "hex payloads differ"
[ "$(grep -c . <(grep -a -E '^[0-9A-F]{2000,}' "$D/yh"))" = 1 ] || bad "the binary payload is not one hex line"
norm() { tr -d ' \n\r\t' | tr 'A-F' 'a-f'; }
[ "$(norm <"$D/yh")" = "$(t1ascii "$D/x.pfb" | norm)" ] || bad "-H differs from t1ascii"
has "trace" "$out" "902: 80H 02H 103105"
has "usage" "$out" "Commander % Strip segmenting information from a segmented file off of an IBM PC floppy
args: outname _ inname"
[ -e "$D/z" ] && bad "a usage failure wrote a file"

# 2. Segment faults: a length past the end is clipped after BadFormat; an
# end-of-file segment before the text's end is extra bytes.  The
# de-segmenting command fails on each; installing warns and goes on.
python3 - "$D" <<'EOF'
import sys
d, t1 = sys.argv[1], open('/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1', 'rb').read()
seg = lambda k, b: bytes([0x80, k]) + len(b).to_bytes(4, 'little') + b
open(d + '/clipped.pfb', 'wb').write(seg(1, t1[:-10]) + bytes([0x80, 1, 0xff, 0xff, 0, 0]) + t1[-10:])
open(d + '/extra.pfb', 'wb').write(seg(1, t1) + b'\x80\x03junk')
EOF
out=$(run 'PSFontDeSegment c _ clipped.pfb\nPSFontDeSegment e _ extra.pfb\nPSFontInstall inst clipped.pfb extra.pfb\n')
has "BadFormat" "$out" "
BadFormat raised
"
has "extra bytes" "$out" "
Extra bytes in file - will be ignored
"
mkdir -p "$D/inst"
out=$(run 'PSFontInstall inst clipped.pfb\nPSFontInstall inst extra.pfb\n')
has "clipped warning" "$out" "*** Warning: Questionable segmentation info: (clipped.pfb)"
has "extra warning" "$out" "*** Warning: Extra bytes in file - will be ignored: (extra.pfb)"
cmp -s "$D/inst/nimbusmonops-regular.psf" $U/NimbusMonoPS-Regular.t1 || bad "warned installs are not the font"

# 3. Installing: the PFB as d/nimbussans-regular.psf whose t1disasm equals
# the source's; a plain font byte for byte; PSFontISDInstall keeps the
# name.  A font named "../x", an unreadable file and a file that is no
# font are refused while the others of the command install, and the
# command fails naming them.
mkdir -p "$D/d" "$D/isd"
sed 's|^/FontName /NimbusSans-Bold |/FontName /../x |' $U/NimbusSans-Bold.t1 >"$D/evil.t1"
grep -aq '^/FontName /../x ' "$D/evil.t1" || bad "fixture: no ../x FontName"
out=$(run "PSFontInstall d x.pfb evil.t1 none.pfb $U/NimbusSans-Bold.afm $U/C059-Roman.t1 ; Echo after\nPSFontISDInstall isd x.pfb\nPSFontInstall\n")
has "listing" "$out" "$D/d/nimbussans-regular.psf
  /* (URW)++,Copyright 2014 by (URW)++ Design & Development */"
has "refused" "$out" "*** FontName is not a plain file name: (evil.t1)"
has "missing" "$out" "(ENOENT): (none.pfb)"
has "unparsable" "$out" "*** Unparsable Type1 font: ($U/NimbusSans-Bold.afm)"
has "failure" "$out" "Not installed: evil.t1 none.pfb $U/NimbusSans-Bold.afm
Skipped:  Echo after"
has "install usage" "$out" "Commander % Install type1 fonts, possibly removing IBM-PC segmentation information
args: dstdir srcfile1 srcfile2 ..."
[ "$(t1disasm "$D/d/nimbussans-regular.psf" | md5sum)" = "$(t1disasm $U/NimbusSans-Regular.t1 | md5sum)" ] ||
  bad "t1disasm of the installed font differs"
cmp -s "$D/d/c059-roman.psf" $U/C059-Roman.t1 || bad "a plain font is not installed byte for byte"
cmp -s "$D/isd/NimbusSans-Regular" "$D/y" || bad "PSFontISDInstall name or content"
[ "$(ls "$D/d")" = "c059-roman.psf
nimbussans-regular.psf" ] || bad "files in d: $(ls "$D/d")"
[ -e "$D/x.psf" ] || [ -e "$D/x" ] && bad "a file was written outside the directory"

# 4. Character codes.
out=$(run 'NameFromZChar (000|101)\nNameFromZChar 65\nNamesFromZChar (000|101)\nNameFromZChar 70000\nNameFromZChar (400|000)\nNameFromZChar (000|1x1)\nNameFromZChar 61440\nZCharFromName neverSeenName\nZCharFromName neverSeenName\nZCharFromName\nZCharMapping -c -p\nZCharMapping -X\n')
expected_head="Commander % A
Commander % A
Commander % A"
has "names" "$out" "$expected_head"
doc="Converts a Zenth Character Code to a character name (uninterpreted)"
[ "$(printf '%s\n' "$out" | grep -c "^Commander % $doc\$")" = 3 ] || bad "bad codes: $out"
has "no name" "$out" "Commander % .notdef"
code=$(printf '%s\n' "$out" | sed -n 's/^Commander % \(([0-7]\{3\}|[0-7]\{3\})\)$/\1/p')
[ "$(printf '%s\n' "$code" | sort -u | wc -l)" = 1 ] && [ "$(printf '%s\n' "$code" | wc -l)" = 2 ] ||
  bad "ZCharFromName not stable: $code"
has "no name usage" "$out" "Commander % Gives the Zenth Character Code"
mdoc="Commander % Displays the ZChar <=> name mapping; switches:"
[ "$(printf '%s\n' "$out" | grep -c "^$mdoc\$")" = 2 ] || bad "ZCharMapping switches: $out"
out=$(run 'ZCharMapping\nZCharMapping -D\nZCharMapping -c\nZCharMapping -p\nZCharMapping -m\n')
has "mapping" "$out" "(000|101) A
"
has "decimal" "$out" "
65 A
"
has "c code" "$out" "
\"A\", 65,
"
has "ps code" "$out" " /A 65 /AE "
has "vask" "$out" "
DefineName[Char.Make[000B, 101B], \"A\"];
"

# 5. Type1FontEncoding of every URW font lists the .afm's codes and names.
cmds=""
for f in $U/*.t1; do cmds="${cmds}Type1FontEncoding $f\n"; done
run "$cmds" >"$D/encodings"
python3 - "$D/encodings" $U/*.afm <<'EOF' || fail=1
import re, sys
blocks = [b for b in open(sys.argv[1]).read().split('Commander % ') if b.strip()]
afms = sys.argv[2:]
if len(blocks) != len(afms):
    print('FAIL encodings: %d listings for %d fonts' % (len(blocks), len(afms))); sys.exit(1)
bad = 0
for block, afm in zip(blocks, afms):
    names = block.replace('% StandardEncoding\n', '').split()
    names = [n.lstrip('/') for n in names]
    if len(names) != 256:
        print('FAIL encoding of %s has %d entries' % (afm, len(names))); bad = 1; continue
    for line in open(afm, encoding='latin-1'):
        m = re.match(r'C (\d+) ;.*; N (\S+) ;', line)
        if m and names[int(m.group(1))] != m.group(2):
            print('FAIL %s code %s: %s, afm %s' % (afm, m.group(1), names[int(m.group(1))], m.group(2))); bad = 1
sys.exit(bad)
EOF

# 6. Slices: whole ItalicAngles only, the short name, and FontInfo texts
# with backslash and parentheses that gs reads back as they were.
mkdir -p "$D/fonts"
sed -e 's|^/ItalicAngle -12.0 def|/ItalicAngle -12.5 def|' $U/NimbusSans-Italic.t1 >"$D/fonts/Half.t1"
grep -aq '^/ItalicAngle -12.5 def' "$D/fonts/Half.t1" || bad "fixture: ItalicAngle"
sed -e 's|^/FullName (.*) readonly def|/FullName (odd\\) name\\\\ \\(x) readonly def|' $U/NimbusRoman-Regular.t1 >"$D/fonts/Times-Roman.pfa"
grep -aq '^/FullName (odd\\) name' "$D/fonts/Times-Roman.pfa" || bad "fixture: FullName"
out=$(run "Type1FontSlice $D/fonts/Half.t1 $D/fonts/Times-Roman.pfa\nType1FontSlice $U/NimbusSans-Italic.t1\nType1FontSlice $D/none.t1\nType1FontSlice $U/NimbusSans-Italic.afm\nType1FontSlice\n")
printf '%s\n' "$out" | sed -n '/^Commander % \/NimbusSans-Italic 11 dict begin/,/definefont pop/p' | grep -q '^  /ItalicAngle -12.0 def$' ||
  bad "whole ItalicAngle line missing"
first=$(printf '%s\n' "$out" | sed -n '1,/definefont pop/p')
case "$first" in *ItalicAngle*) bad "-12.5 has an ItalicAngle line" ;; esac
has "defbasics" "$out" "  (zenth/ps/times-roman) defbasics"
has "zero angle" "$out" "  /ItalicAngle 0.0 def"
has "unparsable" "$out" "Commander % File could not be parsed as a type1 font"
has "slice usage" "$out" "Commander % Makes a slice for InitFonts.ps from a type1 font file:"
printf '%s\n' "$out" | sed -n '/^\(Commander % \)\{0,1\}\/NimbusRoman-Regular 11/,/definefont pop/p' | sed 's/^Commander % //' >"$D/slice.ps"
got=$(gs -q -dNODISPLAY -dNOSAFER -c '/defbasics { pop } def /definefont { 2 copy def exch pop } def' \
  -f "$D/slice.ps" -c '/NimbusRoman-Regular load /FontInfo get /FullName get print' -c quit 2>&1)
[ "$got" = 'odd) name\ (x' ] || bad "slice FullName read back by gs: [$got]"

exit $fail
