#!/usr/bin/env bash
# Interpress pixel vectors against Ghostscript and libtiff: PAGES (50) pages
# that DummyPrint -tiff printed from groff's bash(1) man page, as masters of
# one MASKPIXEL a page in each encoding ("Zenth/Packed", "Zenth/Compressed" by
# our encoder, "Zenth/CCITT-4" by tiffcp -c g4), printed by DummyPrint -tiff
# at 300 dpi, beside gs printing the same pages from our -ps output of the
# CCITT-4 master (CCITTFaxDecode imagemask) with its tiffg4 device.  Runs
# alternate, RUNS rounds (3), with runs of a one-page empty document among
# them; a side's time is its minimum less the minimum of its empty runs, in
# wall time (the goal) and in processor time.
# Then our "Zenth/Compressed" encoder (ipcompress) beside tiffcp -c g4 on the
# same images (raw TIFF in), megabytes of raw pixels a second.
# Goals: ours >= 1.5 x gs's pages a second, and >= 1.5 x tiffcp's MB/s.
# bash bench/run.sh ip-pixels [PAGES [RUNS]]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="${RASTELLE:-$top/build/rastelle}"
ipcompress="$top/build/src/Interpress/ipcompress"
ipasm="$top/tests/support/ipasm.py"
pages="${1:-50}"
runs="${2:-3}"
for t in gs python3 groff tiffcp tifftopnm pamcut; do command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }; done
work="$(mktemp -d "${TMPDIR:-/tmp}/ip-pixels.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p doc out zc
zcat /usr/share/man/man1/bash.1.gz | groff -man -Tps -dpaper=letter -P-pletter > doc.ps 2>/dev/null
printf 'DummyPrint -lp %d -tiff %s/doc/p %s/doc.ps\n' "$pages" "$work" "$work" | "$rastelle" -noexec >/dev/null 2>&1
for f in doc/p.p*.tif; do
  n=$(basename "$f" .tif)
  tiffcp -c none "$f" raw.tif 2>/dev/null
  tifftopnm -byrow raw.tif 2>/dev/null | pamcut -left 0 -top 0 -width 2550 -height 3300 > "$n.pbm"
done
"$ipcompress" zc p.p*.pbm > encode.txt
python3 - "$ipasm" <<'PY'
import glob, os, struct, subprocess, sys
ipasm = sys.argv[1]
pbms = sorted(glob.glob("p.p*.pbm"))
def write_tiff(path, w, h, pixels):
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, h), (279, 4, 1, len(pixels))]
    ifd = 8 + len(pixels) + (len(pixels) & 1)
    table = struct.pack("<H", len(entries))
    for tag, typ, n, value in entries:
        table += struct.pack("<HHII", tag, typ, n, value) if typ == 4 else struct.pack("<HHIHH", tag, typ, n, value, 0)
    open(path, "wb").write(b"II" + struct.pack("<HI", 42, ifd) + pixels + b"\0" * (len(pixels) & 1) + table +
                           struct.pack("<I", 0))
def strip(path):
    blob = open(path, "rb").read()
    ifd = struct.unpack_from("<I", blob, 4)[0]
    tags = {}
    for k in range(struct.unpack_from("<H", blob, ifd)[0]):
        tag, typ, cnt, val = struct.unpack_from("<HHII", blob, ifd + 2 + 12 * k)
        tags[tag] = val & 0xFFFF if typ == 3 else val
    return blob[tags[273]: tags[273] + tags[279]]
bodies = {"packed": [], "compressed": [], "ccitt": []}
m = "0 1 0 -1 0 %d MAKET 254/3000000 SCALE CONCAT"
for i, path in enumerate(pbms):
    blob = open(path, "rb").read()
    head = blob.split(b"\n", 2)
    w, h = map(int, head[1].split())
    stride, rows = (w + 7) // 8, head[2]
    write_tiff("raw%03d.tif" % i, w, h, rows)
    subprocess.run(["tiffcp", "-c", "g4", "-r", str(h), "raw%03d.tif" % i, "g4.tif"], check=True)
    g4 = struct.pack(">HH", w, 1) + strip("g4.tif")
    padded = (w + 31) // 32 * 4
    packed = struct.pack(">HH", 1, w) + b"".join(rows[s * stride:(s + 1) * stride] + bytes(padded - stride)
                                                 for s in range(h))
    zc = open("zc/%s.zc" % os.path.basename(path)[:-4], "rb").read()
    bodies["packed"].append("{ %d %d 1 1 1 %s ##9<%s> MAKEPIXELARRAY MASKPIXEL }" % (h, w, m % h, packed.hex()))
    bodies["compressed"].append("{ %d %d 1 1 1 %s ##10<%s> MAKEPIXELARRAY MASKPIXEL }" % (h, stride * 8, m % h, zc.hex()))
    bodies["ccitt"].append("{ %d %d 1 1 1 %s ##13<%s> MAKEPIXELARRAY MASKPIXEL }" % (h, w, m % h, g4.hex()))
bodies["empty"] = ["{ }"]
for name, b in bodies.items():
    src = "Interpress/Zenth/3.0 BEGIN { } " + " ".join(b) + " END"
    ip = subprocess.run(["python3", ipasm], input=src.encode(), stdout=subprocess.PIPE, check=True).stdout
    open(name + ".ip", "wb").write(ip)
PY
printf 'DummyPrint -ps %s/ccitt.ps %s/ccitt.ip\nDummyPrint -ps %s/empty.ps %s/empty.ip\n' "$work" "$work" "$work" "$work" |
  "$rastelle" -noexec >/dev/null 2>&1
grep -q CCITTFaxDecode ccitt.ps || echo "note: our -ps output holds no CCITTFaxDecode"
python3 - "$rastelle" "$runs" "$pages" <<'PY'
import glob, os, resource, subprocess, sys, time
rastelle, runs, pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
work = os.getcwd()
def ours(name):
    cmd = "DummyPrint -tiff %s/out/%s %s/%s.ip\n" % (work, name, work, name)
    return lambda: subprocess.run([rastelle, "-noexec"], input=cmd.encode(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
def gs(name):
    return lambda: subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4", "-r300",
                                   "-sPAPERSIZE=letter", "-sOutputFile=%s/out/gs.%%03d.tif" % work, name + ".ps"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
sides = {"packed": (ours("packed"), ours("empty")), "compressed": (ours("compressed"), ours("empty")),
         "ccitt": (ours("ccitt"), ours("empty")), "gs": (gs("ccitt"), gs("empty"))}
# Each run's wall time and its processor time (user and system, of the
# child): on the shared machine the wall time also holds waits that are not
# the work (other processes' turns, our job's syncfs of its output files).
best = {k: [1e9, 1e9] for k in sides}
cpu = {k: [1e9, 1e9] for k in sides}
def child_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime
for r in range(runs):
    order = list(sides) if r % 2 == 0 else list(sides)[::-1]
    for k in order:
        for j, f in enumerate(sides[k]):
            c0, t0 = child_cpu(), time.monotonic()
            f()
            best[k][j] = min(best[k][j], time.monotonic() - t0)
            cpu[k][j] = min(cpu[k][j], child_cpu() - c0)
n = len(glob.glob("p.p*.pbm"))
t = {k: max(v[0] - v[1], 1e-6) for k, v in best.items()}
c = {k: max(v[0] - v[1], 1e-6) for k, v in cpu.items()}
print("%d pages, %d interleaved rounds; seconds for the pages less the empty document's" % (n, runs))
print("%-11s %9s %9s %8s %12s %8s" % ("encoding", "seconds", "pages/s", "x gs", "cpu seconds", "x gs"))
for k in ("packed", "compressed", "ccitt", "gs"):
    print("%-11s %9.3f %9.1f %8.2f %12.3f %8.2f" % (k, t[k], n / t[k], t["gs"] / t[k], c[k], c["gs"] / c[k]))
# The encoders: ours (its own timing of the coding) beside tiffcp -c g4 on the same raw TIFFs.
enc = open("encode.txt").read().strip().split("\n")[-1]
ours_mbs = float(enc.split(":")[1].split()[0])
raws = sorted(glob.glob("raw*.tif"))
mb = sum(os.path.getsize(f) for f in raws) / 1e6
tbest = 1e9
for r in range(runs):
    t0 = time.monotonic()
    for i, f in enumerate(raws):
        subprocess.run(["tiffcp", "-c", "g4", f, "tc.tif"], check=True)
    tbest = min(tbest, time.monotonic() - t0)
print("encoder: ours %.1f MB/s (%s), tiffcp -c g4 %.1f MB/s (whole processes), ratio %.2f" %
      (ours_mbs, enc, mb / tbest, ours_mbs / (mb / tbest)))
print("goals: >= 1.5 x gs pages/s for each encoding, >= 1.5 x tiffcp MB/s")
PY
