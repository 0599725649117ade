#!/usr/bin/env bash
# Type 3 text against another build: a document of PAGES pages (20) of
# running text in two user-defined fonts (glyphs cached with setcachedevice,
# painted with setcharwidth, at eight sizes), through ps2run -page at 600 dpi,
# with a font cache and without one (then every glyph runs its procedure and
# takes a cache device), by this build and by the ps2run named by PS2RUN_BASE
# (for instance a copy made from main before a change).  Runs alternate, RUNS
# rounds (3); a side's time is its minimum.  Pages a second and the ratio
# ours/base: the goal is >= 1.0 (no slower).
# PS2RUN_BASE=/path/to/ps2run bash bench/run.sh ps-type3 [PAGES [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
base="${PS2RUN_BASE:-}"
[ -x "$base" ] || { echo "PS2RUN_BASE must name the ps2run to compare with" >&2; exit 2; }
pages="${1:-20}"
runs="${2:-3}"
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-type3.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$pages" > doc.ps <<'PY'
import sys
pages = int(sys.argv[1])
print("""%!PS
/mk { 8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
  /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
  32 1 126 { dup 1 string dup 0 4 -1 roll put cvn Encoding 3 1 roll put } for
  /BuildChar { exch begin dup 2 mod 0 eq
     { 32 sub 5 mul 400 add 0 0 0 700 700 setcachedevice 50 0 moveto 550 0 lineto 300 700 lineto closepath fill }
     { 32 sub 5 mul 350 add 0 setcharwidth 100 100 400 400 rectfill } ifelse end } def
  currentdict end definefont pop } def
/A mk /B mk""")
words = "the quick brown fox jumps over a lazy dog while printers render pages of text 0123456789".split()
for p in range(pages):
    for line in range(60):
        size = 6 + 2 * ((p + line) % 8)
        font = "AB"[line % 2]
        text = " ".join(words[(line * 3 + k) % len(words)] for k in range(10))
        print("/%s findfont %d scalefont setfont 36 %d moveto (%s) show" % (font, size, 760 - line * 12, text))
    print("showpage")
PY
run() { "$1" -page "$work/o" -r 600 $2 doc.ps > out.txt 2>&1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
for cache in -cache ""; do
  declare -a o=() b=()
  for ((i = 0; i < runs; i++)); do
    o+=("$(t run "$ps2run" "$cache")")
    b+=("$(t run "$base" "$cache")")
  done
  python3 - "$pages" "${cache:-no cache}" "${o[*]}" "${b[*]}" <<'PY'
import sys
n, label = int(sys.argv[1]), sys.argv[2]
o, b = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[3:5])
print("%s: %d pages at 600 dpi" % (label, n))
print("  ours %.3f s (%.2f pages/s)" % (o, n / o))
print("  base %.3f s (%.2f pages/s)" % (b, n / b))
print("  ratio ours/base pages a second %.3f (goal >= 1.0)" % (b / o))
PY
done
