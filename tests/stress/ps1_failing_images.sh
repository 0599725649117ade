#!/bin/bash
# 1000 level 1 images that fail after two chunks (data procedures, and fax
# filters whose coded source fails), each failed filter read once more, then
# a 2550 x 3300 fax page that must come out bit for bit; meant for a psrun
# of the address sanitizer build (scripts/sanitize.sh address builds one).
# usage: bash tests/stress/ps1_failing_images.sh PSRUN [COUNT]
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/../ps1/image-oracle.py" "$1" fail "${2:-1000}"
