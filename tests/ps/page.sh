#!/usr/bin/env bash
# ps2run's page mode against Ghostscript's page sizes: an empty job writes
# one blank page of the size gs makes for the same paper and resolution; the
# job mode (null class) still runs every file here.
# usage: page.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
printf '%%!PS\n' > "$tmp/empty.ps"
printf '%%!PS\nshowpage\n' > "$tmp/show.ps"
check() {  # name ours theirs
  local a b
  a=$(pamfile < "$2")
  b=$(pamfile < "$3")
  if [ "$a" != "$b" ]; then echo "$1: ours $a, gs $b"; fail=1; fi
  a=$(pamsumm -sum -brief "$2")
  b=$(pamsumm -sum -brief "$3")
  if [ "$a" != "$b" ]; then echo "$1: ours not blank ($a, gs $b)"; fail=1; fi
}
"$run" -page "$tmp/P" "$tmp/empty.ps" > /dev/null
ls "$tmp" | grep -c '^P\.p' | grep -qx 1 || { echo "letter: not one page"; fail=1; }
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/g1.pbm" "$tmp/show.ps"
check letter "$tmp/P.p0001.pbm" "$tmp/g1.pbm"
"$run" -page "$tmp/Q" -r 600 -size 595 842 "$tmp/empty.ps" > /dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 \
  -sOutputFile="$tmp/g2.pbm" "$tmp/show.ps"
check a4-600 "$tmp/Q.p0001.pbm" "$tmp/g2.pbm"
"$run" -page "$tmp/G" -gray "$tmp/empty.ps" > /dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/g3.pgm" "$tmp/show.ps"
check gray "$tmp/G.p0001.pgm" "$tmp/g3.pgm"
# -set and -fonts: a switch set before the jobs shows in them (the file
# switch notes every file opened, the start-up files' too); bad settings
# fail with the shell command's message (exit 2).
out=$("$run" -set PS2.noteFileOpen=1 -fonts "$tmp" -page "$tmp/S" -set PS2.noteFileClose=0 "$tmp/empty.ps")
grep -q 'FileCreate\[Init.ps2, r\] => ok' <<<"$out" || { echo "-set: no file notes"; fail=1; }
[ -f "$tmp/S.p0001.pbm" ] || { echo "-set/-fonts: no page"; fail=1; }
out=$("$run" -set PS2.noteFileOpen=0 "$tmp/empty.ps")
! grep -q FileCreate <<<"$out" || { echo "-set =0: file notes"; fail=1; }
while IFS='|' read -r args want; do
  [ -n "$args" ] || continue
  rc=0
  # shellcheck disable=SC2086
  out=$("$run" $args "$tmp/show.ps" 2>&1) || rc=$?
  if [ $rc -ne 2 ] || ! grep -qF -- "$want" <<<"$out"; then echo "$args: rc $rc, $out"; fail=1; fi
done <<EOF2
-set PS2.noteFileOpen=x|-set PS2.noteFileOpen=x: PS2.noteFileOpen: x is not a valid signed integer
-set PS2.noSuchSwitch=1|-set PS2.noSuchSwitch=1: no such switch
-set 9PS2.noteFileOpen=1|"9PS2.noteFileOpen" has no valid major part
-set PS2=1|"PS2" has no valid minor part
-set PS2.readPrefixes=/tmp|"PS2.readPrefixes" does not have a supported type
-set PS2.noteFileOpen|not GROUP.NAME=VALUE
-fonts /nonexistent/fonts|-fonts /nonexistent/fonts: not a directory
-page $tmp/B -fonts $tmp/show.ps|not a directory
EOF2
for f in "$dir"/*.ps; do
  if ! "$run" "$f" > "$tmp/out" 2>&1; then echo "job mode: $f failed"; fail=1; fi
done
exit $fail
