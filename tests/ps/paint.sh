#!/usr/bin/env bash
# The painting operators through ps2run's page mode: ops.ps prints each
# case's results or error (diffed with ops.expected); the null class of the
# job mode keeps the state but cannot paint; the pages of ops.ps and
# paint-*.ps match Ghostscript's at 300 dpi (>= 99.5% equal pixels, every
# difference on an edge of one of the two pages), and the thin shapes of
# paint-thin.ps have ink on every line they cover; the pages that pages.ps
# ejects match gs's page by page, and a bad "#copies" is its error.
# usage: paint.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
"$run" -page "$tmp/ops" "$dir/ops.ps" | grep -v '^$\|^Welcome' > "$tmp/ops.out" || true
if ! diff "$dir/ops.expected" "$tmp/ops.out"; then echo "ops.ps: printed lines differ"; fail=1; fi
printf '%%!PS\ngsave 2 setlinewidth currentlinewidth = grestore currentlinewidth =\n{ 0 0 moveto 1 1 lineto stroke } stopped { $error /errorname get = } if\n' > "$tmp/null.ps"
out=$("$run" "$tmp/null.ps" | grep -v '^$\|^Welcome' | tr '\n' ' ')
[ "$out" = "2.0 1.0 undefined " ] || { echo "null class: $out"; fail=1; }
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
for f in ops paint-lines paint-clip paint-thin paint-null; do
  "$run" -page "$tmp/$f" "$dir/$f.ps" > /dev/null
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/$f.gs.pbm" \
    "$dir/$f.ps" -c showpage > /dev/null
  if ! out=$(python3 "$here/page_compare.py" gs "$tmp/$f.p0001.pbm" "$tmp/$f.gs.pbm" 2>&1); then
    echo "$f: $out"; fail=1
  fi
done
HERE=$here # Pages: each ejected page against gs's.
"$run" -page "$tmp/pg" "$dir/pages.ps" > /dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/pg.gs%d.pbm" "$dir/pages.ps"
[ "$(ls "$tmp" | grep -c '^pg\.p0')" = 5 ] || { echo "pages.ps: not 5 pages"; fail=1; }
for i in 1 2 3 4 5; do
  if ! out=$(python3 "$here/page_compare.py" gs "$tmp/pg.p000$i.pbm" "$tmp/pg.gs$i.pbm" 2>&1); then
    echo "pages.ps page $i: $out"; fail=1
  fi
done
out=$("$run" -page "$tmp/nd" "$dir/paint-null.ps" | grep -v '^$\|^Welcome' | tr '\n' ' ')
[ "$out" = "[1.0 0.0 0.0 1.0 0.0 0.0] [0 0 0 0] done " ] || { echo "paint-null.ps: $out"; fail=1; }
# The copy count: "#copies" an integer of 0 or more.
printf '%%!PS\n{ /#copies -1 def showpage } stopped { $error /errorname get = } if\n{ /#copies 1.5 def showpage } stopped { $error /errorname get = } if\n' > "$tmp/copies.ps"
out=$("$run" -page "$tmp/cp" "$tmp/copies.ps" | grep -v '^$\|^Welcome' | tr '\n' ' ')
[ "$out" = "rangecheck typecheck " ] || { echo "#copies: $out"; fail=1; }
HERE=$here python3 - "$tmp/paint-thin.p0001.pbm" <<'PY' || fail=1
import math, os, sys
sys.path.insert(0, os.environ["HERE"])
from page_compare import pbm_rows
w, h, rows = pbm_rows(sys.argv[1])
d = 300 / 72.0
def ink(r, c0, c1):
    return (rows[r] >> (w - 1 - c1)) & ((1 << (c1 - c0 + 1)) - 1) != 0
bad = []
for i in range(40):
    x = 40 + i * 13.37
    c = int(x * d)
    for r in range(int((792 - 760) * d) + 2, int((792 - 700) * d) - 2):
        if not ink(r, c - 1, c + 2):
            bad.append(("upright", i, r))
    y = 100 + i * 13.37
    r = int((792 - y) * d)
    for c in range(int(40 * d) + 2, int(100 * d) - 2):
        if not any(ink(k, c, c) for k in (r - 1, r, r + 1)):
            bad.append(("flat", i, c))
if bad:
    sys.exit("dropouts: %d, first %s" % (len(bad), bad[:3]))
PY
exit $fail
