#!/usr/bin/env bash
# The shell's installation commands in a directory whose name holds a blank
# and ";": Install runs a ".require" file once (again with -a), a failing
# line fails the package, a deferred WhenInstalled line runs in its directory
# when its package installs, and a package that requires itself fails at once.
set -u
rastelle=$(readlink -f "$1")
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
contains() {  # name needle haystack
  case "$3" in
    *"$2"*) ;;
    *) echo "FAIL $1: no '$2' in"; printf '%s\n' "$3"; fail=1 ;;
  esac
}
dir="$tmp/a b;c"
mkdir -p "$dir"
printf 'Echo one\nEcho two\n' > "$dir/Foo.require"
printf 'Echo bad\nNoSuchCommandX\nEcho notrun\n' > "$dir/Bad.require"
printf 'Install Bar\n' > "$dir/Bar.require"
printf 'Echo qux\n' > "$dir/Qux.require"
out=$(cd "$dir" && printf '%s\n' 'Install Foo' 'Install Foo' 'Install -a Foo' 'Install Bad' 'IfNotInstalled Bad Echo badnot' \
      'Install Nope' 'WhenInstalled Qux Echo hi there' 'WhenInstalled' 'Install Qux' 'Install Bar' 'IfInstalled Foo Echo fooyes' \
      'Require a b' | timeout 10 "$rastelle" -noexec 2>&1)
# Some lines fail (Bad, Nope, Bar, Require): status 1.
st=$?
[ $st = 1 ] || { echo "FAIL the run ended with status $st, not 1 (a time-out is 124)"; fail=1; }
n=$(printf '%s\n' "$out" | grep -c "one$")
[ "$n" = 2 ] || { echo "FAIL Foo.require ran $n times, not 2"; printf '%s\n' "$out"; fail=1; }
contains bad "Bad.require file  failed." "$out"
case "$out" in *notrun*) echo "FAIL the line after the failing one ran"; fail=1 ;; esac
contains badnot "badnot" "$out"
contains nope "Failed to find Nope.require file." "$out"
contains pending "WhenInstalled Qux From \"$dir/\" Echo hi there" "$out"
contains deferred " qux
 hi there
Commander %" "$out"
contains itself "Install of Bar waits for its own installation." "$out"
contains fooyes "fooyes" "$out"
contains require "Usage: Require <world> <component> <resource>" "$out"
exit $fail
