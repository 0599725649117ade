#!/bin/bash
# The language operators through psrun -stack: tests/ps1/operators.ps, one
# case a line, printed with the object printer, against the golden file.
set -u
psrun=$1
dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
while IFS= read -r line; do
  case "$line" in ''|%*) continue ;; esac
  n=$((n + 1))
  printf '%s\n' "$line" > "$work/case$n.ps"
done < "$dir/operators.ps"
files=()
for i in $(seq 1 $n); do files+=("$work/case$i.ps"); done
"$psrun" -stack "${files[@]}" | sed '1{/^$/d}; /^Welcome to Morva/{N;d}' > "$work/out" || true
if ! diff -u "$dir/operators.golden" "$work/out"; then
  echo "operators: output differs from the golden file"
  exit 1
fi
echo "operators: $n cases agree"
