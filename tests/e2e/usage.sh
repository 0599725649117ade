#!/bin/bash
# "-usage" prints the switch list byte for byte and starts nothing; a malformed
# kernel switch ends start-up with status 255 and prints nothing.
set -u
bin=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# Runs the program as "rastelle" with the given words; sets rc.
run() {
  (exec -a rastelle "$bin" "$@") </dev/null >"$work/out" 2>"$work/err"
  rc=$?
}

run -usage
if [ "$rc" -ne 0 ]; then
  echo "FAIL: -usage exited $rc"; fail=1
fi
if ! cmp -s "$dir/usage.expected" "$work/out"; then
  echo "FAIL: -usage text differs:"; diff "$dir/usage.expected" "$work/out"; fail=1
fi
if [ -s "$work/err" ]; then
  echo "FAIL: -usage wrote to stderr"; cat "$work/err"; fail=1
fi

# Each of these is refused by the kernel's own templates.
bad_lines=(
  "-stack"
  "-stack 12x"
  "-vp 3x"
  "-vp -3"
  "-tick"
  "-stack 4096 surplus"
  "-gctrace surplus"
  "doc.ps -vp"
  "-initial_command"
)
for line in "${bad_lines[@]}"; do
  # shellcheck disable=SC2086
  run $line
  if [ "$rc" -ne 255 ]; then
    echo "FAIL: '$line' exited $rc, expected 255"; fail=1
  fi
  if [ -s "$work/out" ] || [ -s "$work/err" ]; then
    echo "FAIL: '$line' printed something:"; cat "$work/out" "$work/err"; fail=1
  fi
done

exit $fail
