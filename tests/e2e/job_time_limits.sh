#!/usr/bin/env bash
# Rastelle.maxJobSeconds holds over the whole job: an endless loop in any
# part of an Interpress master (the preamble, the printing instructions,
# CONTENTINSTRUCTIONS, an inner block's preamble, a page) and a PostScript
# loop at both levels, also one that catches its time-out, end with the
# job's time-limit error soon after the limit, and the next line runs.
# The time is the print command's own ("Time": from its start to its end);
# at least the limit (1 s), at most 3.5 s.
set -u
rastelle="$1"
fail=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/out"
bad() { echo "FAIL $*"; fail=1; }

run_case() {  # name switches file want -> why (empty: held)
  out=$(printf 'SystemSwitch Rastelle.maxJobSeconds _ 1\nTime DummyPrint -tiff %s %s %s\nEcho went on\n' \
          "$D/out/$1" "$2" "$D/$3" | timeout -s KILL 20 "$rastelle" -noexec 2>&1)
  took=$(printf '%s\n' "$out" | sed -n 's/^Running time: \([0-9.]*\) seconds$/\1/p')
  why=
  if [[ "$out" != *"$4"* ]]; then why="no '$4'"
  elif [[ "$out" != *"the document ended with an error"* ]]; then why="no failed document"
  elif [[ "$out" != *"went on"* ]]; then why="the shell did not go on"
  elif [ -z "$took" ]; then why="no running time"
  elif ! awk -v t="$took" 'BEGIN { exit !(t >= 1.0 && t <= 3.5) }'; then why="took $took s"
  fi
}

loop='MAKESIMPLECO { DUP DO } DUP DO'
page='{ 0 0 1/100 1/100 MASKRECTANGLE }'
# case|switches|file|master text, or PostScript text
while IFS='|' read -r name sw file text; do
  [ -n "$name" ] || continue
  if [[ "$file" == *.ip ]]; then
    python3 "$ipasm" "$text" > "$D/$file" || bad "$name: ipasm"
    want='job time limit exceeded.'
  else
    printf '%%!PS\n%s\n' "$text" > "$D/$file"
    want='PostScriptJobAborted, job time limit exceeded.'
  fi
  # A machine far busier than the test expects can stretch one run; a
  # time that misses the bound counts only when a second run misses it too.
  run_case "$name" "$sw" "$file" "$want"
  [[ "$why" != took* ]] || run_case "$name" "$sw" "$file" "$want"
  [ -z "$why" ] || bad "$name: $why: $out"
done <<EOF
ip-preamble||pre.ip|Interpress/Zenth/3.0 BEGIN { $loop } $page END
ip-instructions||ins.ip|Interpress/Zenth/3.0 { $loop } BEGIN { } $page END
ip-content||con.ip|Interpress/Zenth/3.0 BEGIN { } CONTENTINSTRUCTIONS { $loop } $page END
ip-inner-preamble||inner.ip|Interpress/Zenth/3.0 BEGIN { } BEGIN { $loop } $page END END
ip-page||page.ip|Interpress/Zenth/3.0 BEGIN { } { $loop } END
ps2-loop||loop.ps|{ } loop
ps2-caught||caught.ps|{ { { } loop } stopped pop } loop
ps1-loop|-format PS1|loop1.ps|{ } loop
ps1-caught|-format PS1|caught1.ps|{ { { } loop } stopped pop } loop
EOF
exit $fail
