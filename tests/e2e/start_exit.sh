#!/usr/bin/env bash
# Every start ends cleanly whatever the VP count: 100 starts each of -vp 2,
# -vp 16 and -vp 30 with "Echo exit" on standard input end with status 0 within
# 5 s, print "Bye (0)!" and nothing after it.  The long run of the same check
# is tests/stress/start_exit_loop.sh (2000 starts each).
set -u
bash "$2/../stress/start_exit_loop.sh" "$1" 100 2 16 30
