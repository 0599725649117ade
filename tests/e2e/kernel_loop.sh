#!/usr/bin/env bash
# The kernel's command language: conditionals and the initial command, and
# the process's exit status.  The shell on the standard streams takes the
# standard input after the client run, so the kernel's loop that follows it
# finds the input at its end.
set -u
rastelle="$1"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -20
    echo "--- got"; printf '%s' "$3" | od -c | head -20; fail=1
  fi
}

shell='[[COMMANDER_INITIAL_COMMAND=]]
Commander %  Exiting Initial Commander'

out=$("$rastelle" -noexec -initial_command 'if false ; echo a ; else echo b ; fi' </dev/null; echo "status $?")
check conditional "if false 
# echo a 
# else echo b 
b 
fi 

Welcome to Morva 11.8.5 of August 27, 2003.

$shell
KRT cmd loop
: Bye (0)!
status 0" "$out"

# Lines on standard input reach the shell, not the kernel's loop; the failed
# line gives the process status 1.
out=$(printf 'qqq 3\n' | "$rastelle" -noexec; echo "status $?")
check input_to_shell "
Welcome to Morva 11.8.5 of August 27, 2003.

[[COMMANDER_INITIAL_COMMAND=]]
Commander % Failed in PreRegister qqq: No .command or .cm file found for qqq
Commander %  Exiting Initial Commander
 (some commands failed)
KRT cmd loop
: Bye (0)!
status 1" "$out"

out=$("$rastelle" -noexec -initial_command 'echo hi ; help do' </dev/null; echo "status $?")
check initial "echo hi 
hi 
help do 
do [cmd arg ...] [; cmd arg ...] -- execute command sequence

Welcome to Morva 11.8.5 of August 27, 2003.

$shell
KRT cmd loop
: Bye (0)!
status 0" "$out"

# A failing initial command is reported and the process does not exit 0.
out=$("$rastelle" -initial_command 'nosuch' </dev/null; echo "status $?")
check failing "nosuch 
nosuch: command not found
Some initial commands failed -3

Welcome to Morva 11.8.5 of August 27, 2003.

$shell
KRT cmd loop
: Bye (0)!
status 1" "$out"

out=$(KRT_INITIAL_COMMAND='echo from env' "$rastelle" </dev/null)
check env "echo from env 
from env 

Welcome to Morva 11.8.5 of August 27, 2003.

$shell
KRT cmd loop
: Bye (0)!" "$out"
exit $fail
