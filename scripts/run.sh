#!/usr/bin/env bash
# Builds the system and runs its main job: the sample text shipped in
# data/sample/ printed by the shell's print command to CCITT G4 TIFF pages,
# one file per page, in build/pages/; then one line per page.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/build.sh" >/dev/null
out="$top/build/pages"
fonts="$top/build/fonts"
doc="$top/data/sample/sample.txt"
# The font root: the text face "Zenth/ps/Courier" is the Debian monospaced
# Type 1 font of fonts-urw-base35.
mkdir -p "$fonts/zenth/ps" "$out"
ln -sf /usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1 "$fonts/zenth/ps/courier.psf"
rm -f "$out"/sample.p*.tif
printf 'ImagerSwitches -f "%s/"\nDummyPrint -prog -tiff %s/sample %s\n' "$fonts" "$out" "$doc" |
  "$top/build/rastelle" -noexec | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'
echo "Pages written to $out:"
for f in "$out"/sample.p*.tif; do
  info=$(tiffinfo "$f" 2>&1)
  size=$(printf '%s\n' "$info" | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 x \2/p')
  comp=$(printf '%s\n' "$info" | sed -n 's/.*Compression Scheme: //p')
  res=$(printf '%s\n' "$info" | sed -n 's/.*Resolution: \([0-9]*\), .*/\1 dpi/p')
  echo "  $(basename "$f"): $size pixels, $res, $comp"
done
