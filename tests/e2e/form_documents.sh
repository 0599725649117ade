#!/usr/bin/env bash
# Every page of real documents (enscript and a2ps of the GPL, a gnuplot plot;
# a dot graph's prologue binds showpage away from the hook) saved by writepageform just before its showpage in one job,
# and each form read back with "N 0 readpageform showpage" in the next job,
# gives the same pages, byte for byte; with -gray as well.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
command -v tifftopnm > /dev/null || { echo "SKIP: tifftopnm missing"; exit 0; }
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
mkdir forms
docs=()
gpl=/usr/share/common-licenses/GPL-3
if command -v enscript > /dev/null && [ -r $gpl ]; then
  enscript -q -M Letter -p enscript.ps $gpl && docs+=(enscript)
fi
if command -v a2ps > /dev/null && [ -r $gpl ]; then
  a2ps -q -M Letter -2 -B -o a2ps.ps $gpl 2> /dev/null && docs+=(a2ps)
fi
if command -v gnuplot > /dev/null; then
  gnuplot -e "set terminal postscript monochrome; set output '$D/gnuplot.ps'; set title 'Sine';
    plot [0:6.28] sin(x) title 'sin', cos(x) title 'cos'" 2> /dev/null && docs+=(gnuplot)
fi
[ ${#docs[@]} -gt 0 ] || { echo "SKIP: no document producers"; exit 0; }
run() { printf '%s\n' "$@" | timeout 240 "$rastelle" -noexec 2>&1; }
maps="PrefixMapAdd /var/db/forms/ -ux:$D/forms/"
for mode in "" -gray; do
  for d in "${docs[@]}"; do
    [ -n "$mode" ] && [ "$d" = enscript ] && continue
    rm -f forms/*.pg "$d".w.* "$d".r.*
    cp "$d.ps" "forms/$d.ps"
    # The counter lives in global VM, out of reach of the document's restores.
    printf '%%!PS\ntrue setglobal /formcount 1 array def formcount 0 0 put false setglobal\n/showpage { formcount 0 get 8 string cvs writepageform formcount 0 formcount 0 get 1 add put systemdict /showpage get exec } bind def\n(/var/db/forms/%s.ps) run\n' "$d" > write.ps
    out=$(run "$maps" "DummyPrint $mode -tiff $D/$d.w write.ps")
    case "$out" in *rror*) bad "$d$mode written: $(echo "$out" | grep -m1 rror)"; continue ;; esac
    n=$(ls "$d".w.p*.tif 2> /dev/null | wc -l)
    [ "$(ls forms/*.pg 2> /dev/null | wc -l)" = "$n" ] && [ "$n" -gt 0 ] || { bad "$d$mode: $n pages, $(ls forms | tr '\n' ' ')"; continue; }
    { printf '%%!PS\n'; for ((i = 0; i < n; i++)); do printf '(%d) 0 readpageform showpage\n' "$i"; done; } > read.ps
    out=$(run "$maps" "DummyPrint $mode -tiff $D/$d.r read.ps")
    case "$out" in *rror*) bad "$d$mode read: $(echo "$out" | grep -m1 rror)"; continue ;; esac
    for ((i = 1; i <= n; i++)); do
      p=$(printf 'p%04d' "$i")
      tifftopnm "$d.w.$p.tif" > w.pnm 2> /dev/null
      tifftopnm "$d.r.$p.tif" > r.pnm 2> /dev/null
      [ -s w.pnm ] && cmp -s w.pnm r.pnm || bad "$d$mode page $i differs once read back"
    done
  done
done
exit $fail
