#!/usr/bin/env bash
# Plain text to G4 TIFF pages: a 100-page text (the GPL-3 ten times) printed by
# rastelle's DummyPrint at 300 and 600 dpi against enscript piped into
# ghostscript's tiffg4 device, both timed in this run; pages per second and
# the ratio, with the goal (ours at least 1.5 times the peer's at 600 dpi).
#   bash bench/run.sh TextTiff
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="$top/build/rastelle"
for tool in enscript gs; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/fonts/zenth/ps" "$D/ours" "$D/peer"
ln -s /usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1 "$D/fonts/zenth/ps/courier.psf"
for _ in $(seq 10); do cat /usr/share/common-licenses/GPL-3; done >"$D/doc.txt"
now() { date +%s%N; }
for res in 300 600; do
  rm -f "$D"/ours/* "$D"/peer/*
  t0=$(now)
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -res %s -tiff %s/ours/p %s/doc.txt\n' "$D" "$res" "$D" "$D" |
    "$rastelle" -noexec >/dev/null
  t1=$(now)
  enscript -q -B -M Letter -o - "$D/doc.txt" | gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiffg4 -r$res \
    -sOutputFile="$D/peer/p%04d.tif" - >/dev/null
  t2=$(now)
  ours=$(ls "$D/ours" | wc -l)
  peer=$(ls "$D/peer" | wc -l)
  python3 - "$res" "$ours" "$(( t1 - t0 ))" "$peer" "$(( t2 - t1 ))" <<'P'
import sys
res, on, ot, pn, pt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
o, p = on / (ot / 1e9), pn / (pt / 1e9)
goal = "  (goal at 600 dpi: >= 1.50)" if res == "600" else ""
print("%s dpi: ours %d pages in %.2f s = %.1f pages/s; peer %d pages in %.2f s = %.1f pages/s; ratio %.2f%s"
      % (res, on, ot / 1e9, o, pn, pt / 1e9, p, o / p, goal))
P
done
