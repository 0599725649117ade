#!/usr/bin/env bash
# Butt and square ends and bevels cut square in user space under odd
# matrices and resolutions, and boxes closed a hair from their start, at
# both levels: stroke_shapes.py holds the tables of cases and the exact
# shapes.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in python3 tiffcp tifftopnm; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
python3 "$here/stroke_shapes.py" "$rastelle" "$D"
