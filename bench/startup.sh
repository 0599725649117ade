#!/usr/bin/env bash
# Start-up and exit time of the whole program: the mean of N runs (default 50)
# of rastelle with an empty standard input.
#   bash bench/startup.sh [build/rastelle] [N]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rastelle="${1:-$top/build/rastelle}"
n="${2:-50}"
start=$(date +%s%N)
for _ in $(seq "$n"); do "$rastelle" </dev/null >/dev/null; done
ns=$(( $(date +%s%N) - start ))
echo "start and exit: $(( ns / n / 1000 )) us per run over $n runs"
