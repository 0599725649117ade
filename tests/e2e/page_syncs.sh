#!/usr/bin/env bash
# A print job makes its page files durable file by file: each file it wrote
# is synced once (its write-out started first), and the job never syncs the
# whole file system, which would wait for what everybody else wrote to it.
# A job of more pages than the batch holds open syncs every page too.
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
command -v strace >/dev/null || { echo "SKIP: strace missing"; exit 0; }
e2e_text_setup
for pages in 1 40; do
  out="$D/out$pages"
  mkdir -p "$out"
  python3 -c 'import sys
for p in range(int(sys.argv[1])): print("Page %d\n\f" % (p + 1), end="")' "$pages" >"$D/doc$pages.txt"
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -tiff %s/p %s/doc%s.txt\n' "$D" "$out" "$D" "$pages" >"$D/in"
  strace -f -y -e trace=fsync,fdatasync,syncfs,sync,sync_file_range -o "$D/trace$pages" \
    timeout 120 "$rastelle" -noexec <"$D/in" >"$D/transcript" 2>&1
  grep -q "pages: $pages," "$D/transcript" || bad "$pages pages: $(tail -3 "$D/transcript")"
  python3 - "$D/trace$pages" "$out" "$pages" <<'P' || fail=1
import os, re, sys
trace, out, pages = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = {os.stat(os.path.join(out, f)).st_ino for f in os.listdir(out)}
calls = {}
for line in open(trace):
    # pid call(fd<path>... (the pid padded to a width): a file made without a name shows as dir/#inode
    m = re.match(r"\d+\s+(\w+)\((?:\d+<([^>]*)>)?", line)
    if not m:
        continue
    path = m.group(2) or ""
    n = re.search(r"/#(\d+)$", path)
    ino = int(n.group(1)) if n else (os.stat(path).st_ino if path else None)
    calls.setdefault(m.group(1), []).append(ino)
problems = []
if len(files) != pages:
    problems.append("%d page files" % len(files))
for call in ("syncfs", "sync"):
    if calls.get(call):
        problems.append("%d %s calls" % (len(calls[call]), call))
for call in ("fsync", "sync_file_range"):
    got = sorted(calls.get(call, []))
    if got != sorted(files):
        problems.append("%s of %s, the page files are %s" % (call, got, sorted(files)))
if problems:
    print("FAIL %d pages: %s" % (pages, "; ".join(problems)))
    print(open(trace).read()[:2000])
    sys.exit(1)
P
done
exit $fail
