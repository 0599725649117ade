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
for f in "$dir"/*.ps; do
  if ! "$run" "$f" > "$tmp/out" 2>&1; then echo "job mode: $f failed"; fail=1; fi
done
exit $fail
