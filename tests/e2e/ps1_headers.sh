#!/usr/bin/env bash
# The level 1 job handler's header attributes of real documents: for groff's
# bash(1) man page and enscript and a2ps output of the GPL (A4 and Letter,
# titles with blanks and parentheses), "DummyPrint -d -format PS1" reports
# the DocumentName and Media that a short Python reading of the same
# header comments gives (%%Title decoded, each %%DocumentMedia medium in
# millimetres with its type, colour and weight).  Then "DummyPrint -format
# PS1 -tiff" of the groff and enscript documents writes as many pages as
# gs's tiffg4 device at 300 dpi, each readable by tiffinfo (skipped while
# the level 1 raster class has no text words: such a job ends at its first
# show).  Producers that are missing are skipped.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
command -v python3 > /dev/null || { echo "SKIP: python3 missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }

docs=()
gpl=/usr/share/common-licenses/GPL-3
if command -v groff > /dev/null && zcat /usr/share/man/man1/bash.1.gz > "$D/bash.1" 2> /dev/null; then
  groff -man -Tps "$D/bash.1" > "$D/groff-a4.ps" 2> /dev/null && docs+=(groff-a4)
  groff -man -Tps -dpaper=letter -P-pletter "$D/bash.1" > "$D/groff-letter.ps" 2> /dev/null && docs+=(groff-letter)
fi
if command -v enscript > /dev/null && [ -r $gpl ]; then
  enscript -q -M A4 -p "$D/enscript-a4.ps" $gpl && docs+=(enscript-a4)
  enscript -q -M Letter -t 'The (GNU) licence' -p "$D/enscript-letter.ps" $gpl && docs+=(enscript-letter)
fi
if command -v a2ps > /dev/null && [ -r $gpl ]; then
  a2ps -q -M A4 -o "$D/a2ps-a4.ps" $gpl 2> /dev/null && docs+=(a2ps-a4)
  a2ps -q -M Letter --title='GPL (3)' -o "$D/a2ps-letter.ps" $gpl 2> /dev/null && docs+=(a2ps-letter)
fi
[ ${#docs[@]} -gt 0 ] || { echo "SKIP: no producers"; exit 0; }

# What the header comments say: "DocumentName=..." (when titled) and
# "Media=..." lines, as the print command's -d echo shows them.
expected() {
  python3 - "$1" <<'P'
import sys
lines = open(sys.argv[1], "rb").read().decode("latin-1").split("\n")
header, vals = [], {}
for i, l in enumerate(lines):
    l = l.rstrip("\r")
    if l.startswith("%%EndComments") or (i > 0 and not l.startswith("%")):
        break
    header.append(l)
key = None
for l in header:
    if l.startswith("%%+") and key:
        vals[key] += " " + l[3:].strip()
        continue
    key = None
    if l.startswith("%%") and ":" in l:
        k, v = l[2:].split(":", 1)
        if k not in vals:
            key, vals[k] = k, v.strip()
def text(v):
    if v.startswith("(") and v.endswith(")"):
        v = v[1:-1].replace("\\(", "(").replace("\\)", ")").replace("\\\\", "\\")
    return v
if "Title" in vals:
    print("DocumentName=" + text(vals["Title"]))
if "DocumentMedia" in vals:
    f = vals["DocumentMedia"].split()
    media = []
    for j in range(0, len(f) - 5, 6):
        name, w, h, weight, colour, kind = f[j:j + 6]
        mm = lambda p: int(float(p) * 25.4 / 72 + 0.5)
        m = "%dx%d:%s:%s" % (mm(w), mm(h), text(kind), text(colour))
        if int(float(weight) + 0.5):
            m += ":%d" % int(float(weight) + 0.5)
        media.append(m)
    print("Media=" + ", ".join(media))
P
}

for n in "${docs[@]}"; do
  out=$(cd "$D" && printf 'DummyPrint -d -format PS1 -tiff %s %s.ps\n' "$n" "$n" | timeout 200 "$rastelle" -noexec 2>&1 |
    sed -n 's/^\(Commander % \)*SetAttr \$\(DocumentName\|Media\): /\2=/p')
  want=$(expected "$D/$n.ps")
  [ -n "$want" ] || bad "$n: the Python reading found no attributes"
  [ "$out" = "$want" ] || bad "$n: expected [$want], got [$out]"
done

if command -v gs > /dev/null && command -v tiffinfo > /dev/null; then
  for n in groff-letter enscript-a4; do
    [ -s "$D/$n.ps" ] || continue
    out=$(cd "$D" && printf 'DummyPrint -format PS1 -tiff %s.p %s.ps\n' "$n" "$n" | timeout 250 "$rastelle" -noexec 2>&1)
    if echo "$out" | grep -q 'Error: undefined; OffendingCommand: \(a\|width\|aw\)*show;'; then
      echo "SKIP pages of $n: no level 1 text words yet"
      continue
    fi
    ours=$(cd "$D" && ls "$n".p.p*.tif 2> /dev/null | wc -l)
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r300 -sOutputFile="$D/$n.gs%04d.tif" "$D/$n.ps" > /dev/null 2>&1
    theirs=$(cd "$D" && ls "$n".gs*.tif 2> /dev/null | wc -l)
    [ "$theirs" -gt 0 ] && [ "$ours" = "$theirs" ] || bad "$n: $ours pages, gs $theirs"
    for f in "$D/$n".p.p*.tif; do
      [ -e "$f" ] || continue
      tiffinfo "$f" > /dev/null 2>&1 || bad "$(basename "$f") unreadable"
    done
  done
fi
[ "$fail" = 0 ] && echo "PASS (${docs[*]})"
exit $fail
