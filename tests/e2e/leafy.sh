#!/usr/bin/env bash
# The PC-sampling profiler in the program: "Leafy -a Spin 1" counts samples
# of the spinning command, and its report puts the module and a procedure of
# the spin loop first, the module holding most samples; Leafy.stop without a
# measurement says so.  Where perf may record, the symbol perf finds hottest
# over the same spin is one of the procedures Leafy shows for that module.
set -u
rastelle="$1"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
out=$(printf 'Leafy -a Spin 1\nLeafy.stop\n' | HOME="$work" timeout 60 "$rastelle" 2>&1)
report=$(printf '%s\n' "$out" | sed -n '/-- Leafy output on /,/^Commander %/p')
total=$(printf '%s\n' "$report" | sed -n 's/^   -- Total count: \([0-9]*\),.*/\1/p')
[ -n "$total" ] && [ "$total" -ge 1 ] || { echo "FAIL no samples:"; printf '%s\n' "$out"; fail=1; }
module=$(printf '%s\n' "$report" | grep -m1 -E '^[0-9]+ \([0-9.]+%\): ')
proc=$(printf '%s\n' "$report" | grep -m1 -E '^    [0-9]+ \([0-9.]+%\): ')
[[ "$module" == *": LeafySampleCommand" ]] || { echo "FAIL first module: $module"; printf '%s\n' "$out"; fail=1; }
# ... and it holds most of the samples.
share=$(printf '%s\n' "$module" | sed -n 's/^[0-9]* (\([0-9]*\)\.[0-9]*%): .*/\1/p')
[ -n "$share" ] && [ "$share" -ge 50 ] || { echo "FAIL the spin's module holds $share% of the samples"; fail=1; }
[[ "$proc" == *"::SpinCommand" || "$proc" == *"::Nothing" ]] || { echo "FAIL first procedure: $proc"; fail=1; }
printf '%s\n' "$out" | grep -q 'Commander % Leafy sampling not running.' ||
  { echo "FAIL Leafy.stop:"; printf '%s\n' "$out"; fail=1; }
if command -v perf >/dev/null && [ "$(cat /proc/sys/kernel/perf_event_paranoid 2>/dev/null || echo 9)" -le 2 ] &&
   printf 'Spin 1\n' | timeout 60 perf record -q -N -F 99 -o "$work/perf.data" -- "$rastelle" -noexec >/dev/null 2>&1; then
  top=$(timeout 60 perf report -q -i "$work/perf.data" --stdio --sort symbol 2>/dev/null |
        sed -n 's/^ *[0-9.]*%  *\[\.\] \(.*[^ ]\) *-  *- *$/\1/p' | head -1)
  shown=$(printf '%s\n' "$report" | sed -n '/^[0-9]* ([0-9.]*%): LeafySampleCommand$/,/^[0-9]/p' |
          sed -n 's/^    [0-9]* ([0-9.]*%): //p')
  printf '%s\n' "$shown" | grep -qxF -- "$top" ||
    { echo "FAIL perf's hottest symbol \"$top\" is not among Leafy's: $shown"; fail=1; }
else
  echo "perf cannot record here: the comparison with perf is skipped"
fi
exit $fail
