#!/usr/bin/env bash
# The shell's Run command on a module built here with cc: found through the
# search patterns of this host's configuration, loaded, installed, started;
# a second Run refuses, Run -a runs it again, a bad switch is reported, and
# RunDefaultSwitches makes later runs silent.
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
mkdir -p "$tmp/$cfg"
cat > "$tmp/hello.c" <<'C'
#include <unistd.h>
void ZM_install_Hello(void) {}
void ZM_run_Hello(void) { (void)!write(1, "Hello ran\n", 10); }
C
cc -shared -fPIC -o "$tmp/$cfg/Hello.so" "$tmp/hello.c" || { echo "FAIL cc"; exit 1; }
: > "$tmp/$cfg/Empty.so"
out=$(cd "$tmp" && printf 'Run Hello\nRun Hello\nRun -a Hello\nRun -z Empty\nRun\nRun -u Foo\nRunDefaultSwitches -s\nRun -a Hello\n' |
      "$rastelle" -noexec 2>&1)
so="$tmp/$cfg/Hello.so"
contains ran "Commander % Hello ran
Ran $so (s=" "$out"
contains already "Commander % $so (s=" "$out"
contains already2 ") already loaded" "$out"
n=$(printf '%s\n' "$out" | grep -c "Hello ran")
[ "$n" = 3 ] || { echo "FAIL Hello ran $n times, not 3"; fail=1; }
contains bad_switch "Invalid Run switch: z" "$out"
contains empty_skipped "Hint \"$tmp/Empty\" and patterns [ $cfg/Foo.so ${cfg}d/Foo.so Foo ] don't lead to any existing non-empty file" "$out"
contains doc " -x 	end unbound exception list" "$out"
contains forgot "Looks like you forgot your -x" "$out"
contains defaults "Local default switches for Run are -s
Commander % Hello ran
Commander %  Exiting" "$out"
# In a directory whose name holds a blank and ";": the Run line that
# LoadedFiles writes loads the file in a fresh shell, and the start-up code
# it writes is C.
odd="$tmp/a b;c"
mkdir -p "$odd/$cfg"
cp "$so" "$odd/$cfg/Hello.so"
out=$(cd "$odd" && printf 'Run -s Hello\nLoadedFiles -command -first Hello.so -last Hello.so\nLoadedFiles -ccode\n' |
      "$rastelle" -noexec 2>&1)
line=$(printf '%s\n' "$out" | grep -o 'Run -q .*Hello.so"*' | head -1)
[ -n "$line" ] || { echo "FAIL no Run line in"; printf '%s\n' "$out"; fail=1; }
again=$(cd "$tmp" && printf '%s\n' "$line" | "$rastelle" -noexec 2>&1)
contains rerun "Hello ran
Ran $odd/$cfg/Hello.so" "$again"
{
  echo 'void ZM_install_Hello(void); void ZM_CommitInstallation(void);'
  echo 'void ZM_CallWithPFSWorkingDirectory(void (*)(), const char *);'
  echo 'void start(void) {'
  printf '%s\n' "$out" | sed -n 's/^\(Commander % \)*\(  [^ ].*[;}]\)$/\2/p'
  echo '}'
} > "$tmp/start.c"
grep -q 'ZM_CallWithPFSWorkingDirectory(ZM_run_Hello' "$tmp/start.c" || { echo "FAIL no start-up code"; cat "$tmp/start.c"; fail=1; }
cc -fsyntax-only "$tmp/start.c" || { echo "FAIL start-up code"; cat "$tmp/start.c"; fail=1; }
exit $fail
