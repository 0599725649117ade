#!/usr/bin/env bash
# The Server command runs a command file only when it is a regular file of
# this user: a symbolic link in its place (to another user's file, or even to
# one of ours) is refused, also when the name is swapped between a trusted
# file and such a link while the server looks (a racing swapper): the other
# user's lines never run.  The other user's file is made with chown, so the
# script needs root; elsewhere it says so and passes.  A line whose error
# nobody catches does not end the server.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
bad() { echo "FAIL $*"; fail=1; }
if [ "$(id -u)" != 0 ]; then echo "SKIP: not root, no file of another user can be made"; exit 0; fi
other=$(id -u nobody 2>/dev/null || echo 65534)
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
chmod 755 "$D"
D=$(cd "$D" && pwd -P)
printf 'Echo OTHERS\nquit\n' >"$D/others"
chown "$other" "$D/others"
chmod 644 "$D/others"
printf 'Echo MINE\nquit\n' >"$D/mine"
chmod 644 "$D/mine"

start() {  # -> rastelle running Server on $D/F, commands through descriptor 8
  rm -f "$D/in" "$D/out"
  mkfifo "$D/in"
  (cd "$D" && timeout 60 "$rastelle" <"$D/in" >"$D/out" 2>&1) &
  rpid=$!
  exec 8>"$D/in"
  printf 'Server %s/F\nEcho after\n' "$D" >&8
}
finish() {  # a trusted stop file, then the transcript in $out
  # The server tells a new file by its modification time in whole seconds:
  # the stop file is made in a later second than anything put there before.
  sleep 1.1
  printf 'quit\n' >"$D/F.stop"
  chmod 644 "$D/F.stop"
  mv -f "$D/F.stop" "$D/F"
  for _ in $(seq 200); do grep -q 'Exit Server' "$D/out" && break; sleep 0.05; done
  exec 8>&-
  wait "$rpid"
  out=$(cat "$D/out")
  case "$out" in *"-- Exit Server"*) ;; *) bad "$1: the server did not stop: $out" ;; esac
}

# 1. Links, to another user's file and to our own: refused, not run.
for target in others mine; do
  start
  ln -sfn "$D/$target" "$D/F"
  for _ in $(seq 200); do grep -q 'refusing' "$D/out" && break; sleep 0.05; done
  sleep 0.6
  finish "link to $target"
  case "$out" in *"-- Server: refusing $D/F"*) ;; *) bad "link to $target not refused: $out" ;; esac
  case "$out" in *OTHERS*|*MINE*) bad "link to $target ran: $out" ;; esac
done

# 2. A swapper renames a trusted file and a link to the other user's file
# over the name as fast as it can while the server reads it.
printf 'Echo MINE\n' >"$D/mine2"
chmod 644 "$D/mine2"
start
(
  end=$((SECONDS + 3))
  while [ $SECONDS -lt $end ]; do
    cp -f "$D/mine2" "$D/F.a" && mv -f "$D/F.a" "$D/F"
    ln -sfn "$D/others" "$D/F.b" && mv -Tf "$D/F.b" "$D/F"
  done
) &
swapper=$!
wait $swapper
finish "swapper"
case "$out" in *OTHERS*) bad "the other user's file ran: $out" ;; esac

# 3. A line whose error nobody catches is reported and the server goes on
# with the rest of the file (the error ended the server, the rest unread).
printf 'Echo one\nERROR\nEcho three\nquit\n' >"$D/errs"
chmod 644 "$D/errs"
start
mv -f "$D/errs" "$D/F"
for _ in $(seq 200); do grep -q 'Exit Server' "$D/out" && break; sleep 0.05; done
exec 8>&-
wait "$rpid"
out=$(cat "$D/out")
case "$out" in *"ERROR"*"Uncaught ERROR or SIGNAL: UnnamedError"*" three"*"-- Exit Server"*"Commander %  after"*) ;;
  *) bad "uncaught error in a line: $out" ;; esac
exit $fail
