#!/usr/bin/env bash
# The page device through ps2run: pagedev.ps (the initial request, media
# chosen by size, priority, colour, weight and type, the policies, the page
# device procedures around a request) prints pagedev.expected; on the null
# class of the job mode the first request must hold BeginPage and EndPage
# and installs the request as it is, without choosing a medium.
# usage: pagedev.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
"$run" -page "$tmp/pd" "$dir/pagedev.ps" | grep -v '^$\|^Welcome' > "$tmp/pagedev.out" || true
if ! diff "$dir/pagedev.expected" "$tmp/pagedev.out"; then echo "pagedev.ps: printed lines differ"; fail=1; fi
cat > "$tmp/first.ps" <<'PS'
%!PS
{ << /EndPage { pop pop true } >> setpagedevice } stopped { $error /errorname get == $error /errorinfo get == } if
{ << /BeginPage { pop } >> setpagedevice } stopped { $error /errorname get == $error /errorinfo get == } if
currentpagedevice dup length == /PageSize get ==
<< /BeginPage { pop } /EndPage { pop pop true } /PageSize [10 20] >> setpagedevice
currentpagedevice /PageSize get ==
{ << /PageSize [10 20] >> setpagedevice } stopped { $error /errorname get == } if
PS
out=$("$run" "$tmp/first.ps" | grep -v '^$\|^Welcome' | tr '\n' ' ')
want="/configurationerror /BeginPage /configurationerror /EndPage 48 null [10.0 20.0] /configurationerror "
[ "$out" = "$want" ] || { echo "first request: $out"; fail=1; }
exit $fail
