#!/usr/bin/env bash
# Builds everything with a sanitizer into build-<kind>/ and runs every test
# there: bash scripts/sanitize.sh undefined (UBSan), address (ASan with leak
# checks) or thread (TSan; slow, and the host-trap tests do not run under it:
# use -LE fault and expect the kernel's fault tests to fail).  Extra arguments
# go to ctest.  JOBS sets the build and test parallelism (default:
# the number of processors).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-undefined}"
shift || true
case "$kind" in
  undefined|address|thread) ;;
  *) echo "usage: $0 undefined|address|thread [ctest arguments]" >&2; exit 2 ;;
esac
bash "$top/scripts/setup.sh"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
jobs="${JOBS:-$(nproc)}"
dir="$top/build-$kind"
[ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja -DRASTELLE_SANITIZE="$kind"
cmake --build "$dir" -j "$jobs"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# Leak checks are on: processes that end by _exit run the check themselves,
# with the objects the collector still reaches shown to it (KRT_GC_CheckLeaks).
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# A process parked by an uncaught error ends after 20 s instead of waiting
# for a debugger until the test's time-out.
export RASTELLE_DEBUGGER_WAIT="${RASTELLE_DEBUGGER_WAIT:-20}"
cd "$dir"
ctest --output-on-failure -j "$jobs" "$@"
