#!/usr/bin/env bash
# Documents made here by their producers, through ps2run's page mode at 300
# dpi against Ghostscript page by page (the same number of pages, each >=
# 99.5% equal, every difference on an edge).  Set "basic" (the default): a
# groff man page, enscript of a source file, a gnuplot plot with labels.
# Set "more": man-db's manual (26 pages, as the package ships it), a2ps of a
# source file, a graphviz graph, and pdftops -level2 of a two-page PDF that
# cairo writes with URW fonts.  Producers that are missing are skipped.
# usage: documents.sh PS2RUN [basic|more]
set -euo pipefail
run=$1
set=${2:-basic}
here=$(cd "$(dirname "$0")/../e2e" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v gs > /dev/null || { echo "gs not installed: skipped"; exit 0; }
[ -f /usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1 ] || { echo "fonts-urw-base35 not installed: skipped"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash "$root/scripts/fonts.sh" "$tmp/fonts"
fail=0
docs=()
if [ "$set" = basic ]; then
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
else
  manual=/usr/share/doc/man-db/man-db-manual.ps.gz
  [ -f "$manual" ] && zcat "$manual" > "$tmp/mandb.ps" && docs+=(mandb)
  if command -v a2ps > /dev/null; then
    # Its header's light grays are made white: halftoned, their dots differ
    # from Ghostscript's pixel by pixel (about 0.6% of a page); their shares
    # are halftone.sh's matter, the text is this one's.
    a2ps -q -o - "$root/src/PS2/PS2FontOpsImpl.cpp" 2> /dev/null |
      sed 's/^\( *\)0\.95 setgray/\11 setgray/; s/^\( *\)\.97 setgray/\11 setgray/' > "$tmp/a2ps.ps" && docs+=(a2ps)
  fi
  if command -v dot > /dev/null; then
    echo 'digraph G { rankdir=LR; a -> b -> c; b -> d [label="edge"]; a [shape=box,label="Start here"]; }' |
      dot -Tps > "$tmp/dot.ps" && docs+=(dot)
  fi
  # A PDF of cairo's (its fonts found by fontconfig: the URW faces), made
  # PostScript by poppler; its fonts become Type 1 programs.
  if command -v pdftops > /dev/null && command -v cc > /dev/null && pkg-config --exists cairo; then
    cat > "$tmp/cairo.c" <<'C'
#include <cairo.h>
#include <cairo-pdf.h>
int main(int argc, char **argv) {
  cairo_surface_t *s = cairo_pdf_surface_create(argv[1], 612, 792);
  cairo_t *c = cairo_create(s);
  const char *faces[] = {"Nimbus Roman", "Nimbus Sans", "Nimbus Mono PS"};
  for (int p = 0; p < 2; p++) {
    for (int i = 0; i < 12; i++) {
      cairo_select_font_face(c, faces[i % 3], i % 2 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                             i % 4 >= 2 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(c, 12 + i);
      cairo_move_to(c, 72, 80 + 50 * i);
      cairo_show_text(c, p ? "Page two: the quick brown fox 0123456789" : "Cairo writes this line with URW fonts.");
    }
    cairo_rectangle(c, 60, 60, 480, 640);
    cairo_set_line_width(c, 2);
    cairo_stroke(c);
    cairo_show_page(c);
  }
  cairo_destroy(c);
  cairo_surface_destroy(s);
  return 0;
}
C
    # shellcheck disable=SC2046
    if cc -o "$tmp/cairo" "$tmp/cairo.c" $(pkg-config --cflags --libs cairo) && "$tmp/cairo" "$tmp/cairo.pdf"; then
      pdftops -level2 "$tmp/cairo.pdf" "$tmp/pdf.ps" && docs+=(pdf)
    fi
  fi
fi
for d in "${docs[@]}"; do
  media=$(sed -n 's/^%%DocumentMedia: [^ ]* \([0-9]*\) \([0-9]*\) .*/\1 \2/p' "$tmp/$d.ps" | head -n 1)
  [ -n "$media" ] || media=$(sed -n 's/^%%BoundingBox: 0 0 \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$tmp/$d.ps" | head -n 1)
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
