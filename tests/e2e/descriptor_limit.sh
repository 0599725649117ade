#!/usr/bin/env bash
# Descriptor limits from very few to plenty: every run ends by itself.  Too
# few host descriptors stop the start with a panic that names the limit (a
# 64-bit number through the kernel's own printf); standard input is not a
# terminal, so the panic does not wait for a debugger: status 70 (where a set-up
# step gets no descriptor at all, start-up fails: status 255, no text).  Enough of
# them run a print job and end with status 0.  No run aborts or hangs.
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup
printf 'Page one\n' >"$D/one.txt"
script="ImagerSwitches -f \"$D/fonts/\"\nDummyPrint -tiff $D/out/p $D/one.txt\nEcho fine\n"
for n in 5 8 12 16 20 24 28 30 31 32 33 34 40 48 64 256; do
  printf '%b' "$script" >"$D/in"
  out=$( (ulimit -n $n; timeout -k 1 120 "$rastelle" -noexec <"$D/in") 2>&1)
  status=$?
  case "$status:$out" in
    "70:"*"PANIC (KRT_IOGblUFSImpl line "*"): too few host descriptors ($n)"*) ;;
    "255:") ;;  # a set-up step found no descriptor at all: start-up fails, silently
    "0:"*"Commander %  fine"*": Bye (0)!") ;;
    *) bad "ulimit -n $n: status $status: $(printf '%s' "$out" | tail -c 300)" ;;
  esac
done

# A job that keeps files open until no descriptor is left gets ioerror in
# file, and the error says why (in $error /errorinfo, printed by the error
# handler), at both levels; the next error's errorinfo is its own; the shell
# goes on.
cat >"$D/hold.ps" <<'EOF'
%!PS
/nm (f0000) def
{ 1 1 5000 { 1000 add nm 1 4 getinterval cvs pop nm (w) file pop } for } stopped
{ (caught ) print $error /errorname get =print ( ) print $error /errorinfo get = } if
{ nosuchthing } stopped { (then ) print $error /errorname get =print ( null: ) print $error /errorinfo get null eq = } if
(last) (w) file
EOF
why="too many files open at once: the program has no file descriptor left for another"
for disp in PS2 PS1; do
  printf 'DummyPrint -disp %s %s/hold.ps\nEcho next\n' "$disp" "$D" >"$D/in"
  out=$( (ulimit -n 256; timeout -k 1 120 "$rastelle" -noexec <"$D/in") 2>&1 | tr -d '\000')
  [[ "$out" == *"caught ioerror $why"*"then undefined null: true"*"%%[ Error: ioerror; OffendingCommand: file;"*"ErrorInfo: "*"$why"*"Commander %  next"* ]] ||
    bad "$disp, out of descriptors: $(printf '%s' "$out" | grep -a -v '^[(/{[-]' | tail -c 600)"
done
exit $fail
