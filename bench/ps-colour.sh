#!/usr/bin/env bash
# Colour changes against Ghostscript: N colour changes (10^6) over 16 RGB
# colours in a loop, run by ps2run on a raster page (ps2run -page: the null
# class of its job mode makes no device colour, so it would time no colour
# cache) and by gs on its pbmraw device, each on a small page that is written
# once.  Runs of ours and gs's alternate, RUNS rounds, with runs of an empty
# file on the same device among them; a side's time is its minimum less the
# minimum of its empty runs.  The ratio is gs's time over ours: the goal is
# at least 1.0 (ours as fast or faster).
# bash bench/run.sh ps-colour [N [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
n="${1:-1000000}"
runs="${2:-7}"
command -v gs >/dev/null || { echo "gs is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-colour.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
rounds=$(( n / 16 ))
cat > colour.ps <<PS
%!PS
/cs [ 0 1 15 { dup 15 div exch dup 2 mod exch 4 mod 3 div } for ] def
$rounds { 0 3 45 { cs exch 3 getinterval aload pop setrgbcolor } for } repeat
0 0 10 10 rectfill
currentrgbcolor pop pop ==
PS
printf '%%!PS\n' > empty.ps
ours() { "$ps2run" -page "$work/page" -r 72 -size 100 100 "$1" > out.txt 2>&1; }
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r72 -g100x100 -sOutputFile="$work/gs.pbm" "$1" > out.txt 2>&1; }
# Both sides must finish the loop: the last colour's red is 1.0.
ours colour.ps; grep -q '^1.0$' out.txt || { echo "ps2run did not run the loop:"; cat out.txt; exit 1; }
theirs colour.ps; grep -q '^1.0$' out.txt || { echo "gs did not run the loop:"; cat out.txt; exit 1; }
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
declare -a o oe g ge
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours colour.ps)"); ge+=("$(t theirs empty.ps)")
  g+=("$(t theirs colour.ps)"); oe+=("$(t ours empty.ps)")
done
python3 - "$n" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
n = int(sys.argv[1])
o, oe, g, ge = (min(float(x) for x in a.split()) / 1e9 for a in sys.argv[2:6])
ours, theirs = o - oe, g - ge
print("colour changes: %d" % n)
print("ours %.3f s (%.1f ns a change), start-up %.3f s" % (ours, ours / n * 1e9, oe))
print("gs   %.3f s (%.1f ns a change), start-up %.3f s" % (theirs, theirs / n * 1e9, ge))
print("ratio gs/ours %.2f (goal >= 1.0)" % (theirs / ours if ours > 0 else float("inf")))
PY
