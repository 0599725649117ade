#!/usr/bin/env bash
# The print command's settings as both PostScript job handlers see them
# (-format PS1 and PS2): the resolution of "-res" as the page device's
# HWResolution, the default screen frequency it gives in statusdict, and
# the "-iotSetup" text as statusdict's IOTSpecificPSSetup; the next document
# of the line without the switches has the defaults again.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1

cat > s.ps <<'EOF'
%!PS
(res: ) print currentpagedevice /HWResolution get ==
(freq: ) print statusdict /defaultscreenfrequency known { statusdict /defaultscreenfrequency get == } { (none) = } ifelse
(setup: ) print statusdict /IOTSpecificPSSetup get ==
showpage
EOF
echo '/iotMark 42 def' > setup.ps
while IFS='|' read -r level want; do
  got=$(printf 'DummyPrint -res "200 100" -format %s -iotSetup %s/setup.ps -tiff %s/t %s/s.ps\nDummyPrint -format %s -tiff %s/t %s/s.ps\n' \
    "$level" "$D" "$D" "$D" "$level" "$D" "$D" | timeout 120 "$rastelle" -noexec 2>&1 | grep -E '^(res|freq|setup):' | tr '\n' '|')
  [ "$got" = "$want" ] || bad "$level: want '$want', got '$got'"
done <<'EOF'
PS1|res: [ 200 100 ]|freq: 17.6777|setup: (/iotMark 42 def|res: [ 300 300 ]|freq: 53.033|setup: ()|
PS2|res: [200.0 100.0]|freq: 17.6777|setup: (/iotMark 42 def\012)|res: [300.0 300.0]|freq: 53.033|setup: ()|
EOF
exit $fail
