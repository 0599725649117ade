#!/usr/bin/env bash
# Unix programs as shell commands and the Server command, through the shell on
# rastelle's standard input: a declared program with /dev/null as input, one
# behind a pseudo terminal reading the shell's input, a failing program with
# its failure details, the usage and working-directory errors; the server
# running a command file (pages written, lines echoed, the stop word, the
# file deleted), a log file, blank lines, and a file others may write, which
# is refused until a trusted version replaces it; without the exec server a
# command fails at once and says why; a killed exec server is started again.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s\n' "$2"; echo "--- got"; printf '%s\n' "$3"; fail=1
  fi
}
transcript() { sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'; }
run() {  # lines -> the transcript of the shell
  printf '%b' "$1" | (cd "$D" && timeout 60 "$rastelle") 2>&1 | transcript
}

# 1. A program that does not read; then one behind a pseudo terminal that
# reads the rest of the shell's input and sees its end.
today=$(date '+%a %b %e')
year=$(date '+%Y')
out=$(run 'UnixCommand -n date\ndate\nUnixCommand tr\ntr a-z A-Z\nabc\n')
line=$(printf '%s\n' "$out" | sed -n 's/^Commander % Commander % //p' | head -1)
case "$line" in "$today "*" $year") ;; *) bad "date: $out" ;; esac
case "$out" in *"Commander % Commander % ABC"*) ;; *) bad "tr: $out" ;; esac

# 2. A failing program: the message and the details; usage errors; a
# working directory that does not exist; -w and -in with files.
printf 'from a file\n' >"$D/in.txt"
out=$(run 'UnixCommand -n sh\nsh -c "exit 3"\nGetProperties\nUnixCommand -x foo\nUnixCommand a b c\nUnixCommand\nUnixCommand -w '"$D"'/none foo\nUnixCommand -w '"$D"' -n here pwd\nhere\nUnixCommand -in in.txt -out out.txt copy cat\ncopy\n')
case "$out" in *"Commander % Commander % Failed: (res=768, errno=0)"*) ;; *) bad "exit 3: $out" ;; esac
case "$out" in *'$FailureDetails = LIST[[REF ('*')^=TC'*'], [REF ('*')^=TC'*'], NIL, $uioerror, $uioerror]'*) ;; *) bad "details: $out" ;; esac
usages=$(printf '%s\n' "$out" | grep -c '^Commander % Usage: UnixCommand \[ switch ... \] commanderName \[ unixCommandPrefix \]$')
[ "$usages" = 3 ] || bad "usage count $usages: $out"
case "$out" in *"Commander % Not a valid unix file system working directory: -ux:$D/none"*) ;; *) bad "wd: $out" ;; esac
case "$out" in *"Commander % Commander % $D"*) ;; *) bad "pwd: $out" ;; esac
[ "$(cat "$D/out.txt" 2>/dev/null)" = "from a file" ] || bad "files: $(cat "$D/out.txt" 2>&1)"

# 3. The debugging lines: a command with exec, its line ends dropped.
out=$(run 'SpawnDebug\nUnixCommand -e -n -d dir echo\ndir hi\nSpawnUnDebug\ndir ho\n')
case "$out" in *"Spawning exec echo hi (in=/dev/null, out=/dev/pts/"*) ;; *) bad "debug: $out" ;; esac
case "$out" in *"returning res: 0"*) ;; *) bad "debug result: $out" ;; esac
n=$(printf '%s\n' "$out" | grep -c 'Spawning')
[ "$n" = 1 ] || bad "debug off: $out"

# 4. The server: pages written, every line echoed, the stop word, the file
# deleted; the exit line on the command's output.
font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
if [ -r $font ]; then
  mkdir -p "$D/fonts/zenth/ps" "$D/pages"
  ln -s $font "$D/fonts/zenth/ps/courier.psf"
  printf 'hello from the server\n' >"$D/doc.txt"
  printf 'DummyPrint -tiff %s/pages/s %s/doc.txt\nquit\nEcho never\n' "$D" "$D" >"$D/F"
  chmod 644 "$D/F"
  out=$(run "ImagerSwitches -f \"$D/fonts/\"\nServer $D/F\nEcho after\n")
  case "$out" in *"-- Server: DummyPrint -tiff $D/pages/s $D/doc.txt
File: $D/doc.txt (ASCII)"*) ;; *) bad "server print: $out" ;; esac
  case "$out" in *"-- Server: quit
-- Exit Server, "*"
Commander %  after"*) ;; *) bad "server end: $out" ;; esac
  case "$out" in *never*) bad "server ran past quit: $out" ;; esac
  [ -e "$D/F" ] && bad "command file kept"
  [ -s "$D/pages/s.p0001.tif" ] || bad "no page: $(ls "$D/pages")"
  if command -v tiffinfo >/dev/null; then
    tiffinfo "$D/pages/s.p0001.tif" 2>&1 | grep -q 'CCITT Group 4' || bad "page not G4"
  fi
else
  echo "note: $font missing, page case skipped"
fi

# 5. A log file takes the output; a blank line is neither echoed nor run;
# two blanks, QUIT and more words stop the server.
printf 'Echo one\n\n  \t\n  QUIT and more\nEcho never\n' >"$D/F"
chmod 644 "$D/F"
out=$(run "Server $D/F $D/log\nEcho after\n")
check "log transcript" "Commander % Commander %  after" "$out"
log=$(cat "$D/log")
case "$log" in "-- Start Server, "*"
-- Server: Echo one
 one
-- Server:   QUIT and more
-- Exit Server, "*) ;; *) bad "log: $log" ;; esac
[ "$(grep -c -- '-- Server:' "$D/log")" = 2 ] || bad "blank lines echoed: $log"
[ -e "$D/F" ] && bad "command file kept after QUIT"

# 6. A file others may write is refused (once) and not run; polling goes on,
# and a trusted version written later runs.
printf 'Echo untrusted\nquit\n' >"$D/F"
chmod 666 "$D/F"
mkfifo "$D/in"
(cd "$D" && timeout 60 "$rastelle" <"$D/in" >"$D/out" 2>&1) &
rpid=$!
exec 8>"$D/in"
printf 'Server %s/F\nEcho after\n' "$D" >&8
for _ in $(seq 200); do grep -q 'refusing' "$D/out" && break; sleep 0.05; done
sleep 1.2
printf 'Echo trusted\nquit\n' >"$D/F.new"
chmod 644 "$D/F.new"
mv "$D/F.new" "$D/F"
for _ in $(seq 200); do grep -q 'Exit Server' "$D/out" && break; sleep 0.05; done
exec 8>&-
wait "$rpid"
out=$(transcript <"$D/out")
case "$out" in "Commander % -- Server: refusing $D/F
-- Server: Echo trusted
 trusted
-- Server: quit
-- Exit Server, "*"
Commander %  after") ;; *) bad "untrusted: $out" ;; esac
case "$out" in *untrusted*) bad "untrusted file ran: $out" ;; esac

# 7. Without the exec server a Unix command fails at once (it waited 2 s of
# 10 ms pauses, each a whole 50 ms tick: 10 s, for output of a child that
# never ran).
t0=$(date +%s%N)
out=$(printf 'UnixCommand -n date\ndate\n' | (cd "$D" && timeout 60 "$rastelle" -noexec) 2>&1 | transcript)
ms=$((($(date +%s%N) - t0) / 1000000))
case "$out" in *"Commander % Commander % Failed: no exec server runs (-noexec given, or it could not be started) (res=-1, errno=131)"*) ;; *) bad "noexec: $out" ;; esac
[ "$ms" -lt 6000 ] || bad "noexec took $ms ms"

# 7. A killed exec server is started again by the next request (it was
# never, and every later command failed with the same opaque message).
cat >"$D/killer.sh" <<'EOF2'
# Kills the exec server: the topmost of this process's forebears by its name.
p=$$ server=
while [ "$p" -gt 1 ]; do
  [ "$(cat /proc/$p/comm 2>/dev/null)" = KRT_ExecServer ] && server=$p
  p=$(awk '{print $4}' /proc/$p/stat)
done
[ -n "$server" ] && kill -9 "$server"
EOF2
out=$(run 'UnixCommand -n sh
sh -c "echo before"
sh killer.sh
sh -c "echo again"
sh -c "echo and again"
')
for w in before again 'and again'; do
  case "$out" in *"Commander % $w"*) ;; *) bad "exec server started again ($w): $out" ;; esac
done

exit $fail
