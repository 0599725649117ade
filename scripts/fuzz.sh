#!/usr/bin/env bash
# Fuzzes one target with libFuzzer under ASan and UBSan in a clang build of
# its own (build-fuzz/): bash scripts/fuzz.sh TARGET SECONDS [libFuzzer options].
# Targets: scanner (token texts; seeds are the tests' level 2 programs),
# binary (binary tokens and sequences; seeds of each kind are written here),
# program (bytes run as a program with a budget of executed objects; seeds as
# scanner's), filters (bytes through each decode filter, parameters from the
# first bytes; seeds are the README's start through encoders written here), fax
# (CCITTFaxDecode) and jpeg (DCTDecode), parameters from the first bytes; the
# corpus of fax and jpeg starts from pbmtog3 and cjpeg output; g4 (the G4
# decoder fed raw: K, the bit order, the way lines are asked for, the width
# and the line count from the first bytes; seeds are tiffcp -c g4/g3 strips),
# fonts (the font file kinds, the first byte chooses one; seeds are t1asm-made
# Type 1 fonts, PFA and PFB, cut down from the URW fonts, and the files the
# target writes itself), dsc (the structuring comment scanner; the first byte
# sets where the scan starts; seeds from pnmtops and Ghostscript's ps2write),
# text (the text decomposer; the first byte chooses orientation, font size
# and page order; seeds are texts with tabs, form feeds and long lines) and
# headers (job tickets and PJL headers, halftone brick texts, colour-table
# files; the first byte chooses; seeds are written here) and iptoken (the
# Interpress token reader: the first byte chooses a flat text or pieces and a
# buffer; seeds are masters of tests/support/ipasm.py) and cid (CMap and
# CIDFont resource files through the reader, a CIDFont's glyphs through its
# mapped file; the target writes its seeds when it starts: CIDFonts of a few
# URW glyphs and two CMaps of poppler-data) and ps1scanner (the level 1
# scanner over strings and files, then an eexec stream over the same bytes;
# the first byte chooses how control characters count; seeds are the tests'
# level 1 programs) and psheader (the job
# handler's structuring-comment scanner; the first byte sets where the scan
# starts; seeds are written here) and formpage (the form page reader: the
# first byte chooses the page kind, the mode and tumble, the rest is the
# file; the target writes seeds of each layout when it starts) and ps1program
# (the level 1 executor: bytes run as a program in an instance with the
# language operators, a budget of 10^5 objects; its instance has the filters;
# seeds as ps1scanner's)
# and ps1filters (bytes through each level 1 decoder, CCITTFaxDecode among
# them, from a string or a procedure; the first bytes choose the decoder,
# SubFileDecode's count and end string, CCITTFaxDecode's K, flags, width and
# rows; seeds as filters', and pbmtog3 rows) and ps1dsc (the level 1
# structuring comment scanner; the first byte sets where the scan starts;
# seeds from pnmtops) and page (whole documents as jobs on a
# raster page; the first byte chooses one-bit at 72 or 150 dpi, gray, RGB
# or CMYK) and ps1page (the same for level 1: one-bit or gray) and ipmaster
# (whole masters, their first four pages drawn on a bitmap or the print
# command's one-bit context, plainly or under the printing instructions) and ipjob (Interpress
# jobs through the decomposer: opened, their attributes taken, their first
# pages drawn for up to three copies; the first byte sets the copy count and
# the instructions trace).  page and ps1page take seeds from tests/ when their
# corpus is empty, ipmaster from tests/e2e/ip, ipjob from tests/e2e/ip and
# masters of printing instructions written here) and encode and ps1encode
# (bytes written through one level 2 or level 1 encode filter or two in a
# chain, then read back through the decoders: they must be the bytes
# written; the first two bytes choose the filters, RunLength's record size
# and the size of the writes; seeds are the README's start) and res (raster
# encoding files read, shown by the first byte's choice of the ways to show
# one, and written back; seeds are records of tests/support/ipasm.py) and
# ipfont (".fis" font files found by a master's FINDFONT and shown at a size
# the first byte chooses; the target writes its seed when it starts: the
# writer's font file of the tests' grid typeface) and shell (the input as
# the standard input of the shell's loop, with the commands that touch no
# file or the host and a RedirectIO over ropes; seeds are written here) and
# rpc (the Sun RPC stream and UDP servers as a peer meets them: the first
# byte chooses the transport, the rest is sent; seeds are calls of each
# procedure of the target's program, written here).
# Findings are written to build-fuzz/findings/, or to FUZZ_FINDINGS (a
# directory with its final slash, or a prefix of file names; a relative one is
# taken from the directory the script is run in); turn each into a regression
# row.  The script ends by naming every finding file the run wrote (new ones,
# and old ones it wrote again), and its status is then not 0 even where
# libFuzzer's is (in -fork mode a seed that crashes while the corpus is first
# read is written, but not counted in the log).  A
# target reports a finding (an error its reader must not raise, an uncaught
# error, a runtime panic) by abort(), libFuzzer's crash path: crash-<hash>,
# shown in -fork mode's log, shrunk by -minimize_crash=1; a panic also writes
# panic-<pid>, an input past -timeout in the thread world timeout-<pid>.
# The resident size libFuzzer reports grows with ASan's quarantine of freed
# memory; to see a target's own growth, run it with
# ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-}"
seconds="${2:-60}"
shift 2 || true
case "$target" in
  scanner | binary | program | filters | fax | jpeg | g4 | fonts | dsc | psheader | text | headers | iptoken | cid | ps1scanner | formpage | ps1program | ps1filters | ps1dsc | ps1header | page | ps1page | ipmaster | ipjob | encode | ps1encode | res | ipfont | shell | rpc) ;;
  *) echo "usage: $0 scanner|binary|program|filters|fax|jpeg|g4|fonts|dsc|psheader|text|headers|iptoken|cid|ps1scanner|formpage|ps1program|ps1filters|ps1dsc|ps1header|page|ps1page|ipmaster|ipjob|encode|ps1encode|res|ipfont|shell|rpc SECONDS [libFuzzer options]" >&2
     exit 2 ;;
esac
command -v clang++ >/dev/null || { echo "clang++ is needed (Debian: clang)" >&2; exit 2; }
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
dir="$top/build-fuzz"
# The target runs in build-fuzz/: a relative FUZZ_FINDINGS is made absolute
# here, from where the script is run.
findings="${FUZZ_FINDINGS:-$dir/findings/}"
case "$findings" in /*) ;; *) findings="$(pwd)/$findings" ;; esac
[ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRASTELLE_SANITIZE="address,undefined" -DRASTELLE_WERROR=OFF -DRASTELLE_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link"
cmake --build "$dir" -j 8 --target "fuzz_$target"
mkdir -p "$dir/corpus-$target" "$(dirname "${findings}x")"
corpus="$dir/corpus-$target"
# Seeds: a parameter head (K 0 or -1, 64 columns; plain JPEG) before real data.
if [ "$target" = fax ] && [ -z "$(ls -A "$corpus")" ] && command -v pbmtog3 >/dev/null; then
  for s in 1 2 3; do
    { printf '\001\000\077\000\000'; pbmmake -gray 64 $((s * 4)) | pbmtog3 -nofixedwidth 2>/dev/null; } >"$corpus/seed-g3-$s"
    { printf '\000\000\077\000\000'; pbmmake -gray 64 $((s * 4)) | pbmtog3 -nofixedwidth 2>/dev/null; } >"$corpus/seed-k-$s"
  done
fi
if [ "$target" = jpeg ] && [ -z "$(ls -A "$corpus")" ] && command -v cjpeg >/dev/null; then
  { printf '\000\100'; pgmramp -lr 16 8 | cjpeg -quality 50; } >"$corpus/seed-gray" || true
  { printf '\000\100'; ppmmake rgb:40/80/c0 24 16 | cjpeg -quality 75; } >"$corpus/seed-rgb" || true
  { printf '\000\100'; ppmmake rgb:20/f0/10 17 9 | cjpeg -progressive -restart 1; } >"$corpus/seed-prog" || true
  { printf '\000\100'; ppmmake rgb:ff/00/80 9 9 | cjpeg -sample 1x1 -grayscale; } >"$corpus/seed-1x1" || true
fi
# The first strip of a TIFF file (tiffcp -r ROWS writes one).
strip0() {
  python3 -c '
import struct, sys
b = open(sys.argv[1], "rb").read()
e = "<" if b[:2] == b"II" else ">"
ifd = struct.unpack(e + "I", b[4:8])[0]
n = struct.unpack(e + "H", b[ifd:ifd + 2])[0]
tags = {}
for i in range(n):
    t, ty, c, v = struct.unpack(e + "HHI4s", b[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
    tags[t] = struct.unpack(e + ("H" if ty == 3 else "I"), v[:2 if ty == 3 else 4])[0]
sys.stdout.buffer.write(b[tags[273]:tags[273] + tags[279]])' "$1"
}
# g4 seeds: the head (K, bit order and fast paths, the way lines are asked
# for, width - 1 in two bytes, the line count), then a strip.
if [ "$target" = g4 ] && [ -z "$(ls -A "$corpus")" ] && command -v tiffcp >/dev/null; then
  t="$(mktemp -d)"
  pbmtext -builtin fixed "Fuzz 4" >"$t/text.pbm"
  pbmmake -gray 40 6 >"$t/gray.pbm"
  pgmnoise 37 9 -randomseed 4 | pamditherbw -threshold | pamtopnm >"$t/noise.pbm"
  for img in text gray noise; do
    pnmtotiff "$t/$img.pbm" >"$t/$img.tif" 2>/dev/null
    w=$(head -2 "$t/$img.pbm" | tail -1 | cut -d' ' -f1); h=$(head -2 "$t/$img.pbm" | tail -1 | cut -d' ' -f2)
    wm1=$((w - 1))
    head4() { printf "\\$(printf %03o "$1")\\$(printf %03o $((wm1 >> 8)))\\$(printf %03o $((wm1 & 255)))\\$(printf %03o "$h")"; }
    for c in g4:0 g3:1d:1 g3:2d:3; do
      tiffcp -c "${c%:*}" -r "$h" "$t/$img.tif" "$t/c.tif" 2>/dev/null || continue
      for how in 0 32 64 96; do
        { head4 $((${c##*:} + how)); strip0 "$t/c.tif"; } >"$corpus/seed-$img-${c%%:*}-k${c##*:}-$how"
      done
    done
  done
  rm -rf "$t"
fi
# fonts seeds: Type 1 fonts of a few glyphs (kind 0 the Imager's reader, 1
# the scaler's) as PFA and PFB, the crafted charstring font; the target
# writes the other kinds' seeds when it starts (RASTELLE_FUZZ_SEEDS).
maxlen=4096
if [ "$target" = fonts ]; then
  maxlen=40000
  if [ -z "$(ls -A "$corpus")" ]; then
    export RASTELLE_FUZZ_SEEDS="$corpus"
    t="$(mktemp -d)"
    urw=/usr/share/fonts/type1/urw-base35
    if command -v t1disasm >/dev/null && [ -r "$urw/NimbusSans-Regular.t1" ]; then
      for f in NimbusSans-Regular NimbusMonoPS-Bold; do
        t1disasm "$urw/$f.t1" | awk -v keep=" .notdef A B o period Aacute acute space " '
          /\/CharStrings [0-9]+ dict/ { sub(/\/CharStrings [0-9]+/, "/CharStrings 8"); print; cs = 1; next }
          cs && /^\/[^ ]+ \{/ { on = index(keep, " " substr($1, 2) " ") > 0 }
          cs && /^end/ { cs = 0; print; next }
          cs { if (on) print; next }
          { print }' >"$t/$f.txt"
      done
      cp "$top/tests/support/fonts/Crafted.t1asm" "$t/Crafted.txt"
      for f in "$t"/*.txt; do
        b="$(basename "$f" .txt)"
        for k in 0 1; do
          { printf "\\00$k"; t1asm -a "$f"; } >"$corpus/seed-$b-$k.pfa"
          { printf "\\00$k"; t1asm -b "$f"; } >"$corpus/seed-$b-$k.pfb"
        done
      done
    fi
    rm -rf "$t"
  fi
fi
# dsc seeds: one and two pages from pnmtops, the comments of a two-page
# ps2write document (its lines up to 40 bytes).
if [ "$target" = dsc ]; then
  maxlen=16384
  if [ -z "$(ls -A "$corpus")" ]; then
    t="$(mktemp -d)"
    pbmtext -builtin fixed "DSC" >"$t/a.pbm"
    pbmmake -white 9 5 >"$t/b.pbm"
    { printf '\000'; pnmtops -dict "$t/a.pbm" 2>/dev/null; } >"$corpus/seed-pnmtops-1"
    { printf '\000'; cat "$t/a.pbm" "$t/b.pbm" | pnmtops -setpage 2>/dev/null; } >"$corpus/seed-pnmtops-2"
    if command -v gs >/dev/null; then
      printf '%%!PS\n/Helvetica findfont 12 scalefont setfont\n72 72 moveto (one) show showpage\n72 72 moveto (two) show showpage\n' >"$t/two.ps"
      gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ps2write -sOutputFile="$t/out.ps" "$t/two.ps" 2>/dev/null &&
        { printf '\000'; awk 'length($0) <= 40 { n += length($0) + 1; if (n > 12000) exit; print }' "$t/out.ps"; } \
          >"$corpus/seed-ps2write"
    fi
    rm -rf "$t"
  fi
fi
# psheader seeds: a header with continuations, features, data sections and a
# deferred trailer value.
if [ "$target" = psheader ] && [ -z "$(ls -A "$corpus")" ]; then
  printf '\000%%!PS-Adobe-3.0\n%%%%Title: a$b\n%%%%Pages: (atend)\n%%%%DocumentMedia: Letter 612 792 75 white ()\n%%%%+ A4 595 842 0 () ()\n%%%%Requirements: duplex(tumble) staple\n%%%%EndComments\n%%%%BeginFeature: *PageSize A4\n%%%%EndFeature\n%%%%BeginData: 2 ASCII Lines\nx\ny\n%%%%BeginBinary: 4\nabcd\n%%%%Trailer\n%%%%Pages: 3\n%%%%EOF\n' >"$corpus/seed-header"
fi
# ps1header seeds: the same header, and one with escaped titles, hostile
# counts and a cut-off continuation.
if [ "$target" = ps1header ] && [ -z "$(ls -A "$corpus")" ]; then
  printf '\000%%!PS-Adobe-3.0\n%%%%Title: a$b\n%%%%Pages: (atend)\n%%%%DocumentMedia: Letter 612 792 75 white ()\n%%%%+ A4 595 842 0 () ()\n%%%%Requirements: duplex(tumble) staple\n%%%%EndComments\n%%%%BeginFeature: *PageSize A4\n%%%%EndFeature\n%%%%BeginData: 2 ASCII Lines\nx\ny\n%%%%BeginBinary: 4\nabcd\n%%%%Trailer\n%%%%Pages: 3\n%%%%EOF\n' >"$corpus/seed-header"
  printf '\003\r\n%%!PS-Adobe-3.0\r\n%%%%Title: (a\\(b\\) \\101\\\nc)\r\n%%%%BeginData: 4000000000\r\n%%%%BeginBinary: -1\n%%%%Requirements: resolution(600) numcopies(\n%%%%+' >"$corpus/seed-hostile"
fi
# text seeds: the README's start, and a text of tabs, form feeds, backspaces,
# a long line and Latin-1 bytes; orientation and size from the first byte.
if [ "$target" = text ] && [ -z "$(ls -A "$corpus")" ]; then
  { printf '\000'; head -c 3000 "$top/README.md"; } >"$corpus/seed-readme"
  for p in 1 6 35 66; do
    { printf "\\$(printf %03o $p)"; printf 'a\tb\tc\fpage two\r\nover_\bstrike\n'
      head -c 300 /dev/zero | tr '\0' 'w'; printf '\n\351t\351 \374ber\n\f\f'; } >"$corpus/seed-mixed-$p"
  done
fi
# headers seeds: a ticket before a PJL header (kind 0), bricks with and
# without the keyword (1, 5), colour tables of 256 rows with comments (2, 6).
if [ "$target" = headers ] && [ -z "$(ls -A "$corpus")" ]; then
  printf '\000%%ZNT a\r%%%%+ b\n\033%%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\n%%!PS\n' >"$corpus/seed-pjl"
  printf '\000\033%%-12345X@PJL SET RESOLUTION=600\n@PJL ENTER LANGUAGE=PCL\n\033E' >"$corpus/seed-pjl-pcl"
  printf '\001[ [0 128] [192 64] ] 0 255 black round brick\n[[1,2,3];[4 5 6]] 3 9 cyan brick' >"$corpus/seed-brick"
  printf '\005[ [0 128 7] [192 64 9] ] 1 255 magenta brick [ [3] ] 0 4 yellow brick' >"$corpus/seed-brick-kw"
  { printf '\002-- ramp\n'; awk 'BEGIN { for (n = 0; n < 256; n++) print n, int(n / 2), 255 - n, n "   -- row" }'; } \
    >"$corpus/seed-trc"
  { printf '\006'; awk 'BEGIN { for (n = 0; n < 256; n++) print n, n, n, n;
                                 for (n = 0; n < 256; n++) print int(n / 3), n }'; } >"$corpus/seed-trc-ucr"
fi
# iptoken seeds: small masters of every token kind, after the choice byte.
if [ "$target" = iptoken ] && [ -z "$(ls -A "$corpus")" ]; then
  n=0
  for src in 'Interpress/Zenth/3.0 BEGIN { } { 1 2 ADD } END' '28768 -4001 1/3 /Times "a\xff\x00b" name:a/b MAKEVEC' \
             '{ { #6"c" } #2*300 ##7<00> } op:8191 <e2000100>' '"abc" #7"de" ##7"f" SHOW'; do
    for how in 00 01 02 03; do
      { printf "\x$how"; python3 "$top/tests/support/ipasm.py" "$src"; } >"$corpus/seed-$n-$how"
    done
    n=$((n + 1))
  done
fi
if [ "$target" = page ] || [ "$target" = ps1page ]; then
  maxlen=200000
  if [ -z "$(ls -A "$corpus")" ]; then
    n=0
    for f in $(find "$top/tests/ps" "$top/tests/ps1" "$top/tests/e2e" -name '*.ps' -size -30k); do
      n=$((n + 1))
      { printf "\\$(printf %03o $((n % 6)))"; cat "$f"; } >"$corpus/seed-$n-$(basename "$f")"
    done
  fi
fi
if [ "$target" = ipmaster ] && [ -z "$(ls -A "$corpus")" ]; then
  for f in "$top"/tests/e2e/ip/*.ipsrc; do
    for how in 00 01 02 03; do
      { printf "\x$how"; python3 "$top/tests/support/ipasm.py" "$(cat "$f")"; } >"$corpus/seed-$(basename "$f" .ipsrc)-$how"
    done
  done
fi
if [ "$target" = ipjob ] && [ -z "$(ls -A "$corpus")" ]; then
  for f in "$top"/tests/e2e/ip/*.ipsrc; do
    { printf '\x02'; python3 "$top/tests/support/ipasm.py" "$(cat "$f")"; } >"$corpus/seed-$(basename "$f" .ipsrc)"
  done
  n=0
  while IFS= read -r body; do
    n=$((n + 1))
    for how in 00 01 06; do
      { printf "\x$how"; python3 "$top/tests/support/ipasm.py" "Interpress/Zenth/3.0 $body BEGIN { }
          { 1 1 100 100 MASKRECTANGLE } { 5 5 10 10 MASKRECTANGLE } END"; } >"$corpus/seed-instructions-$n-$how"
    done
  done <<'E'
{ /copySelect 1 0 2 MAKEVEC /plex /duplex 4 MAKEVEC }
{ /pageSelect 2 1 1 1 0 4 MAKEVEC 1 2 1 2 MAKEVEC 4 MAKEVEC /copySelect 3 1 2 MAKEVEC 4 MAKEVEC }
{ /outputPosition 1 4 1 7 4 MAKEVEC /copySelect 2 1 2 MAKEVEC 4 MAKEVEC }
{ /media /mediumName /a4 2 MAKEVEC /mediumName /usLetter /mediumXSize 1/5 4 MAKEVEC 2 MAKEVEC /mediaSelect 10 10 1 2 MAKEVEC 2 MAKEVEC 4 MAKEVEC }
{ /docName "report" /docComment 0 MAKEVEC /breakPageType /Terse /docStartMessage "hi" /finishing "staple" /xImageShift 1/500 14 MAKEVEC }
{ /plex /Tumbleduplex /finishing /quadStaple /jobSender "Bob" /standard /jobAttributes 2 MAKEVEC /jobRecipient "Carol" 2 MAKEVEC 10 MAKEVEC }
E
fi
if [ "$target" = encode ] || [ "$target" = ps1encode ]; then
  maxlen=8002
  if [ -z "$(ls -A "$corpus")" ]; then
    for how in 00 01 02 03 06 12 16 21 40 e5; do
      { printf "\x$how\x80"; head -c 600 "$top/README.md"; head -c 300 /dev/zero; } >"$corpus/seed-$how"
    done
  fi
fi
if [ "$target" = res ] && [ -z "$(ls -A "$corpus")" ]; then
  n=0
  while IFS= read -r body; do
    n=$((n + 1))
    for how in 00 01 02 03 04 05 06; do
      { printf "\x$how"; python3 "$top/tests/support/ipasm.py" "Interpress/Zenth/2.1/RasterEncoding/1.0 $body"; } \
        >"$corpus/seed-$n-$how"
    done
  done <<'E'
BEGIN 1 1 2 MAKEVEC 100 50 0 0 0 0 MAKEVEC 0 END
BEGIN 1/2 2 2 MAKEVEC 100 50 0 0 0 /width 3 2 MAKEVEC 7 END
BEGIN 0 0 2 MAKEVEC 0 0 4 4 1 1 1 1 SCALE 255 0 255 0 255 0 255 0 255 0 255 0 255 0 255 0 16 MAKEVEC MAKEPIXELARRAY 0 0 0 MAKEVEC 0 END
BEGIN 1 1 2 MAKEVEC 8 8 0 2 2 1 255 1 1 SCALE 0 64 128 255 4 MAKEVEC MAKEPIXELARRAY 255 0 1 MAKEVEC /Zenth /GrayLinear 2 MAKEVEC FINDCOLORMODELOPERATOR DO /k "v" 2 MAKEVEC 3 END
E
fi
if [ "$target" = shell ] && [ -z "$(ls -A "$corpus")" ]; then
  printf 'Echo a "b c" (d e) f\\\\g\nT -x "q""q" ( a ( b ) ) $HOME $1 $(Echo in)\nEcho one ; Echo two | T three > out < in >> app\nAlias W Echo $1-$2\nW x y\nHistory 3\nRedo Ec\n' >"$corpus/seed-syntax"
  printf 'SetProperty K "v v"\nProp -q K dflt\nEcho $K $("Echo nested")\nMap Echo a b c\nShift Echo z\nCommand T a\nCommander\nT in nested\n' >"$corpus/seed-props"
  printf 'Synonym E2 Echo\nE2 a\nUnregister E2\nAliases\nIndent 3 < x\nPrefixLines >> ; Echo q\nReadTo END\nline\nEND\nPrevResult\nResultOf Fail\nAnswerback r m\n - comment\n' >"$corpus/seed-commands"
fi
if [ "$target" = rpc ] && [ -z "$(ls -A "$corpus")" ]; then
  python3 - "$corpus" <<'E'
import struct, sys
d, P = sys.argv[1], 0x20000177
def w(*xs): return b''.join(struct.pack('>I', x & 0xffffffff) for x in xs)
def opaque(b): return w(len(b)) + b + b'\0' * ((4 - len(b) % 4) % 4)
def call(xid, proc, args, cred=(0, b'')):
    return w(xid, 0, 2, P, 1, proc) + w(cred[0]) + opaque(cred[1]) + w(0) + opaque(b'') + args
null = call(8, 0, b'')
calls = {'text': call(1, 1, opaque(b'hello world')), 'rope': call(2, 2, opaque(b'x' * 300)),
         'auth': call(3, 3, w(1) + opaque(w(1, 4) + b'host' + w(0, 0, 0))),
         'nums': call(4, 4, w(1, 2) + struct.pack('>fd', 1.5, -2.25) + w(1, 7)),
         'eph': call(5, 5, opaque(b'ephemeral text longer than sixteen')), 'skip': call(6, 6, w(8) + b'abcdefgh' + w(3)),
         'big': call(7, 7, w(20000)), 'null': null, 'short': call(9, 1, opaque(b'q'), (2, b'\x7f\0\0\1\0\0\0\5')),
         'unix': call(10, 1, opaque(b'q'), (1, w(0) + opaque(b'machine') + w(0, 0, 2, 1, 2))), 'wrong': call(11, 9, b'')}
for k, c in calls.items():
    h = len(c) // 2
    open(d + '/udp-' + k, 'wb').write(b'\x01' + c)
    open(d + '/tcp-' + k, 'wb').write(b'\x00' + w(0x80000000 | len(c)) + c)
    open(d + '/tcp2-' + k, 'wb').write(b'\x00' + w(h) + c[:h] + w(0x80000000 | (len(c) - h)) + c[h:] +
                                       w(0x80000000 | len(null)) + null)
E
fi
# scanner, program, ps1scanner and ps1program seeds: the tests' programs of
# their level under 4 KB (ps1scanner's first byte chooses how control
# characters count).
if { [ "$target" = scanner ] || [ "$target" = program ]; } && [ -z "$(ls -A "$corpus")" ]; then
  for f in $(find "$top/tests/ps" -name '*.ps' -size -4k); do cp "$f" "$corpus/seed-$(basename "$f")"; done
fi
if { [ "$target" = ps1scanner ] || [ "$target" = ps1program ]; } && [ -z "$(ls -A "$corpus")" ]; then
  n=0
  for f in $(find "$top/tests/ps1" -name '*.ps' -size -4k); do
    n=$((n + 1))
    if [ "$target" = ps1scanner ]; then
      { printf "\\$(printf %03o $((n % 3)))"; cat "$f"; } >"$corpus/seed-$n-$(basename "$f")"
    else
      cp "$f" "$corpus/seed-$n-$(basename "$f")"
    fi
  done
fi
# binary seeds: each kind of binary token, and object sequences with normal
# and extended headers in both byte orders (system names 0 to 4 exist).
if [ "$target" = binary ] && [ -z "$(ls -A "$corpus")" ]; then
  python3 - "$corpus" <<'E'
import struct, sys
d = sys.argv[1]
tokens = {'ints': bytes([132]) + struct.pack('>i', -70000) + bytes([133]) + struct.pack('<i', 9) +
                  bytes([134]) + struct.pack('>h', -3) + bytes([135]) + struct.pack('<h', 300) + bytes([136, 200]),
          'reals': bytes([137, 8]) + struct.pack('>i', 1 << 9) + bytes([137, 128 + 32 + 4]) + struct.pack('<h', 5) +
                   bytes([138]) + struct.pack('>f', 1.5) + bytes([139]) + struct.pack('<f', -2.25) +
                   bytes([140]) + struct.pack('=f', 3.0),
          'strings': bytes([141, 1, 142, 3]) + b'abc' + bytes([143]) + struct.pack('>H', 2) + b'hi' +
                     bytes([144]) + struct.pack('<H', 1) + b'z',
          'names': bytes([145, 0, 146, 1, 145, 2, 146, 4]) + b' add x',
          'array': bytes([149, 32]) + struct.pack('>H', 3) + struct.pack('>3i', 1, -2, 3) +
                   bytes([149, 128 + 48]) + struct.pack('<H', 2) + struct.pack('<2f', 0.5, 4.0)}
for k, t in tokens.items():
    open(d + '/seed-' + k, 'wb').write(t)
def objects(order, items):
    # items: (type, length, value) with strings and names appended after the objects
    body, text = b'', b''
    off = 8 * len(items)
    for ty, extra in items:
        if isinstance(extra, bytes):
            body += struct.pack(order + 'BBHI', ty, 0, len(extra), off + len(text))
            text += extra
        else:
            body += struct.pack(order + 'BBHi', ty, 0, 0, extra) if ty != 2 else struct.pack(order + 'BBHf', ty, 0, 0, extra)
    return body + text
for order, tok in (('>', 128), ('<', 129)):
    objs = objects(order, [(1, 7), (2, 0.25), (3, b'add'), (0x83, b'abs'), (4, 1), (5, b'str'), (6, b'x'), (10, 0)])
    seq = struct.pack(order + 'BBH', tok, 8, 4 + len(objs)) + objs
    ext = struct.pack(order + 'BBHI', tok, 0, 8, 8 + len(objs)) + objs
    nested = objects(order, [(0x89, 0), (1, 1), (1, 2)])
    nested = nested[:4] + struct.pack(order + 'HI', 2, 8) + nested[12:]
    open(d + '/seed-seq-%d' % tok, 'wb').write(seq + b' ' + ext)
    open(d + '/seed-nested-%d' % tok, 'wb').write(struct.pack(order + 'BBH', tok, 1, 4 + len(nested)) + nested)
E
  cp "$top/tests/ps/exec-binary.ps" "$corpus/seed-exec-binary.ps"
fi
# filters seeds: the README's start encoded for each decoder (the head:
# the kind, LZW's parameters, SubFileDecode's count and end string, the
# source kind and read size) by encoders written here.
if [ "$target" = filters ] || [ "$target" = ps1filters ]; then
  if [ -z "$(ls -A "$corpus")" ]; then
    python3 - "$corpus" "$target" "$top/README.md" <<'E'
import base64, binascii, sys
d, target, text = sys.argv[1], sys.argv[2], open(sys.argv[3], 'rb').read()[:700]
def rl(b):
    out, i = b'', 0
    while i < len(b):
        j = i
        while j < len(b) and j - i < 128 and b[j] == b[i]: j += 1
        if j - i > 1:
            out += bytes([257 - (j - i), b[i]]); i = j
        else:
            k = i
            while k < len(b) and k - i < 128 and (k + 1 >= len(b) or b[k + 1] != b[k]): k += 1
            k = max(k, i + 1)
            out += bytes([k - i - 1]) + b[i:k]; i = k
    return out + b'\x80'
def lzw(b, early=1):
    table = {bytes([i]): i for i in range(256)}
    nxt, width, bits, nbits, out, w = 258, 9, 256, 9, bytearray(), b''
    acc, n = 0, 0
    def put(code):
        nonlocal acc, n
        acc = (acc << width) | code; n += width
        while n >= 8:
            out.append((acc >> (n - 8)) & 255); n -= 8
    put(256)
    for c in b:
        wc = w + bytes([c])
        if wc in table:
            w = wc; continue
        put(table[w]); table[wc] = nxt; nxt += 1
        if nxt + early > (1 << width) and width < 12: width += 1
        if nxt >= 4094:
            put(256); table = {bytes([i]): i for i in range(256)}; nxt, width = 258, 9
        w = bytes([c])
    if w: put(table[w])
    put(257)
    if n: out.append((acc << (8 - n)) & 255)
    return bytes(out)
hexed, a85 = binascii.hexlify(text) + b'>', base64.a85encode(text) + b'~>'
if target == 'filters':
    # kind, LZW's EarlyChange/Predictor/BitsPerComponent/Colors, Columns or SubFileDecode's count, source and step
    for name, head, body in (('hex', b'\x00\0\0\x07', hexed), ('a85', b'\x01\0\0\x20', a85), ('rl', b'\x02\0\0\x41', rl(text)),
                             ('lzw', b'\x03\0\0\x11', lzw(text)), ('lzw-late', b'\x04\x00\x07\x03', lzw(text, 0)),
                             ('lzw-early', b'\x04\x01\x3f\x06', lzw(text)),
                             ('subfile', b'\x05\x03\x02\x09', b'%%EOF' + text + b'%%EOF' + text + b'%%EOF')):
        open('%s/seed-%s' % (d, name), 'wb').write(head + body)
else:
    # the decoder (with 0x80 a procedure source), SubFileDecode's count, the end string's length
    for name, head, body in (('hex', b'\x00\0\0', hexed), ('a85', b'\x81\0\0', a85), ('rl', b'\x02\0\0', rl(text)),
                             ('lzw', b'\x83\0\0', lzw(text)), ('subfile', b'\x04\x02\x05', b'%%EOF' + text + b'%%EOF%%EOF'),
                             ('identity', b'\x85\0\0', text)):
        open('%s/seed-%s' % (d, name), 'wb').write(head + body)
E
    # ps1filters' CCITTFaxDecode (decoder 6) over pbmtog3's rows: K 0 from the flags
    # byte, plain, with EndOfLine and EndOfBlock, and with EndOfLine and Rows; the
    # width byte gives 64 columns (1 + 21 * 3).
    if [ "$target" = ps1filters ] && command -v pbmtog3 >/dev/null; then
      pbmmake -gray 64 8 | pbmtog3 -nofixedwidth >"$corpus/g3.tmp" 2>/dev/null &&
        for flags in 001 031 111; do
          { printf "\\006\\$flags\\025"; cat "$corpus/g3.tmp"; } >"$corpus/seed-fax-$flags"
        done
      rm -f "$corpus/g3.tmp"
    fi
  fi
fi
# ps1dsc seeds: as dsc's, pnmtops documents of one and two pages.
if [ "$target" = ps1dsc ] && [ -z "$(ls -A "$corpus")" ] && command -v pnmtops >/dev/null; then
  t="$(mktemp -d)"
  pbmtext -builtin fixed "DSC" >"$t/a.pbm"
  pbmmake -white 9 5 >"$t/b.pbm"
  { printf '\000'; pnmtops -dict "$t/a.pbm" 2>/dev/null; } >"$corpus/seed-pnmtops-1"
  { printf '\000'; cat "$t/a.pbm" "$t/b.pbm" | pnmtops -setpage 2>/dev/null; } >"$corpus/seed-pnmtops-2"
  rm -rf "$t"
fi
if [ "$target" = ipfont ]; then
  maxlen=40000
  [ -n "$(ls -A "$corpus")" ] || export RASTELLE_FUZZ_SEEDS="$corpus"
fi
if [ "$target" = formpage ]; then
  maxlen=20000
  [ -n "$(ls -A "$corpus")" ] || export RASTELLE_FUZZ_SEEDS="$corpus"
fi
if [ "$target" = cid ]; then
  maxlen=40000
  [ -n "$(ls -A "$corpus")" ] || export RASTELLE_FUZZ_SEEDS="$corpus"
fi
# Collected memory is never freed by hand: the leak report would list it all.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$dir"
# Each target builds in its package's directory.
binary=$(find ./src -name "fuzz_$target" -type f -perm -u+x | head -n 1)
[ -n "$binary" ] || { echo "fuzz_$target was not built" >&2; exit 2; }
# Where the findings go: the last -artifact_prefix given wins (libFuzzer's
# rule), a relative one taken from build-fuzz/ as the target takes it.
prefix="$findings"
for option in "$@"; do
  case "$option" in
    -artifact_prefix=/*) prefix="${option#-artifact_prefix=}" ;;
    -artifact_prefix=*) prefix="$dir/${option#-artifact_prefix=}" ;;
  esac
done
prefix_dir="$(dirname "${prefix}x")"
prefix_name="$(basename "${prefix}x")"
prefix_name="${prefix_name%x}"
# The files there before the run, with their modification times: a finding
# of this run is a file that is new or was written again.
snapshot() { find "$prefix_dir" -maxdepth 1 -type f -printf '%T@ %f\n' 2>/dev/null | sort; }
before="$(snapshot)"
status=0
# -detect_leaks=0: libFuzzer would run again every input whose frees came
# later (finalization), to look for leaks the collector's heap cannot show.
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$maxlen -detect_leaks=0 \
  -artifact_prefix="$findings" "$@" "$corpus" || status=$?
written=()
while IFS= read -r line; do
  name="${line#* }"
  case "$name" in "$prefix_name"*) written+=("$prefix_dir/$name") ;; esac
done < <(comm -13 <(printf '%s\n' "$before") <(snapshot))
if [ "${#written[@]}" -gt 0 ]; then
  echo "fuzz.sh: ${#written[@]} finding file(s) written by this run:" >&2
  printf '  %s\n' "${written[@]}" >&2
  [ "$status" -ne 0 ] || status=1
else
  echo "fuzz.sh: no finding file written (libFuzzer's status $status)" >&2
fi
exit "$status"
