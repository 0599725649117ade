#!/usr/bin/env bash
# Large pages to Interpress: a halftoned gray page at 1200 dpi whose
# compressed mask outgrows one sequence (16777215 bytes; from about 246
# square inches on, 14 x 17.62 in) is written with continued sequences and
# printed again from the master to the pixels of its -tiff page; a page whose
# lines are longer than a compressed vector holds goes in packed and prints
# again to the same page (its hash: TIFF takes no such lines); a job whose
# lines are longer than a packed vector holds (65535) is refused with the
# limit when it starts, blank pages or not, before any page is drawn: no
# master is made, an old file stays as it was, and the next line runs.
# Never "Uncaught".
set -u
rastelle="$1"
fail=0
for t in tifftopnm python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
run() {
  printf '%b' "$1" | timeout 300 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}
printf '%%!PS\n0.5 setgray 0 0 2000 2000 rectfill showpage\n' > "$D/gray.ps"
printf '%%!PS\nshowpage\n' > "$D/blank.ps"
printf '%%!PS\nshowpage\n0.5 setgray 0 0 2000 2000 rectfill showpage\n' > "$D/blankgray.ps"

# name | document | switches | what: "tiff" (through the master to the
# -tiff page), "hash" (the same page hash), or the error the -ip write gives.
cases=(
  "g1200|gray|-spi 1200 -w 14 -h 18|tiff"
  "tall|gray|-spi \"300 2400\" -w 1 -h 14|hash"
  "wide|blankgray|-spi \"300 4800\" -w 1 -h 13.65|page too wide for Interpress (65536 pixels a line, at most 65535)"
  "wideblank|blank|-spi \"300 4800\" -w 1 -h 13.65|page too wide for Interpress (65536 pixels a line, at most 65535)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r n doc sw what <<< "$c"
  ip="$D/$n.ip"
  case $what in
    tiff)
      out=$(run "DummyPrint $sw -ip $ip $D/$doc.ps\nDummyPrint $sw -tiff $D/$n.r $ip\nDummyPrint $sw -tiff $D/$n.t $D/$doc.ps\n")
      case "$out" in *Uncaught*|*rror*|*failed*) bad "$n: $(echo "$out" | grep -m1 -E 'Uncaught|rror|failed')" ;; esac
      # The compressed mask is more than one sequence holds.
      size=$(stat -c %s "$ip" 2> /dev/null || echo 0)
      [ "$size" -gt 16777215 ] || bad "$n: a master of $size bytes"
      if [ -s "$D/$n.r.p0001.tif" ] && [ -s "$D/$n.t.p0001.tif" ]; then
        tifftopnm -byrow "$D/$n.t.p0001.tif" > "$D/t.pbm" 2> /dev/null
        tifftopnm -byrow "$D/$n.r.p0001.tif" > "$D/r.pbm" 2> /dev/null
        cmp -s "$D/t.pbm" "$D/r.pbm" || bad "$n: the page through the master differs from its -tiff page"
        # A half-gray page: about half its pixels black.
        python3 - "$D/t.pbm" <<'E' || bad "$n: not a half-gray page"
import sys
blob = open(sys.argv[1], "rb").read()
head = blob.split(b"\n", 2)
w, h = map(int, head[1].split())
black = int.from_bytes(head[2], "big").bit_count()
sys.exit(0 if 0.4 < black / (w * h) < 0.6 else 1)
E
      else
        bad "$n: pages $(cd "$D" && ls "$n".*.tif 2> /dev/null | tr '\n' ' ')"
      fi
      ;;
    hash)
      out=$(run "DummyPrint -hash $sw -ip $ip $D/$doc.ps\nDummyPrint -hash $sw $ip\n")
      case "$out" in *Uncaught*|*rror*|*failed*) bad "$n: $(echo "$out" | grep -m1 -E 'Uncaught|rror|failed')" ;; esac
      hashes=$(echo "$out" | grep -c '^page 1 hash:')
      distinct=$(echo "$out" | grep '^page 1 hash:' | sort -u | wc -l)
      [ "$hashes" = 2 ] && [ "$distinct" = 1 ] || bad "$n: $(echo "$out" | grep 'hash:' | tr '\n' ' ')"
      ;;
    *)
      echo old > "$ip"
      out=$(run "DummyPrint $sw -ip $ip $D/$doc.ps\nEcho went on\n")
      case "$out" in *Uncaught*) bad "$n: uncaught: $out" ;; esac
      case "$out" in *"** Error, IP write, $ip: $what"*) ;; *) bad "$n: $out" ;; esac
      case "$out" in *"went on"*) ;; *) bad "$n: the shell stopped" ;; esac
      # Refused before the first page: nothing drawn, no master made.
      case "$out" in *"Done in"*|*"hash:"*) bad "$n: pages were drawn before the refusal: $out" ;; esac
      [ "$(cat "$ip" 2> /dev/null)" = old ] || bad "$n: the old file was not kept"
      ;;
  esac
  rm -f "$D/$n".*
done
exit $fail
