#!/usr/bin/env bash
# The level 1 form operators in a job printed with -format PS1: writepageform
# writes name.pg in the forms directory; names that leave it ("../x") or an
# absolute name outside the job's prefixes are undefinedfilename; reading a
# missing form does nothing; a Form resource defined is found by
# resourcestatus (0 -1 true); an Encoding resource defined is left on the
# stack, as a document's "defineresource pop" expects, and found again;
# rasterbitspersample answers the page's depth.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
bad() { echo "FAIL $*"; fail=1; }
cd "$D" || exit 1
mkdir forms
printf '%%!PS\n(logo) writepageform\n{ (../x) writepageform } stopped =\n{ (/tmp/x) writepageform } stopped =\n(missing) 0 readpageform (marker) =\n/f << /PaintProc { pop } >> /Form defineresource pop\n/f /Form resourcestatus = = =\n/X [1 2] /Encoding defineresource ==\n/Y [/a /b] /Encoding defineresource pop /Y /Encoding findresource ==\nrasterbitspersample =\nshowpage\n' > f.ps
out=$(printf 'PrefixMapAdd /var/db/forms/ -ux:%s/forms/\nDummyPrint -format PS1 -tiff %s/o f.ps\n' "$D" "$D" |
  timeout 60 "$rastelle" -noexec 2>&1 | sed -E 's/^(Commander % )+//' | sed -n '/^File: f.ps/,/^Done in/p' | grep -vE '^(Note|Page|  page|Done)')
expected="File: f.ps (PS1)
true
true
marker
true
-1
0
[ 1 2 ]
[ /a /b ]
1"
[ "$out" = "$expected" ] || bad "job output:
$(diff <(echo "$expected") <(echo "$out"))"
[ -s forms/logo.pg ] || bad "no forms/logo.pg"
exit $fail
