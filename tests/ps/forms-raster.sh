#!/usr/bin/env bash
# Raster forms through ps2run's page mode: forms-raster.ps (a tall form of
# several bands over ink already on the page, its first capture partly
# clipped), forms-cache.ps and forms-clip.ps with FormCache 2 put in, on
# 8-bit gray and CMYK pages with useRasterForm, through the slow store
# (policy1 1) and the fast one (policy1 3): every page equals the run
# without the forms cache byte for byte, and the debug lines show raster
# copies made (the use beyond the page's edge falls back and is refused).
# Every band is checked against its commands as it is compressed (check).
# usage: forms-raster.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
cp "$dir/forms-raster.ps" "$tmp/raster.ps"
for f in forms-cache forms-clip; do
  sed 's|/FormType 1|/FormType 1 /FormCache 2|' "$dir/$f.ps" > "$tmp/$f.ps"
done
# file, mode, policies, raster captures expected (the three-page letterhead
# through one store on each page kind, to keep the run short)
while read -r f mode policies want; do
  "$run" -set PS2ExecForm.dummy=TRUE -page "$tmp/d" "$mode" "$tmp/$f.ps" > /dev/null
  for policy in ${policies//,/ }; do
    rm -f "$tmp"/r.p*
    "$run" -set PS2ExecForm.useRasterForm=TRUE -set PS2ExecForm.policy1=$policy -set PS2ExecForm.debug=TRUE \
      -set PS2ExecForm.check=TRUE \
      -page "$tmp/r" "$mode" "$tmp/$f.ps" > "$tmp/out"
    grep -q Job "$tmp/out" && { echo "$f $mode policy1 $policy: job failed"; fail=1; }
    made=$(grep -c '^in MakeRasterForm, after ExtractRasterForm' "$tmp/out" || true)
    [ "$made" = "$want" ] || { echo "$f $mode policy1 $policy: $made raster captures, expected $want"; fail=1; }
    for p in "$tmp"/r.p*; do
      cmp -s "$p" "$tmp/d${p#"$tmp"/r}" || { echo "$f $mode policy1 $policy: $(basename "$p") differs from the run without caching"; fail=1; }
    done
  done
done <<'CASES'
raster -gray 1,3 1
raster -cmyk 1,3 1
forms-clip -gray 1,3 1
forms-clip -cmyk 1,3 1
forms-cache -gray 1 3
forms-cache -cmyk 3 3
CASES
exit $fail
