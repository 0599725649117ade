#!/usr/bin/env bash
# setpagedevice through DummyPrint at both levels: a resolution no device has
# (a side below 1 or above 2400 dots per inch, or not a finite number), a
# negative copy count and a page side of 0 are rangecheck, and the page
# device stays as it was; values a device can use are taken.  Level 1 keeps
# the print command's resolution and reports it.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
# level | request | key reported | what the job prints
while IFS='|' read -r level request key want; do
  [ -n "$level" ] || continue
  printf '%%!PS\n{ %s setpagedevice } stopped { $error /errorname get == } { (taken) = } ifelse\ncurrentpagedevice /%s get ==\nshowpage\n' \
    "$request" "$key" >"$D/job.ps"
  out=$(printf 'DummyPrint -disp %s %s/job.ps\n' "$level" "$D" | timeout 60 "$rastelle" -noexec 2>&1 |
    sed -n '/^Commander % File:/,/^Done in/p')
  got=$(printf '%s\n' "$out" | sed -n '2,3p' | tr '\n' ' ')
  [ "$got" = "$want " ] || bad "$level $request: '$got', want '$want': $out"
done <<'EOF'
PS2|<< /HWResolution [0 0] >>|HWResolution|/rangecheck [300.0 300.0]
PS2|<< /HWResolution [-300 300] >>|HWResolution|/rangecheck [300.0 300.0]
PS2|<< /HWResolution [300 1e30] >>|HWResolution|/rangecheck [300.0 300.0]
PS2|<< /HWResolution [14400 14400] >>|HWResolution|/rangecheck [300.0 300.0]
PS2|<< /HWResolution [600 600] >>|HWResolution|taken [600.0 600.0]
PS2|<< /NumCopies -5 >>|NumCopies|/rangecheck null
PS2|<< /NumCopies 2 >>|NumCopies|taken 2
PS2|<< /PageSize [0 0] >>|PageSize|/rangecheck [612.0 792.0]
PS2|<< /PageSize [null 792] >>|PageSize|/rangecheck [612.0 792.0]
PS2|<< /InputAttributes << 0 << /PageSize [0 0] >> >> >>|PageSize|/rangecheck [612.0 792.0]
PS1|<< /HWResolution [0 0] >>|HWResolution|/rangecheck [ 300 300 ]
PS1|<< /HWResolution [-300 300] >>|HWResolution|/rangecheck [ 300 300 ]
PS1|<< /HWResolution [1e30 1e30] >>|HWResolution|/rangecheck [ 300 300 ]
PS1|<< /HWResolution [14400 14400] >>|HWResolution|/rangecheck [ 300 300 ]
PS1|<< /HWResolution [600 600] >>|HWResolution|taken [ 300 300 ]
PS1|<< /NumCopies -5 >>|NumCopies|/rangecheck -null-
PS1|<< /NumCopies 2 >>|NumCopies|taken 2
PS1|<< /PageSize [0 0] >>|PageSize|/rangecheck [ 612 792 ]
EOF
exit $fail
