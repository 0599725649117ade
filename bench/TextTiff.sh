#!/usr/bin/env bash
# Plain text to G4 TIFF pages: a 100-page text (the GPL-3 ten times) and a
# 1-page text printed by rastelle's DummyPrint against enscript piped into
# ghostscript's tiffg4 device, at 300 and 600 dpi.  Ours and the peer's runs
# alternate (ROUNDS rounds, the order swapped each round) and the least time
# of each side counts, so that other work on the machine weighs on both
# alike.  Before timing, both sides' page counts are checked and one page of
# each is read back by tiffinfo.  Prints the load average, pages per second,
# the ratios and the goals: at both resolutions ours at least 1.5 times the
# peer's pages per second, and a 1-page job no slower than the peer's.
#   bash bench/run.sh TextTiff [ROUNDS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="$top/build/rastelle"
rounds=${1:-5}
for tool in enscript gs tiffinfo; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/fonts/zenth/ps" "$D/ours" "$D/peer"
ln -s /usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1 "$D/fonts/zenth/ps/courier.psf"
for _ in $(seq 10); do cat /usr/share/common-licenses/GPL-3; done >"$D/doc100.txt"
head -n 60 /usr/share/common-licenses/GPL-3 >"$D/doc1.txt"

ours() {  # doc res
  rm -f "$D"/ours/*
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -res %s -tiff %s/ours/p %s\n' "$D" "$2" "$D" "$1" |
    "$rastelle" -noexec >/dev/null
}
peer() {  # doc res
  rm -f "$D"/peer/*
  enscript -q -B -M Letter -o - "$1" 2>/dev/null |
    gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiffg4 -r"$2" -sOutputFile="$D/peer/p%04d.tif" - >/dev/null
}
now() { date +%s%N; }
# The least of the side's times so far (ns) in the file $D/t.<side>.<doc>.<res>.
timed() {  # side doc res
  local f="$D/t.$1.$(basename "$2" .txt).$3" t0 t1
  t0=$(now)
  "$1" "$2" "$3"
  t1=$(now)
  local t=$((t1 - t0))
  if [ ! -f "$f" ] || [ "$t" -lt "$(cat "$f")" ]; then echo "$t" >"$f"; fi
}
check() {  # doc res: both sides made pages that tiffinfo reads
  ours "$1" "$2"
  peer "$1" "$2"
  local on pn
  on=$(ls "$D/ours" | wc -l)
  pn=$(ls "$D/peer" | wc -l)
  if [ "$on" -lt 1 ] || [ "$pn" -lt 1 ]; then echo "no pages: ours $on, peer $pn" >&2; exit 1; fi
  tiffinfo "$D/ours/$(ls "$D/ours" | head -n 1)" 2>&1 | grep -q "CCITT Group 4" || { echo "our page is no G4 TIFF" >&2; exit 1; }
  tiffinfo "$D/peer/$(ls "$D/peer" | head -n 1)" 2>&1 | grep -q "CCITT Group 4" || { echo "the peer's page is no G4 TIFF" >&2; exit 1; }
  echo "$on $pn" >"$D/n.$(basename "$1" .txt).$2"
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $rounds rounds"
for res in 300 600; do for doc in doc100 doc1; do check "$D/$doc.txt" $res; done; done
for r in $(seq "$rounds"); do
  for res in 300 600; do
    for doc in doc100 doc1; do
      if [ $((r % 2)) -eq 1 ]; then timed ours "$D/$doc.txt" $res; timed peer "$D/$doc.txt" $res
      else timed peer "$D/$doc.txt" $res; timed ours "$D/$doc.txt" $res; fi
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for res in 300 600; do
  read -r on pn <"$D/n.doc100.$res"
  python3 - "$res" "$on" "$(cat "$D/t.ours.doc100.$res")" "$pn" "$(cat "$D/t.peer.doc100.$res")" <<'P' || status=1
import sys
res, on, ot, pn, pt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
o, p = on / (ot / 1e9), pn / (pt / 1e9)
ok = o / p >= 1.5
print("%s dpi, 100 pages: ours %d pages in %.2f s = %.1f pages/s; peer %d pages in %.2f s = %.1f pages/s; ratio %.2f (goal >= 1.50) %s"
      % (res, on, ot / 1e9, o, pn, pt / 1e9, p, o / p, "ok" if ok else "MISSED"))
sys.exit(0 if ok else 1)
P
  python3 - "$res" "$(cat "$D/t.ours.doc1.$res")" "$(cat "$D/t.peer.doc1.$res")" <<'P' || status=1
import sys
res, ot, pt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ok = ot <= pt
print("%s dpi, 1 page: ours %.3f s, peer %.3f s; ratio of times %.2f (goal <= 1.00) %s"
      % (res, ot / 1e9, pt / 1e9, ot / pt, "ok" if ok else "MISSED"))
sys.exit(0 if ok else 1)
P
done
exit $status
