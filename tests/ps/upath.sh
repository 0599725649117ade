#!/usr/bin/env bash
# User paths through ps2run's page mode: upath.ps as it is and with every
# ucache taken out paint the same pixels (cached masks are replayed where a
# miss would paint), and both match Ghostscript's page at 300 dpi (edges
# only); the operator cases of upath-ops.ps print their results or errors
# (diffed with upath-ops.expected).
# usage: upath.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
here=$(cd "$(dirname "$0")/../e2e" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
sed -e 's/ucache //g' -e 's/<0b /</g' "$dir/upath.ps" > "$tmp/plain.ps"
"$run" -page "$tmp/cached" "$dir/upath.ps" > "$tmp/cached.out"
"$run" -page "$tmp/plain" "$tmp/plain.ps" > "$tmp/plain.out"
grep -q Job "$tmp/cached.out" && { echo "upath.ps: job failed"; cat "$tmp/cached.out"; fail=1; }
cmp -s "$tmp/cached.p0001.pbm" "$tmp/plain.p0001.pbm" || { echo "upath.ps: cached and plain pages differ"; fail=1; }
"$run" -page "$tmp/ops" "$dir/upath-ops.ps" | grep -v '^$\|^Welcome' > "$tmp/ops.out" || true
diff "$dir/upath-ops.expected" "$tmp/ops.out" || { echo "upath-ops.ps: printed lines differ"; fail=1; }
command -v gs > /dev/null || { echo "gs not installed: pages not compared"; exit $fail; }
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$tmp/gs.pbm" \
  "$dir/upath.ps" -c showpage > /dev/null
if ! out=$(python3 "$here/page_compare.py" gs "$tmp/cached.p0001.pbm" "$tmp/gs.pbm" 2>&1); then
  echo "upath.ps against gs: $out"; fail=1
fi
exit $fail
