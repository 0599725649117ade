#!/usr/bin/env bash
# The level 1 job handler's read prefixes set by the shell: after
# "PS.prefix.read A B" every later job's systemdict readPrefixes is an array
# of the two names as read-only strings, a file under A opens and one in a
# directory outside both is undefinedfilename; "PS.prefix.read" without
# arguments clears the setting, so the next job gets the default three
# (its own directory, the forms directory, the font root).
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }
mkdir -p "$D/a" "$D/b" "$D/c"
echo inside > "$D/a/x.txt"
echo outside > "$D/c/y.txt"
cat > "$D/job.ps" <<E
%!PS
/p { 100 string cvs print ( ) print } def
systemdict /readPrefixes get dup length p { dup print ( ) print wcheck { (w) } { (r) } ifelse p } forall
{ ($D/a/x.txt) (r) file 20 string readline pop print ( ) print } stopped { (open-failed) p } if
{ ($D/c/y.txt) (r) file pop (opened) p } stopped { \$error /errorname get p } if
(end) print
E
out=$(cd "$D" && printf 'PS.prefix.read %s/a/ %s/b/\nDummyPrint -format PS1 -tiff p job.ps\nPS.prefix.read\nDummyPrint -format PS1 -tiff q job.ps\n' "$D" "$D" |
  timeout 120 "$rastelle" -noexec 2>&1 | grep -a ' end')
first=$(echo "$out" | sed -n 1p)
second=$(echo "$out" | sed -n 2p)
want="2 $D/a/ r $D/b/ r inside undefinedfilename end"
case "$first" in *"$want"*) ;; *) bad "with two prefixes: expected [$want] in [$first]" ;; esac
case "$second" in
  *"3 "*" r /var/db/forms/ r "*" r open-failed undefinedfilename end"*) ;;
  *) bad "after clearing: [$second]" ;;
esac
[ "$fail" = 0 ] && echo "PASS"
exit $fail
