#!/usr/bin/env bash
# psrun's job mode: jobs one after another on one instance over the
# compiled-in start-up files; a failing job is reported and flushed, and
# nothing of a job reaches the next one.
set -euo pipefail
psrun=$1
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
printf '%%!\n/leak 1 def\n1 (a) add\n(not run) =\n' > "$d/bad.ps"
printf '(second) = userdict /leak known =\n' > "$d/good.ps"
out=$("$psrun" "$d/bad.ps" "$d/good.ps" 2>/dev/null | grep -v '^Welcome\|^$' || true)
fail() { echo "FAIL: $1"; echo "$out"; exit 1; }
grep -qx '%%\[ Error: typecheck; OffendingCommand: add;' <<<"$out" || fail "no error report"
grep -qx '%%\[ Flushing: rest of job (to end-of-file) will be ignored \]%%' <<<"$out" || fail "no flush message"
grep -q 'not run' <<<"$out" && fail "the rest of the failing job ran"
[ "$(grep -c '^aborted$' <<<"$out")" = 1 ] || fail "not exactly one aborted job"
tail -2 <<<"$out" | tr '\n' ' ' | grep -qx 'second false ' || fail "the second job saw the first's state"
echo ok
