#!/usr/bin/env bash
# The native unpack against Ghostscript running the printer driver's own
# unpack procedure: an image of ROWS rows of 2000 bytes, each row coded in
# the driver's run-length hexadecimal form (literal and repeat runs) in the
# current file, read by "{ unpack } image".  psrun (the level 1
# interpreter, whose instance has statusdict, so recognition replaces the
# procedure) and gs run the same file; ours also runs it as PostScript
# ("{ unpack 0 pop }", which recognition leaves alone).  Each side first
# prints DC, BC, pp and a checksum of the last row, which must agree; then
# RUNS rounds alternate the sides, and a side's time is its minimum less
# the minimum of an empty file's runs.  Goal: the native unpack at least 5x
# faster than gs running the driver's unpack.
# bash bench/run.sh ps1-unpack [ROWS [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
psrun="${PSRUN:-$top/build/src/PS/psrun}"
rows="${1:-3000}"
runs="${2:-5}"
command -v gs > /dev/null || { echo "gs is needed" >&2; exit 2; }
command -v python3 > /dev/null || { echo "python3 is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ps1-unpack.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$rows" <<'EOF'
import random, sys
rows, width = int(sys.argv[1]), 2000
random.seed(7)
prolog = """/rn { currentfile s readhexstring { 0 get } { pop exit } ifelse } def
/unpack { /DC 0 def /BC 0 def { DC bytestr length ge { exit } if rn /BC exch def BC 127 le
  { /BC BC 1 add def DC 1 DC BC add 1 sub { bytestr exch rn put } for }
  { /BC BC 255 xor 2 add def rn /pp exch def DC 1 DC BC add 1 sub { bytestr exch pp put } for } ifelse
  /DC DC BC add def } loop bytestr } bind def
/s 1 string def /bytestr %d string def
""" % width
report = "\n[ DC BC pp 0 bytestr { add } forall ] { 20 string cvs print ( ) print } forall (\\n) print\n"
data = []
for r in range(rows):
    out, x = [], 0
    while x < width:
        if random.randrange(3) == 0:
            n = min(random.randrange(1, 128), width - x)
            out.append("%02X" % (n - 1) + "".join("%02X" % random.randrange(256) for _ in range(n)))
        else:
            n = min(random.randrange(2, 129), width - x)
            if n < 2:
                n = 1
                out.append("00%02X" % random.randrange(256))
            else:
                out.append("%02X%02X" % (257 - n, random.randrange(256)))
        x += n
    data.append("".join(out))
body = "\n".join(data)
for name, proc in (("native", "{ unpack }"), ("script", "{ unpack 0 pop }")):
    with open(name + ".ps", "w") as f:
        f.write(prolog + "%d %d 8 [1 0 0 1 0 0] %s image\n" % (width, rows, proc) + body + report)
open("empty.ps", "w").write("(0 0 0 0 \\n) print\n")
EOF
ours() { "$psrun" "$1" 2> /dev/null | grep -v '^$' | grep -v '^Welcome'; }
theirs() { gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER "$1" 2> /dev/null; }
a=$(ours native.ps); b=$(ours script.ps); c=$(theirs native.ps)
[ -n "$c" ] && [ "$a" = "$c" ] && [ "$b" = "$c" ] || { echo "results differ: native [$a] script [$b] gs [$c]" >&2; exit 1; }
echo "rows $rows x 2000 bytes; DC BC pp sum: $c"
now() { date +%s.%N; }
best() {  # best VAR COMMAND FILE: the minimum over the runs
  local t0 t1 d
  t0=$(now); "$2" "$3" > /dev/null; t1=$(now)
  d=$(echo "$t1 - $t0" | bc -l)
  eval "cur=\${$1:-}"
  if [ -z "$cur" ] || [ "$(echo "$d < $cur" | bc -l)" = 1 ]; then eval "$1=$d"; fi
}
for r in $(seq "$runs"); do
  best oe ours empty.ps; best on ours native.ps; best os ours script.ps
  best ge theirs empty.ps; best gn theirs native.ps
done
native=$(echo "$on - $oe" | bc -l); script=$(echo "$os - $oe" | bc -l); gsn=$(echo "$gn - $ge" | bc -l)
printf 'ours native unpack %.3f s, ours as PostScript %.3f s, gs %.3f s (start-up subtracted)\n' "$native" "$script" "$gsn"
printf 'native unpack speed-up over gs: %.1fx (goal at least 5x)\n' "$(echo "$gsn / $native" | bc -l)"
