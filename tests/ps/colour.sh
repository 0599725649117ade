#!/usr/bin/env bash
# Colour through ps2run's page mode against the computed values and
# Ghostscript: a 256-patch gray ramp under an inverting transfer function on
# the 8-bit gray page (each patch 255 - i within one level), and boxes of the
# device colour families, Indexed, Separation and CIEBasedABC spaces and images
# on the 8-bit RGB page (within two levels; gs with
# UseFastColor, its plain conversions between the device spaces).
# usage: colour.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$run" -page "$tmp/ramp" -gray -r 72 -size 512 20 "$dir/colour-ramp.ps" > /dev/null
"$run" -page "$tmp/boxes" -rgb -r 72 -size 340 20 "$dir/colour-boxes.ps" > /dev/null
gs_ok=0
if command -v gs > /dev/null; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g512x20 -sOutputFile="$tmp/ramp.gs.pgm" "$dir/colour-ramp.ps" -c showpage
  gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=ppmraw -r72 -g340x20 -sOutputFile="$tmp/boxes.gs.ppm" "$dir/colour-boxes.ps" -c showpage
  gs_ok=1
else
  echo "gs not installed: pages not compared with it"
fi
python3 - "$tmp" "$gs_ok" <<'PY'
import sys
tmp, gs = sys.argv[1], sys.argv[2] == "1"
def read(path):
    d = open(path, "rb").read()
    toks, i = [], 0
    while len(toks) < 4:
        while d[i:i + 1].isspace(): i += 1
        if d[i:i + 1] == b"#":
            while d[i:i + 1] != b"\n": i += 1
            continue
        j = i
        while not d[j:j + 1].isspace(): j += 1
        toks.append(d[i:j]); i = j
    w, h = int(toks[1]), int(toks[2])
    return w, h, (3 if toks[0] == b"P6" else 1), d[i + 1:]
bad = []
w, h, n, ours = read(tmp + "/ramp.p0001.pgm")
theirs = read(tmp + "/ramp.gs.pgm")[3] if gs else None
for i in range(256):
    at = 10 * w + 2 * i + 1
    if abs(ours[at] - (255 - i)) > 1: bad.append("ramp patch %d: %d, computed %d" % (i, ours[at], 255 - i))
    if gs and abs(ours[at] - theirs[at]) > 1: bad.append("ramp patch %d: %d, gs %d" % (i, ours[at], theirs[at]))
if gs:
    w, h, n, ours = read(tmp + "/boxes.p0001.ppm")
    theirs = read(tmp + "/boxes.gs.ppm")[3]
    for b in range(17):
        at = (10 * w + 20 * b + 10) * 3
        o, t = list(ours[at:at + 3]), list(theirs[at:at + 3])
        if any(abs(x - y) > 2 for x, y in zip(o, t)): bad.append("box %d: %s, gs %s" % (b, o, t))
for line in bad: print(line)
sys.exit(1 if bad else 0)
PY
