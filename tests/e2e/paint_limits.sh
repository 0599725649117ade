#!/usr/bin/env bash
# One painting operation that a document makes as long as it likes ends with
# the job's time and with a signal: a dashed stroke of fat round dots (also
# in a loop that catches its errors), a stroke of curves with round joints, a
# rotated image of 3.6 G samples from a string (PostScript at both levels),
# and the Interpress MASKDASHEDSTROKE, MASKSTROKE of curves and MASKFILL of
# 800,000 crossing lines.  Each runs for many seconds whole (300 dpi letter).
#  - Under Rastelle.maxJobSeconds 1 each ends with the time-limit error within
#    3.5 s ("Time": the print command's own time), the command fails and the
#    next command line prints its page; so does a level 2 job time-out
#    (setjobtimeout), with timeout raised by the operation.
#  - SIGTERM and SIGINT 2 s into one end the program within 2.5 s of the
#    signal, status 255 and the signal's name last, no next line.
#  - A one-page master whose page ends past the limit but before the clock's
#    abort would come fails with the time-limit error.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ipasm="$here/../support/ipasm.py"
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 0; }
source "$here/lib/operation_limits.bash"

printf '%%!PS\n1 setlinecap 300 setlinewidth [0.5 0.5] 0 setdash 0 0 moveto 1 1 100 { pop 612 792 rlineto -612 -792 rlineto } for stroke showpage\n' > "$D/dots.ps"
printf '%%!PS\n{ { 1 setlinecap 300 setlinewidth [0.5 0.5] 0 setdash 0 0 moveto 1 1 100 { pop 612 792 rlineto -612 -792 rlineto } for stroke } stopped pop } loop\n' > "$D/caught.ps"
printf '%%!PS\n0.2 setflat 1 setlinejoin 300 setlinewidth 0 0 moveto 1 1 10000 { pop 600 800 -600 800 0 0 curveto } for stroke showpage\n' > "$D/curves.ps"
printf '%%!PS\n30 rotate 1 0.3 scale 1200 1200 scale 60000 60000 8 [60000 0 0 60000 0 0] (\\377\\000\\200\\100) image showpage\n' > "$D/image.ps"
operation_reference
# The masters; write(name, zigzags) is the dashed stroke of the first
# document's zigzag in metres.
cat > "$D/masters.py" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import ipasm
d = sys.argv[2]
def write(name, text):
    m = ipasm.assemble('Interpress/Zenth/3.0 BEGIN { } { ' + text + ' } END')
    open(d + '/' + name, 'wb').write(m if isinstance(m, bytes) else m.encode('latin-1'))
def dashes(name, zigzags):
    write(name, '1/10 15 ISET 2 16 ISET 0 0 MOVETO ' + '2159/10000 2794/10000 LINETO 0 0 LINETO ' * zigzags +
          '1763/10000000 1763/10000000 2 MAKEVEC 0 0 MASKDASHEDSTROKE')
if len(sys.argv) > 3:
    dashes(sys.argv[3], int(sys.argv[4]))
else:
    points = '254/720000 SCALE CONCATT '
    dashes('dashes.ip', 100)
    write('curves.ip', points + '300 15 ISET 2 16 ISET 2 17 ISET 0 0 MOVETO ' + '600 800 -600 800 0 0 CURVETO ' * 10000 +
          'MASKSTROKE')
    write('fill.ip', points + '0 0 MOVETO ' + '612 0 LINETO 0 792 LINETO 612 792 LINETO 0 0 LINETO ' * 200000 +
          '1 MAKEOUTLINE MASKFILL')
PY
python3 "$D/masters.py" "${ipasm%/*}" "$D" || bad "masters"

# The time limit.
limited_table <<EOF
dots||dots.ps
dots1|-format PS1|dots.ps
caught||caught.ps
caught1|-format PS1|caught.ps
curves||curves.ps
image||image.ps
image1|-format PS1|image.ps
dashes-ip||dashes.ip
curves-ip||curves.ip
fill-ip||fill.ip
EOF

# The job time-out a level 2 document sets ends its stroke the same way:
# timeout, raised by stroke.
printf '%%!PS\nstatusdict begin 1 setjobtimeout end\n' | cat - "$D/dots.ps" > "$D/timeout.ps"
out=$(printf 'Time DummyPrint -tiff %s %s\nEcho went on\n' "$D/out/timeout" "$D/timeout.ps" |
        timeout -s KILL 60 "$rastelle" -noexec 2>&1)
took=$(printf '%s\n' "$out" | sed -n 's/^Running time: \([0-9.]*\) seconds$/\1/p')
if [[ "$out" != *"Error: timeout; OffendingCommand: stroke"* || "$out" != *"(some commands failed)"* ||
      "$out" != *"went on"* ]] || ! awk -v t="${took:-99}" 'BEGIN { exit !(t <= 3.5) }'; then
  bad "job time-out: $out"
fi

# The signals, 2 s into the operation, with no limit.
signalled_table <<EOF
dots||dots.ps
curves||curves.ps
dashes-ip||dashes.ip
EOF

# The last page past the limit: 16 zigzags of dashes take about 1.5 s here.
# A run that ends before the limit (a faster machine) shows nothing and runs
# again with twice the dashes; one that ends past it without the limit's
# error is the fault.
zigzags=16
for try in 1 2 3 4; do
  python3 "$D/masters.py" "${ipasm%/*}" "$D" late.ip "$zigzags" || bad "late.ip"
  out=$(printf 'SystemSwitch Rastelle.maxJobSeconds _ 1\nTime DummyPrint -tiff %s %s\nEcho went on\n' "$D/out/late" "$D/late.ip" |
          timeout -s KILL 60 "$rastelle" -noexec 2>&1)
  took=$(printf '%s\n' "$out" | sed -n 's/^Running time: \([0-9.]*\) seconds$/\1/p')
  if [[ "$out" == *"$limit"* ]]; then
    [[ "$out" == *"(some commands failed)"* && "$out" == *"went on"* ]] || bad "late page: $out"
    break
  fi
  if [ -n "$took" ] && awk -v t="$took" 'BEGIN { exit !(t < 1.0) }'; then
    zigzags=$((zigzags * 2))
    continue
  fi
  bad "late page: ended after $took s without '$limit': $out"
  break
done
exit $fail
