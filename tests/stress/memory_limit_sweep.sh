#!/usr/bin/env bash
# Every document of the address-space limit test (tests/e2e/lib/memory_jobs.bash)
# under every output, under `ulimit -v` from the smallest limit under which
# the program starts and prints a small document to 2 GB in steps of 10%: each run must be the job's VMerror and the next
# document (or, for a job that stops its VMerror itself, a job that ended),
# or a start-up failure as the README names it; never a panic, an uncaught
# error or a hang once the shell has started.
#
#   bash tests/stress/memory_limit_sweep.sh <rastelle> [top KB] [output...]
#
# Defaults: up to 2000000 KB, outputs -tiff -ip -ps -gray.  Runs go 8 at a
# time (STRESS_JOBS).  Prints that smallest limit, a table with one
# line per limit (one letter per run: "." the job's VMerror and the next
# document, "s" a start-up failure, "X" anything else), every failing run in
# full below it, and a summary.  The exit status is 1 when any run failed.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
top="${2:-2000000}"
shift 2 2>/dev/null || shift $#
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(-tiff -ip -ps -gray)
jobs="${STRESS_JOBS:-8}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../e2e/lib/memory_jobs.bash"

D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bash "$here/../../scripts/fonts.sh" "$D/fonts" >/dev/null
memory_jobs_write "$D"

# The smallest limit (KB, to 1000) under which the program starts and prints
# the small document under every output.  Below it the shell may still start
# and fail each print command with the storage error: those limits are not
# swept.
starts() {
  local mode out
  for mode in "${modes[@]}"; do
    out=$( (ulimit -v "$1"; memory_jobs_input "$D/fonts" "$mode" "$D" "$D" next | timeout -k 1 20 "$rastelle" -noexec) 2>&1)
    [[ "$out" == *"next job"*"Commander %  fine"* ]] || return 1
  done
}
lo=10000 hi=400000
starts $hi || { echo "does not start under $hi KB"; exit 1; }
while [ $((hi - lo)) -gt 1000 ]; do
  mid=$(((lo + hi) / 2))
  if starts $mid; then hi=$mid; else lo=$mid; fi
done
echo "smallest limit that starts and prints: $hi KB"
limits=()
for ((kb = hi; kb < top; kb = kb * 11 / 10)); do limits+=("$kb"); done
limits+=("$top")

one() {  # kb mode doc
  local w="$D/run$1$2$3" out status
  mkdir -p "$w"
  memory_jobs_input "$D/fonts" "$2" "$w" "$D" "$3" >"$w/in"
  out=$( (ulimit -v "$1"; timeout -k 1 120 "$rastelle" -noexec <"$w/in") 2>&1)
  status=$?
  printf '%s %s %s %s\n' "$1" "$2" "$3" "$(memory_jobs_verdict "$3" "$status" "$out")"
  rm -rf "$w"
}
export -f one memory_jobs_input memory_jobs_verdict
export D rastelle

results=$(for kb in "${limits[@]}"; do for mode in "${modes[@]}"; do for doc in $memory_jobs_docs; do
  echo "$kb $mode $doc"
done; done; done | xargs -P "$jobs" -L 1 bash -c 'one "$@"' _)

printf '%10s' KB
for mode in "${modes[@]}"; do printf ' %-8s' "$mode"; done
echo
for kb in "${limits[@]}"; do
  printf '%10s' "$kb"
  for mode in "${modes[@]}"; do
    line=" "
    for doc in $memory_jobs_docs; do
      v=$(printf '%s\n' "$results" | awk -v k="$kb" -v m="$mode" -v d="$doc" '$1 == k && $2 == m && $3 == d { print $4; exit }')
      case "$v" in ok) line+=. ;; start) line+=s ;; *) line+=X ;; esac
    done
    printf '%-9s' "$line"
  done
  echo
done
echo "(documents in each column: $memory_jobs_docs)"
bad=$(printf '%s\n' "$results" | awk '$4 != "ok" && $4 != "start"')
runs=$(printf '%s\n' "$results" | wc -l)
if [ -n "$bad" ]; then
  printf '%s\n' "$bad"
  echo "$(printf '%s\n' "$bad" | wc -l) of $runs runs failed"
  exit 1
fi
echo "all $runs runs passed ($(printf '%s\n' "$results" | awk '$4 == "start"' | wc -l) start-up failures)"
