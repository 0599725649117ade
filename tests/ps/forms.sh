#!/usr/bin/env bash
# Forms through ps2run's page mode: the three pages of forms.ps match
# Ghostscript's at 300 dpi (>= 99% equal pixels, every difference on an edge:
# the letterhead has text) and the pages of a run with the
# forms cache switched off (PS2ExecForm.dummy) byte for byte; the operator
# cases of forms-ops.ps print their results or errors (diffed with
# forms-ops.expected).
# usage: forms.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
"$run" -page "$tmp/f" "$dir/forms.ps" > "$tmp/f.out"
grep -q Job "$tmp/f.out" && { echo "forms.ps: job failed"; cat "$tmp/f.out"; fail=1; }
"$run" -set PS2ExecForm.dummy=TRUE -page "$tmp/d" "$dir/forms.ps" > /dev/null
for i in 1 2 3; do
  cmp -s "$tmp/f.p000$i.pbm" "$tmp/d.p000$i.pbm" || { echo "forms.ps page $i: differs from the run without caching"; fail=1; }
done
"$run" -page "$tmp/ops" "$dir/forms-ops.ps" | grep -v '^$\|^Welcome' > "$tmp/ops.out" || true
diff "$dir/forms-ops.expected" "$tmp/ops.out" || { echo "forms-ops.ps: printed lines differ"; fail=1; }
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/gs%d.pbm" "$dir/forms.ps" > /dev/null
for i in 1 2 3; do
  if ! out=$(python3 "$here/page_compare.py" gs "$tmp/f.p000$i.pbm" "$tmp/gs$i.pbm" 0.99 2>&1); then
    echo "forms.ps page $i against gs: $out"; fail=1
  fi
done
exit $fail
