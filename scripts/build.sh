#!/usr/bin/env bash
# Configures (once) and builds everything into build/, with all cores.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/setup.sh"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
[ -f "$top/build/build.ninja" ] || cmake -S "$top" -B "$top/build" -G Ninja
cmake --build "$top/build" -j "$(nproc)"
