#!/usr/bin/env bash
# The kernel's command loop on standard input: conditionals, exit, the initial
# command, and the process's exit status.
set -u
rastelle="$1"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -20
    echo "--- got"; printf '%s' "$3" | od -c | head -20; fail=1
  fi
}

out=$(printf 'if false\necho a\nelse echo b\nfi\nexit 3\n' | "$rastelle" -noexec; echo "status $?")
check conditional "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: : : b 
: : Bye (3)!
status 0" "$out"

out=$("$rastelle" -noexec -initial_command 'echo hi ; help do' </dev/null; echo "status $?")
check initial "echo hi 
hi 
help do 
do [cmd arg ...] [; cmd arg ...] -- execute command sequence

Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: Bye (0)!
status 0" "$out"

# A failing initial command is reported and the process does not exit 0.
out=$("$rastelle" -initial_command 'nosuch' </dev/null; echo "status $?")
check failing "nosuch 
nosuch: command not found
Some initial commands failed -3

Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: Bye (0)!
status 1" "$out"

out=$(KRT_INITIAL_COMMAND='echo from env' "$rastelle" </dev/null)
check env "echo from env 
from env 

Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: Bye (0)!" "$out"
exit $fail
