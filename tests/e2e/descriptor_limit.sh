#!/usr/bin/env bash
# Too few host descriptors stop the start with a panic that names the limit
# (a 64-bit number through the kernel's own printf).  The panic parks the
# process, so it is ended after a moment.
set -u
rastelle="$1"
out=$( (ulimit -n 16; timeout -k 1 1 "$rastelle" -noexec </dev/null) 2>&1)
want="PANIC (KRT_IOGblUFSImpl line "
if [[ "$out" != *"$want"*"): too few host descriptors (16)"* ]]; then
  echo "FAIL descriptor limit"; printf '%s\n' "$out" | head -5; exit 1
fi
exit 0
