#!/usr/bin/env bash
# The client run seen from outside: the greeting once, the whole package order,
# the shell on the standard streams, then the kernel's command loop; a failed install step is reported and the
# process ends with status 1 at once, running nothing of its input.
set -u
rastelle="$1"
fail=0
greeting='
Welcome to Morva 11.8.5 of August 27, 2003.
'
shell='[[COMMANDER_INITIAL_COMMAND=]]
Commander %  Exiting Initial Commander'
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -20
    echo "--- got"; printf '%s' "$3" | od -c | head -20; fail=1
  fi
}

out=$("$rastelle" </dev/null; echo "status $?")
check plain "$greeting
$shell
KRT cmd loop
: Bye (0)!
status 0" "$out"

# Exact bytes: a newline, the greeting line, a newline, before the loop.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$rastelle" </dev/null | head -c 46 >"$work/head"
printf '\nWelcome to Morva 11.8.5 of August 27, 2003.\n\n' >"$work/want"
cmp -s "$work/want" "$work/head" || { echo "FAIL greeting bytes"; od -c "$work/head"; fail=1; }

# The shell reads standard input after the client run; the kernel's loop
# then finds it at its end.
out=$(printf 'echo after\n' | "$rastelle" -noexec)
check loop "$greeting
[[COMMANDER_INITIAL_COMMAND=]]
Commander %  after
Commander %  Exiting Initial Commander
KRT cmd loop
: Bye (0)!" "$out"

# A closed standard output ends the shell and the program.
out=$(timeout 20 bash -c "\"$rastelle\" -noexec </dev/null | head -c 1"; echo " status $?")
check closed_output "
 status 0" "$out"

# Standard output closed early (a reader that takes one line): the process
# ends non-zero and runs nothing more of its input, in the shell or in the
# kernel's command loop after it ("sys" would run a host command there).
{ printf 'Echo a\nsys touch %s/f\n' "$work"; for i in $(seq 300); do echo "Echo line $i"; done
  printf 'sys touch %s/f\n' "$work"; } >"$work/script"
for run in 1 2 3; do
  timeout 20 "$rastelle" -noexec <"$work/script" 2>/dev/null | head -1 >/dev/null
  status=${PIPESTATUS[0]}
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || { echo "FAIL closed output run $run: status $status"; fail=1; }
  [ ! -e "$work/f" ] || { echo "FAIL closed output run $run: the script's sys line ran"; fail=1; rm -f "$work/f"; }
done

# Words that no kernel switch claims go to the client run, which starts as usual.
out=$("$rastelle" doc.ps </dev/null; echo "status $?")
check words "$greeting
$shell
KRT cmd loop
: Bye (0)!
status 0" "$out"

# A program whose order ends with a unit that fails to install.
probe="$(dirname "$rastelle")/rastelle_fault_probe"
if [ -x "$probe" ]; then
  # Neither the shell nor the kernel's command loop runs.
  out=$(printf 'Echo shell\necho loop\n' | "$probe"; echo "status $?")
  check failed_install "$greeting
Problems during installation:
   Install step of BrokenUnit failed: UnnamedError
status 1" "$out"
else
  echo "FAIL no $probe"; fail=1
fi

exit $fail
