#!/usr/bin/env bash
# A page does not depend on the jobs printed before it in the same process:
# each mode's page of a text document, printed first in a fresh process,
# has the same pixels as when a job in another mode ran before it (one-bit
# pages and the contone and highlight pages draw their characters with masks
# of their own and must not take each other's from a cache).  Pages are
# decoded with tifftopnm and compared whole.
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup tifftopnm cmp
printf 'Order of jobs %s\n' one two three > "$D/doc.txt"
small="-w 2 -h 2.5"
# name, switches of the mode
modes=("mono|" "contone|-contone 1" "cmyk|-cmyk -contone 1" "rgb|-rgb" "hc|-hc 1 0 0")
print() {  # output-name switches
  printf 'DummyPrint %s %s -tiff %s/out/%s %s/doc.txt\n' "$small" "$2" "$D" "$1" "$D"
}
same() {  # a b: every page file of a has the pixels of the same file of b
  local f g n=0
  for f in "$D/out/$1".*.tif; do
    [ -e "$f" ] || { bad "$1: no page"; return; }
    g="$D/out/$2${f#"$D/out/$1"}"
    [ -e "$g" ] || { bad "$2: no ${g##*/}"; continue; }
    tifftopnm "$f" > "$f.pnm" 2>/dev/null && tifftopnm "$g" > "$g.pnm" 2>/dev/null || { bad "tifftopnm ${f##*/}"; continue; }
    cmp -s "$f.pnm" "$g.pnm" || bad "${f##*/} and ${g##*/} differ"
    n=$((n + 1))
  done
  [ $n -gt 0 ] || bad "$1: nothing compared"
}
for m in "${modes[@]}"; do
  name=${m%%|*} sw=${m#*|}
  out=$(run "$(print "alone-$name" "$sw")")
  case "$out" in *rror*) bad "transcript ($name alone): $out" ;; esac
done
# Every other mode before each one: one process per pair, as a cache filled
# by an earlier pair would hide the fault.
for m in "${modes[@]}"; do
  name=${m%%|*} sw=${m#*|}
  for o in "${modes[@]}"; do
    other=${o%%|*} osw=${o#*|}
    [ "$other" = "$name" ] && continue
    out=$(run "$(print "first-$other-$name" "$osw")\n$(print "after-$other-$name" "$sw")\n")
    case "$out" in *rror*) bad "transcript ($other, $name): $out" ;; esac
  done
done
for m in "${modes[@]}"; do
  name=${m%%|*}
  for o in "${modes[@]}"; do
    other=${o%%|*}
    [ "$other" = "$name" ] && continue
    same "alone-$name" "after-$other-$name"
  done
done
[ $fail = 0 ] && echo "PASS"
exit $fail
