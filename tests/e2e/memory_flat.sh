#!/usr/bin/env bash
# Short form of tests/stress/memory_flat.py: memory stays flat over a run of
# shell commands (the history keeps its last lines only) and of print jobs in
# one process.
set -u
exec python3 "$(dirname "${BASH_SOURCE[0]}")/../stress/memory_flat.py" "$1" --commands 60000 --jobs 1200 --res 72
