#!/usr/bin/env bash
# Fuzzes one target with libFuzzer under ASan and UBSan in a clang build of
# its own (build-fuzz/): bash scripts/fuzz.sh TARGET SECONDS [libFuzzer options].
# Targets: scanner (token texts), binary (binary tokens and sequences), program
# (bytes run as a program with a budget of executed objects), filters (bytes
# through each decode filter, parameters from the first bytes).
# Findings are written to build-fuzz/findings/ (turn each into a regression row).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-}"
seconds="${2:-60}"
shift 2 || true
case "$target" in
  scanner | binary | program | filters) ;;
  *) echo "usage: $0 scanner|binary|program|filters SECONDS [libFuzzer options]" >&2; exit 2 ;;
esac
command -v clang++ >/dev/null || { echo "clang++ is needed (Debian: clang)" >&2; exit 2; }
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
dir="$top/build-fuzz"
[ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRASTELLE_SANITIZE="address,undefined" -DRASTELLE_WERROR=OFF -DRASTELLE_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link"
cmake --build "$dir" -j 8 --target "fuzz_$target"
mkdir -p "$dir/findings" "$dir/corpus-$target"
# Collected memory is never freed by hand: the leak report would list it all.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$dir"
exec "./src/PS2/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$dir/findings/" "$@" "$dir/corpus-$target"
