#!/usr/bin/env bash
# The shell command PS2.execform: -dummy and -nodummy, in any case, set the
# forms cache switch PS2ExecForm.dummy; other arguments are ignored and
# nothing is printed.
set -u
rastelle="$1"
out=$(printf 'PS2.execform -DUMMY\nSystemSwitch PS2ExecForm.dummy\nPS2.execform -x -NoDummy -debug\nSystemSwitch PS2ExecForm.dummy\nSystemSwitch PS2ExecForm.debug\n' |
  "$rastelle" -noexec 2>&1 | grep -o 'PS2ExecForm\.[a-z]*: [A-Z]*' | tr '\n' ' ')
[ "$out" = "PS2ExecForm.dummy: TRUE PS2ExecForm.dummy: FALSE PS2ExecForm.debug: TRUE " ] || { echo "FAIL: $out"; exit 1; }
