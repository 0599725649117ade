#!/usr/bin/env bash
# Saved forms against ghostscript, 300 dpi:
#   capture: SaveFormG4 of groff's bash(1) (two passes: the black and the
#     white plane of every page, G4 TIFF planes and form resources) beside gs
#     writing the same document as tiffg4 pages;
#   underform: DummyPrint -bf Letterhead of 100 text pages (G4 TIFF pages)
#     beside gs running the same text, set as PostScript in Courier, with the
#     letterhead's G4 form resource (.form.ps) painted on every page by a
#     BeginPage procedure, to tiffg4.
# Ours and the peer's runs alternate (ROUNDS rounds, the order swapped each
# round) and the least time of each side counts.  Page counts are checked to
# agree first.  Prints pages per second of both, the ratio and the goal: ours
# at least 1.5 times the peer's pages per second.
#   bash bench/run.sh save-form [ROUNDS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="$top/build/rastelle"
rounds=${1:-3}
for tool in gs groff python3; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/forms" "$D/ours" "$D/peer"
zcat /usr/share/man/man1/bash.1.gz >"$D/bash.1"
groff -man -Tps -dpaper=letter -P-pletter "$D/bash.1" >"$D/bash.ps" 2>/dev/null
printf '%%!PS\n/Helvetica-Bold findfont 36 scalefont setfont 72 700 moveto (LETTERHEAD) show\n0 0 612 30 rectfill 1 setgray 200 5 moveto (white words) show showpage\n' >"$D/lh.ps"
# 100 pages of text: 60 lines each, form feeds between; the same lines as PostScript.
python3 - "$D/text.txt" "$D/text.ps" <<'P'
import sys
src = open("/usr/share/common-licenses/GPL-3").read().splitlines() or ["text"]
pages, k = [], 0
for p in range(100):
    lines = []
    for _ in range(60):
        lines.append(src[k % len(src)][:80])
        k += 1
    pages.append(lines)
open(sys.argv[1], "w").write("\f".join("\n".join(l) + "\n" for l in pages))
esc = lambda s: s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
with open(sys.argv[2], "w") as f:
    f.write("%!PS\n/Courier findfont 10 scalefont setfont\n")
    for lines in pages:
        y = 756
        for l in lines:
            f.write("36 %d moveto (%s) show\n" % (y, esc(l)))
            y -= 12
        f.write("showpage\n")
P
run() { printf '%s\n' "$@" | "$rastelle" -noexec >/dev/null 2>&1; }
prefix="SaveForm.defaults -prefix $D/forms/"
maps="PrefixMapAdd /var/db/forms/ -ux:$D/forms/"
run "$maps" "DummyPrint -disp SaveFormBC/Letterhead $D/lh.ps"
run "$prefix" "DummyPrint -disp SaveFormG4/LetterheadG4 $D/lh.ps"
printf '<< /BeginPage { pop /LetterheadG4.p0001 /Form findresource execform } >> setpagedevice\n' >"$D/begin.ps"

ours_capture() { rm -f "$D"/forms/Bash*; run "$prefix" "DummyPrint -disp SaveFormG4/Bash $D/bash.ps"; }
peer_capture() {
  rm -f "$D"/peer/*
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiffg4 -r300 -sPAPERSIZE=letter -sOutputFile="$D/peer/p%04d.tif" \
    "$D/bash.ps" >/dev/null 2>&1
}
ours_underform() { rm -f "$D"/ours/*; run "$maps" "DummyPrint -bf Letterhead -tiff $D/ours/p $D/text.txt"; }
peer_underform() {
  rm -f "$D"/peer/*
  gs -q -dBATCH -dNOPAUSE -dSAFER "--permit-file-read=$D/forms/" -sDEVICE=tiffg4 -r300 -sPAPERSIZE=letter \
    -sOutputFile="$D/peer/p%04d.tif" "$D/forms/LetterheadG4.p0001.form.ps" "$D/begin.ps" "$D/text.ps" >/dev/null 2>&1
}
now() { date +%s%N; }
timed() {  # side test: the least time so far (ns) in $D/t.<side>.<test>
  local f="$D/t.$1.$2" t0 t1 t
  t0=$(now)
  "$1_$2"
  t1=$(now)
  t=$((t1 - t0))
  if [ ! -f "$f" ] || [ "$t" -lt "$(cat "$f")" ]; then echo "$t" >"$f"; fi
}
ours_capture
peer_capture
on=$(ls "$D"/forms/Bash.p*.b.tif | wc -l)
pn=$(ls "$D/peer" | wc -l)
[ "$on" = "$pn" ] && [ "$on" -gt 0 ] || { echo "capture: ours $on pages, peer $pn" >&2; exit 1; }
echo "$on" >"$D/n.capture"
ours_underform
peer_underform
on=$(ls "$D/ours" | wc -l)
pn=$(ls "$D/peer" | wc -l)
[ "$on" = 100 ] && [ "$pn" = 100 ] || { echo "underform: ours $on pages, peer $pn" >&2; exit 1; }
echo 100 >"$D/n.underform"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $rounds rounds"
for r in $(seq "$rounds"); do
  for t in capture underform; do
    if [ $((r % 2)) -eq 1 ]; then timed ours $t; timed peer $t
    else timed peer $t; timed ours $t; fi
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for t in capture underform; do
  python3 - "$t" "$(cat "$D/n.$t")" "$(cat "$D/t.ours.$t")" "$(cat "$D/t.peer.$t")" <<'P' || status=1
import sys
t, n, ot, pt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
o, p = n / (ot / 1e9), n / (pt / 1e9)
ok = o / p >= 1.5
print("%-10s 300 dpi, %3d pages: ours %.2f s = %6.1f pages/s; gs %.2f s = %6.1f pages/s; ratio %.2f (goal >= 1.50) %s"
      % (t, n, ot / 1e9, o, pt / 1e9, p, o / p, "ok" if ok else "MISSED"))
sys.exit(0 if ok else 1)
P
done
exit $status
