#!/usr/bin/env bash
# Configures (once) and builds into build/, with all cores: every target, or
# only the targets named (`bash scripts/build.sh rastelle`).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/setup.sh"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
[ -f "$top/build/build.ninja" ] || cmake -S "$top" -B "$top/build" -G Ninja
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$top/build" -j "$(nproc)" "${targets[@]}"
