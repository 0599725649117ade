#!/usr/bin/env bash
# Builds the system and runs its main job.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/build.sh" >/dev/null
"$top/build/rastelle" -usage
# The shell on standard input: the commands it offers, then a few of them.
printf 'Help *\nVersion\nPWD\nEcho done\n' | "$top/build/rastelle"
