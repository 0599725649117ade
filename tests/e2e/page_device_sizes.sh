#!/usr/bin/env bash
# setpagedevice through DummyPrint: a PageSize with a negative side, one past
# the device's largest page (14400 points, 200 inches) or one that is not a
# finite number is rangecheck, for the request and for a medium of
# InputAttributes, and the page device stays as it was; sizes up to the
# largest are taken (the size of the medium chosen for them then stands).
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
exit $fail
