#!/usr/bin/env bash
# The level 1 decode filters against Ghostscript: MB megabytes of data (half
# random bytes, half text; for CCITTFaxDecode a one-bit image of text-like
# runs, 2048 pixels a row, coded by gs's CCITTFaxEncode with K -1) through
# each decoder in a readstring loop over in-line data (currentfile), run by
# psrun (the level 1 interpreter) and by gs.
#
# First each side's output is checked: a check run writes what the filter
# decoded to standard output, whose length and SHA-256 must be those of the
# data; every timed run prints its byte count, which must be the data's
# length.  Then the timed runs: each process runs the filter's file several
# times (REPEAT for the ASCII filters, as many as take about as long for the
# others), ours and gs's alternating, RUNS rounds, with runs of an empty file
# among them.  A side's time is its minimum less the minimum of its empty
# runs, per run of the file, in wall and CPU time; the ratio is ours over
# gs's.  Goal: ours at most 1.0 times Ghostscript's.
# Each process runs under GNU time, which gives its own peak resident memory
# (the harness's size would count in a child's own figure): the largest of a
# side's check and timed runs is printed for each filter, and for ours the
# peak of each filter's last round against its first (goal: within 10%).
# bash bench/run.sh ps1-filters [MB [REPEAT [RUNS]]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
psrun="${PSRUN:-$top/build/src/PS/psrun}"
mb="${1:-20}"
repeat="${2:-10}"
runs="${3:-11}"
command -v gs >/dev/null || { echo "gs is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ps1-filters.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - "$mb" <<'EOF'
import random, sys
n = int(sys.argv[1]) * 1024 * 1024
random.seed(1)
words = [b"the ", b"filter ", b"stream ", b"aaaaaaaa ", b"decodes ", b"bytes\n", b"and ", b"  ", b"%%EO"]
text = bytearray()
while len(text) < n // 2:
    text += random.choice(words)
open("data.bin", "wb").write(random.randbytes(n - n // 2) + bytes(text[: n // 2]))
# The image: rows of 256 bytes, runs of white and black as lines of text
# have them, blank rows between the lines.
rows = bytearray()
while len(rows) < n:
    if random.randrange(4) == 0:
        rows += bytes(256) * random.randrange(1, 12)
        continue
    row, x = bytearray(256), 0
    while x < 2048:
        x += random.randrange(2, 40)
        for i in range(x, min(x + random.randrange(1, 6), 2048)):
            row[i // 8] |= 0x80 >> (i % 8)
        x += 5
    rows += bytes(row) * random.randrange(1, 4)
open("image.bin", "wb").write(bytes(rows[: n // 256 * 256]))
EOF
encode() {  # encode IN CHAIN OUT
  gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -c "/in ($1) (r) file def /base ($3) (w) file def
    /out base $2 def /buf 65536 string def { in buf readstring exch out exch writestring not {exit} if } loop
    out closefile base closefile quit"
}
encode data.bin "/ASCIIHexEncode filter" hex.enc
encode data.bin "/ASCII85Encode filter" a85.enc
encode data.bin "0 /RunLengthEncode filter" rl.enc
encode data.bin "/LZWEncode filter" lzw.enc
encode image.bin "<< /K -1 /Columns 2048 >> /CCITTFaxEncode filter" g4.enc
{ cat data.bin; printf '%%%%EndOfTheData'; } > sub.enc
# The timed program prints the count of decoded bytes; the check program
# writes the decoded bytes between two markers to standard output.
count='/n 0 def /buf 65535 string def { f buf readstring exch length n add /n exch def not {exit} if } loop'
copy='/o (%stdout) (w) file def /buf 65535 string def o (<<decoded>>) writestring
  { f buf readstring exch o exch writestring not {exit} if } loop'
make() {  # make NAME FILTER-SETUP ENCODED
  { printf '/f currentfile %s def %s\n' "$2" "$count"; cat "$3"; printf '\nn 20 string cvs print (\\n) print\n'; } > "$1.ps"
  { printf '/f currentfile %s def %s\n' "$2" "$copy"; cat "$3"; printf '\no (<<decoded>>) writestring o flushfile\n'; } \
    > "$1.check.ps"
}
make hex "/ASCIIHexDecode filter" hex.enc
make a85 "/ASCII85Decode filter" a85.enc
make rl "/RunLengthDecode filter" rl.enc
make lzw "/LZWDecode filter" lzw.enc
make sub "0 (%%EndOfTheData) /SubFileDecode filter" sub.enc
make g4 "<< /K -1 /Columns 2048 >> /CCITTFaxDecode filter" g4.enc
: > empty.ps
python3 - "$psrun" "$repeat" "$runs" <<'EOF2'
import hashlib, resource, subprocess, sys, time
psrun, repeat, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
gs = ["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE"]
names = ["hex", "a85", "rl", "lzw", "sub", "g4"]
expect = {f: open("image.bin" if f == "g4" else "data.bin", "rb").read() for f in names}
sides = {"ours": lambda files: [psrun, "-stack"] + files, "gs": lambda files: gs + files}
failed = []
peak = {}  # (side, filter) -> the largest peak resident memory of its runs, KB

def measured(cmd, side, f):
    """cmd's output, run under GNU time; its peak memory (KB) kept in peak."""
    p = subprocess.run(["/usr/bin/time", "-o", "rss.txt", "-f", "%M"] + cmd,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    kb = int(open("rss.txt").read().split()[-1])
    peak[side, f] = max(peak.get((side, f), 0), kb)
    return p.stdout, kb

def check(side, f):
    data = expect[f]
    out, _ = measured(sides[side]([f + ".check.ps"]), side, f)
    mark = b"<<decoded>>"
    a, b = out.find(mark), out.rfind(mark)
    got = out[a + len(mark):b] if 0 <= a < b else b""
    if len(got) != len(data) or hashlib.sha256(got).digest() != hashlib.sha256(data).digest():
        failed.append("%s %s: the check run decoded %d bytes, sha256 %s (want %d, %s)" %
                      (side, f, len(got), hashlib.sha256(got).hexdigest()[:16], len(data),
                       hashlib.sha256(data).hexdigest()[:16]))

def timed(side, f, repeat=1):
    cmd = sides[side]([f + ".ps"] * repeat if f != "empty" else ["empty.ps"])
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    stdout, kb = measured(cmd, side, f)
    wall = time.monotonic() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    if f != "empty":
        numbers = [l.strip() for l in stdout.decode(errors="replace").split("\n") if l.strip().isdigit()]
        if numbers != [str(len(expect[f]))] * repeat:
            failed.append("%s %s: a timed run printed %s, not %d %d times" %
                          (side, f, numbers[:repeat], len(expect[f]), repeat))
    return wall, cpu, kb

rounds_kb = {}  # filter -> our peak memory in each round

def interleaved(f, repeat=1):
    best = {s: [1e9, 1e9] for s in sides}
    for k in range(runs):
        for s in (list(sides) if k % 2 == 0 else list(sides)[::-1]):
            w, c, kb = timed(s, f, repeat)
            best[s] = [min(best[s][0], w), min(best[s][1], c)]
            if s == "ours":
                rounds_kb.setdefault(f, []).append(kb)
    return best

weight = {"hex": 1, "a85": 1, "rl": 2, "lzw": 0.4, "sub": 2, "g4": 1}
base = interleaved("empty")
print("%d MB, %d interleaved rounds; seconds per run of the file: minimum less the empty run's minimum" %
      (len(expect["hex"]) >> 20, runs))
print("%-6s %9s %9s %6s %9s %9s %6s %4s %7s %7s  %s" % ("filter", "ours_s", "gs_s", "ratio", "ours_cpu", "gs_cpu",
                                                      "ratio", "runs", "ours_MB", "gs_MB", "check (bytes of both sides)"))
for f in names:
    before = len(failed)
    check("ours", f)
    check("gs", f)
    n = max(1, round(repeat * weight[f]))
    best = interleaved(f, n)
    ow, oc = (max(best["ours"][i] - base["ours"][i], 1e-6) / n for i in (0, 1))
    gw, gc = (max(best["gs"][i] - base["gs"][i], 1e-6) / n for i in (0, 1))
    verdict = "ok: %d bytes" % len(expect[f]) if len(failed) == before else "FAILED"
    print("%-6s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f %4d %7.1f %7.1f  %s" %
          (f, ow, gw, ow / gw, oc, gc, oc / gc, n, peak["ours", f] / 1024, peak["gs", f] / 1024, verdict))
    sys.stdout.flush()
grown = {f: r[-1] / r[0] for f, r in rounds_kb.items() if f != "empty" and r[0] > 0}
worst = max(grown, key=grown.get)
print("memory: ours at most %.1f MB a process (check and timed runs); a filter's last round against its first: "
      "at most %.2f (%s) (goal <= 1.10) %s" % (max(v for (s, f), v in peak.items() if s == "ours") / 1024,
                                              grown[worst], worst, "ok" if grown[worst] <= 1.10 else "MISSED"))
for line in failed:
    print(line, file=sys.stderr)
sys.exit(1 if failed else 0)
EOF2
