#!/usr/bin/env bash
# The print command and the utility commands through the shell: failures of
# switches and files with their messages (a failed command makes the shell
# skip what follows ";"), warnings that do not stop the command, the print
# parameters, the decomposer listing and the saved-forms listing reached
# through the prefix map; pages too large for what takes them refused with
# the limit.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -30
    echo "--- got"; printf '%s' "$3" | od -c | head -30; fail=1
  fi
}
run() {  # lines -> the transcript between the first prompt and the end of the shell
  printf '%b' "$1" | timeout 60 "$rastelle" -noexec | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' |
    sed '1d;$d'
}
printf 'x\n' >"$D/doc"

# Each failing command prints its message and skips the command after ";".
out=$(run "DummyPrint -fp ; Echo no\nDummyPrint -contone 17 f ; Echo no\nDummyPrint -zz nosuch ; Echo no\nDummyPrint -m 216X279 f ; Echo no\nSaveFormG4 f ; Echo no\nDummyPrint -aa 99 ; Echo no\nDummyPrint -scan XY ; Echo no\nDummyPrint -hc 0.5 0.5 0.5 ; Echo no\nDummyPrint -iotSetup $D/none ; Echo no\n")
check failures "Commander % bad argument to -fp
Skipped:  Echo no
Commander % Invalid contone value (17), must be in 0..16
Skipped:  Echo no
Commander % Ignoring invalid switch: -zz
Could not open nosuch: No such file or directory
Skipped:  Echo no
Commander % bad media spec 216X279
Skipped:  Echo no
Commander % Could not open f: No such file or directory
Skipped:  Echo no
Commander % Invalid aa value (99), must be in 0..16
Skipped:  Echo no
Commander % bad argument to -scan
Skipped:  Echo no
Commander % bad argument to -hc
Skipped:  Echo no
Commander % could not read $D/none
Skipped:  Echo no" "$out"

# Warnings go to the output and the command goes on; a switch in capitals
# is known, a lone "-" is not.
out=$(run 'DummyPrint -res "300 6000" -res 0 -RES 600 -pph 2000 - -contone 3 -m 216x279:plain:white:75 -w 8.5 in ; Echo ok\n')
check warnings "Commander % Unacceptable spi (300 6000), 300 used
Unacceptable spi (0.0), 300 used
Unacceptable pph (2000.0), 10.0 used
Ignoring invalid switch: -
 ok" "$out"

# A document that is not text falls to the backstop, which refuses it: the
# command fails.
printf '\200\201\202\203\n' >"$D/bin"
# The note stands alone: a stack trace without a signaller's frame would
# show only the developer's line of frames left out.
out=$(run "DummyPrint $D/bin ; Echo no\n" | sed 's/^Done in .*/Done/')
check unclaimed "Commander % File: $D/bin (Null)

** invalid document format for printing (possibly a binary file).
Done

$D/bin: the document ended with an error
Skipped:  Echo no" "$out"

# A -ps file is created at the switch: the file under its name moves aside
# until the output is closed.  When the command fails before a page is in it
# the output is given up and the old file keeps its name; a document named
# as the output (absolute, relative or through ./) says so.  (The document
# was left as "a.ps~" and the old output file lost its name.)
mkdir "$D/ps"
printf '%%!PS\nshowpage\n' >"$D/ps/a.ps"
printf 'old output\n' >"$D/ps/x.ps"
out=$(cd "$D/ps" && run "DummyPrint -ps $D/ps/a.ps $D/ps/a.ps ; Echo no\nDummyPrint -ps a.ps a.ps\nDummyPrint -ps ./a.ps a.ps\nDummyPrint -ps x.ps nosuch.ps\n")
check "ps output naming the document" "Commander % Could not open $D/ps/a.ps: it is the -ps output
Skipped:  Echo no
Commander % Could not open a.ps: it is the -ps output
Commander % Could not open a.ps: it is the -ps output
Commander % Could not open nosuch.ps: No such file or directory" "$out"
check "ps output naming the document: files" "a.ps x.ps
$(printf '%%!PS\nshowpage')
old output" "$(cd "$D/ps" && ls | tr '\n' ' ' | sed 's/ $//'; echo; cat a.ps x.ps)"

# Print parameters: the defaults, the clamped size limit, the half-bit flag,
# and an unknown name failing with the command's documentation.
out=$(run 'PrintParameters\nPrintParameters SIZELIMIT 100 ; PrintParameters\nPrintParameters sizeLimit 1e9 ; PrintParameters sHalfbit 0.5 ; PrintParameters spotSize 2.5 ; PrintParameters\nPrintParameters bogus 1 ; Echo no\nPrintParameters spotSize x ; Echo no\n')
defaults="  sizeLimit: 4000, makeCharMask: 0
  rasterCost.slope: 1.0, rasterCost.offset: 0.0
  runsCost.slope: 1.0, runsCost.offset: 0.0
  uncacheableCost.slope: 0.0, uncacheableCost.offset: 2000.0
  spotSize: 1.0, sThicken: 0.0, fThicken: 0.0
  sMinThickness: 0.0, fMinThickness: 0.0
  sHalfbit: FALSE, fHalfbit: FALSE"
doc="args: ( spotSize | sThicken | fThicken | sMinThickness | fMinThickness ) value
Set a print parameter
No args print current parameters"
check parameters "Commander % $defaults
Commander % $defaults
Commander %   sizeLimit: 262144, makeCharMask: 0
  rasterCost.slope: 1.0, rasterCost.offset: 0.0
  runsCost.slope: 1.0, runsCost.offset: 0.0
  uncacheableCost.slope: 0.0, uncacheableCost.offset: 2000.0
  spotSize: 2.5, sThicken: 0.0, fThicken: 0.0
  sMinThickness: 0.0, fMinThickness: 0.0
  sHalfbit: TRUE, fHalfbit: FALSE
Commander % $doc
Skipped:  Echo no
Commander % $doc
Skipped:  Echo no" "$out"

out=$(run 'ShowDecomposers ; Echo ok\n')
check decomposers "Commander % SavePCLInit => PCL5 init file saver
PCL5e => PCL5 decomposer
PCL => PCL5 decomposer
TMB => Zenth Generic Format
Null => Backstop decomposer
ASCII => Ascii text
EPS => Encapsulated PostScript level 2
PS => PostScript
PS2 => PostScript level 2
UnderForm => UnderForm
SaveMaskG4 => Save mask
SaveFormG4 => Save form
SaveMaskBC => Save mask
SaveFormBC => Save form
PS1 => PostScript level 1
IP => Interpress 3.1
 ok" "$out"

# Saved forms: aligned rows, a name that fills the columns, a description
# that ends after its page count; patterns that would leave the directory
# match nothing; the first pattern whose listing ends without error is the
# last tried.
mkdir "$D/forms" "$D/other"
printf 'G4 letterhead 3   Mon Jan  5 10:00:00 2026\n' >"$D/forms/letterhead.formDesc"
printf 'BC averyveryverylongformname1 12345 Tue\n' >"$D/forms/long.formDesc"
printf 'G4 memo 12' >"$D/forms/memo.formDesc"
printf 'X secret 9 now\n' >"$D/other/secret.formDesc"
out=$(run "PrefixMapAdd /var/db/forms/ -ux:$D/forms/\nListForms\nListForms let*\nListForms ../other/secret\nListForms x/y let*\nListForms nomatch let*\nListForms *o* ; Echo ok\n")
check forms "Commander % Commander % Name                 Pages  Format      Date Created
letterhead               3  G4          Mon Jan  5 10:00:00 2026
averyveryverylongformname1 12345  BC          Tue
memo                    12  G4          
Commander % Name                 Pages  Format      Date Created
letterhead               3  G4          Mon Jan  5 10:00:00 2026
Commander % Commander % Commander % Commander % Name                 Pages  Format      Date Created
averyveryverylongformname1 12345  BC          Tue
memo                    12  G4          
 ok" "$out"

# A PJL header is passed over with notes before the decomposer is chosen
# (its language, PostScript, names the decomposer).
printf '\033%%-12345X@PJL ENTER LANGUAGE = POSTSCRIPT\n\200\201\n' >"$D/pjl"
out=$(run "DummyPrint $D/pjl\n" | sed -n '1,3p' | od -c | sed 's/  */ /g')
want=$(printf 'Commander %% Note: \033%%-12345X\nNote: @PJL \nFile: %s (PS)\n' "$D/pjl" | od -c | sed 's/  */ /g')
check pjl "$want" "$out"

# The orientation options: switches before a bad one take effect.
out=$(run 'PageOrientation.Options -regBot -altR ; Echo ok\nPageOrientation.Options -regBot -zz ; Echo no\n')
check orientation "Commander %  ok
Commander % -zz is not a valid switch
Skipped:  Echo no" "$out"

# The shell reports that a command failed, and only then.
printf 'DummyPrint -fp\n' | timeout 60 "$rastelle" -noexec | grep -qx ' (some commands failed)' ||
  { echo "FAIL no failure reported"; fail=1; }
printf 'DummyPrint -d -m 216x279\n' | timeout 60 "$rastelle" -noexec | grep -q 'some commands failed' &&
  { echo "FAIL a success reported as a failure"; fail=1; }
# A directory opens but cannot be read.
out=$(run "DummyPrint $D/forms ; Echo no\nEcho after\n")
check directory "Commander % Could not read $D/forms: is a directory
Skipped:  Echo no
Commander %  after" "$out"
# A named pipe is not opened: without a writer the open waited for ever,
# and not even SIGTERM ended the program.
if mkfifo "$D/fifo" 2> /dev/null; then
  out=$(printf 'DummyPrint -tiff %s ; Echo no\nEcho after\n' "$D/fifo $D/fifo" | timeout -k 2 30 "$rastelle" -noexec |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d')
  check fifo "Commander % Could not read $D/fifo: a named pipe
Skipped:  Echo no
Commander %  after" "$out"
fi

# Messages of documents and outputs, each with its exact text: negative page
# sizes are refused by their switch; an empty document prints no page (and
# nothing fails; the prefix no page went to is named, as a -ps file is);
# four-colour pages are refused by the TIFF output before a page is drawn;
# a page that cannot be written is reported once and counts no page; a document that fails before drawing its first page (a font that
# cannot be found) leaves no page file.
: >"$D/empty"
printf 'text\n' >"$D/text"
mkdir -p "$D/nofonts" "$D/pages" "$D/fonts/zenth/ps"
ln -s /usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1 "$D/fonts/zenth/ps/courier.psf"
out=$(run "ImagerSwitches -f \"$D/nofonts/\"\nDummyPrint -tiff $D/pages/f $D/text ; Echo no\nDummyPrint -w -5 -tiff $D/pages/w $D/text ; Echo no\nDummyPrint -h -1 in -tiff $D/pages/w $D/text ; Echo no\nDummyPrint -tiff $D/pages/e $D/empty ; Echo yes\nDummyPrint -cmyk7 -tiff $D/pages/c $D/text ; Echo no\nImagerSwitches -f \"$D/fonts/\"\nDummyPrint -tiff $D/nodir/p $D/text ; Echo no\n" |
  sed 's/^Done in [0-9.]* seconds/Done in S seconds/; s/^\(\*\* Error, G4 write, \).*(ENOENT)$/\1(the file'"'"'s name) (ENOENT)/
       s/^\(\*\* ImagerError, \[code: 25\] Unable to find substitute for font "Zenth\/ps\/Courier"\.\).*/\1/')
check messages "Commander % Commander % File: $D/text (ASCII)

** ImagerError, [code: 25] Unable to find substitute for font \"Zenth/ps/Courier\".
Done in S seconds.

$D/text: the document ended with an error
Skipped:  Echo no
Commander % bad argument to -w
Skipped:  Echo no
Commander % bad argument to -h
Skipped:  Echo no
Commander % $D/empty is empty: no page printed
** Warning, the TIFF output $D/pages/e is not written: no document printed to it
 yes
Commander % File: $D/text (ASCII)
four-colour pages (-cmyk7) are not written as TIFF: use -qdr or -ps
Skipped:  Echo no
Commander % Commander % File: $D/text (ASCII)
** Error, G4 write, (the file's name) (ENOENT)
Done in S seconds.

Skipped:  Echo no" "$out"
[ -z "$(ls "$D/pages")" ] || { echo "FAIL page files left: $(ls "$D/pages")"; fail=1; }

# A document too large for a stream's 32-bit positions (a sparse file of
# 3 GB, one of 5 GB) cannot be read: the command fails with the reason, where
# the wrapped size once made the 3 GB one read as empty and the command
# succeed.
if truncate -s 3G "$D/big3" 2> /dev/null && truncate -s 5G "$D/big5" 2> /dev/null; then
  out=$(run "DummyPrint -tiff $D/pages/b $D/big3 ; Echo no\nDummyPrint -tiff $D/pages/b $D/big5 ; Echo no\n")
  check bigfiles "Commander % Could not read $D/big3: a file of 2 GB or more
Skipped:  Echo no
Commander % Could not read $D/big5: a file of 2 GB or more
Skipped:  Echo no" "$out"
  rm -f "$D/big3" "$D/big5"
fi

# A page larger than what is to take it is refused with the limit, before a
# page is drawn, in either direction: the PostScript page device's largest
# side (the job once ended as Uncaught), the page buffers' 32-bit counts (a
# width past 64 bits once gave a one-line page without a word).
printf '%%!PS\nshowpage\n' >"$D/blank.ps"
huge_cases=(
  "-spi 300 -w 860 -h 27|blank.ps|** PostScriptJobAborted, page too large for PostScript (61920 x 1945 points, at most 14400 a side)"
  "-spi 100 -w 1 -h 201|blank.ps|** PostScriptJobAborted, page too large for PostScript (71 x 14471 points, at most 14400 a side)"
  "-spi 2400 -w 3e6 -h 0.01|text|page too large for the page buffers (24 pixels a line, 7200000000 lines; at most 2147483616 bits a line and 2147483647 words a separation)"
  "-spi 2400 -w 0.01 -h 3e6 -cmyk|text|page too large for the page buffers (7200000000 pixels a line, 24 lines; at most 2147483616 bits a line and 2147483647 words a separation)"
  "-w 1e30|text|page too large for the page buffers (3300 pixels a line, 3.0000000451424e+32 lines; at most 2147483616 bits a line and 2147483647 words a separation)"
)
for c in "${huge_cases[@]}"; do
  IFS='|' read -r switches doc line <<< "$c"
  out=$(run "DummyPrint $switches -tiff $D/pages/h $D/$doc ; Echo no\n")
  case "$out" in *ncaught*|*UNCAUGHT*) echo "FAIL $switches $doc: $out"; fail=1 ;; esac
  [[ "$out"$'\n' == *$'\n'"$line"$'\n'*"Skipped:  Echo no"$'\n' ]] || { echo "FAIL $switches $doc: $out"; fail=1; }
done
[ -z "$(ls "$D/pages")" ] || { echo "FAIL huge pages: page files left: $(ls "$D/pages")"; fail=1; }
# A medium past the largest side beside the page's is no medium: the page prints.
out=$(run "DummyPrint -spi 50 -m 216x279 -m 6000x300 -tiff $D/pages/m $D/blank.ps\n")
case "$out" in *ncaught*|*rror*) echo "FAIL a large second medium: $out"; fail=1 ;; esac
[ -s "$D/pages/m.p0001.tif" ] || { echo "FAIL a large second medium: no page: $out"; fail=1; }
rm -f "$D/pages"/*

# A cached user path stroked far larger than any raster the mask cache could
# keep is painted the ordinary way (its size once overflowed the cache's cost
# of a raster, and the job ended as Uncaught).
printf '%%!PS\n/ring { ucache -20 -20 20 20 setbbox 0 0 20 0 360 arc closepath 0 0 10 360 0 arcn closepath } cvlit def\n260 40 scale 260 40 scale 260 40 scale 2 setlinewidth ring ustroke showpage\n' >"$D/ring.ps"
out=$(RASTELLE_DEBUGGER_WAIT=2 run "DummyPrint -tiff $D/ring $D/ring.ps\nEcho went on\n")
case "$out" in *Uncaught*|*rror*) echo "FAIL ring: $out"; fail=1 ;; esac
case "$out" in *"went on"*) ;; *) echo "FAIL ring: $out"; fail=1 ;; esac
[ -s "$D/ring.p0001.tif" ] || { echo "FAIL ring: no page"; fail=1; }

# A first page of 0 prints from page 1, as -fp 1 does: the PostScript
# decomposers once ran the document again and again looking for a page 0
# (a hang), the text decomposer wrote a blank page and lost page 1.
printf '%%!PS\n/Times-Roman findfont 40 scalefont setfont\n72 600 moveto (one) show showpage\n72 600 moveto (two) show showpage\n' >"$D/two.ps"
printf 'one\ftwo\n' >"$D/two.txt"
for c in "two.ps" "two.ps -format PS1" "two.txt"; do
  set -- $c
  mkdir -p "$D/fp0" "$D/fp1"
  printf 'DummyPrint %s -fp 0 -tiff %s/fp0/p %s\nDummyPrint %s -fp 1 -tiff %s/fp1/p %s\n' "${2:-} ${3:-}" "$D" "$D/$1" \
    "${2:-} ${3:-}" "$D" "$D/$1" | timeout 30 "$rastelle" -noexec > /dev/null 2>&1 ||
    { echo "FAIL -fp 0, $c: status $?"; fail=1; }
  got=$(cd "$D/fp0" && ls && cat p.* | md5sum)
  want=$(cd "$D/fp1" && ls && cat p.* | md5sum)
  [ "$got" = "$want" ] && [ "$(ls "$D/fp1")" = "$(printf 'p.p0001.tif\np.p0002.tif')" ] ||
    { echo "FAIL -fp 0, $c: $(ls "$D/fp0" | tr '\n' ' ')against $(ls "$D/fp1" | tr '\n' ' ')"; fail=1; }
  rm -rf "$D/fp0" "$D/fp1"
done

# A page range past the page a document fails on, or past its end, writes no
# page, through every page output and at both levels: the PostScript
# decomposers once handed on the failing page's partial drawing as the
# range's first page, the text decomposer a blank page.  Within the range the
# failing page is written as before (without a range, as its own page 3).
# Rows: switches and document | range | pages written.
printf '%%!PS\n/Times-Roman findfont 40 scalefont setfont\n/box { newpath 72 72 moveto 144 72 lineto 144 144 lineto closepath fill } def\n72 600 moveto (one) show showpage\n72 600 moveto (two) show showpage\n72 600 moveto (three) show box nosuchoperator showpage\n72 600 moveto (four) show showpage\n' >"$D/fails3.ps"
printf 'one\ftwo\fthree\n' >"$D/three.txt"
range_cases=()
for level in "" "-format PS1"; do
  for r in "|3" "-fp 3|1" "-fp 4|0" "-fp 10|0" "-fp 2 -lp 2|1" "-lp 2|2" "-fp 4 -lp 9|0"; do
    range_cases+=("$level $D/fails3.ps|$r")
  done
done
range_cases+=("$D/three.txt|-fp 3|1" "$D/three.txt|-fp 4|0" "$D/three.txt|-fp 10|0" "$D/three.txt|-lp 2|2")
mkdir -p "$D/range"
for c in "${range_cases[@]}"; do
  IFS='|' read -r doc range want <<< "$c"
  for output in "-tiff" "-qdr" "-ps" "-ip"; do
    rm -f "$D/range"/*
    out=$(run "DummyPrint $range $output $D/range/o $doc\n")
    label="${doc/$D\//} $range $output"
    case "$out" in *ncaught*|*UNCAUGHT*) echo "FAIL $label: $out"; fail=1 ;; esac
    done_pages=$(printf '%s\n' "$out" | sed -n 's/^Done in .*(pages: \([0-9]*\),.*/\1/p')
    case $output in
      -tiff) n=$(ls "$D/range" | grep -c '^o\.p[0-9]*\.tif$') ;;
      -qdr) n=$(ls "$D/range" | grep -c '^o\.p[0-9]*\.qdr$') ;;
      -ps) n=$(grep -ac '^%%Page: ' "$D/range/o" 2> /dev/null) ;;
      -ip) n=$done_pages; [ -s "$D/range/o" ] || n=0 ;;
    esac
    [ "${done_pages:-0}" = "$want" ] && [ "${n:-0}" = "$want" ] ||
      { echo "FAIL $label: ${done_pages:-0} pages counted, ${n:-0} written, not $want: $out"; fail=1; }
  done
done

# The splitColor switch is defined.
out=$(run 'SystemSwitch -val Rastelle.splitColor\n')
check switch "Commander % FALSE " "$out"
exit $fail
