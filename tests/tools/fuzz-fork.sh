#!/usr/bin/env bash
# fuzz.ipmaster_fork (a test of the fuzz build only): fuzz_ipmaster under
# libFuzzer's fork mode over two seeds, a page and the 44-byte master whose
# printing instructions are a master error, runs its jobs until its time is
# up and ends with status 0.  (Its jobs once stopped the run: a seed with a
# master error was a finding, and the world reaped the jobs libFuzzer waited
# for.)  Arguments: the target and tests/support/ipasm.py.
set -u
target="$1"
ipasm="$2"
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/corpus" "$D/findings"
{ printf '\000'; python3 "$ipasm" "Interpress/Zenth/3.0 BEGIN { } { 1 1 10 10 MASKRECTANGLE } END"; } > "$D/corpus/page"
{ printf '\001'; python3 "$ipasm" "Interpress/Zenth/3.0 { #13<10000002ff> } BEGIN { } { } END"; } > "$D/corpus/instructions"
[ "$(wc -c < "$D/corpus/instructions")" = 45 ] || { echo "FAIL the seed is $(wc -c < "$D/corpus/instructions") bytes"; exit 1; }
cd "$D"
timeout -s KILL 120 "$target" -fork=2 -max_total_time=12 -artifact_prefix="$D/findings/" corpus > "$D/log" 2>&1
status=$?
jobs=$(grep -ac ' job: ' "$D/log")
if [ "$status" != 0 ] || ! grep -aq '^INFO: exiting: 0 ' "$D/log" || [ "$jobs" -lt 2 ]; then
  echo "FAIL status $status, $jobs jobs"
  tail -n 30 "$D/log"
  exit 1
fi
echo "passed: $jobs jobs"
