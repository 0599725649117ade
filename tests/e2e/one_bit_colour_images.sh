#!/usr/bin/env bash
# One-bit colour images of three and four components, from one source or a
# source a component, by colorimage and by image dictionaries, at both
# levels, are drawn as colour images on every kind of page:
# one_bit_colour_images.py holds the table of cases and the checks.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib/table_script.bash"
table_script one_bit_colour_images "$1" gs python3 tiffcp tifftopnm
