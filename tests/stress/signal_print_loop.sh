#!/usr/bin/env bash
# Sends SIGINT or SIGTERM to rastelle at a random moment of a 300-page
# "DummyPrint -tiff" job and checks each run: the process ends within 1 s
# (STRESS_WITHIN seconds) with
# status 255 and the signal's name as its last line (after the shell's prompt
# when the job had just ended), the script's line after
# the job does not run (unless the job had ended, or written its last page,
# before the signal), every
# page finished before the signal opens in tiffinfo, and nothing else is left.
#
#   bash tests/stress/signal_print_loop.sh <rastelle> [count] [signal...]
#
# Defaults: 200 runs for each of INT and TERM.  Runs go 4 at a time
# (STRESS_JOBS).  The moment is a page: the signal goes when that page file
# appears (page 0: at a random time in the first 0.3 s, start-up included).
# A run also fails when its output directory holds anything but whole pages
# (a temporary file, a half page; STRESS_LEFTOVERS=0 leaves that out).
# A run whose program had ended by itself before the signal is no sample.
# Prints one line per failing run and a summary per signal; with
# STRESS_KEEP=dir the output of every failing run is kept there.  The exit
# status is 1 when any run failed.
set -u
rastelle=$(readlink -f "$1")
count="${2:-200}"
shift 2 2>/dev/null || shift $#
sigs=("$@")
[ ${#sigs[@]} -gt 0 ] || sigs=(INT TERM)
jobs="${STRESS_JOBS:-4}"
font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
for tool in tiffinfo python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done
[ -r $font ] || { echo "SKIP: $font missing"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fonts/zenth/ps"
ln -s $font "$work/fonts/zenth/ps/courier.psf"
python3 -c '
import sys
with open(sys.argv[1], "w") as f:
    for p in range(1, 301):
        f.write("Page %d of the job\n\f" % p)' "$work/doc.txt"

gone_within() {  # pid tenths-of-seconds
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; } || return 0
    sleep 0.02
  done
  return 1
}

one() {  # signal index
  local sig=$1 run=$2 d="$work/$1.$2" why=""
  mkdir -p "$d/out"
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -tiff %s/out/p %s/doc.txt\nEcho after the job\n' \
    "$work" "$d" "$work" >"$d/in"
  "$rastelle" -noexec <"$d/in" >"$d/log" 2>&1 &
  local pid=$! page=$((RANDOM % 300)) i
  if [ $page -eq 0 ]; then
    sleep "0.$(printf '%03d' $((RANDOM % 300)))"
  else
    local want
    want=$(printf '%s/out/p.p%04d.tif' "$d" "$page")
    for ((i = 0; i < 1500; i++)); do
      [ -e "$want" ] && break
      sleep 0.01
    done
  fi
  local before
  before=$(find "$d/out" -name 'p.p*.tif' | wc -l)
  local done_before=0
  grep -q '^Done in' "$d/log" && done_before=1
  local status=""
  if ! kill -"$sig" $pid 2>/dev/null; then
    # The job and the program had ended before the signal: no sample.
    wait $pid
    echo "ended before the signal"
    rm -rf "$d"
    return
  fi
  if gone_within $pid $((${STRESS_WITHIN:-1} * 10)); then
    wait $pid
    status=$?
  else
    kill -KILL $pid
    wait $pid 2>/dev/null
    why="still running ${STRESS_WITHIN:-1} s after the signal"
  fi
  if [ -z "$why" ] && [ "$status" = 0 ] && [ "$(tail -n 1 "$d/log")" = ": Bye (0)!" ]; then
    # The signal came as the program was ending by itself: no sample.
    echo "ended before the signal"
    rm -rf "$d"
    return
  fi
  if [ -z "$why" ]; then
    local last
    last=$(tail -n 1 "$d/log")
    if [ "$status" -ne 255 ]; then
      why="status $status"
    elif [ "$last" != "SIG$sig" ] && [ "$last" != "Commander % SIG$sig" ]; then
      # (after the prompt when the signal came as the shell waited for the
      # next line)
      why="last line '$last'"
    elif [ $done_before -eq 0 ] && [ "$before" -lt 300 ] && grep -q ' after the job' "$d/log"; then
      # (with every page written the job was ending: the shell may read its
      # next line before the signal is noted)
      if [ "$before" -ge 270 ] && grep -q '^Done in .*(pages: 300,' "$d/log"; then
        # The job was in its last pages when they were counted and wrote
        # them all: at half a millisecond a page it may have ended in the
        # moment before the signal went (no sample).  A job that goes on
        # after the signal is still seen in every run counted earlier.
        echo "ended before the signal"
        rm -rf "$d"
        return
      fi
      why="the line after the job ran ($before pages before the signal)"
    fi
  fi
  # The pages finished before the signal: all but the newest one then.
  if [ -z "$why" ] && [ "$before" -gt 1 ]; then
    local k f
    for ((k = 1; k < before; k++)); do
      f=$(printf '%s/out/p.p%04d.tif' "$d" $k)
      tiffinfo "$f" >/dev/null 2>&1 || { why="page $k does not open in tiffinfo"; break; }
    done
  fi
  if [ -z "$why" ] && [ "${STRESS_LEFTOVERS:-1}" = 1 ]; then
    local f
    for f in "$d/out"/*; do
      [ -e "$f" ] || continue
      case "${f##*/}" in
        p.p[0-9][0-9][0-9][0-9].tif) tiffinfo "$f" >/dev/null 2>&1 || why="half page ${f##*/} left" ;;
        *) why="leftover ${f##*/}" ;;
      esac
      [ -z "$why" ] || break
    done
  fi
  if [ -n "$why" ]; then
    printf '%s run %s (page %s): %s: %s\n' "$sig" "$run" "$page" "$why" "$(tail -c 200 "$d/log" | tr '\n' '|')"
    [ -z "${STRESS_KEEP:-}" ] || cp "$d/log" "$STRESS_KEEP/$sig-run$run.txt"
  fi
  rm -rf "$d"
}

fail=0
for sig in "${sigs[@]}"; do
  bad=0
  late=0
  for ((start = 1; start <= count; start += jobs)); do
    for ((r = start; r < start + jobs && r <= count; r++)); do
      one "$sig" "$r" >"$work/report.$r" 2>&1 &
    done
    wait
    for ((r = start; r < start + jobs && r <= count; r++)); do
      if [ "$(cat "$work/report.$r")" = "ended before the signal" ]; then
        late=$((late + 1))
      elif [ -s "$work/report.$r" ]; then
        cat "$work/report.$r"
        bad=$((bad + 1))
      fi
      rm -f "$work/report.$r"
    done
  done
  echo "SIG$sig: $bad of $count runs failed ($late ended before the signal came)"
  [ $bad -eq 0 ] || fail=1
done
exit $fail
