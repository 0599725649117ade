#!/usr/bin/env bash
# The page device through ps2run: pagedev.ps (the initial request, media
# chosen by size, priority, colour, weight and type, the policies, the page
# device procedures around a request, three showpages and a copypage under
# EndPage and BeginPage) prints pagedev.expected and ejects 4 pages;
# pagedev-copies.ps asks for 3, 2 and 1 copies, bad counts and pages EndPage
# holds back; on the null class of the job mode the first request must hold
# BeginPage and EndPage and installs the request as it is, without choosing
# a medium.
# usage: pagedev.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
"$run" -page "$tmp/pd" "$dir/pagedev.ps" | grep -v '^$\|^Welcome' > "$tmp/pagedev.out" || true
if ! diff "$dir/pagedev.expected" "$tmp/pagedev.out"; then echo "pagedev.ps: printed lines differ"; fail=1; fi
pages=$(cd "$tmp" && ls pd.* | tr '\n' ' ')
[ "$pages" = "pd.p0001.pbm pd.p0002.pbm pd.p0003.pbm pd.p0004.pbm " ] || { echo "pagedev.ps pages: $pages"; fail=1; }
out=$("$run" -page "$tmp/cp" "$dir/pagedev-copies.ps" | grep -v '^$\|^Welcome' | tr '\n' ' ')
want="BeginPage 0 EndPage 0 2 BeginPage 0 EndPage 0 0 BeginPage 1 EndPage 1 2 BeginPage 0 EndPage 0 0 BeginPage 1 \
EndPage 1 0 /rangecheck EndPage 1 0 /typecheck EndPage 1 0 /undefined EndPage 1 0 BeginPage 2 EndPage 2 0 BeginPage 3 \
EndPage 3 2 inner BeginPage 0 EndPage 0 0 inner BeginPage 1 EndPage 1 2 BeginPage 0 0 EndPage 0 2 "
[ "$out" = "$want" ] || { echo "pagedev-copies.ps: $out"; fail=1; }
pages=$(cd "$tmp" && ls cp.* | tr '\n' ' ')
[ "$pages" = "cp.p0001.c3.pbm cp.p0002.c2.pbm cp.p0003.pbm " ] || { echo "pagedev-copies.ps pages: $pages"; fail=1; }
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
