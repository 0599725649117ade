#!/usr/bin/env bash
# scripts.fuzz_findings: what scripts/fuzz.sh says and answers after a run,
# with a fake target in place of libFuzzer (no clang, no fuzz build): a copy
# of the script in a tree of its own, its build-fuzz/ already configured, a
# cmake and a clang++ that do nothing first on PATH.  The fake target runs,
# as the real one, from build-fuzz/; like libFuzzer it stops at once when the
# directory of -artifact_prefix is missing, writes the findings it is told
# to there and ends with the status it is told to (in -fork mode libFuzzer
# writes a seed that crashes while the corpus is first read and still ends
# with 0).  Argument: scripts/fuzz.sh.
set -u
script="$1"
fail=0
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
T=$(cd "$T" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }

mkdir -p "$T/tree/scripts" "$T/tree/build-fuzz/src/Commander" "$T/bin" "$T/run"
cp "$script" "$T/tree/scripts/fuzz.sh"
: >"$T/tree/build-fuzz/build.ninja"
printf '#!/bin/sh\nexit 0\n' >"$T/bin/cmake"
printf '#!/bin/sh\nexit 0\n' >"$T/bin/clang++"
cat >"$T/tree/build-fuzz/src/Commander/fuzz_shell" <<'EOF'
#!/usr/bin/env bash
prefix=./
for a in "$@"; do case "$a" in -artifact_prefix=*) prefix="${a#-artifact_prefix=}" ;; esac; done
d=$(dirname "${prefix}x")
[ -d "$d" ] || { echo "ERROR: The required directory \"$d\" does not exist" >&2; exit 1; }
for f in $FAKE_WRITES; do printf 'input' >"$prefix$f"; done
echo "INFO: exiting: $FAKE_STATUS time: 1s" >&2
exit "$FAKE_STATUS"
EOF
chmod +x "$T/bin/cmake" "$T/bin/clang++" "$T/tree/build-fuzz/src/Commander/fuzz_shell"
mkdir -p "$T/tree/build-fuzz/findings" "$T/abs"
printf 'old' >"$T/tree/build-fuzz/findings/crash-old"
touch -d '1 hour ago' "$T/tree/build-fuzz/findings/crash-old"

# name | FUZZ_FINDINGS (- unset) | the target writes | its status | the script's status |
# the files named (relative to $T), in order
rows='relative-dir|out/|crash-aa|0|1|run/out/crash-aa
unset-nothing|-||0|0|
rewritten-old|-|crash-old|0|1|tree/build-fuzz/findings/crash-old
prefix-two|ABS/run1-|crash-bb timeout-7|0|1|abs/run1-crash-bb abs/run1-timeout-7
crashed|-|crash-cc|1|1|tree/build-fuzz/findings/crash-cc'
while IFS='|' read -r name findings writes status want named; do
  env=(env -u FUZZ_FINDINGS)
  [ "$findings" = - ] || env=(env "FUZZ_FINDINGS=${findings/ABS/$T/abs}")
  out=$(cd "$T/run" && PATH="$T/bin:$PATH" FAKE_WRITES="$writes" FAKE_STATUS="$status" \
        "${env[@]}" bash "$T/tree/scripts/fuzz.sh" shell 1 2>&1)
  got=$?
  [ "$got" = "$want" ] || bad "$name: status $got, not $want: $out"
  listed=$(printf '%s\n' "$out" | sed -n 's|^  '"$T"'/||p' | sort | tr '\n' ' ')
  expect=$(for f in $named; do echo "$f"; done | sort | tr '\n' ' ')
  [ "$listed" = "$expect" ] || bad "$name: named [$listed], not [$expect]: $out"
  for f in $named; do [ -f "$T/$f" ] || bad "$name: $f was not written"; done
  if [ -z "$named" ]; then
    printf '%s\n' "$out" | grep -q '^fuzz.sh: no finding file written' || bad "$name: no word of no finding: $out"
  else
    n=$(for f in $named; do echo "$f"; done | wc -l)
    printf '%s\n' "$out" | tail -n $((n + 1)) | head -1 | grep -qF "fuzz.sh: $n finding file(s) written by this run:" ||
      bad "$name: the findings are not the end of the output: $out"
  fi
done <<<"$rows"
[ "$fail" = 0 ] && echo passed
exit $fail
