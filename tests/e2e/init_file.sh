#!/usr/bin/env bash
# DummyPrint -init F: F names a PostScript file, found as a document's name
# is (relative to the working directory, absolute as it stands), read when
# the switch is read, whose definitions the PostScript documents after it
# see, at both levels.  A file that cannot be read fails the line at once
# with its reason; an error inside the file ends the document with that
# error's name and fails the line; none of it is an uncaught error.  A kept
# interpreter serves only documents of its own init: a later document
# without -init sees none of the file's definitions.
set -u
rastelle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fail=0
bad() { echo "FAIL $*"; fail=1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
cd "$D" || exit 1
run() {  # lines -> the transcript from the first prompt on; $status: rastelle's
  out=$(printf '%b' "$1" | timeout 120 "$rastelle" -noexec 2>&1 | tr -d '\000' |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,$p'; exit "${PIPESTATUS[1]}")
  status=$?
}
printf '%%!PS\n/MyInitMarker where { pop (marker ) print MyInitMarker == } { (no marker) = } ifelse\n' >w.ps
printf '%%!PS init\n/MyInitMarker 42 def\n' >mydefs.ps
printf '/Half 1 def\nnosuchop\n/MyInitMarker 42 def\n' >bad.ps
# An init longer than one text of the system holds (32767 characters).
{ printf '%%'; head -c 40000 /dev/zero | tr '\0' x; printf '\n/MyInitMarker 42 def\n'; } >big.ps

# -init value (@D: this directory; - : no -init) | status | what the transcript holds
while IFS='|' read -r init want_status want; do
  init=${init//@D/$D}
  want=${want//@D/$D}
  sw=""
  [ "$init" = - ] || sw="-init $init "
  for level in PS2 PS1; do
    run "DummyPrint -format $level ${sw}w.ps\nEcho next\n"
    [ "$status" = "$want_status" ] || bad "$level -init $init: status $status, want $want_status: $out"
    [[ "$out" == *"$want"*"Commander %  next"* ]] || bad "$level -init $init: no '$want': $out"
    [[ "$out" != *[Uu][Nn][Cc][Aa][Uu][Gg][Hh][Tt]* ]] || bad "$level -init $init: uncaught: $out"
  done
done <<'EOF'
-|0|no marker
mydefs.ps|0|marker 42
@D/mydefs.ps|0|marker 42
@D/big.ps|0|marker 42
nonexist.ps|1|Could not read the init file nonexist.ps: No such file or directory
@D/nonexist.ps|1|Could not read the init file @D/nonexist.ps: No such file or directory
bad.ps|1|** PostScriptJobAborted, PostScript init failed: undefined; OffendingCommand: nosuchop
EOF
# A failed init runs none of the document.
for level in PS2 PS1; do
  run "DummyPrint -format $level -init bad.ps w.ps\n"
  [[ "$out" == *"w.ps: the document ended with an error"* && "$out" != *marker* ]] ||
    bad "$level: the document ran after its init failed: $out"
done

# The init's definitions reach every document of the line and no document
# after it; a failed init leaves nothing for the next.
for level in PS2 PS1; do
  run "DummyPrint -format $level w.ps\nDummyPrint -format $level -init $D/mydefs.ps w.ps w.ps\nDummyPrint -format $level w.ps\nDummyPrint -format $level -init bad.ps w.ps\nDummyPrint -format $level w.ps\n"
  got=$(printf '%s\n' "$out" | grep -a -o -E 'no marker|marker 42|PostScript init failed' | tr '\n' ',')
  [ "$got" = "no marker,marker 42,marker 42,no marker,PostScript init failed,no marker," ] ||
    bad "$level: one interpreter for several inits: $got: $out"
done

# The switch's help says what it takes, with the example above.
run "Help DummyPrint\n"
[[ "$out" == *"  -init     F => use file F as the PS init file: PostScript whose definitions the PS documents after it see (e.g. -init mydefs.ps)"* ]] ||
  bad "help of -init: $out"
exit $fail
