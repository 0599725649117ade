#!/usr/bin/env bash
# Fuzzes one target with libFuzzer under ASan and UBSan in a clang build of
# its own (build-fuzz/): bash scripts/fuzz.sh TARGET SECONDS [libFuzzer options].
# Targets: scanner (token texts), binary (binary tokens and sequences), program
# (bytes run as a program with a budget of executed objects), filters (bytes
# through each decode filter, parameters from the first bytes), fax
# (CCITTFaxDecode) and jpeg (DCTDecode), parameters from the first bytes; the
# corpus of fax and jpeg starts from pbmtog3 and cjpeg output.
# Findings are written to build-fuzz/findings/ (turn each into a regression row).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-}"
seconds="${2:-60}"
shift 2 || true
case "$target" in
  scanner | binary | program | filters | fax | jpeg) ;;
  *) echo "usage: $0 scanner|binary|program|filters|fax|jpeg SECONDS [libFuzzer options]" >&2; exit 2 ;;
esac
command -v clang++ >/dev/null || { echo "clang++ is needed (Debian: clang)" >&2; exit 2; }
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
dir="$top/build-fuzz"
[ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRASTELLE_SANITIZE="address,undefined" -DRASTELLE_WERROR=OFF -DRASTELLE_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link"
cmake --build "$dir" -j 8 --target "fuzz_$target"
mkdir -p "$dir/findings" "$dir/corpus-$target"
corpus="$dir/corpus-$target"
# Seeds: a parameter head (K 0 or -1, 64 columns; plain JPEG) before real data.
if [ "$target" = fax ] && [ -z "$(ls -A "$corpus")" ] && command -v pbmtog3 >/dev/null; then
  for s in 1 2 3; do
    { printf '\001\000\077\000\000'; pbmmake -gray 64 $((s * 4)) | pbmtog3 -nofixedwidth 2>/dev/null; } >"$corpus/seed-g3-$s"
    { printf '\000\000\077\000\000'; pbmmake -gray 64 $((s * 4)) | pbmtog3 -nofixedwidth 2>/dev/null; } >"$corpus/seed-k-$s"
  done
fi
if [ "$target" = jpeg ] && [ -z "$(ls -A "$corpus")" ] && command -v cjpeg >/dev/null; then
  { printf '\000\100'; pgmramp -lr 16 8 | cjpeg -quality 50; } >"$corpus/seed-gray" || true
  { printf '\000\100'; ppmmake rgb:40/80/c0 24 16 | cjpeg -quality 75; } >"$corpus/seed-rgb" || true
  { printf '\000\100'; ppmmake rgb:20/f0/10 17 9 | cjpeg -progressive -restart 1; } >"$corpus/seed-prog" || true
  { printf '\000\100'; ppmmake rgb:ff/00/80 9 9 | cjpeg -sample 1x1 -grayscale; } >"$corpus/seed-1x1" || true
fi
# Collected memory is never freed by hand: the leak report would list it all.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$dir"
binary="./src/PS2/fuzz_$target"
[ "$target" = jpeg ] && binary="./src/PS2jpeg/fuzz_jpeg"
# -detect_leaks=0: libFuzzer would run again every input whose frees came
# later (finalization), to look for leaks the collector's heap cannot show.
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -detect_leaks=0 \
  -artifact_prefix="$dir/findings/" "$@" "$corpus"
