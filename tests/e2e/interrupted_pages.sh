#!/usr/bin/env bash
# A print job interrupted by a signal (KILL, TERM) while it writes its
# pages: no temporary file stays in the output directory, and every page file
# there is whole (libtiff reads it without a word).  Each page's content is
# written to a file without a name and linked in once it is complete.
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup tiffinfo python3
python3 - "$D/doc.txt" <<'E'
import sys
pages = ["\n".join("page %d line %d of the interrupted job" % (p, i) for i in range(1, 60)) + "\n"
         for p in range(1, 301)]
open(sys.argv[1], "w").write("\f".join(pages))
E
for sig in KILL TERM; do
  out="$D/out-$sig"
  mkdir -p "$out"
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -res 300 -tiff %s/p %s/doc.txt\nEcho done\n' "$D" "$out" "$D" \
    >"$D/script"
  "$rastelle" -noexec <"$D/script" >"$D/log-$sig" 2>&1 &
  pid=$!
  # Until a few pages are out, then the signal in the middle of the job.
  for _ in $(seq 1 400); do
    [ "$(ls "$out" | grep -c '\.tif$')" -ge 3 ] && break
    sleep 0.05
  done
  kill -s "$sig" $pid
  timeout 20 tail --pid=$pid -f /dev/null || { bad "$sig: still running"; kill -9 $pid; }
  wait $pid 2>/dev/null
  pages=$(ls "$out" | grep -c '\.tif$')
  [ "$pages" -ge 3 ] || bad "$sig: only $pages pages before the signal"
  [ "$pages" -lt 300 ] || bad "$sig: the job ended before the signal"
  others=$(ls -A "$out" | grep -v '\.p[0-9]*\.tif$')
  [ -z "$others" ] || bad "$sig: left in the output directory: $others"
  for f in "$out"/*.tif; do
    warn=$(tiffinfo "$f" 2>&1 >/dev/null)
    [ $? -eq 0 ] && [ -z "$warn" ] || bad "$sig: $(basename "$f") is not a whole page: $warn"
  done
done
exit $fail
