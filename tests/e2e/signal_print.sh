#!/usr/bin/env bash
# SIGINT and SIGTERM in the middle of a print job end the program with status
# 255 and the signal's name, before the script's next line, and leave the
# finished pages readable: three runs of each.  The long run is
# tests/stress/signal_print_loop.sh (200 runs of each, 1 s bound); here the
# bound is 5 s, since the suite runs on a loaded machine.
set -u
STRESS_JOBS=3 STRESS_WITHIN=5 bash "$2/../stress/signal_print_loop.sh" "$1" 3 INT TERM
