#!/usr/bin/env bash
# Context switches and wall time against processor time of a 100-page print
# job (the GPL-3 ten times, DummyPrint -tiff at its default resolution),
# ours beside the peer's enscript piped into ghostscript's tiffg4 device,
# each run under /usr/bin/time -v.  The runs alternate (ROUNDS rounds, the
# order swapped each round).  Before timing, both sides' page counts are
# checked and one page of each is read back by tiffinfo.  Prints the load
# average, each side's ranges and median of voluntary + involuntary switches,
# wall time, processor time (user + system) and their ratio, and the goals:
# every one of our runs under 1000 switches, and the median of our wall time
# within 1.2 times our processor time (meant for a load of twice the cores).
# Beside them runs a one-thread busy loop that takes as much processor time
# as our check run did: its wall/cpu is what the host's scheduler gives any
# program that only computes at the load of the moment (at a load of twice
# the cores a fair scheduler gives it about half a core, wall/cpu near 2).
#   bash bench/run.sh JobSwitches [ROUNDS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="${RASTELLE:-$top/build/rastelle}"
rounds=${1:-7}
for tool in enscript gs tiffinfo /usr/bin/time; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/fonts/zenth/ps" "$D/ours" "$D/peer"
ln -s /usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1 "$D/fonts/zenth/ps/courier.psf"
for _ in $(seq 10); do cat /usr/share/common-licenses/GPL-3; done >"$D/doc.txt"
printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -tiff %s/ours/p %s/doc.txt\n' "$D" "$D" "$D" >"$D/cmd.txt"
printf 'enscript -q -B -M Letter -o - "%s/doc.txt" 2>/dev/null | gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiffg4 -sOutputFile="%s/peer/p%%04d.tif" - >/dev/null\n' "$D" "$D" >"$D/peer.sh"

# One timed run of a side; appends "switches wall cpu" to $D/r.<side>.
run() {  # side
  rm -f "$D/$1"/*
  if [ "$1" = ours ]; then
    /usr/bin/time -v -o "$D/tv" "$rastelle" -noexec <"$D/cmd.txt" >/dev/null
  elif [ "$1" = spin ]; then
    /usr/bin/time -v -o "$D/tv" python3 -c 'import sys, time
e = time.process_time() + float(sys.argv[1])
while time.process_time() < e: pass' "$(cat "$D/cpu.ours")"
  else
    /usr/bin/time -v -o "$D/tv" sh "$D/peer.sh"
  fi
  awk -F': ' '/Elapsed/{n=split($2,a,":"); w=a[n]+(n>1?a[n-1]*60:0)} /User time/{u=$2} /System time/{s=$2}
    /Voluntary context/{v=$2} /Involuntary context/{i=$2} END{print v+i, w, u+s}' "$D/tv" >>"$D/r.$1"
}
for side in ours peer; do
  run $side
  n=$(ls "$D/$side" | wc -l)
  [ "$n" -ge 100 ] || { echo "$side made $n pages, not 100 or more" >&2; exit 1; }
  tiffinfo "$D/$side/$(ls "$D/$side" | head -n 1)" 2>&1 | grep -q "CCITT Group 4" || { echo "$side's page is no G4 TIFF" >&2; exit 1; }
  echo "$n" >"$D/n.$side"
  [ $side = ours ] && cut -d' ' -f3 "$D/r.ours" >"$D/cpu.ours"
  rm -f "$D/r.$side"
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $rounds rounds"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then run ours; run peer; run spin; else run spin; run peer; run ours; fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$D" "$(cat "$D/n.ours")" "$(cat "$D/n.peer")" <<'P'
import statistics, sys
d = sys.argv[1]
pages = {"ours": sys.argv[2] + " pages", "peer": sys.argv[3] + " pages", "spin": "a one-thread busy loop"}
def rows(side):
    return [tuple(float(x) for x in line.split()) for line in open("%s/r.%s" % (d, side))]
def show(side):
    rs = rows(side)
    sw, wall, cpu = [r[0] for r in rs], [r[1] for r in rs], [r[2] for r in rs]
    ratio = [w / c if c > 0 else float("inf") for w, c in zip(wall, cpu)]
    rng = lambda xs, f: "%s-%s (median %s)" % (f % min(xs), f % max(xs), f % statistics.median(xs))
    print("%s, %s: switches %s; wall %s s; cpu %s s; wall/cpu %s"
          % (side, pages[side], rng(sw, "%d"), rng(wall, "%.2f"), rng(cpu, "%.2f"), rng(ratio, "%.2f")))
    return max(sw), statistics.median(ratio)
most, ratio = show("ours")
show("peer")
show("spin")
ok_sw, ok_ratio = most < 1000, ratio <= 1.2
print("goal: every job under 1000 switches: most %d %s" % (most, "ok" if ok_sw else "MISSED"))
print("goal: wall within 1.2 times cpu: median %.2f %s" % (ratio, "ok" if ok_ratio else "MISSED"))
sys.exit(0 if ok_sw and ok_ratio else 1)
P
