#!/usr/bin/env bash
# Interpress pages against Ghostscript: PAGES letter pages (50), each a few
# rectangles, a stroked zigzag, a filled curve and a line of Courier text,
# as an assembled master printed by DummyPrint -tiff and as its PostScript
# twin printed by gs -sDEVICE=tiffg4, both at 300 dpi.  Runs of ours and
# gs's alternate, RUNS rounds (3), with runs of a one-page empty document
# among them; a side's time is its minimum less the minimum of its empty
# runs.  Pages a second: the goal is ours >= 1.5 x gs's.  The processor
# times (user and system of each run, by the same rule) show beside them what
# waiting for the disk or for a processor adds to the wall times.
# bash bench/run.sh ip-draw [PAGES [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="${RASTELLE:-$top/build/rastelle}"
ipasm="$top/tests/support/ipasm.py"
pages="${1:-50}"
runs="${2:-3}"
font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
for t in gs python3; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
[ -r "$font" ] || { echo "$font is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ip-draw.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p fonts/zenth/ps out
ln -s "$font" fonts/zenth/ps/courier.psf
python3 - "$pages" "$ipasm" <<'PY'
import random, subprocess, sys
n, ipasm = int(sys.argv[1]), sys.argv[2]
rng = random.Random(95)
pt = 0.0254 / 72  # metres a point
def m(v):  # a length in points as a rational of metres (1/100000 m)
    return "%d/100000" % round(v * pt * 100000)
ip = ["Interpress/Zenth/3.0 BEGIN { name:Zenth/PS/Courier FINDFONT 1/254 SCALE MODIFYFONT 0 FSET }"]
ps = ["%!PS-Adobe-3.0", "/Courier findfont 28.35 scalefont setfont"]
for p in range(n):
    body, twin = [], []
    for _ in range(4):
        x, y, w, h = rng.uniform(36, 400), rng.uniform(36, 600), rng.uniform(20, 170), rng.uniform(20, 150)
        body.append("%s %s %s %s MASKRECTANGLE" % (m(x), m(y), m(w), m(h)))
        twin.append("%.3f %.3f %.3f %.3f rectfill" % (x, y, w, h))
    pts = [(rng.uniform(50, 550), rng.uniform(50, 700)) for _ in range(4)]
    body.append("%s 15 ISET 2 16 ISET 2 23 ISET %s %s MOVETO " % (m(6), m(pts[0][0]), m(pts[0][1])) +
                " ".join("%s %s LINETO" % (m(a), m(b)) for a, b in pts[1:]) + " MASKSTROKE")
    twin.append("6 setlinewidth 1 setlinecap 1 setlinejoin %.3f %.3f moveto " % pts[0] +
                " ".join("%.3f %.3f lineto" % q for q in pts[1:]) + " stroke")
    c = [(rng.uniform(100, 500), rng.uniform(100, 650)) for _ in range(4)]
    body.append("%s %s MOVETO %s %s %s %s %s %s CURVETO 1 MAKEOUTLINE MASKFILL" %
                tuple(m(v) for q in c for v in q))
    twin.append("%.3f %.3f moveto %.3f %.3f %.3f %.3f %.3f %.3f curveto fill" % tuple(v for q in c for v in q))
    y = rng.uniform(60, 720)
    body.append('0 SETFONT %s %s SETXY "Interpress page %d, a line of text" SHOW' % (m(40), m(y), p + 1))
    twin.append("40 %.3f moveto (Interpress page %d, a line of text) show" % (y, p + 1))
    ip.append("{ " + " ".join(body) + " }")
    ps.append("\n".join(twin) + "\nshowpage")
ip.append("END")
def assemble(source):  # through stdin: a long master passes no argument list
    out = subprocess.run(["python3", ipasm, "--lines"], input=source.encode(), capture_output=True, check=True)
    return bytes.fromhex(out.stdout.decode().strip())
open("doc.ip", "wb").write(assemble(" ".join(ip)))
open("empty.ip", "wb").write(subprocess.run(["python3", ipasm, "Interpress/Zenth/3.0 BEGIN { } { } END"],
                                            capture_output=True, check=True).stdout)
open("doc.ps", "w").write("\n".join(ps) + "\n")
open("empty.ps", "w").write("%!PS\nshowpage\n")
PY
ours() {
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -tiff %s/out/o %s\n' "$work" "$work" "$1" |
    "$rastelle" -noexec > out.txt 2>&1
}
# gs's TIFF devices need a seekable file: its pages go to files too.
theirs() { gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r300 -sPAPERSIZE=letter -sOutputFile=out/g%d.tif "$1" > out.txt 2>&1; }
theirs doc.ps
n=$(ls out/g*.tif | wc -l)
[ "$n" = "$pages" ] || { echo "gs made $n pages of $pages:"; tail -5 out.txt; exit 1; }
rm -f out/g*
ours doc.ip
n=$(ls out/o.p*.tif | wc -l)
[ "$n" = "$pages" ] || { echo "DummyPrint made $n pages of $pages:"; tail -5 out.txt; exit 1; }
! grep -q 'rror\|arning' out.txt || { echo "DummyPrint reported:"; grep 'rror\|arning' out.txt | head -5; exit 1; }
# One timed run: its wall and processor nanoseconds, as wall,cpu.  The
# processor time (user and system) is the shell's own account of its
# children, read by times in the shell that ran them (not in a command
# substitution) before and after the run: a wait for the disk or for a
# processor costs wall time but none of it.
t() {
  local s w
  times >t0.txt; s=$(date +%s%N); "$@"; w=$(( $(date +%s%N) - s )); times >t1.txt
  rm -f out/o.p* out/g*
  python3 -c 'import re, sys
def ns(f):
    u, s = open(f).read().split("\n")[1].split()
    return sum(int(m) * 60e9 + float(sec) * 1e9 for m, sec in (re.match(r"(\d+)m([\d.]+)s", x).groups() for x in (u, s)))
print("%s,%d" % (sys.argv[1], round(ns("t1.txt") - ns("t0.txt"))))' "$w"
}
declare -a o oe g ge
for ((i = 0; i < runs; i++)); do
  o+=("$(t ours doc.ip)"); ge+=("$(t theirs empty.ps)")
  g+=("$(t theirs doc.ps)"); oe+=("$(t ours empty.ip)")
done
python3 - "$pages" "${o[*]}" "${oe[*]}" "${g[*]}" "${ge[*]}" <<'PY'
import sys
n = int(sys.argv[1])
runs = [[tuple(int(v) / 1e9 for v in r.split(",")) for r in a.split()] for a in sys.argv[2:6]]
def least(a, k):
    return min(r[k] for r in a)
o, oe, g, ge = runs
ours, theirs = least(o, 0) - least(oe, 0), least(g, 0) - least(ge, 0)
oc, gc = least(o, 1) - least(oe, 1), least(g, 1) - least(ge, 1)
print("pages: %d letter at 300 dpi, CCITT G4 TIFF" % n)
print("ours %.3f s (%.2f pages/s), start-up %.3f s; processor %.3f s" % (ours, n / ours, least(oe, 0), oc))
print("gs   %.3f s (%.2f pages/s), start-up %.3f s; processor %.3f s" % (theirs, n / theirs, least(ge, 0), gc))
print("ratio ours/gs pages a second %.2f (goal >= 1.5); by processor time %.2f" %
      (theirs / ours if ours > 0 else float("inf"), gc / oc if oc > 0 else float("inf")))
PY
