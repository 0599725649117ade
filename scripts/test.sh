#!/usr/bin/env bash
# Builds and runs every test (unit and end-to-end) under ctest.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/build.sh"
# A process parked by an uncaught error ends after 20 s instead of waiting
# for a debugger until the test's time-out.
export RASTELLE_DEBUGGER_WAIT="${RASTELLE_DEBUGGER_WAIT:-20}"
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" "$@"
