#!/usr/bin/env bash
# The shell on the standard streams, compared byte for byte with golden
# transcripts: basic commands and failures, uncaught errors and aborts, the
# initial command, logs, switches, aliases, history and properties.
set -u
rastelle="$1"
dir="$2"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
golden() {  # name input [env...]: stdin from input, output against $dir/shell_<name>.expected
  local name="$1" input="$2"
  shift 2
  printf '%b' "$input" | env "$@" timeout 60 "$rastelle" -noexec >"$work/$name.out" 2>&1
  if ! cmp -s "$dir/shell_$name.expected" "$work/$name.out"; then
    echo "FAIL $name"; echo "--- expected"; od -c "$dir/shell_$name.expected" | head -40
    echo "--- got"; od -c "$work/$name.out" | head -40; fail=1
  fi
}
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -20
    echo "--- got"; printf '%s' "$3" | od -c | head -20; fail=1
  fi
}

golden basic 'Echo hi\nFail x ; Echo no\nVersion 3\n'
golden uncaught 'ERROR\nEcho after\nAbort\nEcho again\n' DebugUNCAUGHT=n
golden memory 'Alias greet (who) Echo hello who\ngreet world\nAlias sw (a b) Echo a b\nsw b a\nEcho a\nEcho b\nEcho b\nEcho c\nHistory 3\nRedo ec\nSetListProperty k a NIL b\nGetProperties k\n'

# An initial command runs first, and no "[[...]]" line is printed.
out=$(COMMANDER_INITIAL_COMMAND='Echo first' "$rastelle" -noexec </dev/null)
check initial "
Welcome to Morva 11.8.5 of August 27, 2003.

 first
Commander %  Exiting Initial Commander
KRT cmd loop
: Bye (0)!" "$out"

# A failing initial command is reported once, then the shell goes on.
out=$(COMMANDER_INITIAL_COMMAND='Fail early' "$rastelle" -noexec </dev/null | sed -n 4,5p)
check initial_failing "early
[[COMMANDER_INITIAL_COMMAND=Fail early]]" "$out"

# A log holds the prompts and the output; StopLog names the file.
out=$(printf 'StartLog %s/log\nEcho x\nStopLog\nStopLog\nStartLog %s/log\nStartLog %s/other\nStopLog\n' \
  "$work" "$work" "$work" | "$rastelle" -noexec)
grep -qx 'Commander %  x' "$work/log" || { echo "FAIL log lacks the output"; od -c "$work/log"; fail=1; }
[ "$(grep -c 'Commander % ' "$work/log")" -ge 3 ] || { echo "FAIL log lacks prompts"; od -c "$work/log"; fail=1; }
printf '%s\n' "$out" | grep -qx "Commander % $work/log" || { echo "FAIL StopLog name: $out"; fail=1; }
printf '%s\n' "$out" | grep -qx 'Commander % No log was active' || { echo "FAIL second StopLog: $out"; fail=1; }
printf '%s\n' "$out" | grep -q 'Commander % Logger already present$' || { echo "FAIL StartLog twice: $out"; fail=1; }
[ ! -e "$work/other" ] || { echo "FAIL a second log was opened"; fail=1; }

# System switches of the tree, set and shown, and the texts of bad names.
out=$(printf 'SystemSwitch -val TransposeBytes.grainBound\nSystemSwitch TransposeBytes.grainBound = 64\nSystemSwitch TransposeBytes.\nSystemSwitch TransposeBytes.grainBound = big\nSystemSwitch 9x.y\n' | "$rastelle" -noexec | sed -n 5,8p)
check switches "Commander % 128 
Commander % Commander % TransposeBytes.grainBound: 64 -- bound on Transpose grain
Commander % TransposeBytes.grainBound: big is not a valid signed integer
Commander % \"9x.y\" has no valid major part" "$out"

# Self-calling aliases fail at the nesting limit and the shell goes on.
out=$(printf 'Alias loop Command loop\nloop\nEcho still here\n' | "$rastelle" -noexec | sed -n 5,6p)
check nesting "Commander % Commander % Commanders nested too deeply
Commander %  still here" "$out"

# A Redo that finds a line redoing itself fails before the stack runs out
# (it overflowed the stack and waited for a debugger), and the shell goes on.
out=$(printf 'Redo R\nRedo R\nEcho still here\n' | timeout 60 "$rastelle" -noexec 2>&1; echo "status $?")
[[ "$out" == *"Redo nested too deeply"*"Commander %  still here"*"status 1" ]] ||
  { echo "FAIL redo of itself: $(printf '%s\n' "$out" | grep -v '^Redo R$' | tail -5)"; fail=1; }

# A value nested deeper than the shell's stack holds is refused, not followed
# into a stack overflow, and the shell goes on.
# The exit status: 0 when every line succeeded, 1 when one failed or raised an
# error nobody caught.  Standard input is not a terminal, so an uncaught error
# is reported without a prompt (the next line is not taken as its answer) and
# the shell goes on.
while IFS='|' read -r name input want; do
  out=$(printf '%b' "$input" | timeout 60 "$rastelle" -noexec 2>&1; echo "status $?")
  [[ "$out" == *"status $want" ]] || { echo "FAIL status $name: $out" | tail -3; fail=1; }
  [[ "$out" == *"Commander %  after"* ]] || { echo "FAIL $name: the next line did not run: $out"; fail=1; }
done <<'E'
succeeded|Echo a\nEcho after\n|0
failed|Fail x\nEcho after\n|1
skipped|Fail x ; Echo no\nEcho after\n|1
uncaught|ERROR\nEcho after\n|1
E
out=$(printf 'ERROR\nEcho after\n' | timeout 60 "$rastelle" -noexec 2>&1)
[[ "$out" == *"*** Uncaught ERROR or SIGNAL: UnnamedError"$'\n'"Commander %  after"* && "$out" != *"Do you want"* &&
   "$out" == *" (some commands failed)"* ]] ||
  { echo "FAIL uncaught without a terminal: $out"; fail=1; }

# Every uncaught error is logged in the file the switch names (set from the
# shell), not only one that a person at a terminal takes to the debugger.
log="$work/uncaught.log"
out=$(printf 'SystemSwitch StackTrace.uncaughtLog = %s\nERROR\nEcho after\nERROR\n' "$log" | timeout 60 "$rastelle" -noexec 2>&1)
[[ "$out" == *"Commander %  after"* && "$out" != *"supported type"* ]] || { echo "FAIL uncaught log switch: $out"; fail=1; }
[ "$(grep -c '^\*\*\* ' "$log" 2>/dev/null)" = 2 ] || { echo "FAIL uncaught log: $(cat "$log" 2>&1 | head -5)"; fail=1; }
out=$(printf 'SystemSwitch -val SunRPC.serverAddress\n' | timeout 60 "$rastelle" -noexec 2>&1)
[[ "$out" == *127.0.0.1* ]] || { echo "FAIL SunRPC.serverAddress: $out"; fail=1; }

# The initial command: its message once, and its failure fails the run.
mkfifo "$work/fifo"
out=$(printf 'Echo after\n' | COMMANDER_INITIAL_COMMAND="DummyPrint -tiff $work/x $work/fifo" timeout 60 "$rastelle" -noexec 2>&1; echo "status $?")
[ "$(printf '%s\n' "$out" | grep -c 'a named pipe')" = 1 ] || { echo "FAIL initial command message: $out"; fail=1; }
[[ "$out" == *"Commander %  after"*"status 1" ]] || { echo "FAIL initial command status: $out"; fail=1; }
out=$(printf 'Echo after\n' | COMMANDER_INITIAL_COMMAND="Echo first" timeout 60 "$rastelle" -noexec 2>&1; echo "status $?")
[[ "$out" == *"status 0" ]] || { echo "FAIL initial command that succeeds: $out"; fail=1; }

deep=$(printf '(%.0s' $(seq 1 1000))
out=$(printf 'Answerback %s\nEcho still here\n' "$deep" | RASTELLE_DEBUGGER_WAIT=1 timeout 60 "$rastelle" -noexec 2>&1)
printf '%s\n' "$out" | grep -qx 'Commander % Commander %  still here' ||
  { echo "FAIL deep value:"; printf '%s\n' "$out" | tail -5; fail=1; }
exit $fail
