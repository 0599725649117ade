#!/usr/bin/env bash
# The standard output is buffered: a listing of 300 files goes out in a few
# write calls (not one per few bytes), whole and in order, and what a line
# prints is out before the shell reads the next line from a pipe.
set -u
rastelle="$1"
command -v strace >/dev/null || { echo "SKIP: strace missing"; exit 0; }
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/many"
for i in $(seq 300); do : >"$work/many/file$i.txt"; done
printf 'List %s/many/*\n' "$work" >"$work/in"
strace -f -e trace=write -o "$work/trace" "$rastelle" -noexec <"$work/in" >"$work/out" 2>&1
n=$(grep -c 'write(1,' "$work/trace")
[ "$n" -le 20 ] || { echo "FAIL $n write calls for the listing"; fail=1; }
got=$(grep -c 'file[0-9]*\.txt' "$work/out")
[ "$got" -eq 300 ] || { echo "FAIL $got of 300 files listed"; tail -5 "$work/out"; fail=1; }
tail -n 1 "$work/out" | grep -qx ': Bye (0)!' || { echo "FAIL the end: $(tail -n 3 "$work/out")"; fail=1; }

# A line's output is out before the next line is read: the second line
# is written only once the first one's answer has come back.
fifo="$work/fifo"
mkfifo "$fifo"
"$rastelle" -noexec <"$fifo" >"$work/out2" 2>&1 &
pid=$!
exec 7>"$fifo"
echo 'Echo first answer' >&7
for _ in $(seq 2400); do grep -q ' first answer' "$work/out2" && break; sleep 0.05; done
grep -q ' first answer' "$work/out2" || { echo "FAIL the first answer is not out while the shell waits"; fail=1; }
exec 7>&-
wait $pid
exit $fail
