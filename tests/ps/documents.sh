#!/usr/bin/env bash
# Documents made here by their producers, through ps2run's page mode at 300
# dpi against Ghostscript page by page (the same number of pages, each >=
# 99.5% equal, every difference on an edge): a groff man page, enscript of a
# source file, a gnuplot plot with labels.  Producers that are missing are
# skipped.
# usage: documents.sh PS2RUN
set -euo pipefail
run=$1
here=$(cd "$(dirname "$0")/../e2e" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v gs > /dev/null || { echo "gs not installed: skipped"; exit 0; }
[ -f /usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1 ] || { echo "fonts-urw-base35 not installed: skipped"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash "$root/scripts/fonts.sh" "$tmp/fonts"
fail=0
docs=()
if command -v groff > /dev/null; then
  groff -man -Tps "$root/tests/ps/text.man" > "$tmp/man.ps" 2>/dev/null && docs+=(man)
fi
if command -v enscript > /dev/null; then
  enscript -q -p "$tmp/enscript.ps" "$root/src/PS2/PS2FontOpsImpl.cpp" && docs+=(enscript)
fi
if command -v gnuplot > /dev/null; then
  gnuplot -e "set terminal postscript enhanced level1 'Helvetica' 14; set output '$tmp/gnuplot.ps';
    set title 'Sine and cosine'; set xlabel 'x (rad)'; set ylabel 'value'; set label 'peak' at 1.57,1.05;
    plot [0:6.28] sin(x) title 'sin', cos(x) title 'cos'" && docs+=(gnuplot)
fi
for d in "${docs[@]}"; do
  media=$(sed -n 's/^%%DocumentMedia: [^ ]* \([0-9]*\) \([0-9]*\) .*/\1 \2/p' "$tmp/$d.ps" | head -n 1)
  [ -n "$media" ] || media="612 792"
  # setpagedevice (the page size) is left to the -size option where the
  # interpreter has none yet.
  { echo 'systemdict /setpagedevice known not { /setpagedevice { pop } bind def } if'; cat "$tmp/$d.ps"; } > "$tmp/$d.in.ps"
  # shellcheck disable=SC2086
  "$run" -page "$tmp/$d" -size $media -fonts "$tmp/fonts/" "$tmp/$d.in.ps" > "$tmp/$d.log" 2>&1 || true
  if grep -q 'Error:' "$tmp/$d.log"; then echo "$d: $(grep -m1 'Error:' "$tmp/$d.log")"; fail=1; continue; fi
  read -r w h <<< "$media"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -dDEVICEWIDTHPOINTS="$w" -dDEVICEHEIGHTPOINTS="$h" \
    -dFIXEDMEDIA -sOutputFile="$tmp/$d.gs.%04d.pbm" "$tmp/$d.ps" > /dev/null
  ours=$(ls "$tmp/$d".p*.pbm | wc -l); theirs=$(ls "$tmp/$d".gs.*.pbm | wc -l)
  [ "$ours" = "$theirs" ] || { echo "$d: $ours pages, gs $theirs"; fail=1; continue; }
  for i in $(seq 1 "$ours"); do
    n=$(printf '%04d' "$i")
    if ! out=$(python3 "$here/page_compare.py" gs "$tmp/$d.p$n.pbm" "$tmp/$d.gs.$n.pbm" 2>&1); then
      echo "$d page $i: $out"; fail=1
    fi
  done
done
echo "compared: ${docs[*]}"
exit $fail
