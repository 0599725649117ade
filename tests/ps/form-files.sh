#!/usr/bin/env bash
# Form resources and files through ps2run: form-files.ps (one job) defines
# Logo with FormCache 2 in a temporary forms directory, restores, finds it
# from its files and refuses names that are not plain; form-files-2.ps (the
# next job) finds and paints it again.  A Source over 16 MiB is refused
# and leaves no file behind.  The printed cases are diffed with
# form-files.expected, the directory must hold exactly Empty.src (made
# here, empty: not enumerated), Logo.src and Logo.frm (nothing written
# beside or above it), Logo.frm must carry its escaped Rendering string, and
# both pages must equal form-files-direct.ps, which paints the logo directly.
# usage: form-files.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
mkdir -p "$tmp/forms"
: > "$tmp/forms/Empty.src"
"$run" -set "PS2ExecForm.formPrefix=$tmp/forms/" -page "$tmp/f" "$dir/form-files.ps" "$dir/form-files-2.ps" \
  | grep -v '^$\|^Welcome' > "$tmp/out" || true
diff "$dir/form-files.expected" "$tmp/out" || { echo "form-files: printed lines differ"; fail=1; }
files=$(cd "$tmp" && find . -type f ! -name 'f.p*.pbm' ! -name out | sort | tr '\n' ' ')
[ "$files" = "./forms/Empty.src ./forms/Logo.frm ./forms/Logo.src " ] || { echo "files written: $files"; fail=1; }
head -1 "$tmp/forms/Logo.frm" | grep -qx '%!Kerv-Form-QLS' || { echo "Logo.frm: first line"; fail=1; }
grep -qF '/Rendering [ (a\)b\\c) (N) cvn 1.5 ]' "$tmp/forms/Logo.frm" || { echo "Logo.frm: Rendering not escaped"; fail=1; }
"$run" -page "$tmp/d" "$dir/form-files-direct.ps" > /dev/null
for i in 1 2; do
  cmp -s "$tmp/f.p000$i.pbm" "$tmp/d.p000$i.pbm" || { echo "form-files page $i: differs from the direct painting"; fail=1; }
done
exit $fail
