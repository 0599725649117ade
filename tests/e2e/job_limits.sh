#!/usr/bin/env bash
# The installation's job limits through DummyPrint: "Rastelle.maxJobFileBytes"
# (what a PostScript job may write into its private directory, 1 GB unless
# set), "Rastelle.maxJobFiles" (the files it may make there, 10000 unless
# set) and "Rastelle.maxJobPages" (pages a document may write, no limit
# unless set).  Past the file limit a PostScript job gets ioerror in the
# write, past the file count in the open; past the page limit a PostScript job gets limitcheck in showpage and
# any other document ends with the print command's error; the pages before
# the limit are written, none after it, and the shell goes on.  A
# PostScript job that such an error ends names the limit.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
run() {  # lines -> the transcript from the first prompt on
  printf '%b' "$1" | timeout 120 "$rastelle" -noexec 2>&1 | tr -d '\000' | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,$p'
}
# A job that writes n blocks of 10000 bytes into a file of its directory.
writes() {
  printf '%%!PS\n/s 10000 string def /f (data) (w) file def\n1 1 %s { pop f s writestring } for f closefile (all written) =\n' \
    "$1" >"$D/w$1.ps"
}
writes 5
writes 20
printf '%%!PS\n1 1 5 { pop 72 72 moveto 200 200 lineto stroke showpage } for (five pages shown) =\n' >"$D/p5.ps"
printf 'one\n\ftwo\n\fthree\n\ffour\n\ffive\n' >"$D/t5.txt"

out=$(run "SystemSwitch Rastelle.maxJobFileBytes\nSystemSwitch Rastelle.maxJobPages\nSystemSwitch Rastelle.maxJobFiles\n")
[[ "$out" == *"Rastelle.maxJobFileBytes: 1073741824 "*"Rastelle.maxJobPages: 0 "*"Rastelle.maxJobFiles: 10000 "* ]] ||
  bad "defaults: $out"

# The file count: a job makes empty files until an open fails; writing a
# file it made again, or appending to it, makes no new file.  At the default
# the job makes its 10000 files (each as cheap as the first, well within the
# timeout) and the next one is ioerror in the open.
cat >"$D/files.ps" <<'EOF'
%!PS
/nm (f00000000) def /n 0 def
{ 1 1 10050 { /n exch def n 10000000 add nm 1 8 getinterval cvs pop nm (w) file closefile } for } stopped
{ (stopped at ) print n 20 string cvs print ( ) print $error /errorname get == } { (all made) = } ifelse
(f10000001) (w) file closefile (rewritten) =
(f10000001) (a) file closefile (appended) =
(g) (a) file closefile (new by append) =
EOF
# maxJobFiles (- : the default), switches, what the transcript holds
while IFS='|' read -r files sw want; do
  set=""
  [ "$files" = - ] || set="SystemSwitch Rastelle.maxJobFiles _ $files\n"
  out=$(run "$set""DummyPrint $sw $D/files.ps\nEcho next\n")
  # shellcheck disable=SC2053  # want is a pattern
  [[ "$out" == *$want*"Commander %  next"* ]] || bad "files $files $sw: no '$want': $(printf '%s' "$out" | tail -8)"
done <<'EOF'
-||stopped at 10001 /ioerror*rewritten*appended*ioerror; OffendingCommand: file
30||stopped at 31 /ioerror*rewritten*appended*ioerror; OffendingCommand: file
30|-disp PS1|stopped at 31 /ioerror*rewritten
0||all made*rewritten*appended*new by append
EOF

# A rename onto a name the job has not made yet makes a file: with the cap
# at 50, renaming one file onto 200 new names stops at the 50th name with
# ioerror in renamefile, and the directory holds at most 50 files (the job
# counts them itself); a rename onto a name it made is no new file.
cat >"$D/renames.ps" <<'EOF2'
%!PS
/nm (b0000) def /n 0 def
{ 1 1 200 { /n exch def (a) (w) file closefile n 1000 add nm 1 4 getinterval cvs pop (a) nm renamefile } for } stopped
{ (stopped at ) print n 20 string cvs print ( ) print $error /errorname get == } { (all renamed) = } ifelse
(b1001) (b1002) renamefile (onto a made name) =
/c 0 def (*) { pop /c c 1 add def } 100 string filenameforall (files: ) print c =
EOF2
out=$(run "SystemSwitch Rastelle.maxJobFiles _ 50\nDummyPrint $D/renames.ps\nEcho next\n")
[[ "$out" == *"stopped at 50 /ioerror"*"onto a made name"*"files: "*"Commander %  next"* ]] ||
  bad "renames past the cap: $(printf '%s' "$out" | tail -8)"
n=$(printf '%s' "$out" | sed -n 's/^files: \([0-9]*\).*/\1/p')
[ -n "$n" ] && [ "$n" -le 50 ] || bad "renames past the cap left ${n:-?} files"

# Level 1 keeps no record of a file the job closed: opening and closing one
# file 300000 times ends normally (the records of closed files filled the
# job's 16 MB of VM after some 220000 of them).
printf '%%!PS\n(a) (w) file closefile\n1 1 300000 { pop (a) (r) file closefile } for (all opened) =\n' >"$D/reopen.ps"
out=$(run "DummyPrint -disp PS1 $D/reopen.ps\nEcho next\n")
[[ "$out" == *"all opened"*"Commander %  next"* && "$out" != *"Error"* ]] ||
  bad "level 1, one file opened 300000 times: $(printf '%s' "$out" | tail -8)"

# The file limit: disposition, document, whether it fits under 100000 bytes.
while read -r disp doc fits; do
  out=$(run "SystemSwitch Rastelle.maxJobFileBytes _ 100000\nDummyPrint -disp $disp $D/$doc\nEcho next\n")
  if [ "$fits" = yes ]; then
    [[ "$out" == *"all written"* && "$out" != *"Error"* ]] || bad "$disp $doc under the limit: $out"
  else
    [[ "$out" == *"%%[ Error: ioerror; OffendingCommand: writestring"*"$doc: the document ended with an error"* ]] ||
      bad "$disp $doc past the limit: $out"
    [[ "$out" != *"all written"* ]] || bad "$disp $doc past the limit: the job went on: $out"
  fi
  [[ "$out" == *"Commander %  next"* ]] || bad "$disp $doc: the shell did not go on: $out"
done <<'EOF'
PS2 w5.ps yes
PS2 w20.ps no
PS1 w5.ps yes
PS1 w20.ps no
EOF
# Without a limit the same job writes all it wants.
out=$(run "SystemSwitch Rastelle.maxJobFileBytes _ 0\nDummyPrint $D/w20.ps\n")
[[ "$out" == *"all written"* && "$out" != *"Error"* ]] || bad "no file limit: $out"

# The page limit: limit (none: the default), switches, document, pages
# written, the error the transcript holds.
out=$(run "DummyPrint -ip $D/p5.ip $D/p5.ps\n")
[ -s "$D/p5.ip" ] || bad "no Interpress master to print: $out"
while IFS='|' read -r limit sw doc pages want; do
  rm -f "$D"/pg.*
  want=${want//@D/$D}
  set=""
  [ "$limit" = none ] || set="SystemSwitch Rastelle.maxJobPages _ $limit\n"
  out=$(run "$set""DummyPrint $sw -tiff $D/pg $D/$doc\nEcho next\n")
  n=$(ls "$D"/pg.p*.tif 2>/dev/null | wc -l)
  [ "$n" = "$pages" ] || bad "$limit $sw $doc: $n pages written, want $pages: $out"
  [[ "$out" == *"$want"*"Commander %  next"* ]] || bad "$limit $sw $doc: no '$want': $out"
done <<'EOF'
none||p5.ps|5|five pages shown
3||p5.ps|3|%%[ Error: limitcheck; OffendingCommand: showpage
3|-disp PS1|p5.ps|3|%%[ Error: limitcheck; OffendingCommand: showpage
3||t5.txt|3|** Error, @D/t5.txt: more than 3 pages (the limit of Rastelle.maxJobPages)
3||p5.ip|3|** Error, @D/p5.ip: more than 3 pages (the limit of Rastelle.maxJobPages)
5||p5.ps|5|five pages shown
EOF

# A limit whose error ends a PostScript job names itself in the job's
# message, at both levels, as the page loop names the page limit for other
# documents; the document sees its own error as before.  A job that caught
# the error and then failed of another error of its own only failed.
printf '%%!PS\n1 1 40 { 10 string cvs (w) file closefile } for (all made) =\n' >"$D/f40.ps"
printf '%%!PS\n{ 1 1 5 { pop showpage } for } stopped pop (caught) = nosuchop\n' >"$D/caught.ps"
# switch | value | document | the document's error | the job's message
while IFS='|' read -r limit value doc sees ends; do
  for level in PS2 PS1; do
    out=$(run "SystemSwitch Rastelle.$limit _ $value\nDummyPrint -format $level -tiff $D/lim $D/$doc\nEcho next\n")
    [[ "$out" == *"$sees"*"$ends"*"$doc: the document ended with an error"*"Commander %  next"* ]] ||
      bad "$limit $value $level $doc: no '$sees' then '$ends': $out"
    [ "$ends" != "** PostScriptJobAborted, PS job failed." ] || [[ "$out" != *"(the limit of"* ]] ||
      bad "$limit $value $level $doc: a caught limit named: $out"
  done
done <<'EOF'
maxJobPages|3|p5.ps|%%[ Error: limitcheck; OffendingCommand: showpage|** PostScriptJobAborted, more than 3 pages (the limit of Rastelle.maxJobPages)
maxJobFileBytes|100000|w20.ps|%%[ Error: ioerror; OffendingCommand: writestring|** PostScriptJobAborted, more than 100000 bytes written in the job's directory (the limit of Rastelle.maxJobFileBytes)
maxJobFiles|30|f40.ps|%%[ Error: ioerror; OffendingCommand: file|** PostScriptJobAborted, more than 30 files made in the job's directory (the limit of Rastelle.maxJobFiles)
maxJobPages|3|caught.ps|%%[ Error: undefined; OffendingCommand: nosuchop|** PostScriptJobAborted, PS job failed.
EOF
exit $fail
