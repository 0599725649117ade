#!/usr/bin/env bash
# Pages end to end at 300 dpi, one bit, through ps2run's page mode beside
# Ghostscript: a 20-page file of paths, clips and images (gen/pages20.py, its
# own setpagedevice at the start) and netpbm's pnmtops pages (each with its
# own setpagedevice), on letter [612 792] and on A4 [595 842] (-size 595
# 842); page by page >= 99.5% equal, every difference on an edge.
# usage: pages20.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
pbmmake -gray 120 80 > "$tmp/g.pbm"
pgmnoise 200 150 -randomseed 3 | pamditherbw -threshold > "$tmp/n.pbm"
pgmramp -ellipse 300 300 | pamditherbw -threshold > "$tmp/e.pbm"
pbmmake -black 40 300 > "$tmp/b.pbm"
while read -r name w h paper inches; do
  python3 "$dir/gen/pages20.py" "$w" "$h" "$tmp/$name.ps"
  # shellcheck disable=SC2086
  cat "$tmp/g.pbm" "$tmp/n.pbm" "$tmp/e.pbm" "$tmp/b.pbm" | pnmtops -setpage $inches -dpi 72 > "$tmp/pnm$name.ps" 2> /dev/null
  for f in "$name" "pnm$name"; do
    "$run" -page "$tmp/$f" -size "$w" "$h" "$tmp/$f.ps" > "$tmp/$f.out" 2>&1 || true
    if grep -q 'Error\|JobAborted\|JobError' "$tmp/$f.out"; then echo "$f: $(cat "$tmp/$f.out")"; fail=1; fi
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE="$paper" -sOutputFile="$tmp/$f.gs%d.pbm" \
      "$tmp/$f.ps"
    ours=$(ls "$tmp" | grep -c "^$f\.p0") || true
    theirs=$(ls "$tmp" | grep -c "^$f\.gs") || true
    want=$([ "$f" = "$name" ] && echo 20 || echo 4)
    if [ "$ours" != "$want" ] || [ "$theirs" != "$want" ]; then
      echo "$f: $ours pages, gs $theirs, $want wanted"; fail=1
    fi
    for i in $(seq 1 "$theirs"); do echo "$f $i"; done >> "$tmp/pairs"
  done
done <<EOF2
letter 612 792 letter
a4 595 842 a4 -width 8.27 -height 11.7
EOF2
# Each page against gs's, four at a time.
export tmp here
xargs -P 4 -L 1 bash -c 'n=$(printf %04d "$1"); out=$(python3 "$here/page_compare.py" gs "$tmp/$0.p$n.pbm" "$tmp/$0.gs$1.pbm" 2>&1) || echo "$0 page $1: $out"' \
  < "$tmp/pairs" > "$tmp/diffs"
if [ -s "$tmp/diffs" ]; then cat "$tmp/diffs"; fail=1; fi
exit $fail
