#!/usr/bin/env bash
# Turned and sheared images and image masks at both levels and in
# Interpress cover the area of their samples' parallelograms: image_areas.py
# holds the table of cases and the exact areas.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check image_areas.py "$1" python3 tiffcp tifftopnm
