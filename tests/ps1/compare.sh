#!/usr/bin/env bash
# psrun against Ghostscript on the compare-*.ps files, one case a line: both
# print each case's operand stack in the object printer's form.  Skips
# without gs.
set -euo pipefail
psrun="$1"; dir="$2"
command -v gs >/dev/null || { echo "gs not installed: skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0 n=0
for f in "$dir"/compare-*.ps; do
  while IFS= read -r line; do
    case "$line" in ''|%*) continue ;; esac
    n=$((n + 1))
    printf '%s\n' "$line" > "$work/case.ps"
    mine=$("$psrun" -stack "$work/case.ps" | tail -n 1)  # (the start-up greeting comes first)
    theirs=$(gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER --permit-file-read="$work/" -sFILE="$work/case.ps" \
             "$dir/putobj.ps")
    if [ "$mine" != "$theirs" ]; then
      echo "FAIL $(basename "$f"): $line"; echo "  psrun: $mine"; echo "  gs:    $theirs"; fail=1
    fi
  done < "$f"
done
echo "compare: $n cases"
exit $fail
