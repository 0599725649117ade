#!/usr/bin/env bash
# Level 1 PostScript documents to G4 TIFF pages: groff's bash(1), enscript
# and a2ps -2 -B of the GPL-3, a gnuplot plot in level 1, a dot graph and
# pdftops -level1 of a groff PDF (those whose producers are installed) printed
# by rastelle's "DummyPrint -format PS1 -tiff" beside ghostscript's tiffg4
# device at the same resolution, 300 and 600 dpi.  Ours and the peer's runs alternate (ROUNDS rounds, the order
# swapped each round) and the least time of each side counts, so that other
# work on the machine weighs on both alike.  Before timing, both sides' page
# counts are checked to agree.  Prints the load average, pages per second of
# both, the ratio and the goal: ours at least 1.5 times the peer's pages per
# second on each document.
#   bash bench/run.sh ps1-tiff [ROUNDS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="$top/build/rastelle"
rounds=${1:-3}
for tool in gs groff enscript; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/ours" "$D/peer"
gpl=/usr/share/common-licenses/GPL-3
docs=()
zcat /usr/share/man/man1/bash.1.gz >"$D/bash.1"
groff -man -Tps -dpaper=letter -P-pletter "$D/bash.1" >"$D/bash.ps" 2>/dev/null && docs+=(bash)
enscript -q -M Letter -p "$D/enscript.ps" $gpl && docs+=(enscript)
if command -v a2ps >/dev/null; then a2ps -q -M Letter -2 -B -o "$D/a2ps.ps" $gpl 2>/dev/null && docs+=(a2ps); fi
if command -v gnuplot >/dev/null; then
  gnuplot -e "set terminal postscript monochrome level1; set output '$D/gnuplot.ps';
    plot [0:6.28] sin(x) title 'sin', cos(x) title 'cos'" 2>/dev/null && docs+=(gnuplot)
fi
if command -v dot >/dev/null; then
  echo 'digraph g { a -> b -> c; a -> c; b -> d [label="edge"]; c -> e; d -> e; }' | dot -Tps >"$D/dot.ps" && docs+=(dot)
fi
if command -v pdftops >/dev/null; then
  groff -man -Tpdf -dpaper=letter -P-pletter "$D/bash.1" >"$D/bash.pdf" 2>/dev/null &&
    pdftops -level1 -paper letter -l 20 "$D/bash.pdf" "$D/pdftops.ps" 2>/dev/null && docs+=(pdftops)
fi

ours() {  # doc res
  rm -f "$D"/ours/*
  printf 'DummyPrint -format PS1 -res %s -tiff %s/ours/p %s\n' "$2" "$D" "$D/$1.ps" | "$rastelle" -noexec >/dev/null
}
peer() {  # doc res
  rm -f "$D"/peer/*
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiffg4 -r"$2" -sPAPERSIZE=letter -sOutputFile="$D/peer/p%04d.tif" \
    "$D/$1.ps" >/dev/null 2>&1
}
now() { date +%s%N; }
timed() {  # side doc res: the least time so far (ns) in $D/t.<side>.<doc>.<res>
  local f="$D/t.$1.$2.$3" t0 t1 t
  t0=$(now)
  "$1" "$2" "$3"
  t1=$(now)
  t=$((t1 - t0))
  if [ ! -f "$f" ] || [ "$t" -lt "$(cat "$f")" ]; then echo "$t" >"$f"; fi
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $rounds rounds; documents: ${docs[*]}"
for res in 300 600; do
  for d in "${docs[@]}"; do
    ours "$d" $res
    peer "$d" $res
    on=$(ls "$D/ours" | wc -l)
    pn=$(ls "$D/peer" | wc -l)
    [ "$on" = "$pn" ] && [ "$on" -gt 0 ] || { echo "$d at $res: ours $on pages, peer $pn" >&2; exit 1; }
    echo "$on" >"$D/n.$d.$res"
  done
done
for r in $(seq "$rounds"); do
  for res in 300 600; do
    for d in "${docs[@]}"; do
      if [ $((r % 2)) -eq 1 ]; then timed ours "$d" $res; timed peer "$d" $res
      else timed peer "$d" $res; timed ours "$d" $res; fi
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for res in 300 600; do
  for d in "${docs[@]}"; do
    python3 - "$d" "$res" "$(cat "$D/n.$d.$res")" "$(cat "$D/t.ours.$d.$res")" "$(cat "$D/t.peer.$d.$res")" <<'P' || status=1
import sys
d, res, n, ot, pt = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
o, p = n / (ot / 1e9), n / (pt / 1e9)
ok = o / p >= 1.5
print("%-10s %s dpi, %3d pages: ours %.2f s = %6.1f pages/s; gs %.2f s = %6.1f pages/s; ratio %.2f (goal >= 1.50) %s"
      % (d, res, n, ot / 1e9, o, pt / 1e9, p, o / p, "ok" if ok else "MISSED"))
sys.exit(0 if ok else 1)
P
  done
done
exit $status
