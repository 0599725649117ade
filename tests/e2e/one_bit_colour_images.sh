#!/usr/bin/env bash
# One-bit colour images of three and four components, from one source or a
# source a component, by colorimage and by image dictionaries, at both
# levels, are drawn as colour images on every kind of page:
# one_bit_colour_images.py holds the table of cases and the checks.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/python_check.bash"
python_check one_bit_colour_images.py "$1" gs python3 tiffcp tifftopnm
