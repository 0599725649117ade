#!/usr/bin/env bash
# Kernel switches seen from outside: the VP limit warning and collector traces.
set -u
rastelle="$1"
fail=0

out=$("$rastelle" -vp 31 -noexec </dev/null)
n=$(printf '%s\n' "$out" | grep -c '^Warning: too many VPs requested (max 30)$')
[ "$n" = 1 ] || { echo "FAIL vp warning printed $n times:"; printf '%s\n' "$out"; fail=1; }

out=$("$rastelle" -gctrace -noexec </dev/null)
printf '%s\n' "$out" | grep -q '^GC: collection 1 start, heap [0-9]* bytes$' ||
  { echo "FAIL no collector trace:"; printf '%s\n' "$out"; fail=1; }
printf '%s\n' "$out" | grep -q '^GC: collection 1 end, heap [0-9]* bytes, free [0-9]* bytes$' ||
  { echo "FAIL no end of collection trace"; fail=1; }
out=$("$rastelle" -noexec </dev/null)
if printf '%s\n' "$out" | grep -q '^GC:'; then echo "FAIL traces without -gctrace"; fail=1; fi

# Without the collector the shell and the loop still run.
out=$(printf 'echo x\n' | "$rastelle" -nogc -noexec; echo "status $?")
[ "$out" = "
Welcome to Morva 11.8.5 of August 27, 2003.

[[COMMANDER_INITIAL_COMMAND=]]
Commander %  x
Commander %  Exiting Initial Commander
KRT cmd loop
: Bye (0)!
status 0" ] || { echo "FAIL -nogc: $out"; fail=1; }
exit $fail
