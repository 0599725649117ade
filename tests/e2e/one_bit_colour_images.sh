#!/usr/bin/env bash
# One-bit colour images of three and four components, from one source or a
# source a component, by colorimage and by image dictionaries, at both
# levels, are drawn as colour images on every kind of page:
# one_bit_colour_images.py holds the table of cases and the checks.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for t in gs python3 tiffcp tifftopnm; do
  command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
done
D=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$D"' EXIT
python3 "$here/one_bit_colour_images.py" "$rastelle" "$D"
