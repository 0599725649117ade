#!/usr/bin/env bash
# Incremental collection write-protects the heap and takes the write faults
# itself: the kernel's fault handler must pass them on.  100 starts in a row
# (8 at a time) each greet and exit 0.
set -u
rastelle="$1"
one() {
  local out status
  out=$(timeout -k 1 20 "$1" -noexec -gc_incremental </dev/null 2>&1)
  status=$?
  if [ $status -ne 0 ] || [[ "$out" != *"Welcome to Morva 11.8.5 of August 27, 2003."*": Bye (0)!" ]]; then
    printf 'run %s: status %s: %s\n' "$2" "$status" "$(printf '%s' "$out" | tail -c 300)"
  fi
}
export -f one
bad=$(seq 1 100 | xargs -P 8 -I{} bash -c 'one "$0" "$1"' "$rastelle" {})
if [ -n "$bad" ]; then
  printf '%s\n' "$bad"
  echo "FAIL gc_incremental: $(printf '%s\n' "$bad" | wc -l) of 100 runs"
  exit 1
fi
exit 0
