#!/usr/bin/env bash
# The forms cache through ps2run's page mode: the three pages of
# forms-cache.ps equal those of the run without caching (PS2ExecForm.dummy)
# byte for byte, with 3 copies made (the letterhead on pages 1 and 2, its
# scaled use on page 3) and 28 replays, counted from the debug lines; the
# use reaching beyond the page's edge gives no copy (text beyond the page
# never reaches the device), so the form is painted directly from then on.
# forms-clip.ps uses one copy under four clips of the caller (the first use
# clipped): its page equals the run without caching too, 1 copy, 3 replays.
# forms-masks.ps: see below.
# usage: forms-cache.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
"$run" -set PS2ExecForm.debug=TRUE -page "$tmp/c" "$dir/forms-cache.ps" > "$tmp/c.out"
grep -q Job "$tmp/c.out" && { echo "forms-cache.ps: job failed"; cat "$tmp/c.out"; fail=1; }
"$run" -set PS2ExecForm.dummy=TRUE -page "$tmp/d" "$dir/forms-cache.ps" > /dev/null
for i in 1 2 3; do
  cmp -s "$tmp/c.p000$i.pbm" "$tmp/d.p000$i.pbm" || { echo "forms-cache.ps page $i: differs from the run without caching"; fail=1; }
done
made=$(grep -c '^execform, form .* made, cost' "$tmp/c.out" || true)
found=$(grep -c '^found, id: ' "$tmp/c.out" || true)
[ "$made" = 3 ] || { echo "copies made: $made, expected 3"; fail=1; }
[ "$found" = 28 ] || { echo "replays: $found, expected 28"; fail=1; }
grep -q "^execform, eval proc (no capture)" "$tmp/c.out" || { echo "the capture beyond the edge was not refused"; fail=1; }
"$run" -set PS2ExecForm.debug=TRUE -page "$tmp/k" "$dir/forms-clip.ps" > "$tmp/k.out"
grep -q Job "$tmp/k.out" && { echo "forms-clip.ps: job failed"; cat "$tmp/k.out"; fail=1; }
"$run" -set PS2ExecForm.dummy=TRUE -page "$tmp/kd" "$dir/forms-clip.ps" > /dev/null
cmp -s "$tmp/k.p0001.pbm" "$tmp/kd.p0001.pbm" || { echo "forms-clip.ps: differs from the run without caching"; fail=1; }
made=$(grep -c '^execform, form .* made, cost' "$tmp/k.out" || true)
found=$(grep -c '^found, id: ' "$tmp/k.out" || true)
[ "$made:$found" = 1:3 ] || { echo "forms-clip.ps: $made copies made and $found replays, expected 1 and 3"; fail=1; }
# forms-masks.ps at 288 dpi: vectors, bitmaps, a sampled colour and
# character masks recorded as they come (their ops in the recording trace,
# the image's colour made a canonical copy), one copy a page and five
# replays, the pages equal to the run without caching.
"$run" -set PS2ExecForm.debug=TRUE -set ImagerDeviceMemory.forcePutOpDebug=TRUE \
  -set ImagerDeviceMemory.forceCanonDebug=TRUE -page "$tmp/m" -r 288 "$dir/forms-masks.ps" > "$tmp/m.out"
grep -q Job "$tmp/m.out" && { echo "forms-masks.ps: job failed"; cat "$tmp/m.out"; fail=1; }
"$run" -set PS2ExecForm.dummy=TRUE -page "$tmp/md" -r 288 "$dir/forms-masks.ps" > /dev/null
for i in 1 2; do
  cmp -s "$tmp/m.p000$i.pbm" "$tmp/md.p000$i.pbm" || { echo "forms-masks.ps page $i: differs from the run without caching"; fail=1; }
done
made=$(grep -c '^execform, form .* made, cost' "$tmp/m.out" || true)
found=$(grep -c '^found, id: ' "$tmp/m.out" || true)
[ "$made:$found" = 2:10 ] || { echo "forms-masks.ps: $made copies made and $found replays, expected 2 and 10"; fail=1; }
for op in MaskVector MaskBitmap SetCP SetCPs SetCPf MaskCharMask MaskCharMaska MaskCharMaskz; do
  grep -qE " ${op}( |Canon|$)" "$tmp/m.out" || { echo "forms-masks.ps: no $op recorded"; fail=1; }
done
grep -q 'Canon (s-color), cw: ' "$tmp/m.out" || { echo "forms-masks.ps: the image's colour was not recorded"; fail=1; }
exit $fail
