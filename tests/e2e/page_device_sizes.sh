#!/usr/bin/env bash
# setpagedevice through DummyPrint: a PageSize with a negative side, one past
# the device's largest page (14400 points, 200 inches) or one that is not a
# finite number is rangecheck, for the request and for a medium of
# InputAttributes, and the page device stays as it was; sizes up to the
# largest are taken (the size of the medium chosen for them then stands).
# The first page device's PageSize is the print command's page: its medium in
# whole millimetres in whole points where those place the page at its own
# size (Letter, half inches, a medium of the media list), else the page's
# exact size (0.5 x 27.3 inches is 36 x 1965.6 points, not the 37 x 1964 of
# 13 x 693 mm), which a setpagedevice of other keys keeps.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
# request | what the job prints
while IFS='|' read -r request want; do
  [ -n "$request" ] || continue
  printf '%%!PS\n{ %s setpagedevice } stopped { $error /errorname get == } { (taken) = } ifelse\ncurrentpagedevice /PageSize get ==\n' \
    "$request" >"$D/job.ps"
  out=$(printf 'DummyPrint %s/job.ps\n' "$D" | timeout 60 "$rastelle" -noexec 2>&1 | sed -n '/^Commander % File:/,/^Done in/p')
  got=$(printf '%s\n' "$out" | sed -n '2,3p' | tr '\n' ' ')
  [ "$got" = "$want " ] || bad "$request: '$got', want '$want': $out"
done <<'EOF'
<< /PageSize [-612 792] >>|/rangecheck [612.0 792.0]
<< /PageSize [612 -1] >>|/rangecheck [612.0 792.0]
<< /PageSize [1e30 792] >>|/rangecheck [612.0 792.0]
<< /PageSize [612 14401] >>|/rangecheck [612.0 792.0]
<< /PageSize [100000 100000] >>|/rangecheck [612.0 792.0]
<< /InputAttributes << 0 << /PageSize [-10 10] >> >> >>|/rangecheck [612.0 792.0]
<< /InputAttributes << 0 << /PageSize [1e20 1e20] >> >> >>|/rangecheck [612.0 792.0]
<< /PageSize [595 842] >>|taken [612.0 792.0]
<< /PageSize [14400 14400] /InputAttributes << 0 << /PageSize [14400 14400] >> >> >>|taken [14400.0 14400.0]
EOF
# switches | the PageSize, after a setpagedevice of another key
while IFS='|' read -r switches want; do
  printf '%%!PS\ncurrentpagedevice /PageSize get ==\n<< /Duplex false >> setpagedevice currentpagedevice /PageSize get ==\n' >"$D/size.ps"
  out=$(printf 'DummyPrint %s %s/size.ps\n' "$switches" "$D" | timeout 60 "$rastelle" -noexec 2>&1 | sed -n '/^Commander % File:/,/^Done in/p')
  got=$(printf '%s\n' "$out" | sed -n '2,3p' | tr '\n' ' ')
  [ "$got" = "$want $want " ] || bad "$switches: '$got', want '$want' twice: $out"
done <<'EOF'
|[612.0 792.0]
-w 0.5 -h 11|[37.0 792.0]
-m 210x297|[595.0 842.0]
-spi 1200 -w 0.5 -h 27.3|[36.0 1965.6]
-w 8.27 -h 11.69|[595.44 841.68]
-w 11 -h 8.25|[792.0 594.0]
EOF
exit $fail
