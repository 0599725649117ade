#!/usr/bin/env bash
# The decode filters against Ghostscript: MB megabytes of data (half random
# bytes, half text) through each decoder in a readstring loop over in-line
# data (currentfile), run by ps2run and by gs.
#
# First each side's output is checked: a check run writes what the filter
# decoded to standard output, whose length and SHA-256 must be those of the
# data; every timed run prints its byte count, which must be the data's
# length.  A side that decoded less (or other bytes) fails the benchmark.
#
# Then the timed runs: each process runs the filter's file several times (one
# start-up per process: REPEAT times for the ASCII filters, as many as take
# about as long for the others), and ours and gs's runs alternate, RUNS
# rounds, with runs of an empty file among them.  A side's time is its
# minimum less the minimum of its empty runs, per run of the file, in wall
# time and in CPU time (user and system); the ratio is ours over gs's.
# Goal: ours at most 1.0 times Ghostscript's.
# bash bench/run.sh ps-filters [MB [REPEAT [RUNS]]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="${PS2RUN:-$top/build/src/PS2/ps2run}"  # PS2RUN: another build's, to compare two
mb="${1:-20}"
repeat="${2:-10}"
runs="${3:-11}"
command -v gs >/dev/null || { echo "gs is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-filters.XXXXXX")"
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
data = random.randbytes(n - n // 2) + bytes(text[: n // 2])
open("data.bin", "wb").write(data)
EOF
encode() {  # encode CHAIN OUT
  gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -c "/in (data.bin) (r) file def /base ($2) (w) file def
    /out base $1 def /buf 65536 string def { in buf readstring exch out exch writestring not {exit} if } loop
    out closefile base closefile quit"
}
encode "/ASCIIHexEncode filter" hex.enc
encode "/ASCII85Encode filter" a85.enc
encode "0 /RunLengthEncode filter" rl.enc
encode "/LZWEncode filter" lzw.enc
{ cat data.bin; printf '%%%%EndOfTheData'; } > sub.enc
# The timed program counts the decoded bytes and prints the count; the check
# program writes the decoded bytes between two markers to standard output.
count='/n 0 def /buf 65535 string def { f buf readstring exch length n add /n exch def not {exit} if } loop'
copy='/o (%stdout) (w) file def /buf 65535 string def o (<<decoded>>) writestring
  { f buf readstring exch o exch writestring not {exit} if } loop'
make() {  # make NAME FILTER-SETUP ENCODED
  { printf '/f currentfile %s def %s\n' "$2" "$count"; cat "$3"; printf '\nn ==\n'; } > "$1.ps"
  { printf '/f currentfile %s def %s\n' "$2" "$copy"; cat "$3"; printf '\no (<<decoded>>) writestring o flushfile\n'; } \
    > "$1.check.ps"
}
make hex "/ASCIIHexDecode filter" hex.enc
make a85 "/ASCII85Decode filter" a85.enc
make rl "/RunLengthDecode filter" rl.enc
make lzw "/LZWDecode filter" lzw.enc
make sub "0 (%%EndOfTheData) /SubFileDecode filter" sub.enc
: > empty.ps
python3 - "$ps2run" "$repeat" "$runs" <<'EOF2'
import hashlib, resource, subprocess, sys, time
ps2run, repeat, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
gs = ["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE"]
data = open("data.bin", "rb").read()
want_hash = hashlib.sha256(data).hexdigest()
sides = {"ours": lambda files: [ps2run] + files, "gs": lambda files: gs + files}
failed = []

def check(side, f):
    out = subprocess.run(sides[side]([f + ".check.ps"]), stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
    mark = b"<<decoded>>"
    a, b = out.find(mark), out.rfind(mark)
    got = out[a + len(mark):b] if 0 <= a < b else b""
    ok = len(got) == len(data) and hashlib.sha256(got).hexdigest() == want_hash
    if not ok:
        failed.append("%s %s: the check run decoded %d bytes, sha256 %s (want %d, %s)" %
                      (side, f, len(got), hashlib.sha256(got).hexdigest()[:16], len(data), want_hash[:16]))
    return ok

def timed(side, f, counts, repeat=1):
    cmd = sides[side]([f + ".ps"] * repeat if f != "empty" else ["empty.ps"])
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.monotonic() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    if f != "empty":
        lines = p.stdout.decode(errors="replace").split("\n")
        numbers = [l.strip() for l in lines if l.strip().isdigit()]
        counts.append(numbers)
        if numbers != [str(len(data))] * repeat:
            failed.append("%s %s: a timed run printed %s, not %d %d times" %
                          (side, f, numbers[:repeat] or lines[-3:], len(data), repeat))
    return wall, cpu

def interleaved(f, repeat=1):
    best = {s: [1e9, 1e9] for s in sides}
    counts = []
    for k in range(runs):
        order = list(sides) if k % 2 == 0 else list(sides)[::-1]
        for s in order:
            w, c = timed(s, f, counts, repeat)
            best[s] = [min(best[s][0], w), min(best[s][1], c)]
    return best

# Runs of the file per process: REPEAT for the ASCII filters, more for the
# quicker ones and fewer for LZW, so that each takes about half a second.
weight = {"hex": 1, "a85": 1, "rl": 2, "lzw": 0.4, "sub": 2}
base = interleaved("empty")
print("%d MB, %d interleaved rounds; seconds per run of the file: minimum less the empty run's minimum" %
      (len(data) >> 20, runs))
print("%-6s %9s %9s %6s %9s %9s %6s %4s  %s" % ("filter", "ours_s", "gs_s", "ratio", "ours_cpu", "gs_cpu", "ratio",
                                              "runs", "check (bytes and sha256 of both sides)"))
for f in ["hex", "a85", "rl", "lzw", "sub"]:
    before = len(failed)
    check("ours", f)
    check("gs", f)
    n = max(1, round(repeat * weight[f]))
    best = interleaved(f, n)
    ow, oc = (max(best["ours"][i] - base["ours"][i], 1e-6) / n for i in (0, 1))
    gw, gc = (max(best["gs"][i] - base["gs"][i], 1e-6) / n for i in (0, 1))
    verdict = "ok: %d bytes, %s" % (len(data), want_hash[:16]) if len(failed) == before else "FAILED"
    print("%-6s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f %4d  %s" % (f, ow, gw, ow / gw, oc, gc, oc / gc, n, verdict))
    sys.stdout.flush()
for line in failed:
    print(line, file=sys.stderr)
sys.exit(1 if failed else 0)
EOF2
