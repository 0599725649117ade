#!/usr/bin/env bash
# Builds the system and runs its main job: the sample text shipped in
# data/sample/ printed by the shell's print command to CCITT G4 TIFF pages,
# one file per page, in build/pages/; then one line per page.  It builds
# only what the job runs: the program (its modules are linked into it) and
# the default font root; `bash scripts/test.sh` builds everything.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/build.sh" rastelle >/dev/null
out="$top/build/pages"
doc="$top/data/sample/sample.txt"
# The text face "Zenth/ps/Courier" comes from the default font root that the
# build makes (scripts/fonts.sh).
mkdir -p "$out"
rm -f "$out"/sample.p*.tif
printf 'DummyPrint -prog -tiff %s/sample %s\n' "$out" "$doc" |
  "$top/build/rastelle" -noexec | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'
echo "Pages written to $out:"
for f in "$out"/sample.p*.tif; do
  info=$(tiffinfo "$f" 2>&1)
  size=$(printf '%s\n' "$info" | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 x \2/p')
  comp=$(printf '%s\n' "$info" | sed -n 's/.*Compression Scheme: //p')
  res=$(printf '%s\n' "$info" | sed -n 's/.*Resolution: \([0-9]*\), .*/\1 dpi/p')
  echo "  $(basename "$f"): $size pixels, $res, $comp"
done
