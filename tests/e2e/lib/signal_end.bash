# The end of a rastelle run that a signal stops inside one long operation,
# shared by tests/e2e/lib/operation_limits.bash and tests/e2e/screen_signals.sh.
#   signal_end PID SIG LOG   sends SIG to the run PID (whose output is LOG)
#                            and waits up to 15 s for it to end (a run still
#                            going then is killed); sets took, the
#                            milliseconds from the signal to the end, and why:
#                            empty when the run ended with status 255 and the
#                            signal's name last, no "after the job" line and
#                            no PANIC in LOG; otherwise what went wrong.
signal_end() {
  local pid=$1 sig=$2 log=$3 start i status last
  why=
  kill -"$sig" "$pid"
  start=$(date +%s%N)
  for ((i = 0; i < 1500; i++)); do
    { [ -d "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; } || break
    sleep 0.01
  done
  took=$((($(date +%s%N) - start) / 1000000))
  if [ "$i" -ge 1500 ]; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    why="still running 15 s after SIG$sig"
    return
  fi
  wait "$pid"
  status=$?
  last=$(tail -1 "$log")
  if [ "$status" -ne 255 ] || [ "$last" != "SIG$sig" ] || grep -q 'after the job\|PANIC' "$log"; then
    why="status $status, last line '$last'"
  fi
}
