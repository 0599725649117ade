#!/usr/bin/env bash
# Files of 2 GB or more (sparse, so they take no room) are listed with their
# 64-bit sizes by List, Files and the versioned view, beside a small file and
# with the right total; opening one for a stream still fails by name.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
# (a name in lower case: the versioned view folds case)
D=/tmp/largefiles.$$.$RANDOM
mkdir -m 700 "$D" || exit 1
trap 'rm -rf "$D"' EXIT
truncate -s 3G "$D/big3" 2>/dev/null && truncate -s 5G "$D/big5" 2>/dev/null ||
  { echo "SKIP: cannot make sparse files here"; exit 0; }
echo small >"$D/small.txt"
run() {  # lines -> the transcript from the first prompt on
  printf '%b' "$1" | timeout 60 "$rastelle" -noexec 2>&1 | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,$p'
}
for view in "" /vux; do
  out=$(run "List $view$D/\n")
  for want in "  big3 *3221225472 " "  big5 *5368709120 " "  small.txt *6 " "-- 3 files, 8589934598 total bytes"; do
    printf '%s\n' "$out" | grep -q -- "$want" || bad "List $view: no '$want' in: $out"
  done
  case "$out" in *EHOST*|*"failed"*|*"error"*) bad "List $view: $out" ;; esac
done
out=$(run "Files $D/*\n")
for f in big3 big5 small.txt; do
  printf '%s\n' "$out" | grep -q -- "$D/$f\$" || bad "Files: no $D/$f in: $out"
done
case "$out" in *EHOST*|*"failed"*) bad "Files: $out" ;; esac
# A stream cannot hold such a file: the print command says why and goes on.
out=$(run "DummyPrint -tiff $D/p $D/big3 ; Echo no\nEcho next\n")
case "$out" in *"Could not read $D/big3: a file of 2 GB or more"*"Skipped:  Echo no"*"Commander %  next"*) ;; *) bad "print: $out" ;; esac
exit $fail
