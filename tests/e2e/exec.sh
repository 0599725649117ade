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

out=$(printf 'sys echo hello\n' | "$rastelle"; echo "status $?")
check sys "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: hello
: Bye (0)!
status 0" "$out"

# The program reads the rest of the command loop's input.
out=$(printf 'sys tr a-z A-Z\nline one\n' | "$rastelle")
check sys_input "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: LINE ONE
: Bye (0)!" "$out"

# Once the program has ended the loop reads its input again.
out=$( (printf 'sys echo hi\n'; sleep 0.3; printf 'echo later\n') | "$rastelle")
check sys_then_loop "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: hi
: later 
: Bye (0)!" "$out"

# Standard error joins standard output; the working directory is ours.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(cd "$dir" && printf 'sys pwd && echo oops 1>&2\n' | "$rastelle")
check sys_cwd "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: $(cd "$dir" && pwd -P)
oops
: Bye (0)!" "$out"

out=$(printf 'sys\nhelp sys\n' | "$rastelle")
check sys_usage "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: Usage:
	sys <sequence of tokens making up at Bourne shell command>
: sys <sequence of tokens making up at Bourne shell command>
: Bye (0)!" "$out"

out=$(printf 'system\n' | "$rastelle")
check system_usage "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: Usage:
	system <Bourne shell command as a single argument (quote if more than one word)> -- deprecated; use sys instead
: Bye (0)!" "$out"

out=$(printf 'sys echo hello\nsystem true\n' | "$rastelle" -noexec)
check noexec "
Welcome to Morva 11.8.5 of August 27, 2003.

KRT cmd loop
: sys: command not found
: system: command not found
: Bye (-3)!" "$out"

# The server's program file does not stay behind.
before=$(ls -d /tmp/KRT_ExecServer* 2>/dev/null | wc -l)
printf 'sys true\n' | "$rastelle" >/dev/null
after=$(ls -d /tmp/KRT_ExecServer* 2>/dev/null | wc -l)
check no_leftover "$before" "$after"

exit $fail
