#!/usr/bin/env bash
# Interpress masters written by the print command and read back by it: for
# real documents made here by their producers (groff's bash(1) man page,
# enscript and a2ps of the GPL, a gnuplot plot, a dot graph, pdftops and gs's
# ps2write of a groff PDF), "DummyPrint -ip D/x.ip f.ps" and then
# "DummyPrint -tiff D/r D/x.ip" give pages whose pixels equal those of
# "DummyPrint -tiff D/t f.ps".  Also at -res 1200 (a page's mask of over
# 16 MB, compressed) and with -gray on both runs (sampled pixels, equal too).  A master the -ip file cannot hold
# fails the command with the reason; a master printed into another gives the
# same pages.  The job attributes of a master's
# printing instructions with -d, and "IPAttrDebug" on and off.  Producers
# that are missing are skipped.
set -u
rastelle="$1"
fail=0
for t in tifftopnm groff python3; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
run() {
  printf '%b' "$1" | timeout 200 "$rastelle" -noexec 2>&1 |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p'
}

source "$(dirname "${BASH_SOURCE[0]}")/lib/ps_documents.bash"
make_documents "postscript monochrome"
groff -man -Tpdf -dpaper=letter -P-pletter "$D/bash.1" > "$D/bash.pdf" 2> /dev/null || rm -f "$D/bash.pdf"
if [ -s "$D/bash.pdf" ]; then
  if command -v gs > /dev/null; then
    gs -q -dSAFER -dBATCH -dNOPAUSE -dLastPage=3 -sDEVICE=ps2write -sPAPERSIZE=letter \
      -sOutputFile="$D/ps2write.ps" "$D/bash.pdf" > /dev/null 2>&1 && docs+=(ps2write)
  fi
  if command -v pdftops > /dev/null; then
    pdftops -level2 -paper letter -l 3 "$D/bash.pdf" "$D/pdftops.ps" 2> /dev/null && docs+=(pdftops)
  fi
fi

# roundtrip NAME DOC SWITCHES: the pages of DOC direct and through a master.
roundtrip() {
  local n=$1 doc=$2 sw=$3
  out=$(run "DummyPrint $sw -ip $D/$n.ip $D/$doc.ps\nDummyPrint $sw -tiff $D/$n.r $D/$n.ip\nDummyPrint $sw -tiff $D/$n.t $D/$doc.ps\n")
  case "$out" in *rror*|*failed*) bad "$n: $(echo "$out" | grep -m1 -E 'rror|failed')" ;; esac
  head -c 21 "$D/$n.ip" | grep -q '^Interpress/Zenth/3.0 $' || bad "$n: header $(head -c 21 "$D/$n.ip" | od -c | head -1)"
  t=$(cd "$D" && ls "$n".t.p*.tif 2> /dev/null | wc -l)
  r=$(cd "$D" && ls "$n".r.p*.tif 2> /dev/null | wc -l)
  [ "$t" -gt 0 ] && [ "$t" = "$r" ] || { bad "$n: $t pages direct, $r through the master"; return; }
  for f in "$D/$n".t.p*.tif; do
    g=${f/.t.p/.r.p}
    # With -gray the master holds the page's four-bit samples: the page's
    # screen is calibrated to the gray operator's transfer, so drawn again
    # they reduce to the same samples.
    cmp -s <(tifftopnm -byrow "$f" 2> /dev/null) <(tifftopnm -byrow "$g" 2> /dev/null) ||
      bad "$n: $(basename "$g") differs from $(basename "$f")"
  done
  rm -f "$D/$n".*.tif "$D/$n.ip"
}

jobs=()
for d in "${docs[@]}"; do
  case $d in
    bash) sw="-lp 6" ;;  # its first pages: the document has some eighty
    *) sw="" ;;
  esac
  ( fail=0; roundtrip "$d" "$d" "$sw" > "$D/$d.result" 2>&1; exit $fail ) &
  jobs+=("$d")
done
if [ -s "$D/bash.ps" ]; then
  ( fail=0; roundtrip bash1200 bash "-res 1200 -lp 1" > "$D/bash1200.result" 2>&1; exit $fail ) &
  # The whole document: every gray page's samples pass through the writer's
  # band, which once overran its scratch text and corrupted the heap.
  ( fail=0; roundtrip bashgray bash "-gray" > "$D/bashgray.result" 2>&1; exit $fail ) &
  jobs+=(bash1200 bashgray)
fi
if [ -s "$D/dot.ps" ]; then
  ( fail=0; roundtrip dotgray dot "-gray" > "$D/dotgray.result" 2>&1; exit $fail ) &
  jobs+=(dotgray)
fi
# Flat grays and a gray ramp image: every four-bit level through -gray.
{
  echo '%!PS'
  for i in $(seq 0 20); do
    echo "$i 20 div setgray $((36 + (i % 7) * 80)) $((300 + (i / 7) * 90)) 72 72 rectfill"
  done
  echo 'gsave 72 72 translate 468 180 scale 256 1 8 [256 0 0 1 0 0]'
  echo '{ <'"$(python3 -c 'print("".join("%02x" % i for i in range(256)))')"'> } image grestore'
  echo '0.5 setgray 300 700 moveto 500 760 lineto 6 setlinewidth stroke showpage'
} > "$D/grays.ps"
( fail=0; roundtrip grays grays "-gray" > "$D/grays.result" 2>&1; exit $fail ) &
jobs+=(grays)
for j in "${jobs[@]}"; do wait -n || fail=1; done
cat "$D"/*.result

# A master printed into another master: its pages are drawn on buffers the
# page loop erases (the writer hands back the one it coded last), so each
# page of the second master is that page alone, as in the first.
if [ -s "$D/bash.ps" ]; then
  out=$(run "DummyPrint -lp 4 -ip $D/m1.ip $D/bash.ps\nDummyPrint -ip $D/m2.ip $D/m1.ip\nDummyPrint -tiff $D/m1 $D/m1.ip\nDummyPrint -tiff $D/m2 $D/m2.ip\n")
  case "$out" in *rror*|*failed*) bad "master of a master: $(echo "$out" | grep -m1 -E 'rror|failed')" ;; esac
  n=0
  for f in "$D"/m1.p*.tif; do
    n=$((n + 1))
    cmp -s <(tifftopnm -byrow "$f" 2> /dev/null) <(tifftopnm -byrow "${f/m1.p/m2.p}" 2> /dev/null) ||
      bad "master of a master: page $n differs"
  done
  [ $n = 4 ] || bad "master of a master: $n pages"
  rm -f "$D"/m[12].*
fi

# A master the file cannot hold: the command fails with the reason, and
# goes on to the next line.
printf '%%!PS\n0 0 72 72 rectfill showpage\n' > "$D/box.ps"
out=$(run "DummyPrint -ip $D/no/such/dir/x.ip $D/box.ps\nEcho went on\n")
case "$out" in *"cannot write an Interpress master on $D/no/such/dir/x.ip"*) ;; *) bad "no dir: $out" ;; esac
case "$out" in *"went on"*) ;; *) bad "no dir: the shell stopped" ;; esac

# The master is the file system's create, like the other outputs: a file
# under its name stays as "~", and a directory removed while the job runs
# fails the command at the close (the master was written into an unlinked
# file and the job succeeded).  The job waits at the end of its file, after
# its first page, until the rest is appended.
echo OLD > "$D/old.ip"
out=$(run "DummyPrint -ip $D/old.ip $D/box.ps\n")
[ "$(cat "$D/old.ip~" 2> /dev/null)" = OLD ] || bad "existing master: no ~ copy of the old file"
head -c 21 "$D/old.ip" | grep -q '^Interpress/Zenth/3.0 $' || bad "existing master: not replaced: $out"
mkdir "$D/gone" && mkfifo "$D/gone.out"
printf '%%!PS\n0 0 72 72 rectfill showpage (MARK\\n) print flush\n{ currentfile token { exec exit } if } loop\n' \
  > "$D/wait.ps"
( printf 'DummyPrint -ip %s/gone/x.ip %s/wait.ps\nEcho went on\n' "$D" "$D" |
    timeout 60 "$rastelle" -noexec > "$D/gone.out" 2>&1; echo "status $?" > "$D/gone.status" ) &
exec 3< "$D/gone.out"
while read -t 60 -r line <&3; do case $line in *MARK*) break ;; esac; done
rm -rf "$D/gone"
printf '{ 0 0 144 144 rectfill showpage }\n' >> "$D/wait.ps"
out=$(cat <&3)
exec 3<&-
wait
case "$out" in *"** Error, IP write, $D/gone/x.ip: PFSUXImpl.UXClose: Rename failed for $D/gone/x.ip (ENOENT)"*"went on"*) ;;
  *) bad "directory removed: $out" ;; esac
[ "$(cat "$D/gone.status")" = "status 1" ] || bad "directory removed: $(cat "$D/gone.status")"

# A master named as the document being printed (by its own name or through a
# link) is refused before the file is touched: it was truncated before the
# document was read, and the job printed nothing and succeeded.
cp "$D/box.ps" "$D/self.ps"
ln -s self.ps "$D/link.ps"
for names in "self.ps self.ps" "self.ps link.ps" "link.ps self.ps"; do
  set -- $names
  out=$(run "DummyPrint -ip $D/$1 $D/$2 ; Echo no\nEcho went on\n")
  case "$out" in *"cannot write an Interpress master on $D/$1: it is the document being printed"*"Skipped:  Echo no"*"went on"*) ;;
    *) bad "master on its document ($names): $out" ;; esac
  cmp -s "$D/box.ps" "$D/self.ps" || bad "master on its document ($names): the document changed"
done

# Job attributes from a master's printing instructions, printed with -d, and
# the trace command switched on and off.
python3 "$(dirname "${BASH_SOURCE[0]}")/../support/ipasm.py" 'Interpress/Zenth/3.0 { /docName "Report"
  /plex /tumbleDuplex /media /mediumXSize 2159/10000 /mediumYSize 2794/10000 /mediumName /letter 6 MAKEVEC
  /mediumXSize 21/100 /mediumName /a4 4 MAKEVEC 2 MAKEVEC /xImageShift 2/1000 /standard /jobAttributes 2 MAKEVEC
  /jobSender "Alice" 2 MAKEVEC 10 MAKEVEC } BEGIN { } { 0 0 1/100 1/100 MASKRECTANGLE } END' > "$D/attr.ip"
out=$(run "IPAttrDebug\nDummyPrint -d -tiff $D/at $D/attr.ip\nIPAttrDebug\n")
for want in "SetAttr \$DocumentName: Report" "SetAttr \$Plex: 3" "SetAttr \$Media: 216x279:letter:, 210x279:a4:" \
  "SetAttr \$ImageShiftHorizontal: 2.0" "SetAttr \$SenderName: Alice" "[Plex, 3]" "Commander % on" "Commander % off"; do
  case "$out" in *"$want"*) ;; *) bad "attributes: no '$want'" ;; esac
done

echo "documents: ${docs[*]}"
exit $fail
