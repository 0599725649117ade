#!/usr/bin/env bash
# Multi-bit images paint only inside their own unit square, each pixel with
# the sample under its centre, at both levels: image_edges.py holds the
# table of cases and the check.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check image_edges.py "$1" python3 tiffcp tifftopnm
