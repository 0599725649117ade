#!/usr/bin/env bash
# The loader's a.out reader against the SPARC cross tools: an object with
# HI22, LO10, 13, WDISP30, WDISP22 and 32 relocations against local, global
# and undefined symbols (defined by an earlier load), turned into a.out by
# aout/elf2aout.py, is loaded; its text and data as the loader relocated them
# equal the sections ld makes of the same object at the same addresses, and
# its symbols are nm's at the loaded addresses.
set -u
rastelle="$1"
dir="$2/aout"
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for t in sparc64-linux-gnu-as sparc64-linux-gnu-ld sparc64-linux-gnu-objdump sparc64-linux-gnu-nm python3; do
  command -v "$t" >/dev/null || { echo "FAIL missing $t (binutils-sparc64-linux-gnu)"; exit 1; }
done
sparc64-linux-gnu-as -32 -o "$tmp/baz.elf" "$dir/baz.s" || exit 1
sparc64-linux-gnu-as -32 -o "$tmp/x.o" "$dir/reloc.s" || exit 1
python3 "$dir/elf2aout.py" "$tmp/baz.elf" "$tmp/baz.aout" || exit 1
python3 "$dir/elf2aout.py" "$tmp/x.o" "$tmp/x.aout" || exit 1

out=$("$rastelle" -noexec -initial_command "load $tmp/baz.aout $tmp/x.aout ; files ; db print start 14 ; db print dstart 5 ; whatis start ; whatis gfun ; whatis .lab ; whatis dstart ; whatis gdata" </dev/null 2>&1)
seg() {  # name -> address of the loaded object's segment
  printf '%s\n' "$out" | awk -v f="$tmp/x.aout" -v s="($1):" '$1=="File" && $3==f {p=1; next} $1=="File" {p=0} p && $3==s {print $7}'
}
T=$(seg text)
A=$(seg data)
[ -n "$T" ] && [ -n "$A" ] || { echo "FAIL no segments"; printf '%s\n' "$out"; exit 1; }

# The loaded bytes: "db" reads each big-endian word as a host word.
loaded=$(printf '%s\n' "$out" | awk '/^0x[0-9a-f]+: 0x/{print $2}' |
         while read -r w; do v=$((w)); printf '%02x%02x%02x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)); done)
sparc64-linux-gnu-ld -m elf32_sparc -Ttext="$T" -Tdata="$A" --defsym baz=0x4567 --defsym bsmall=0x12 -e start \
  "$tmp/x.o" -o "$tmp/x.out" || exit 1
linked=$(sparc64-linux-gnu-objdump -s -j .text -j .data "$tmp/x.out" |
         awk '/^ [0-9a-f]+ /{for (i = 2; i <= 5 && $i ~ /^[0-9a-f]+$/; i++) printf "%s", $i}')
if [ "$loaded" != "$linked" ]; then
  echo "FAIL relocated bytes"; echo "loaded $loaded"; echo "linked $linked"; fail=1
fi

# Symbols: nm's values at the loaded segments; globals lose their "_", the
# local text label gains a ".".
while read -r value kind name; do
  case "$kind" in
    T) base=$T; want=$name ;;
    D) base=$A; want=$name ;;
    t) base=$T; want=".$name" ;;
    *) continue ;;
  esac
  got=$(printf '%s\n' "$out" | awk -v n="$want" '$0=="  " n && !seen {getline; print $2; seen=1}')
  exp=$(printf '0x%x' $((base + 0x$value)))
  [ "$got" = "$exp" ] || { echo "FAIL symbol $want: $got, nm $exp"; fail=1; }
done < <(sparc64-linux-gnu-nm "$tmp/x.o")
exit $fail
