#!/usr/bin/env bash
# Rastelle.maxJobSeconds bounds a document's elapsed time from its start,
# whatever it does: an endless loop in any part of an Interpress master (the
# preamble, the printing instructions, CONTENTINSTRUCTIONS, an inner block's
# preamble, a page) and a PostScript loop at both levels, also one that
# catches its time-out; pages ejected without end (showpage, copypage, a for
# loop, at both levels and in -ps output), EndPage procedures that catch the
# time-out, password guessing whose pauses use no processor, and long plain
# text and Interpress documents.  Each ends with the job's time-limit error
# soon after the limit, the pages it finished are whole, and the next line
# runs.  The time is the print command's own ("Time": from its start to its
# end); at least the limit (1 s), at most 3.5 s.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }

run_case() {  # name set switches file want output -> why (empty: held)
  rm -rf "$D/out"
  mkdir -p "$D/out"
  local dest="-tiff $D/out/$1"
  [ "$6" = ps ] && dest="-ps $D/out/$1.ps"
  out=$(printf 'SystemSwitch Rastelle.maxJobSeconds _ 1\n%s\nTime DummyPrint %s %s %s\nEcho went on\n' \
          "$2" "$dest" "$3" "$D/$4" | timeout -s KILL 20 "$rastelle" -noexec 2>&1)
  took=$(printf '%s\n' "$out" | sed -n 's/^Running time: \([0-9.]*\) seconds$/\1/p')
  why=
  last=$(ls "$D/out" | sort -V | tail -1)
  if [[ "$out" != *"$5"* ]]; then why="no '$5'"
  elif [[ "$out" != *"(some commands failed)"* ]]; then why="the command did not fail"
  elif [[ "$out" != *"went on"* ]]; then why="the shell did not go on"
  elif [ -z "$took" ]; then why="no running time"
  elif ! awk -v t="$took" 'BEGIN { exit !(t >= 1.0 && t <= 3.5) }'; then why="took $took s"
  elif [ -n "$last" ] && [ "$6" = ps ] && ! grep -q '^%%EOF' "$D/out/$last"; then why="$last is not whole"
  elif [ -n "$last" ] && [ "$6" != ps ] && ! tiffinfo "$D/out/$last" >/dev/null 2>&1; then why="$last is no TIFF"
  elif [ "$7" = pages ] && [ -z "$last" ]; then why="no page kept"
  fi
}

loop='MAKESIMPLECO { DUP DO } DUP DO'
page='{ 0 0 1/100 1/100 MASKRECTANGLE }'
python3 - "$D" "$ipasm" <<'PY' || bad "documents"
import sys
sys.path.insert(0, sys.argv[2].rsplit('/', 1)[0])
import ipasm
d = sys.argv[1]
open(d + '/pages.txt', 'w').write('x\n\f' * 30000)
page = '{ 0 0 1/100 1/100 MASKRECTANGLE }'
master = ipasm.assemble('Interpress/Zenth/3.0 BEGIN { } ' + ' '.join([page] * 30000) + ' END')
open(d + '/pages.ip', 'wb').write(master if isinstance(master, bytes) else master.encode('latin-1'))
PY
limit='job time limit exceeded'
pw='SystemSwitch PS.exitserverPassword _ 4714'
endpage='<< /EndPage { pop pop { { } loop } stopped pop'
# case|set-up|switches|file|output|pages kept|master text, or PostScript text
while IFS='|' read -r name set sw file output kept text; do
  [ -n "$name" ] || continue
  if [ -z "$text" ]; then
    :  # made above
  elif [[ "$file" == *.ip ]]; then
    python3 "$ipasm" "$text" > "$D/$file" || bad "$name: ipasm"
  elif [[ "$file" == *.ps ]]; then
    printf '%%!PS\n%s\n' "$text" > "$D/$file"
  fi
  # A machine far busier than the test expects can stretch one run; a
  # time that misses the bound counts only when a second run misses it too.
  run_case "$name" "$set" "$sw" "$file" "$limit" "$output" "$kept"
  [[ "$why" != took* ]] || run_case "$name" "$set" "$sw" "$file" "$limit" "$output" "$kept"
  [ -z "$why" ] || bad "$name: $why: $out"
done <<EOF
ip-preamble|||pre.ip|tiff||Interpress/Zenth/3.0 BEGIN { $loop } $page END
ip-instructions|||ins.ip|tiff||Interpress/Zenth/3.0 { $loop } BEGIN { } $page END
ip-content|||con.ip|tiff||Interpress/Zenth/3.0 BEGIN { } CONTENTINSTRUCTIONS { $loop } $page END
ip-inner-preamble|||inner.ip|tiff||Interpress/Zenth/3.0 BEGIN { } BEGIN { $loop } $page END END
ip-page|||page.ip|tiff||Interpress/Zenth/3.0 BEGIN { } { $loop } END
ip-30000-pages|||pages.ip|tiff|pages|
text-30000-pages|||pages.txt|tiff|pages|
ps2-loop|||loop.ps|tiff||{ } loop
ps2-caught|||caught.ps|tiff||{ { { } loop } stopped pop } loop
ps1-loop||-format PS1|loop1.ps|tiff||{ } loop
ps1-caught||-format PS1|caught1.ps|tiff||{ { { } loop } stopped pop } loop
ps2-showpage|||show.ps|tiff|pages|{ showpage } loop
ps2-copypage|||copy.ps|tiff|pages|{ copypage } loop
ps2-for|||for.ps|tiff|pages|1 1 100000 { pop showpage } for
ps2-showpage-ps|||showps.ps|ps|pages|{ showpage } loop
ps1-showpage||-format PS1|show1.ps|tiff|pages|{ showpage } loop
ps1-for||-format PS1|for1.ps|tiff|pages|1 1 100000 { pop showpage } for
ps2-endpage-false|||epf.ps|tiff||$endpage false } >> setpagedevice showpage { } loop
ps2-endpage-true|||ept.ps|tiff|pages|$endpage true } >> setpagedevice showpage { } loop
ps2-endpage-stopped|||eps.ps|tiff||$endpage false } >> setpagedevice { { showpage } stopped pop } loop
ps2-endpage-copypage|||epc.ps|tiff|pages|$endpage true } >> setpagedevice { { copypage } stopped pop } loop
ps2-endpage-loop|||epl.ps|tiff||<< /EndPage { pop pop { } loop } >> setpagedevice showpage
ps1-checkpassword|$pw|-format PS1|pw1.ps|tiff||statusdict begin { 1 checkpassword pop } loop
ps1-exitserver|$pw|-format PS1|exit1.ps|tiff||{ { serverdict begin 1 exitserver } stopped pop } loop
EOF
exit $fail
