#!/usr/bin/env bash
# The prefix-map init file named by MORVA_PREFIXMAP_INIT: a pair whose text is
# not a valid name is reported on the standard error and skipped, and the
# program starts and ends as usual; a missing file changes nothing.
set -u
rastelle="$1"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '"/docs/" "-ux:%s/srv/"\n"/bad/" "x!3y/"\n"/third/" "-ux:/t/"\n   \n' "$work" >"$work/map"

MORVA_PREFIXMAP_INIT="$work/map" "$rastelle" </dev/null >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] || { echo "FAIL exit status $status"; fail=1; }
grep -q "Problems during installation" "$work/out" && { echo "FAIL install problems"; cat "$work/out"; fail=1; }
grep -q "$work/map" "$work/err" && grep -q '"x!3y/"' "$work/err" || { echo "FAIL no report"; cat "$work/err"; fail=1; }
[ "$(grep -c . "$work/err")" = 1 ] || { echo "FAIL more than the one report"; cat "$work/err"; fail=1; }

MORVA_PREFIXMAP_INIT="$work/none" "$rastelle" </dev/null >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] || { echo "FAIL exit status with a missing file: $status"; fail=1; }
[ -s "$work/err" ] && { echo "FAIL a missing file is reported"; cat "$work/err"; fail=1; }
exit $fail
