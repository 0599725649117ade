#!/usr/bin/env bash
# Butt and square ends and bevels cut square in user space under odd
# matrices and resolutions, and boxes closed a hair from their start, at
# both levels: stroke_shapes.py holds the tables of cases and the exact
# shapes.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check stroke_shapes.py "$1" python3 tiffcp tifftopnm
