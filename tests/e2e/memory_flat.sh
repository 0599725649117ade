#!/usr/bin/env bash
# Short form of tests/stress/memory_flat.py: memory stays flat over a run of
# shell commands (the history keeps its last lines only) and of print jobs in
# one process.  A sanitizer build (RASTELLE_SANITIZED, set by ctest there)
# measures the commands after a longer warm-up: its collector heap grows to
# its steady size over the first ten thousand or so.
set -u
warm=1000
[ -n "${RASTELLE_SANITIZED:-}" ] && warm=20000
exec python3 "$(dirname "${BASH_SOURCE[0]}")/../stress/memory_flat.py" "$1" --commands 60000 --warm-commands "$warm" --jobs 1200 --res 72
