#!/usr/bin/env bash
# Turned and sheared images and image masks at both levels and in
# Interpress cover the area of their samples' parallelograms: image_areas.py
# holds the table of cases and the exact areas.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in python3 tiffcp tifftopnm; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
python3 "$here/image_areas.py" "$rastelle" "$D"
