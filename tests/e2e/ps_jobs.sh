#!/usr/bin/env bash
# PostScript jobs one after another through the print command (-d shows the
# job handler's notes): the interpreter instance is kept for the next
# document (no second RootCreate), an exitserver job's instance is destroyed
# "due to exitserver", a job that fails is reported and its instance
# destroyed as "not in initial state" while the next file still prints;
# definitions in userdict and globaldict do not reach the next job; a job may
# not read /etc/passwd (undefinedfilename); quit and stop report no error.
# The job attributes of an a2ps document: its title, page order and medium.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
printf '%%!PS\n/Times-Roman findfont 20 scalefont setfont 72 700 moveto (one) show showpage\n' > ok.ps
printf '%%!PS\nserverdict begin 0 exitserver\n72 72 moveto 100 0 rlineto stroke showpage\n' > exit.ps
printf '%%!PS\nnosuchthing\n' > err.ps
printf '%%!PS\n/mine 1 def globaldict /gmine 2 put true setglobal /gmine2 3 def false setglobal\n' > def.ps
printf '%%!PS\n(defs:) = userdict /mine known = globaldict /gmine known = userdict /gmine2 known =\n' > check.ps
printf '%%!PS\n(/etc/passwd) (r) file\n' > pw.ps
out=$(printf 'DummyPrint -d -tiff %s/o ok.ps ok.ps exit.ps ok.ps err.ps ok.ps def.ps check.ps pw.ps\n' "$D" |
  timeout 120 "$rastelle" -noexec 2>&1)
# The notes of each document, in order.
notes=$(echo "$out" | sed 's/^Commander % //' | grep -E '^(File: |Note: (RootCreate|DestroyRoot)|\*\* PostScriptJob|false|true|defs:|%%\[ Error)')
expected="File: ok.ps (PS2)
Note: RootCreate, 
File: ok.ps (PS2)
File: exit.ps (PS2)
Note: DestroyRoot, due to exitserver
File: ok.ps (PS2)
Note: RootCreate, 
File: err.ps (PS2)
%%[ Error: undefined; OffendingCommand: nosuchthing; in $D/err.ps near position 17 ]%%
** PostScriptJobAborted, PS job failed.
Note: DestroyRoot, not in initial state
File: ok.ps (PS2)
Note: RootCreate, 
File: def.ps (PS2)
File: check.ps (PS2)
defs:
false
false
false
File: pw.ps (PS2)
%%[ Error: undefinedfilename; OffendingCommand: file; in $D/pw.ps near position 28 ]%%
** PostScriptJobAborted, PS job failed.
Note: DestroyRoot, not in initial state"
[ "$notes" = "$expected" ] || bad "notes differ:
$(diff <(echo "$expected") <(echo "$notes"))"
# A job that ends with quit or a plain stop, first on a new instance (whose
# font initialisation file is missing here), reports no error, in either
# interpreter: only the flushing message.
printf '%%!PS\nquit\n' > quit.ps
printf '%%!PS\nstop\n' > stop.ps
for f in "" "-format PS1"; do
  out1=$(printf 'DummyPrint %s -tiff %s/q quit.ps\nDummyPrint %s -tiff %s/q stop.ps\n' "$f" "$D" "$f" "$D" |
    timeout 120 "$rastelle" -noexec 2>&1)
  [ "$(echo "$out1" | grep -c 'Flushing: rest of job')" = 2 ] || bad "quit/stop $f: $out1"
  case "$out1" in *"%%[ Error"*) bad "quit/stop $f reports an error: $out1" ;; esac
done
# Every ok.ps printed its page, and exit.ps its own.
n=$(echo "$out" | grep -c '^Done in .*(pages: 1,')
[ "$n" = 5 ] || bad "$n documents printed a page, not 5"
# The prescan's job attributes of an a2ps document.
if command -v a2ps > /dev/null && [ -r /usr/share/common-licenses/GPL-3 ]; then
  cp /usr/share/common-licenses/GPL-3 gpl.txt
  a2ps -q -M Letter -2 -B -o a2ps.ps gpl.txt 2> /dev/null
  attrs=$(printf 'DummyPrint -d -lp 1 -tiff %s/a a2ps.ps\n' "$D" | timeout 120 "$rastelle" -noexec 2>&1 |
    grep -E '^SetAttr \$(DocumentName|PageOrder|Media):')
  [ "$attrs" = 'SetAttr $DocumentName: gpl.txt
SetAttr $PageOrder: 1
SetAttr $Media: 216x279::' ] || bad "a2ps attributes: $attrs"
fi
exit $fail
