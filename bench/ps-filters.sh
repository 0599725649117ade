#!/usr/bin/env bash
# The decode filters against Ghostscript: 20 MB of data (half random bytes,
# half text) through each decoder in a readstring loop over in-line data
# (currentfile), run by ps2run and by gs.  Each side's time is its best of
# five runs less its best run of an empty file (start-up subtracted), in wall
# time and in CPU time (user and system).
# Goal: ours at most 1.0 times Ghostscript's.
# bash bench/run.sh ps-filters [MB]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="$top/build/src/PS2/ps2run"
mb="${1:-20}"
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
loop='/n 0 def /buf 65535 string def { f buf readstring exch length n add /n exch def not {exit} if } loop'
make() {  # make NAME FILTER-SETUP ENCODED
  { printf '/f currentfile %s def %s\n' "$2" "$loop"; cat "$3"; printf '\nn\n'; } > "$1.ps"
}
make hex "/ASCIIHexDecode filter" hex.enc
make a85 "/ASCII85Decode filter" a85.enc
make rl "/RunLengthDecode filter" rl.enc
make lzw "/LZWDecode filter" lzw.enc
make sub "0 (%%EndOfTheData) /SubFileDecode filter" sub.enc
: > empty.ps
python3 - "$ps2run" <<'EOF2'
import os, resource, subprocess, sys, time
ps2run = sys.argv[1]
gs = ["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE"]
def best(cmd, runs=5):
    wall = cpu = 1e9
    out = ""
    for _ in range(runs):
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.monotonic()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        t1 = time.monotonic()
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        wall = min(wall, t1 - t0)
        cpu = min(cpu, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime))
        out = p.stdout.decode(errors="replace").strip().splitlines()[-1:] or [""]
        out = out[0]
    return wall, cpu, out
ow0, oc0, _ = best([ps2run, "empty.ps"])
gw0, gc0, _ = best(gs + ["empty.ps"])
print("%-6s %9s %9s %6s %9s %9s %6s  %s" % ("filter", "ours_s", "gs_s", "ratio", "ours_cpu", "gs_cpu", "ratio",
                                          "decoded bytes (ours / gs)"))
for f in ["hex", "a85", "rl", "lzw", "sub"]:
    ow, oc, on = best([ps2run, f + ".ps"])
    gw, gc, gn = best(gs + ["-f", f + ".ps", "-c", "n =="])
    ow, oc = max(ow - ow0, 1e-6), max(oc - oc0, 1e-6)
    gw, gc = max(gw - gw0, 1e-6), max(gc - gc0, 1e-6)
    print("%-6s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f  %s / %s" % (f, ow, gw, ow / gw, oc, gc, oc / gc, on, gn))
EOF2
