#!/usr/bin/env bash
# Level 1 documents saved as forms (-format PS1 -disp VARIANT/NAME).  A
# two-page level 1 document with black and white marks and an erasepage
# mid-page, captured by each variant (SaveFormG4, SaveMaskG4, SaveFormBC,
# SaveMaskBC) on one-bit and on highlight pages, gives its "Saved form"
# lines and the very files a level 2 capture of the same document stores
# (byte for byte, but for the form's name and the time of saving).
# Printed back: the G4 form resources run by our decomposer give the level 1
# pages over a white page, and over a black one the white marks of the form
# (none for the mask); a BC form laid under a level 1 document and a text
# document by -bf gives each page the document's marks OR the form page's.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
for t in tifftopnm pamarith pamtopnm; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
mkdir forms
F=$D/forms
run() { printf '%s\n' "SaveForm.defaults -prefix $F/" "PrefixMapAdd /var/db/forms/ -ux:$F/" "$@" |
  timeout 120 "$rastelle" -noexec 2>&1; }
pbm() { tifftopnm -byrow "$1" 2> /dev/null; }

# Level 1 only: no rectfill, no dictionary syntax.
box='/box { 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath fill } def'
page1='/Helvetica-Bold findfont 36 scalefont setfont 72 700 moveto (LETTERHEAD) show
0 0 612 30 box 1 setgray /Helvetica findfont 12 scalefont setfont 200 10 moveto (white words) show
showpage'
page2='0 setgray 300 300 100 100 box erasepage 0 setgray 100 100 72 300 box 1 setgray 110 110 30 200 box
showpage'
printf '%%!PS\n%s\n%s\n%s\n' "$box" "$page1" "$page2" > lh.ps
# The same marks over a black page.
printf '%%!PS\n%s\n0 0 612 792 box\n%s\n0 0 612 792 box\n%s\n' "$box" "$page1" "${page2/erasepage/erasepage 0 setgray 0 0 612 792 box}" > black-lh.ps
printf '%%!PS\n/Times-Roman findfont 20 scalefont setfont 72 400 moveto (Body one) show showpage\n72 300 moveto (Body two) show showpage\n' > body.ps
printf 'Text page one\n\fText page two\n\f' > body.txt

# ---- each variant at level 1, the same files as at level 2 ----
# Text files without the form's name and the saving time.
norm() {  # file name
  sed -E "s/$2/NAME/g; /^% Save/s/ \(.*\)$//; 1s/^([^ ]+  [^ ]+  [0-9]+)  .*/\1/" "$1"
}
for mode in "" "-hc 1 0 0"; do
  for v in SaveFormG4 SaveMaskG4 SaveFormBC SaveMaskBC; do
    row="$v${mode:+ $mode}"
    one=One$v$([ -n "$mode" ] && echo Hc)
    two=Two$v$([ -n "$mode" ] && echo Hc)
    out=$(run "DummyPrint $mode -format PS1 -disp $v/$one lh.ps" "DummyPrint $mode -format PS2 -disp $v/$two lh.ps")
    st=$?
    n=$(echo "$out" | grep -cE "^Saved form $one\.p000[12]$")
    [ "$st" = 0 ] && [ "$n" = 2 ] || { bad "$row at level 1: status $st, $n 'Saved form' lines: $(echo "$out" | grep -E 'PANIC|rror' | head -3)"; continue; }
    files1=$(cd "$F" && ls | grep "^$one\." | sed "s/^$one/NAME/")
    files2=$(cd "$F" && ls | grep "^$two\." | sed "s/^$two/NAME/")
    [ -n "$files1" ] && [ "$files1" = "$files2" ] || { bad "$row: level 1 stored $(echo $files1), level 2 $(echo $files2)"; continue; }
    for f in $files1; do
      a=$F/${f/NAME/$one} b=$F/${f/NAME/$two}
      case "$f" in
        *.ps | *.formDesc) cmp -s <(norm "$a" "$one") <(norm "$b" "$two") ;;
        *) cmp -s "$a" "$b" ;;
      esac || bad "$row: $f differs from the level 2 capture"
    done
  done
done

# ---- printed back ----
# A G4 form page run by our decomposer, over a white page or a black one.
for v in SaveFormG4 SaveMaskG4; do
  for p in 1 2; do
    k=One$v.p000$p
    printf '%%!PS\n(/var/db/forms/%s.form.ps) run /%s /Form findresource execform showpage\n' $k $k > w-$v$p.ps
    printf '%%!PS\n0 0 612 792 rectfill (/var/db/forms/%s.form.ps) run /%s /Form findresource execform showpage\n' \
      $k $k > b-$v$p.ps
  done
done
printf '%%!PS\n0 0 612 792 rectfill showpage\n' > black.ps
jobs=()
for f in w-*.ps b-*.ps; do jobs+=("DummyPrint -tiff $D/${f%.ps} $f"); done
out=$(run "DummyPrint -format PS1 -tiff $D/lh lh.ps" "DummyPrint -format PS1 -tiff $D/eb black-lh.ps" \
  "DummyPrint -tiff $D/black black.ps" "${jobs[@]}" \
  "DummyPrint -format PS1 -tiff $D/body body.ps" "DummyPrint -tiff $D/txt body.txt" \
  "DummyPrint -format PS1 -bf OneSaveFormBC -tiff $D/u-SaveFormBC-body body.ps" \
  "DummyPrint -format PS1 -bf OneSaveMaskBC -tiff $D/u-SaveMaskBC-body body.ps" \
  "DummyPrint -bf OneSaveFormBC -tiff $D/u-SaveFormBC-txt body.txt" \
  "DummyPrint -bf OneSaveMaskBC -tiff $D/u-SaveMaskBC-txt body.txt")
echo "$out" | grep -qE 'PANIC|rror' && bad "printing back: $(echo "$out" | grep -E 'PANIC|rror' | head -3)"
for p in 1 2; do
  pbm lh.p000$p.tif > lh$p.pbm
  pbm eb.p000$p.tif > eb$p.pbm
done
pbm black.p0001.tif > black.pbm
# The fixture's own check: over black, page 2 shows white marks.
cmp -s lh2.pbm eb2.pbm && bad "the black page 2 shows no white marks"
# Over white each G4 form page is the level 1 page; over black the form
# keeps its white marks and the mask has none.
while read -r v p ground want; do
  got=$ground-$v$p.p0001.tif
  [ -s "$got" ] || { bad "$v page $p over $ground: no page"; continue; }
  pbm "$got" | cmp -s - "$want" || bad "$v page $p run over $ground is not $want"
done << 'ROWS'
SaveFormG4 1 w lh1.pbm
SaveFormG4 2 w lh2.pbm
SaveMaskG4 1 w lh1.pbm
SaveMaskG4 2 w lh2.pbm
SaveFormG4 1 b eb1.pbm
SaveFormG4 2 b eb2.pbm
SaveMaskG4 1 b black.pbm
SaveMaskG4 2 b black.pbm
ROWS
# -bf: each page is the document's page OR the form page.
for v in SaveFormBC SaveMaskBC; do
  for doc in body txt; do
    for p in 1 2; do
      got=u-$v-$doc.p000$p.tif
      [ -s "$got" ] || { bad "-bf One$v under $doc page $p: no page"; continue; }
      pamarith -and <(pbm $doc.p000$p.tif) lh$p.pbm | pamtopnm | cmp -s - <(pbm "$got") ||
        bad "-bf One$v under $doc page $p is not the page OR the form page"
    done
  done
done
exit $fail
