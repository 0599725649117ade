#!/usr/bin/env bash
# The plain-text decomposer's layout, seen on pages rendered by poppler: line
# ends (CR LF and LF CR one each, CR CR two), tab stops, word wrap, and the
# pages a document's end makes (a final form feed, a form feed followed only
# by blanks, no final newline).
set -u
rastelle="$1"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
for tool in tiff2pdf pdftoppm python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done
[ -r $font ] || { echo "SKIP: $font missing"; exit 0; }
mkdir -p "$D/fonts/zenth/ps"
ln -s $font "$D/fonts/zenth/ps/courier.psf"
bad() { echo "FAIL $*"; fail=1; }
print() {  # name text -> pages in $D/name/, transcript on stdout
  mkdir -p "$D/$1"
  printf '%b' "$2" >"$D/$1.txt"
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -tiff %s/%s/p %s/%s.txt\n' "$D" "$D" "$1" "$D" "$1" |
    timeout 60 "$rastelle" -noexec >/dev/null
  ls "$D/$1" | tr '\n' ' '
}
# The ink of page 1 at 72 dpi as "top,bottom,left" per text row.
rows() {
  tiff2pdf -o "$D/$1.pdf" "$D/$1/p.p0001.tif" 2>/dev/null
  pdftoppm -r 72 -gray -f 1 -l 1 "$D/$1.pdf" "$D/$1" 2>/dev/null
  python3 - "$D/$1"-*.pgm <<'E'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(b"\n", 3)
w, h = map(int, parts[1].split())
px = parts[3]
ink = [[x for x in range(w) if px[y * w + x] < 128] for y in range(h)]
out, y = [], 0
while y < h:
    if ink[y]:
        top = y
        left = min(ink[y])
        while y < h and ink[y]:
            left = min(left, min(ink[y]))
            y += 1
        out.append("%d,%d,%d" % (top, y - 1, left))
    y += 1
print(" ".join(out))
E
}

# Line ends: four lines with ink, the fourth one line further down.
print ends 'Ab\r\nAb\n\rAb\r\rAb\n' >/dev/null
r=$(rows ends)
python3 - $r <<'E' || bad "line ends: $r"
import sys
tops = [int(a.split(",")[0]) for a in sys.argv[1:]]
assert len(tops) == 4, tops
step = tops[1] - tops[0]
assert step > 0 and tops[2] - tops[1] == step, tops
assert abs((tops[3] - tops[2]) - 2 * step) <= 1, tops
E

# Tab stops every eight columns of the 6-point advance; the text starts at
# the 36-point margin.
print tabs 'X\n\tX\n12345678\tX\n' >/dev/null
r=$(rows tabs)
python3 - $r <<'E' || bad "tabs: $r"
import sys
lefts = [int(a.split(",")[2]) for a in sys.argv[1:]]
assert len(lefts) == 3, lefts
assert 36 <= lefts[0] <= 38, lefts
assert abs(lefts[1] - (lefts[0] + 48)) <= 1, lefts
assert 36 <= lefts[2] <= 40, lefts
E

# Word wrap: one long line of words becomes several rows, none past the
# right margin (checked by the row count: 90 columns fit a line).
words=$(printf 'word%02d ' $(seq 1 40))
print wrap "$words\nend\n" >/dev/null
r=$(rows wrap)
n=$(echo $r | wc -w)
[ "$n" -ge 4 ] || bad "wrap: $n rows ($r)"

# Pages: a final form feed ends the last page; a form feed followed only by
# blanks adds no page; the last line without a newline is printed.
got=$(print ff 'a\fb\f')
[ "$got" = "p.p0001.tif p.p0002.tif " ] || bad "final form feed: $got"
got=$(print blanks 'a\fb\f  \t ')
[ "$got" = "p.p0001.tif p.p0002.tif " ] || bad "blanks after form feed: $got"
got=$(print nonl 'a\fb')
[ "$got" = "p.p0001.tif p.p0002.tif " ] || bad "no final newline: $got"
r=$(tiff2pdf -o "$D/nonl2.pdf" "$D/nonl/p.p0002.tif" 2>/dev/null && pdftoppm -r 72 -gray "$D/nonl2.pdf" "$D/nonl2" &&
    python3 -c "import sys; d=open(sys.argv[1],'rb').read().split(b'\n',3)[3]; print(min(d))" "$D"/nonl2-*.pgm)
[ "${r:-255}" -lt 128 ] || bad "no final newline: the last line has no ink"
exit $fail
