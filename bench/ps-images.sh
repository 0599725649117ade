#!/usr/bin/env bash
# Image data filters against their peers.  Each side's time is its best of
# ten runs less its own start-up (its best of ten runs of an empty job, taken
# in turn with the case: an empty file for ps2run and gs, a 16 x 16 JPEG for
# djpeg), wall and CPU time:
#   dct    DCTDecode of a 20-megapixel RGB JPEG (cjpeg) by ps2run against
#          `djpeg -dct int` (goal: ours at most 1.2 times djpeg);
#   g4     CCITTFaxDecode of five 600 dpi letter pages of text (5100 x 6600,
#          tiffcp G4 strips) by ps2run against gs (goal: at most 1.0);
#   unpack a driver's {unpack} over 1000 rows of 4000 bytes (2 MB of
#          run-length data, in-line as hexadecimal), native through slick in
#          ps2run against gs running the procedure (goal: ours at least 5
#          times faster, ratio at most 0.2).
# ps2run and gs run the same program over the same data; djpeg decodes the
# same JPEG and writes its PPM to /dev/null.  Each side prints the bytes it
# decoded; a count that differs is reported, and so is an unpack that slick
# did not replace.  On a loaded machine wall time includes waits for the
# processor (ps2run's start-up hands over between threads, so its start-up
# wall time varies most); the CPU columns are the steadier measure.
# bash bench/run.sh ps-images
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ps2run="$top/build/src/PS2/ps2run"
for t in gs cjpeg djpeg tiffcp pnmtotiff pbmtext pamenlarge pamcut pnmpad python3; do
  command -v $t >/dev/null || { echo "$t is needed" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-images.XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
python3 - <<'EOF'
import random
random.seed(2)
w, h = 5000, 4000
row = bytearray()
out = open("img.ppm", "wb")
out.write(b"P6\n%d %d\n255\n" % (w, h))
base = bytes((x * 7 + (x >> 4)) & 255 for x in range(3 * w))
for y in range(h):
    out.write(bytes((b + y) & 255 for b in base) if y % 2 else base)
out.close()
EOF
cjpeg -quality 85 img.ppm > img.jpg
python3 -c 'import sys; sys.stdout.buffer.write(b"P6\n16 16\n255\n" + bytes(768))' | cjpeg -quality 85 > small.jpg
{ printf '/f currentfile /DCTDecode filter def /n 0 def /buf 65535 string def { f buf readstring exch length n add /n exch def not {exit} if } loop\n'; cat img.jpg; printf '\nn ==\n'; } > dct.ps
# A letter page at 600 dpi: text lines 4500 pixels wide within half-inch margins.
line='The filter decodes fax data row by row, 0123456789 (of every width) and more text'
for i in $(seq 100); do echo "$line $line $line"; done | pbmtext | pamenlarge 4 |
  pamcut -left 0 -top 0 -width 4500 -height 6000 | pnmpad -white -left 300 -right 300 -top 300 -bottom 300 > page.pbm
pnmtotiff -miniswhite page.pbm > page.tif
tiffcp -c g4 -r 100000 page.tif g4.tif
python3 - <<'EOF'
import struct
f = open("g4.tif", "rb").read()
bo = "<" if f[:2] == b"II" else ">"
off = struct.unpack(bo + "I", f[4:8])[0]
n = struct.unpack(bo + "H", f[off:off + 2])[0]
tags = {}
for i in range(n):
    t, ty, c, v = struct.unpack(bo + "HHI4s", f[off + 2 + 12 * i:off + 14 + 12 * i])
    tags[t] = struct.unpack(bo + ("H" if ty == 3 else "I"), v[:2] if ty == 3 else v)[0]
data = f[tags[273]:tags[273] + tags[279]]
w, h = tags[256], tags[257]
with open("g4.ps", "wb") as out:
    out.write(b"/n 0 def /buf 65535 string def\n")
    for _ in range(5):
        out.write(b"/f currentfile << /K -1 /Columns %d /Rows %d >> /CCITTFaxDecode filter def "
                  b"{ f buf readstring exch length n add /n exch def not {exit} if } loop\n" % (w, h))
        out.write(data + b"\n")
    out.write(b"n ==\n")
import random
random.seed(3)
L = 4000
with open("unpack.ps", "wb") as out:
    out.write(b"systemdict /statusdict known not { systemdict /statusdict 10 dict put } if\n"
              b"/slick where { pop } { /slick {} def } ifelse\n"
              b"/bytestr %d string def /s 1 string def /n 0 def\n" % L)
    out.write(b"/rn {currentfile s readhexstring {0 get} {pop exit} ifelse} def\n"
              b"/unpack {/DC 0 def /BC 0 def {DC bytestr length ge {exit} if rn /BC exch def BC 127 le "
              b"{/BC BC 1 add def DC 1 DC BC add 1 sub {bytestr exch rn put} for} "
              b"{/BC BC 255 xor 2 add def rn /pp exch def DC 1 DC BC add 1 sub {bytestr exch pp put} for} ifelse "
              b"/DC DC BC add def} loop bytestr} bind def\n")
    rows = 1000
    out.write(b"/U {unpack} slick def /U load type ==\n%d { U length n add /n exch def } repeat\n" % rows)
    lines = []
    for _ in range(rows):
        left = L
        d = bytearray()
        while left > 0:
            if random.random() < 0.5:
                k = random.randint(1, min(128, left))
                d.append(k - 1)
                d += bytes(random.randrange(256) for _ in range(k))
            else:
                k = random.randint(2, max(2, min(129, left)))
                k = min(k, left) if left >= 2 else 2
                if k > left:
                    k = left
                    if k < 2:
                        d.append(0); d.append(random.randrange(256)); left -= 1; continue
                d.append(257 - k); d.append(random.randrange(256))
            left -= k
        out.write(d.hex().encode() + b"\n")
    out.write(b"n ==\n")
EOF
: > empty.ps
python3 - "$ps2run" <<'EOF2'
import resource, subprocess, sys, time
ps2run = sys.argv[1]
gs = ["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE"]
def once(cmd):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    t1 = time.monotonic()
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return t1 - t0, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), p.stdout or b""
# The four runs of a case take turns, so that a burst of load from elsewhere
# falls on a case and on its start-up alike; each keeps its best wall and
# CPU time.
def best(cmds, runs=10):
    wall, cpu, out = [1e9] * len(cmds), [1e9] * len(cmds), [b""] * len(cmds)
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            w, c, out[i] = once(cmd)
            wall[i], cpu[i] = min(wall[i], w), min(cpu[i], c)
    return wall, cpu, out
print("%-7s %9s %9s %6s %9s %9s %6s  %s" % ("case", "ours_s", "peer_s", "ratio", "ours_cpu", "peer_cpu", "ratio", "goal"))
# The last line each side prints is the byte count (djpeg's is known).
def last(out):
    lines = out.decode("latin-1").split()
    return lines[-1] if lines else "(nothing)"
def row(name, ours, peer, peer0, goal, count=None, shows=None):
    (ow, ow0, pw, pw0), (oc, oc0, pc, pc0), (oo, _, po, _) = best([ours, [ps2run, "empty.ps"], peer, peer0])
    want = count if count is not None else last(po)
    if last(oo) != want:
        print("%-7s ours printed %s, not %s" % (name, last(oo), want))
    if shows is not None and shows not in oo:
        print("%-7s ours did not print %s" % (name, shows.decode()))
    ow, oc = max(ow - ow0, 1e-6), max(oc - oc0, 1e-6)
    pw, pc = max(pw - pw0, 1e-6), max(pc - pc0, 1e-6)
    print("%-7s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f  %s" % (name, ow, pw, ow / pw, oc, pc, oc / pc, goal))
djpeg = ["djpeg", "-dct", "int", "-outfile", "/dev/null"]
row("dct", [ps2run, "dct.ps"], djpeg + ["img.jpg"], djpeg + ["small.jpg"], "<= 1.2", str(5000 * 4000 * 3))
row("g4", [ps2run, "g4.ps"], gs + ["g4.ps"], gs + ["empty.ps"], "<= 1.0")
row("unpack", [ps2run, "unpack.ps"], gs + ["unpack.ps"], gs + ["empty.ps"], "<= 0.2", shows=b"operatortype")
EOF2
