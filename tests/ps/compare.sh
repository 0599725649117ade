#!/usr/bin/env bash
# ps2run against Ghostscript on the exec-*.ps files: both print each file's
# operand stack in the object printer's form.  Skips without gs.
set -euo pipefail
ps2run="$1"; dir="$2"
command -v gs >/dev/null || { echo "gs not installed: skipped"; exit 0; }
fail=0
for f in "$dir"/exec-*.ps; do
  mine=$("$ps2run" -stack "$f" | tail -n 1)  # (the start-up greeting comes first)
  theirs=$(gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER --permit-file-read="$dir/" -sFILE="$f" "$dir/putobj.ps")
  if [ "$mine" != "$theirs" ]; then
    echo "FAIL $(basename "$f"):"; echo "  ps2run: $mine"; echo "  gs:     $theirs"; fail=1
  fi
done
exit $fail
