#!/usr/bin/env bash
# CID-keyed text against Ghostscript: a self-contained job (poppler-data's
# 90ms-RKSJ-H and a CIDFont of 1000 CIDs written by cidfont_write, both
# inline) that shows CHARS characters (10000) of one- and two-byte codes
# through an FMapType 9 font, 2500 a page, at 300 dpi one-bit, through
# ps2run -page (with a font cache, as printed pages have) and gs's pbmraw
# device.  Runs of ours and gs's alternate, RUNS rounds (7), with runs of a
# one-page empty job among them; a side's time is its minimum processor time
# less the minimum of its empty runs.  Characters a second: the goal is ours >= gs's.
# bash bench/run.sh ps-cid [CHARS [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"
write="${CIDFONT_WRITE:-$top/build/src/PS2/cidfont_write}"
chars="${1:-10000}"
runs="${2:-7}"
for t in gs python3; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
cmap=/usr/share/poppler/cMap/Adobe-Japan1/90ms-RKSJ-H
[ -f "$cmap" ] || { echo "poppler-data is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-cid.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$write" font.cid BenchCID 1000 -bare
python3 - "$chars" > show.ps <<'PY'
import sys
chars = int(sys.argv[1])
# Codes of 90ms-RKSJ-H whose CIDs lie below 1000: ASCII (231..325), the
# symbols of 8140..817E and 8180..81AC, the kana of 829F..82F1.
codes = [bytes([c]) for c in range(0x21, 0x7E) if c not in (0x28, 0x29, 0x5C)]
codes += [bytes([0x81, c]) for c in range(0x40, 0x7F)] + [bytes([0x81, c]) for c in range(0x80, 0xAD)]
codes += [bytes([0x82, c]) for c in range(0x9F, 0xF2)]
print("/J /90ms-RKSJ-H [/BenchCID] composefont 9 scalefont setfont")
per_line, per_page, n = 50, 2500, 0
while n < chars:
    y = 750
    for line in range(per_page // per_line):
        if n >= chars: break
        k = min(per_line, chars - n)
        s = b"".join(codes[(n + i * 7) % len(codes)] for i in range(k))
        print("36 %d moveto <%s> show" % (y, s.hex()))
        n += k
        y -= 14
    print("showpage")
PY
cat "$cmap" font.cid show.ps > doc.ps
printf 'showpage\n' > empty.ps
pages=$(grep -c '^showpage' show.ps)
set_=(-set PS2.enableCID=TRUE)
ours() { rm -f "$work"/o.*; "$ps2run" "${set_[@]}" -page "$work/o" -cache "$1" > out.txt 2>&1; }
theirs() { rm -f "$work"/g.*; gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=letter -sOutputFile="$work/g.%04d.pbm" "$1" > out.txt 2>&1; }
ours doc.ps; n=$(ls "$work"/o.p*.pbm | wc -l)
[ "$n" = "$pages" ] || { echo "ps2run made $n pages of $pages:"; tail -5 out.txt; exit 1; }
theirs doc.ps
for ((p = 1; p <= pages; p++)); do
  python3 "$top/tests/e2e/page_compare.py" gs "$(printf 'o.p%04d.pbm' "$p")" "$(printf 'g.%04d.pbm' "$p")" \
    || { echo "page $p differs from gs's"; exit 1; }
done
# Each run's processor time (user + system, from wait4), which the load of
# other processes on the machine disturbs less than the time on the clock.
python3 - "$chars" "$pages" "$runs" "$ps2run" "$work" <<'PY'
import os, sys, subprocess
n, pages, runs, ps2run, work = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
ours = lambda f: [ps2run, "-set", "PS2.enableCID=TRUE", "-page", work + "/o", "-cache", work + "/" + f]
theirs = lambda f: ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r300", "-sPAPERSIZE=letter",
                    "-sOutputFile=" + work + "/g.%04d.pbm", work + "/" + f]
def cpu(cmd):
    with open(os.devnull, "w") as null:
        p = subprocess.Popen(cmd, stdout=null, stderr=null)
        _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("%s failed" % cmd[0])
    return ru.ru_utime + ru.ru_stime
o, oe, g, ge = [], [], [], []
for _ in range(runs):
    o.append(cpu(ours("doc.ps"))); ge.append(cpu(theirs("empty.ps")))
    g.append(cpu(theirs("doc.ps"))); oe.append(cpu(ours("empty.ps")))
o, oe, g, ge = min(o), min(oe), min(g), min(ge)
mine, gs = o - oe, g - ge
print("characters: %d on %d pages at 300 dpi (processor time)" % (n, pages))
print("ours %.3f s (%.0f characters/s), start-up %.3f s" % (mine, n / mine if mine > 0 else 0, oe))
print("gs   %.3f s (%.0f characters/s), start-up %.3f s" % (gs, n / gs if gs > 0 else 0, ge))
print("ratio ours/gs characters a second %.2f (goal >= 1.0)" % (gs / mine if mine > 0 else float("inf")))
PY
