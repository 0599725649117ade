#!/usr/bin/env bash
# Builds and runs one benchmark: bash bench/run.sh NAME [benchmark options].
# NAME is a file bench/NAME.cpp; with no NAME, lists them.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: bash bench/run.sh NAME [options]; benchmarks:"
  for f in "$top"/bench/*.cpp; do basename "$f" .cpp; done
  for f in "$top"/bench/*.sh; do n=$(basename "$f" .sh); [ "$n" = run ] || echo "$n"; done
  exit 2
fi
name="$1"
shift
# A timed run of the binary is a script bench/NAME.sh.
if [ -f "$top/bench/$name.sh" ]; then
  bash "$top/scripts/build.sh" >/dev/null
  exec bash "$top/bench/$name.sh" "$@"
fi
[ -f "$top/bench/$name.cpp" ] || { echo "no benchmark bench/$name.cpp" >&2; exit 2; }
bash "$top/scripts/setup.sh"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
[ -f "$top/build/build.ninja" ] || cmake -S "$top" -B "$top/build" -G Ninja
cmake --build "$top/build" -j 8 --target "bench_$name"
exec "$top/build/bench/bench_$name" "$@"
