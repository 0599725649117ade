#!/usr/bin/env bash
# A sampled image taller than the resampler's 32767 lines, one sample wide,
# is drawn band by band: 40000 lines of sixteen gray steps print the same
# page as the same steps in 20000 lines (one-bit and -gray pages, level 2 and
# level 1 interpreters); it once failed with an uncaught bounds fault.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail=0
for t in tiffcp python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
python3 - "$D" <<'E'
import sys
for n in (40000, 20000):
    data = bytes(16 * (i * 16 // n) for i in range(n)).hex()
    lines = "\n".join(data[k:k + 72] for k in range(0, len(data), 72))
    open("%s/t%d.ps" % (sys.argv[1], n), "w").write(
        "%%!PS\n72 72 translate 400 400 scale /s 1 string def\n"
        "1 %d 8 [1 0 0 %d 0 0] { currentfile s readhexstring pop } image\n%s\nshowpage\n" % (n, n, lines))
E
script=""
for f in "" "-format PS1"; do
  for m in "" "-gray"; do
    tag="p${f:+1}${m:+g}"
    script+="DummyPrint $f $m -tiff $D/${tag}a $D/t40000.ps\nDummyPrint $f $m -tiff $D/${tag}b $D/t20000.ps\n"
  done
done
out=$(printf '%b' "$script" | timeout 200 "$rastelle" -noexec 2>&1)
case "$out" in *rror*|*ncaught*|*failed*) bad "$(echo "$out" | grep -m1 -E 'rror|ncaught|failed')" ;; esac
for tag in p pg p1 p1g; do
  for x in a b; do
    tiffcp -c none -r 100000 "$D/$tag$x.p0001.tif" "$D/$tag$x.raw.tif" 2> /dev/null || bad "$tag$x: no page"
  done
  python3 - "$D/${tag}a.raw.tif" "$D/${tag}b.raw.tif" "$tag" "$here" <<'E' || fail=1
import sys
sys.path.insert(0, sys.argv[4])
from page_compare import tiff_strip
a, b = tiff_strip(sys.argv[1])[0], tiff_strip(sys.argv[2])[0]
if a != b:
    sys.exit("FAIL %s: the 40000-line image's page differs from the 20000-line one's" % sys.argv[3])
if not any(a):
    sys.exit("FAIL %s: blank page" % sys.argv[3])
E
done
exit $fail
