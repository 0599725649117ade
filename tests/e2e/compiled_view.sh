#!/usr/bin/env bash
# The compiled-in file view and DataCompileC: three files (empty, 5 bytes,
# 70000 bytes of every byte value, quotes and backslashes) become C source,
# cc makes a module of it, Run starts it, and Type reads each file back
# exactly through "-compiled:"; names are compared without regard to case.
set -u
rastelle=$(readlink -f "$1")
fail=0
tmp=$(mktemp -d)
# The directory of this host's compiled code: system name, kernel release up to
# its first separator, processor family (e.g. linux6ix86).
cfg="$(uname -s | tr '[:upper:]' '[:lower:]')$(uname -r | sed 's|[/._-].*||')ix86"
trap 'rm -rf "$tmp"' EXIT
contains() {  # name needle haystack
  case "$3" in
    *"$2"*) ;;
    *) echo "FAIL $1: no '$2' in"; printf '%s\n' "$3"; fail=1 ;;
  esac
}
mkdir -p "$tmp/src" "$tmp/$cfg"
: > "$tmp/src/empty.ps"
printf 'hello' > "$tmp/src/five.ps"
python3 - "$tmp/src/big.ps" <<'PY'
import sys
b = (bytes(range(256)) * 200 + b'"\\"\\' * 100)
b += bytes((i * 7 + 3) % 256 for i in range(70000 - len(b)))
open(sys.argv[1], 'wb').write(b[:70000])
PY
out=$(cd "$tmp" && printf '%s\n' "DataCompileC ps.c /PostScript/ $tmp/src/*.ps" 'DataCompileC out.c rel/' \
      "DataCompileVask five.vask /PostScript/ $tmp/src/five.ps" 'DataCompileC bad-name.c /x/' |
      "$rastelle" -noexec 2>&1)
contains relative "rel/ not absolute" "$out"
contains module_name "bad-name is not a module name" "$out"
vask=$(cat "$tmp/five.vask")
contains vask_head "DIRECTORY
	CompiledView USING[CreateDataCompiledFile];
five: PROGRAM
IMPORTS CompiledView ~ {" "$vask"
contains vask_file 'name1: STRING = "/PostScript/five.ps"; -- ' "$vask"
contains vask_contents 'contents1: STRING = "hello";' "$vask"
contains vask_def "def1: INT ~ DefineFile[name1, " "$vask"
contains vask_tail "}..." "$vask"
cc -shared -fPIC -w -o "$tmp/$cfg/ps.so" "$tmp/ps.c" || { echo "FAIL cc"; exit 1; }
out=$(cd "$tmp" && printf '%s\n' 'Run -s ps' \
      "Type \"-compiled:/PostScript/big.ps\" > $tmp/big.out" \
      "Type \"-compiled:/PostScript/five.ps\" > $tmp/five.out" \
      "Type \"-compiled:/PostScript/empty.ps\" > $tmp/empty.out" \
      "Type \"-compiled:/postscript/FIVE.PS\" > $tmp/five2.out" \
      "Type \"-compiled:/PostScript/five.ps!3\"" |
      "$rastelle" -noexec 2>&1)
for f in big five empty; do
  cmp "$tmp/src/$f.ps" "$tmp/$f.out" || { echo "FAIL $f.ps read back differs"; printf '%s\n' "$out"; fail=1; }
done
cmp "$tmp/src/five.ps" "$tmp/five2.out" || { echo "FAIL case-blind name"; fail=1; }
case "$out" in *"hello"*) echo "FAIL a version was found"; fail=1 ;; esac
exit $fail
