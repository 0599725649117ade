# Shared by bench/ps-tiff.sh and bench/ps1-tiff.sh, sourced first with the
# caller's arguments ([ROUNDS]) once top is set: the tools checked, a
# temporary directory D (with ours/ and peer/), gpl, and the first document
# (groff's bash(1) as $D/bash.ps) in docs.  The caller then adds its own
# documents (as $D/NAME.ps) to docs, sets dummyswitches and calls
# tiff_measure: each document printed by "DummyPrint $dummyswitches -tiff"
# beside gs's tiffg4 device at 300 and 600 dpi, page counts checked first,
# then $rounds alternating rounds, the least time of each side counting; it
# prints pages per second of both and the ratio against the goal ($goal, by
# default 1.5) and exits 1 if a document misses it.
rastelle="$top/build/rastelle"
rounds=${1:-3}
for tool in gs groff enscript; do command -v $tool >/dev/null || { echo "$tool missing" >&2; exit 2; }; done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/ours" "$D/peer"
gpl=/usr/share/common-licenses/GPL-3
docs=()
zcat /usr/share/man/man1/bash.1.gz >"$D/bash.1"
groff -man -Tps -dpaper=letter -P-pletter "$D/bash.1" >"$D/bash.ps" 2>/dev/null && docs+=(bash)

ours() {  # doc res
  rm -f "$D"/ours/*
  printf 'DummyPrint %s -res %s -tiff %s/ours/p %s\n' "$dummyswitches" "$2" "$D" "$D/$1.ps" | "$rastelle" -noexec >/dev/null
}
peer() {  # doc res
  rm -f "$D"/peer/*
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiffg4 -r"$2" -sPAPERSIZE=letter -sOutputFile="$D/peer/p%04d.tif" \
    "$D/$1.ps" >/dev/null 2>&1
}
now() { date +%s%N; }
timed() {  # side doc res: the least time so far (ns) in $D/t.<side>.<doc>.<res>
  local f="$D/t.$1.$2.$3" t0 t1 t
  t0=$(now)
  "$1" "$2" "$3"
  t1=$(now)
  t=$((t1 - t0))
  if [ ! -f "$f" ] || [ "$t" -lt "$(cat "$f")" ]; then echo "$t" >"$f"; fi
}
tiff_measure() {
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $rounds rounds; documents: ${docs[*]}"
  for res in 300 600; do
    for d in "${docs[@]}"; do
      ours "$d" $res
      peer "$d" $res
      on=$(ls "$D/ours" | wc -l)
      pn=$(ls "$D/peer" | wc -l)
      [ "$on" = "$pn" ] && [ "$on" -gt 0 ] || { echo "$d at $res: ours $on pages, peer $pn" >&2; exit 1; }
      echo "$on" >"$D/n.$d.$res"
    done
  done
  for r in $(seq "$rounds"); do
    for res in 300 600; do
      for d in "${docs[@]}"; do
        if [ $((r % 2)) -eq 1 ]; then timed ours "$d" $res; timed peer "$d" $res
        else timed peer "$d" $res; timed ours "$d" $res; fi
      done
    done
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  status=0
  for res in 300 600; do
    for d in "${docs[@]}"; do
      python3 - "$d" "$res" "$(cat "$D/n.$d.$res")" "$(cat "$D/t.ours.$d.$res")" "$(cat "$D/t.peer.$d.$res")" "${goal:-1.5}" <<'P' || status=1
import sys
d, res, n, ot, pt = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
goal = float(sys.argv[6])
o, p = n / (ot / 1e9), n / (pt / 1e9)
ok = o / p >= goal
print("%-10s %s dpi, %3d pages: ours %.2f s = %6.1f pages/s; gs %.2f s = %6.1f pages/s; ratio %.2f (goal >= %.2f) %s"
      % (d, res, n, ot / 1e9, o, pt / 1e9, p, o / p, goal, "ok" if ok else "MISSED"))
sys.exit(0 if ok else 1)
P
    done
  done
  exit $status
}
