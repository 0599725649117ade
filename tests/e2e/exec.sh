#!/usr/bin/env bash
# The exec server through the kernel's "sys" and "system" commands, and
# "-noexec", which starts no server and so offers neither command.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -20
    echo "--- got"; printf '%s' "$3" | od -c | head -20; fail=1
  fi
}

# The shell on the standard streams takes standard input after the client
# run, so the kernel's commands come as its initial command.
shell_end='[[COMMANDER_INITIAL_COMMAND=]]
Commander %  Exiting Initial Commander
KRT cmd loop
: Bye (0)!'

out=$("$rastelle" -initial_command 'sys echo hello' </dev/null; echo "status $?")
check sys "sys echo hello 
hello

Welcome to Morva 11.8.5 of August 27, 2003.

$shell_end
status 0" "$out"

# The program reads the standard input.
out=$(printf 'line one\n' | "$rastelle" -initial_command 'sys tr a-z A-Z')
check sys_input "sys tr a-z A-Z 
LINE ONE

Welcome to Morva 11.8.5 of August 27, 2003.

$shell_end" "$out"

# Once the program has ended, the rest of the input reaches the shell.
# The rest of the input is written only once the program has ended (the
# client run has greeted): while the program runs, its standard input is the
# program's to read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
"$rastelle" -initial_command 'sys echo hi' <"$work/in" >"$work/out" 2>&1 &
rpid=$!
exec 8>"$work/in"
for _ in $(seq 2400); do grep -q Welcome "$work/out" && break; sleep 0.05; done
printf 'echo later\n' >&8
exec 8>&-
wait "$rpid"
out=$(cat "$work/out")
rm -rf "$work"
check sys_then_shell "sys echo hi 
hi

Welcome to Morva 11.8.5 of August 27, 2003.

[[COMMANDER_INITIAL_COMMAND=]]
Commander %  later
Commander %  Exiting Initial Commander
KRT cmd loop
: Bye (0)!" "$out"

# Standard error joins standard output; the working directory is ours.
dir=$(mktemp -d)
trap 'rm -rf "$work" "$dir"' EXIT
out=$(cd "$dir" && "$rastelle" -initial_command 'sys pwd && echo oops 1>&2' </dev/null)
check sys_cwd "sys pwd && echo oops 1>&2 
$(cd "$dir" && pwd -P)
oops

Welcome to Morva 11.8.5 of August 27, 2003.

$shell_end" "$out"

out=$("$rastelle" -initial_command 'sys ; help sys' </dev/null)
check sys_usage "sys 
Usage:
	sys <sequence of tokens making up at Bourne shell command>
help sys 
sys <sequence of tokens making up at Bourne shell command>

Welcome to Morva 11.8.5 of August 27, 2003.

$shell_end" "$out"

out=$("$rastelle" -initial_command 'system' </dev/null)
check system_usage "system 
Usage:
	system <Bourne shell command as a single argument (quote if more than one word)> -- deprecated; use sys instead

Welcome to Morva 11.8.5 of August 27, 2003.

$shell_end" "$out"

out=$("$rastelle" -noexec -initial_command 'sys echo hello ; system true' </dev/null; echo "status $?")
check noexec "sys echo hello 
sys: command not found
system true 
system: command not found
Some initial commands failed -3

Welcome to Morva 11.8.5 of August 27, 2003.

$shell_end
status 1" "$out"

# The server's program file does not stay behind (its directory carries
# rastelle's process id; other tests may run servers of their own meanwhile).
printf 'sys true\n' | "$rastelle" >/dev/null &
pid=$!
wait "$pid"
check no_leftover 0 "$(ls -d /tmp/KRT_ExecServer"$pid".* 2>/dev/null | wc -l)"

exit $fail
