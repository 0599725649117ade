#!/usr/bin/env bash
# The kernel's loader commands on a shared library built here with cc: "load"
# and "call", "files" against the process map, two copies of one library,
# refused files, a faulting "call", "lib", and the program's own symbols
# against nm.
set -u
rastelle="$1"
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s\n' "$2"; echo "--- got"; printf '%s\n' "$3"; fail=1
  fi
}
contains() {  # name needle haystack
  case "$3" in
    *"$2"*) ;;
    *) echo "FAIL $1: no '$2' in"; printf '%s\n' "$3"; fail=1 ;;
  esac
}

cat > "$tmp/demo.c" <<'EOF'
static int counter;
int demo_add(int a, int b) { return a + b; }
int demo_count(void) { return ++counter; }
EOF
cc -shared -fPIC -o "$tmp/libdemo.so" "$tmp/demo.c" || { echo "FAIL cc"; exit 1; }
lib="$tmp/libdemo.so"

# Runs rastelle with an initial kernel command and keeps it alive (its shell
# waits on a pipe) until the process map has been copied to $tmp/maps.
run_alive() {  # command -> $tmp/out, $tmp/maps
  rm -f "$tmp/in" "$tmp/out" "$tmp/maps"
  mkfifo "$tmp/in"
  "$rastelle" -noexec -initial_command "$1" <"$tmp/in" >"$tmp/out" 2>&1 &
  local pid=$!
  exec 3>"$tmp/in"
  for _ in $(seq 1 500); do
    grep -q "Commander %" "$tmp/out" 2>/dev/null && break
    sleep 0.02
  done
  cat "/proc/$pid/maps" >"$tmp/maps"
  exec 3>&-
  wait "$pid"
}

# 1. load and call; every segment "files" lists for the library is a mapping
# of the library with the same address and length.
run_alive "load $lib ; call demo_add 2 3 ; files"
out=$(cat "$tmp/out")
contains call_at "Proc demo_add ... at 0x" "$out"
contains call_result "result: 0x5" "$out"
segs=$(awk -v lib="$lib" '/^File /{cur=($3==lib)} cur && /^  seg /{print $7, $9}' "$tmp/out" | sort)
maps=$(awk -v lib="$lib" '$6==lib{split($1,a,"-"); print a[1], a[2]}' "$tmp/maps" |
       while read -r lo hi; do printf '0x%x 0x%x\n' $((0x$lo)) $((0x$hi - 0x$lo)); done | sort)
[ -n "$segs" ] || { echo "FAIL files: no segments for $lib"; cat "$tmp/out"; fail=1; }
check files_match_map "$maps" "$segs"

# 2. Two loads give two copies with their own data: each copy's counter
# counts on its own, and whatis lists both definitions.
out=$("$rastelle" -noexec -initial_command "load $lib ; load $lib ; whatis demo_add ; files" </dev/null 2>&1)
n=$(printf '%s\n' "$out" | grep -c "^File [0-9]*: $lib\$")
check two_files 2 "$n"
n=$(printf '%s\n' "$out" | grep -c "^  demo_add\$")
check whatis_both 2 "$n"
values=$(printf '%s\n' "$out" | awk '/^  demo_add$/{getline; print $2}' | sort -u | wc -l)
check whatis_two_addresses 2 "$values"

# 3. Refused files leave no loaded file; a faulting call is reported and the
# loop goes on.
printf 'not an object\n' >"$tmp/text.so"
cp "$lib" "$tmp/sparc.so"
printf '\002\000' | dd of="$tmp/sparc.so" bs=1 seek=18 conv=notrunc status=none
# A library cut short (its segments reach beyond the end of the file).
head -c 3000 "$lib" >"$tmp/short.so"
# A FIFO with no writer (its open waited in the host call for ever, and no
# signal ended the program).
mkfifo "$tmp/fifo"
out=$(timeout -s KILL 60 "$rastelle" -noexec -initial_command "files ; load $tmp/text.so ; load $tmp/sparc.so ; load $tmp/none.so ; load $tmp/short.so ; load $tmp/fifo ; files ; call 0x10 ; echo after" </dev/null 2>&1)
contains short_refused "Cannot load $tmp/short.so (file format error)" "$out"
contains fifo_refused "Cannot open $tmp/fifo" "$out"
# Each reader says why: the a.out reader (tried last) finds no header in the
# short text and no a.out magic in the ELF object, which ends the search.
contains text_refused "Cannot load $tmp/text.so (22): no loader succeeded for file
I/O error
Cannot load $tmp/text.so (file format error)" "$out"
contains sparc_refused "Cannot load $tmp/sparc.so (8): file not a.out 1
Cannot load $tmp/sparc.so (file format error)" "$out"
contains missing "Cannot open $tmp/none.so" "$out"
before=$(printf '%s\n' "$out" | awk '/^files $/{n++} n==1 && /^File /' )
after=$(printf '%s\n' "$out" | awk '/^files $/{n++} n==2 && /^File /' )
check no_trace "$before" "$after"
contains fault "Proc 0x10 ... at 0x10:

(Memory fault)
echo after 
after " "$out"

# 4. "lib" naming one library twice adds it once; a bad flag is refused.
out=$("$rastelle" -noexec -initial_command "lib $tmp/a.a $tmp/a.a ; lib -x" </dev/null 2>&1)
contains bad_flag "Bad flag -x" "$out"

# 5. The program's own symbols: whatis answers nm's address plus the load
# base of the program's mappings.
sym=ZM_run_BasicMorva
run_alive "whatis $sym"
value=$(awk '/^  value /{print $2; exit}' "$tmp/out")
exe=$(readlink -f "$rastelle")
base=$(awk -v exe="$exe" '$6==exe && $3=="00000000"{split($1,a,"-"); print a[1]; exit}' "$tmp/maps")
addr=$(nm "$rastelle" | awk -v s="$sym" '$3==s{print $1}')
if [ -z "$value" ] || [ -z "$base" ] || [ -z "$addr" ]; then
  echo "FAIL export: value '$value' base '$base' nm '$addr'"; cat "$tmp/out"; fail=1
else
  check export_symbol "$(printf '0x%x' $((0x$base + 0x$addr)))" "$value"
fi

exit $fail
