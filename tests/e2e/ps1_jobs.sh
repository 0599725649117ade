#!/usr/bin/env bash
# Level 1 PostScript jobs through the print command (-format PS1 forces the
# level 1 decomposer; without it a PostScript document goes to level 2).
# A five-page document reports its five pages; the instance is kept for a
# second clean document (no second RootCreate); exitserver and a failing
# job destroy it; a job may not read /etc/passwd; the title of the header
# comments becomes the job's DocumentName; PS.defaults settles its values.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
printf '%%!PS-Adobe-3.0\n%%%%Title: (five \\(pages\\) \\101)\n%%%%EndComments\n1 1 5 { pop newpath 72 72 moveto 100 100 lineto stroke showpage } for\n' > five.ps
printf '%%!PS\nshowpage\n' > ok.ps
printf '%%!PS\nserverdict begin 0 exitserver\nshowpage\n' > exit.ps
printf '%%!PS\n(/etc/passwd) (r) file\n' > pw.ps
out=$(printf 'DummyPrint -d -format PS1 -tiff %s/o five.ps ok.ps exit.ps ok.ps pw.ps ok.ps\nDummyPrint -tiff %s/q ok.ps\n' "$D" "$D" |
  timeout 120 "$rastelle" -noexec 2>&1)
notes=$(echo "$out" | sed 's/^Commander % //' |
  grep -E '^(File: |Note: (RootCreate|DestroyRoot)|\*\* PostScriptJob|%%\[ Error|SetAttr \$DocumentName|Done in)' |
  sed -E 's/(OffendingCommand: file;).*/\1/; s/^(Done in) [0-9.]+ seconds/\1/; s/, ppm: [^)]*//')
expected="File: five.ps (PS1)
Note: RootCreate, 
SetAttr \$DocumentName: five (pages) A
Done in (pages: 5).
File: ok.ps (PS1)
Done in (pages: 1).
File: exit.ps (PS1)
Note: DestroyRoot, due to exitserver
Done in (pages: 1).
File: ok.ps (PS1)
Note: RootCreate, 
Done in (pages: 1).
File: pw.ps (PS1)
%%[ Error: undefinedfilename; OffendingCommand: file;
** PostScriptJobAborted, PS job failed.
Note: DestroyRoot, PS job failed.
Done in.
File: ok.ps (PS1)
Note: RootCreate, 
Done in (pages: 1).
File: ok.ps (PS2)
Done in (pages: 1)."
[ "$notes" = "$expected" ] || bad "notes differ:
$(diff <(echo "$expected") <(echo "$notes"))"
n=$(ls "$D"/o.p*.tif 2> /dev/null | wc -l)
[ "$n" -ge 5 ] || bad "$n TIFF pages"
if command -v tiffinfo > /dev/null; then
  for f in "$D"/o.p*.tif; do tiffinfo "$f" > /dev/null 2>&1 || bad "tiffinfo cannot read $f"; done
fi
# The settings command: sizes below 20 become 20; capitals are accepted.
out=$(printf 'PS.defaults -o 10\nPS.defaults -D 30\nPS.defaults -o 30000\nPS.defaults -o\nPS.defaults -x 1\nPS.defaults -o abc\n' |
  timeout 60 "$rastelle" -noexec 2>&1 | sed 's/^Commander % //' | grep -E '^(PS.defaults|argument|missing|invalid)')
expected="PS.defaults -d 50 -e 250 -o 20 -u 8000 -rot1 0 -rot2 13 -rot3 13 -rot4 0
PS.defaults -d 30 -e 250 -o 20 -u 8000 -rot1 0 -rot2 13 -rot3 13 -rot4 0
argument too large
missing argument
invalid key
invalid integer"
[ "$out" = "$expected" ] || bad "PS.defaults:
$(diff <(echo "$expected") <(echo "$out"))"
exit $fail
