#!/usr/bin/env bash
# A write that fails (a full disk, the file-size limit) is the error of the
# command that wrote, by name and with the file: the command fails, the next
# line runs, the process ends with status 1 and never aborts; a PostScript
# job that catches the failure of its own write ends normally, its private
# directory removed.  The full disk is a small tmpfs (skipped with a message
# where it cannot be mounted).
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
e2e_text_setup
bad() { echo "FAIL $*"; fail=1; }
printf 'Page one\n' >"$D/one.txt"
python3 -c '
import sys
with open(sys.argv[1], "w") as f:
    for p in range(1, 301):
        f.write("Page %d\n\f" % p)' "$D/many.txt"

# name, ulimit -f (blocks, or -), lines, a pattern of what the transcript holds
check() {
  local name=$1 limit=$2 lines=$3 want=$4 out status
  out=$( (if [ "$limit" != - ]; then ulimit -f "$limit"; fi
          printf 'ImagerSwitches -f "%s/fonts/"\n%b' "$D" "$lines" | timeout 60 "$rastelle" -noexec 2>&1) )
  status=$?
  [ $status -eq 1 ] || bad "$name: status $status"
  # shellcheck disable=SC2053  # want is a pattern
  [[ "$out" == *$want* ]] || bad "$name: no '$want' in: $(printf '%s' "$out" | tail -5)"
  [[ "$out" == *"Commander %  next"* ]] || bad "$name: the next line did not run"
  [[ "$out" != *"UNCAUGHT"* && "$out" != *"Uncaught"* ]] || bad "$name: an uncaught error: $out"
}

mkdir "$D/big"
check "file-size limit, print" 64 "DummyPrint -contone 1 -tiff $D/big/p $D/one.txt\nEcho next\n" \
  "Write failed for $D/big/p.p0001.tif (EFBIG: file too large)"
# A QDR page file likewise (it was an uncaught IO.Error).
check "file-size limit, QDR page" 8 "DummyPrint -contone 1 -qdr $D/big/q $D/one.txt\nEcho next\n" \
  "** Error, QDR write, PFSUXImpl.UXWrite: Write failed for $D/big/q.p0001.qdr (EFBIG: file too large)"
# The Interpress master fails on a page (its buffer fills: a page dense with
# text, whose compressed mask is still large) or at its end (a small master
# written out by the close).
printf 'x\n' >"$D/x.txt"
printf '%%!PS\n/Courier findfont 6 scalefont setfont\n0 1 130 { 6 mul 10 add 10 exch moveto 0 1 10 { pop (Page one) show } for } for\nshowpage\n' >"$D/dense.ps"
check "file-size limit, Interpress page" 16 "DummyPrint -ip $D/big/dense.ip $D/dense.ps\nEcho next\n" \
  "** Error, IP write, $D/big/dense.ip: PFSUXImpl.UXWrite: Write failed for $D/big/dense.ip (EFBIG: file too large)"
check "file-size limit, redirection" 1 "Echo $(printf 'x%.0s' $(seq 3000)) > $D/big/e.txt\nEcho next\n" \
  "Write failed for $D/big/e.txt (EFBIG: file too large)"
# Copy writes a block in part up to the limit: the rest is written again and
# fails by name (it was an uncaught "Invalid assumption" error), and no file
# stays.
head -c 200000 /dev/urandom >"$D/big.bin"
check "file-size limit, copy" 100 "Copy $D/big/c.bin _ $D/big.bin\nEcho next\n" \
  "Write failed for $D/big/c.bin (EFBIG: file too large)"
check "file-size limit, versioned copy" 100 "Copy /vux$D/big/v.bin _ $D/big.bin\nEcho next\n" \
  "VUXFileImpl.Store: Write failed for $D/big/v.bin (EFBIG: file too large)"
[ -z "$(ls -A "$D/big" | grep -v '^p\.\|^e\.txt$')" ] || bad "copy under the limit left: $(ls -A "$D/big")"

# A job that catches the failure of its own write (the file-size limit, a
# full TMPDIR) and goes on ends normally: no "** PostScriptJobError" line,
# and its private directory is removed at its end (the clean-up's restore
# failed closing the file and stopped there).
printf '%%!PS\n/s 10000 string def\n{ /f (data) (w) file def 1 1 40 { pop f s writestring } for f closefile } stopped\n{ (caught ) print $error /errorname get == } { (all written) = } ifelse\n(job goes on) =\n' >"$D/catch.ps"
caught() {  # name, TMPDIR, ulimit -f (or -)
  local name=$1 tmp=$2 limit=$3 disp out left
  for disp in PS2 PS1; do
    out=$( (if [ "$limit" != - ]; then ulimit -f "$limit"; fi
            printf 'DummyPrint -disp %s %s/catch.ps\nEcho next\n' "$disp" "$D" |
              TMPDIR=$tmp timeout 60 "$rastelle" -noexec 2>&1) )
    [[ "$out" == *"caught /ioerror"*"job goes on"*"Done in "*"Commander %  next"* ]] || bad "$name $disp: $out"
    [[ "$out" != *"PostScriptJobError"* && "$out" != *"ended with an error"* ]] || bad "$name $disp: an error line: $out"
    left=$(ls -A "$tmp" | grep '^ps[12]files\.')
    [ -z "$left" ] || bad "$name $disp: left $left"
  done
}
mkdir "$D/tmp"
caught "file-size limit, caught" "$D/tmp" 64

fulltmp="$D/fulltmp"
mkdir "$fulltmp"
if mount -t tmpfs -o size=256k tmpfs "$fulltmp" 2>/dev/null; then
  trap 'umount "$full" "$fulltmp" 2>/dev/null; rm -rf "$D"' EXIT
  dd if=/dev/zero of="$fulltmp/fill" bs=64k count=2 2>/dev/null
  caught "full TMPDIR, caught" "$fulltmp" -
  umount "$fulltmp"
else
  echo "SKIP full TMPDIR: cannot mount a tmpfs here"
fi

full="$D/full"
mkdir "$full"
if mount -t tmpfs -o size=1m tmpfs "$full" 2>/dev/null; then
  trap 'umount "$full" 2>/dev/null; rm -rf "$D"' EXIT
  check "full disk, print" - "DummyPrint -tiff $full/p $D/many.txt\nEcho next\n" \
    "Write failed for $full/p.p0*.tif (ENOSPC: no space left on device)"
  dd if=/dev/zero of="$full/fill" bs=64k count=16 2>/dev/null
  check "full disk, PostScript" - "DummyPrint -ps $full/p.ps $D/many.txt\nEcho next\n" \
    "** Error, PS write, PFSUXImpl.UXWrite: Write failed for $full/p.ps (ENOSPC: no space left on device)"
  [ ! -e "$full/p.ps" ] || bad "full disk, PostScript: a file under the name"
  check "full disk, Interpress" - "DummyPrint -ip $full/p.ip $D/many.txt\nEcho next\n" \
    "** Error, IP write, $full/p.ip: PFSUXImpl.UXWrite: Write failed for $full/p.ip (ENOSPC: no space left on device)"
  [ ! -e "$full/p.ip" ] || bad "full disk, Interpress: a file under the name"
  dd if=/dev/zero of="$full/rest" bs=4k 2>/dev/null
  check "full disk, Interpress end" - "DummyPrint -w 1 -h 1 -ip $full/small.ip $D/x.txt\nEcho next\n" \
    "** Error, IP write, $full/small.ip: PFSUXImpl.UXWrite: Write failed for $full/small.ip (ENOSPC: no space left on device)"
  [ ! -e "$full/small.ip" ] || bad "full disk, Interpress end: a file under the name"
  check "full disk, redirection" - "Echo hello > $full/x.txt\nEcho next\n" \
    "Write failed for $full/x.txt (ENOSPC: no space left on device)"
  check "full disk, append" - "Echo hello >> $full/x.txt ; Echo no\nEcho next\n" "Skipped:  Echo no"
else
  echo "SKIP full disk: cannot mount a tmpfs here"
fi
exit $fail
