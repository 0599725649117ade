#!/usr/bin/env bash
# Saved forms through the print command.  A two-page groff document captured
# by -disp SaveFormG4/Letters/Invoice!3 gives Invoice.p0001/.p0002 planes,
# .ps, .form.ps and Invoice.formDesc; every plane is a 16-entry G4 TIFF at
# 300 dpi with its strip at 300 and the orientation of scan mode 6, and its
# raster is the page "DummyPrint -tiff" draws; gs running each .form.ps
# draws our page (the page rule of the PostScript documents test).  A BC
# letterhead with white marks: its .form.ps run by our PostScript decomposer
# gives the page bit for bit, and over a black page its white plane cuts the
# white marks out.  UnderForm (-bf) pages are the text page OR the form page;
# -cf and the last page's parity choose the form page behind the form's end.
# A full disk (statvfs answering no free blocks, through a preloaded shim)
# fails the capture and leaves no file; -fp 3 -lp 5 stores three pages and
# the count 5; forged descriptions naming files outside the forms directory
# or counting 10^9 pages delete nothing outside and end at once; -bf ../x
# opens nothing outside; SaveForm.defaults clamps and refuses.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in gs groff tiffinfo tiffcp tifftopnm pamcut pamarith pamtopnm python3 cc; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
mkdir forms outside
F=$D/forms
run() { printf '%s\n' "$@" | timeout 120 "$rastelle" -noexec 2>&1; }
# The relative names of readpageform lie in /var/db/forms/; the G4 planes'
# paint procedures name host files, so the G4 captures use the host name.
maps="PrefixMapAdd /var/db/forms/ -ux:$F/"
hostPrefix="SaveForm.defaults -prefix $F/"
# A stored page as PBM rows (the buffer's own order, no turn).
pbm() {  # tiff -> stdout (a scratch file of its own: two may run at once in a pipe)
  local raw
  raw=$(mktemp "$D/raw.XXXXXX")
  tiffcp -c none "$1" "$raw" 2> /dev/null && tifftopnm -byrow "$raw" 2> /dev/null
  rm -f "$raw"
}
export HERE="$here"

# ---- SaveFormG4 of a two-page groff document ----
printf '.TH INVOICE 1\n.SH NAME\ninvoice \\- a form\n.SH DESCRIPTION\nFirst page of the form.\n.bp\nSecond page.\n' > f.man
groff -man -Tps -dpaper=letter -P-pletter f.man > f.ps
out=$(run "$hostPrefix" "DummyPrint -disp SaveFormG4/Letters/Invoice!3 f.ps" "DummyPrint -tiff $D/ours f.ps")
for n in 0001 0002; do
  for x in .b.tif .ps .form.ps; do [ -s "$F/Invoice.p$n$x" ] || bad "no Invoice.p$n$x: $out"; done
  [ -e "$F/Invoice.p$n.w.tif" ] && bad "Invoice.p$n.w.tif for a page without white marks"
done
echo "$out" | grep -q '^Saved form Invoice.p0002$' || bad "no 'Saved form' line: $out"
desc1=$(head -1 "$F/Invoice.formDesc")
case "$desc1" in
  "SaveFormG4  Invoice  2  "[A-Z]*" 20"[0-9][0-9]*) ;;
  *) bad "description line 1: $desc1" ;;
esac
[ "$(sed -n 2p "$F/Invoice.formDesc")" = ".b.tif .h.tif .w.tif .ps .form.ps " ] ||
  bad "description line 2: $(sed -n 2p "$F/Invoice.formDesc")"
for n in 1 2; do
  plane=$F/Invoice.p000$n.b.tif
  info=$(tiffinfo "$plane" 2>&1)
  for want in 'Compression Scheme: CCITT Group 4' 'Resolution: 300, 300 pixels/inch' \
    'Orientation: row 0 lhs, col 0 bottom' 'Image Width: 3328 Image Length: 2550'; do
    echo "$info" | grep -q "$want" || bad "page $n plane: no '$want' in $info"
  done
  echo "$info" | grep -qi 'warning\|error' && bad "page $n plane: $info"
  python3 - "$plane" <<'E' || fail=1
import struct, sys
b = open(sys.argv[1], "rb").read()
n = struct.unpack(">H", b[10:12])[0]
tags = {}
for e in range(n):
    t, ty, c, v = struct.unpack(">HHII", b[12 + 12 * e:24 + 12 * e])
    tags[t] = v >> 16 if ty == 3 else v
if n != 16 or tags.get(273) != 300 or tags.get(279) != len(b) - 300 or b[232:300] != bytes(68):
    sys.exit("FAIL %s: %d entries, strip %s of %s bytes, file %d" % (sys.argv[1], n, tags.get(273), tags.get(279), len(b)))
E
  pbm "$D/ours.p000$n.tif" > o$n.pbm
  pbm "$plane" | cmp -s - o$n.pbm || bad "page $n: the plane's raster is not the page DummyPrint -tiff draws"
  # gs runs the form resource at 300 dpi.
  k=Invoice.p000$n
  gs -q -dSAFER "--permit-file-read=$F/" -dBATCH -dNOPAUSE -r300 -sDEVICE=tiffg4 -sPAPERSIZE=letter \
    -sOutputFile=gs$n.tif "$F/$k.form.ps" -c "/$k /Form findresource execform showpage" > gs$n.log 2>&1 ||
    bad "gs on $k.form.ps: $(cat gs$n.log)"
  pamcut -left 0 -top 0 -width 2550 -height 3300 o$n.pbm > oc$n.pbm
  tifftopnm gs$n.tif 2> /dev/null > g$n.pbm
  python3 - oc$n.pbm g$n.pbm "$k" <<'E' || fail=1
import sys
sys.path.insert(0, __import__("os").environ["HERE"])
import page_compare as p
same, equal, off = p.compare(sys.argv[1], sys.argv[2])
if not same or equal < 0.995 or off != 0:
    sys.exit("FAIL gs on %s.form.ps: same size %s, %.4f equal, %d off the edges" % (sys.argv[3], same, equal, off))
E
done

# The paint procedure of version 1 (a turn by the scan mode) places the
# plane as version 2 does.
out=$(run "SaveForm.defaults -version 1 -prefix $F/" "DummyPrint -disp SaveFormG4/Old f.ps")
grep -q '^/g4rot 90 def$' "$F/Old.p0001.form.ps" || bad "version 1 resource: $(cat "$F/Old.p0001.form.ps")"
gs -q -dSAFER "--permit-file-read=$F/" -dBATCH -dNOPAUSE -r300 -sDEVICE=tiffg4 -sPAPERSIZE=letter \
  -sOutputFile=gsold.tif "$F/Old.p0001.form.ps" -c "/Old.p0001 /Form findresource execform showpage" > gsold.log 2>&1 ||
  bad "gs on Old.p0001.form.ps: $(cat gsold.log)"
tifftopnm gsold.tif 2> /dev/null > gold.pbm
python3 - oc1.pbm gold.pbm <<'E' || fail=1
import sys
sys.path.insert(0, __import__("os").environ["HERE"])
import page_compare as p
same, equal, off = p.compare(sys.argv[1], sys.argv[2])
if not same or equal < 0.995 or off != 0:
    sys.exit("FAIL gs on the version 1 resource: same size %s, %.4f equal, %d off the edges" % (same, equal, off))
E

# ---- a BC letterhead with white marks ----
printf '%%!PS\n/Helvetica-Bold findfont 36 scalefont setfont 72 700 moveto (LETTERHEAD) show\n0 0 612 30 rectfill 1 setgray 200 5 moveto (white words) show showpage\n' > lh.ps
{ printf '%%!PS\n0 0 612 792 rectfill\n'; tail -n +2 lh.ps; } > black-lh.ps
printf '%%!PS\n(/var/db/forms/Letterhead.p0001.form.ps) run /Letterhead.p0001 /Form findresource execform showpage\n' > runf.ps
printf '%%!PS\n0 0 612 792 rectfill (/var/db/forms/Letterhead.p0001.form.ps) run\n/Letterhead.p0001 /Form findresource execform showpage\n' > runb.ps
for i in 1 2 3 4 5 6 7; do printf 'Text page %s\nwith a few words on it\n\f' $i; done > t7.txt
head -c "$(grep -b -o $'\f' t7.txt | sed -n 5p | cut -d: -f1)" t7.txt > t5.txt
printf '\f' >> t5.txt
out=$(run "$maps" "DummyPrint -disp SaveFormBC/Letterhead lh.ps" "DummyPrint -tiff $D/lh lh.ps" \
  "DummyPrint -tiff $D/rf runf.ps" "DummyPrint -tiff $D/rb runb.ps" "DummyPrint -tiff $D/eb black-lh.ps" \
  "DummyPrint -bf Letterhead -tiff $D/u t5.txt" "DummyPrint -tiff $D/t t5.txt")
for x in .or.pg .and.pg .ps .form.ps; do [ -s "$F/Letterhead.p0001$x" ] || bad "no Letterhead.p0001$x: $out"; done
grep -q '(Letterhead.p0001.and) 2 readpageform' "$F/Letterhead.p0001.form.ps" ||
  bad "the form resource paints no white plane: $(cat "$F/Letterhead.p0001.form.ps")"
pbm lh.p0001.tif > lh.pbm
pbm rf.p0001.tif | cmp -s - lh.pbm || bad "the BC form run by our decomposer is not the page: $out"
pbm eb.p0001.tif > eb.pbm
pbm rb.p0001.tif | cmp -s - eb.pbm || bad "the BC form over a black page lost its white marks"
# The same letterhead as G4 planes: a white plane, which gs paints over a
# black page as our decomposer draws the letterhead there.
out=$(run "$hostPrefix" "DummyPrint -disp SaveFormG4/LhG4 lh.ps")
[ -s "$F/LhG4.p0001.w.tif" ] || bad "no white plane for white marks: $out"
gs -q -dSAFER "--permit-file-read=$F/" -dBATCH -dNOPAUSE -r300 -sDEVICE=tiffg4 -sPAPERSIZE=letter \
  -sOutputFile=gsw.tif "$F/LhG4.p0001.form.ps" -c "0 0 612 792 rectfill /LhG4.p0001 /Form findresource execform showpage" \
  > gsw.log 2>&1 || bad "gs on LhG4.p0001.form.ps: $(cat gsw.log)"
pamcut -left 0 -top 0 -width 2550 -height 3300 eb.pbm > ebc.pbm
tifftopnm gsw.tif 2> /dev/null > gw.pbm
python3 - ebc.pbm gw.pbm <<'E' || fail=1
import sys
sys.path.insert(0, __import__("os").environ["HERE"])
import page_compare as p
same, equal, off = p.compare(sys.argv[1], sys.argv[2])
if not same or equal < 0.995 or off != 0:
    sys.exit("FAIL gs on LhG4.p0001.form.ps over black: same size %s, %.4f equal, %d off the edges" % (same, equal, off))
E
# A text document's eraser refills the page too: the second pass keeps its
# black ground, so no page gets a white plane.
out=$(run "$maps" "DummyPrint -disp SaveFormBC/Text t5.txt")
[ "$(cd "$F" && ls Text.p*.or.pg | wc -l)" = 5 ] || bad "SaveFormBC of text: $(ls "$F" | grep Text): $out"
ls "$F" | grep -q '^Text.*\.and\.pg$' && bad "SaveFormBC of text stored white planes: $(ls "$F" | grep Text)"
[ "$(ls u.p*.tif 2> /dev/null | wc -l)" = 5 ] || bad "-bf: $(ls u.p*.tif 2> /dev/null | wc -l) pages of 5: $out"
for i in 1 2 3 4 5; do
  pbm t.p000$i.tif > t.pbm
  pamarith -and t.pbm lh.pbm | pamtopnm | cmp -s - <(pbm u.p000$i.tif) || bad "-bf page $i is not the text OR the form"
done

# ---- a form saved at another resolution ----
# A BC form saved at 600 dpi is not merged under 300 dpi pages (its pixels
# would lie at twice its size): one warning naming both resolutions, pages of
# the text alone; under 600 dpi pages it is merged.  A description without
# the resolution line (written before it was kept) merges as before.  The
# capture itself ends without a warning about marks no page showed.
out=$(run "$maps" "DummyPrint -res 600 -disp SaveFormBC/Fine lh.ps" "DummyPrint -bf Fine -tiff $D/fine t5.txt" \
  "DummyPrint -res 600 -bf Fine -tiff $D/fine6 t5.txt" "DummyPrint -res 600 -tiff $D/t6 t5.txt")
[ "$(sed -n 3p "$F/Fine.formDesc")" = "resolution 600.0 600.0" ] || bad "Fine.formDesc: $(cat "$F/Fine.formDesc")"
n=$(echo "$out" | grep -c 'form Fine was saved at 600 x 600 dpi, the page is 300 x 300 dpi: not merged')
[ "$n" = 1 ] || bad "$n refusals of a 600 dpi form under 300 dpi pages: $out"
echo "$out" | grep -q 'ended with marks' && bad "the capture left marks: $out"
for i in 1 2 3 4 5; do
  pbm fine.p000$i.tif | cmp -s - <(pbm t.p000$i.tif) || bad "page $i under the 600 dpi form is not the text alone"
done
pbm fine6.p0001.tif | cmp -s - <(pbm t6.p0001.tif) && bad "the 600 dpi form was not merged under a 600 dpi page"
sed -i 3d "$F/Fine.formDesc"
out=$(run "$maps" "DummyPrint -bf Fine -tiff $D/old t5.txt")
echo "$out" | grep -q 'not merged' && bad "a description without its resolution: $out"
pbm old.p0001.tif | cmp -s - <(pbm t.p0001.tif) && bad "a description without its resolution: not merged"

# ---- which form page lies under each page ----
printf '%%!PS\n1 1 4 { 72 exch 120 mul 100 100 rectfill showpage } for\n' > four.ps
printf '%%!PS\n1 1 3 { 300 exch 150 mul 80 80 rectfill showpage } for\n' > three.ps
out=$(run "$maps" "DummyPrint -disp SaveFormBC/Four four.ps" "DummyPrint -disp SaveFormBC/Three three.ps" \
  "DummyPrint -tiff $D/four four.ps" "DummyPrint -tiff $D/three three.ps" "DummyPrint -tiff $D/t7 t7.txt" \
  "DummyPrint -bf Four -tiff $D/c0 t7.txt" "DummyPrint -bf Four -cf 3 -tiff $D/c3 t7.txt" \
  "DummyPrint -bf Four -cf 6 -tiff $D/c6 t7.txt" "DummyPrint -bf Three -tiff $D/d0 t5.txt")
check_under() {  # prefix text-prefix form-prefix expected form page of pages 1.. (0: none)
  local o=$1 txt=$2 form=$3 i=1
  shift 3
  for m in "$@"; do
    pbm "$txt.p000$i.tif" > t.pbm
    if [ "$m" = 0 ]; then cp t.pbm want.pbm; else pamarith -and t.pbm <(pbm "$form.p000$m.tif") | pamtopnm > want.pbm; fi
    pbm "$o.p000$i.tif" | cmp -s - want.pbm || bad "$o page $i: not the text over form page $m"
    i=$((i + 1))
  done
}
check_under c0 t7 four 1 2 3 4 3 4 3
check_under c3 t7 four 1 2 3 4 3 4 3
check_under c6 t7 four 1 2 3 4 0 0 0
check_under d0 t7 three 1 2 3 3 3

# ---- a full disk, a page range ----
cat > full.c <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
/* statvfs of paths under $SAVEFORM_FULL answers no available blocks. */
static int full(const char *path) {
  const char *p = getenv("SAVEFORM_FULL");
  return p != NULL && strncmp(path, p, strlen(p)) == 0;
}
int statvfs(const char *path, struct statvfs *buf) {
  int (*real)(const char *, struct statvfs *) = (int (*)(const char *, struct statvfs *))dlsym(RTLD_NEXT, "statvfs");
  int r = real(path, buf);
  if (r == 0 && full(path)) buf->f_bavail = 0;
  return r;
}
int statvfs64(const char *path, struct statvfs64 *buf) {
  int (*real)(const char *, struct statvfs64 *) =
      (int (*)(const char *, struct statvfs64 *))dlsym(RTLD_NEXT, "statvfs64");
  int r = real(path, buf);
  if (r == 0 && full(path)) buf->f_bavail = 0;
  return r;
}
C
cc -shared -fPIC -o full.so full.c -ldl || bad "the statvfs shim did not build"
printf '%%!PS\n1 1 6 { 72 exch 100 mul 50 50 rectfill showpage } for\n' > six.ps
before=$(ls "$F" | grep -c '^Full')
out=$(printf '%s\n' "$hostPrefix" "DummyPrint -disp SaveFormG4/Full six.ps" |
  SAVEFORM_FULL="$F" LD_PRELOAD="$D/full.so" timeout 120 "$rastelle" -noexec 2>&1)
echo "$out" | grep -q 'Insufficient free space to save form, form not saved' || bad "a full disk: $out"
[ "$(ls "$F" | grep -c '^Full')" = "$before" ] || bad "a full disk left files: $(ls "$F" | grep '^Full')"
out=$(run "$hostPrefix" "DummyPrint -fp 3 -lp 5 -disp SaveFormG4/Range six.ps" "DummyPrint -tiff $D/six six.ps")
[ "$(cd "$F" && ls Range.p*.b.tif | tr '\n' ' ')" = "Range.p0001.b.tif Range.p0002.b.tif Range.p0003.b.tif " ] ||
  bad "-fp 3 -lp 5 stored $(cd "$F" && ls Range.p*): $out"
head -1 "$F/Range.formDesc" | grep -q '^SaveFormG4  Range  5  ' || bad "-fp 3 -lp 5: $(head -1 "$F/Range.formDesc")"
pbm "$F/Range.p0001.b.tif" | cmp -s - <(pbm six.p0003.tif) || bad "-fp 3: Range.p0001 is not page 3"

# ---- forged descriptions, names leaving the forms directory ----
for f in victim.p0001.b.tif victim.p0001.ps x.p0001.or.pg; do echo keep > "outside/$f"; done
echo keep > "$D/victim.p0001.b.tif"
cp "$F/Letterhead.p0001.or.pg" outside/x.p0001.or.pg
printf '%%!PS\n100 100 50 50 rectfill showpage\n' > one.ps
printf 'SaveFormG4  ../victim  1  now\n.b.tif .ps ../outside/victim.p0001.ps \n' > "$F/Up.formDesc"
printf 'SaveFormG4  %s/outside/victim  1  now\n.b.tif .ps \n' "$D" > "$F/Abs.formDesc"
printf 'SaveFormG4  Many  1000000000  now\n.b.tif .h.tif .w.tif .ps .form.ps \n' > "$F/Many.formDesc"
start=$(date +%s)
out=$(run "$hostPrefix" "DummyPrint -disp SaveFormG4/Up one.ps" "DummyPrint -disp SaveFormG4/Abs one.ps" \
  "DummyPrint -disp SaveFormG4/Many one.ps")
[ $(($(date +%s) - start)) -lt 60 ] || bad "forged descriptions took $(($(date +%s) - start)) s"
for f in victim.p0001.b.tif victim.p0001.ps x.p0001.or.pg; do [ -e "outside/$f" ] || bad "outside/$f deleted"; done
[ -e "$D/victim.p0001.b.tif" ] || bad "../victim.p0001.b.tif deleted"
for n in Up Abs Many; do [ -s "$F/$n.p0001.b.tif" ] || bad "no $n.p0001.b.tif after a forged description: $out"; done
cp "$F/Letterhead.formDesc" outside/x.formDesc
out=$(run "$maps" "DummyPrint -bf ../x -tiff $D/up t5.txt" "DummyPrint -bf $D/outside/x -tiff $D/abs t5.txt")
for p in up abs; do
  pbm $p.p0001.tif | cmp -s - <(pbm t.p0001.tif) || bad "-bf naming a form outside merged it ($p): $out"
done
echo "$out" | grep -q 'failed to open form x' || bad "-bf ../x: $out"

# ---- SaveForm.defaults ----
out=$(run "SaveForm.defaults -version 5000 -minFree -3" "SaveForm.defaults -debug" "SaveForm.defaults -x 1" \
  "SaveForm.defaults -debug one" "SaveForm.defaults")
lines=$(echo "$out" | sed 's/^Commander % //' | grep -E '^(SaveForm.defaults|missing argument|invalid key|invalid argument)')
expected="SaveForm.defaults -debug 0 -version 1000 -prefix /var/db/forms/ -minFree 0
missing argument
invalid key
invalid argument
SaveForm.defaults -debug 0 -version 1000 -prefix /var/db/forms/ -minFree 0"
[ "$lines" = "$expected" ] || bad "SaveForm.defaults:
$(diff <(echo "$expected") <(echo "$lines"))"
exit $fail
