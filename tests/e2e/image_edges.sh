#!/usr/bin/env bash
# Multi-bit images paint only inside their own unit square, each pixel with
# the sample under its centre, at both levels: image_edges.py holds the
# table of cases and the check.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in python3 tiffcp tifftopnm; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$D"' EXIT
python3 "$here/image_edges.py" "$rastelle" "$D"
