#!/usr/bin/env bash
# Jobs through ps2run (one instance, one job per file): hostile jobs each end
# with invalidaccess or undefinedfilename and change nothing the next job
# sees; every job's private directory is gone at its end; the token, log and
# NUL rows; the job time-out; VMerror when the address space runs out.
# Usage: jobs.sh PS2RUN
set -u
run="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# The state a job sees: the same before and after the hostile jobs.
cat > "$work/state.ps" <<'PS'
product == version == statusdict /product get == serverdict length == serverdict wcheck ==
statusdict length == statusdict /jobtimeout get exec == (serverdict: ) print serverdict /execCleanup get xcheck ==
PS
# name | program | the error it must end with
cat > "$work/table" <<'T'
execCleanup|serverdict /execCleanup { (/etc/passwd) (r) file } put|invalidaccess
execSetup|serverdict /execSetup { } put|invalidaccess
def-in-serverdict|serverdict begin /execCleanup { } def end|invalidaccess
exitserver-settings|serverdict /exitserver get 0 get /EXITSERVER true put|invalidaccess
wrong-password|12345 serverdict /exitserver get exec|invalidaccess
setprintername|(evil) statusdict /setprintername get exec|invalidaccess
product-filter|product /NullEncode filter dup (EVIL) writestring closefile|invalidaccess
version-filter|version /NullEncode filter dup (EVIL) writestring closefile|invalidaccess
noaccess-source|(hidden) noaccess 0 () /SubFileDecode filter 10 string readstring|invalidaccess
input-as-target|(%stdin) (r) file /NullEncode filter|invalidaccess
host-file|(/etc/passwd) (r) file|undefinedfilename
other-jobs-file|(secret.txt) (r) file|undefinedfilename
T
printf '(secret.txt) (w) file dup (SECRET) writestring closefile (written) =\n' > "$work/00-writer.ps"
files=("$work/state.ps" "$work/00-writer.ps")
while IFS='|' read -r name prog _; do
  printf '%s\n' "$prog" > "$work/h-$name.ps"
  files+=("$work/h-$name.ps")
done < "$work/table"
# A fake serverdict in userdict is never run by the job phases; a job's own
# errordict handler never sees the protected settings on any stack.
cat > "$work/fake.ps" <<'PS'
userdict /serverdict << /execCleanup { (LE) print (AK: fake cleanup ran) = } /execJob { } >> put (fake) =
PS
cat > "$work/leak.ps" <<'PS'
/seen { dup type /arraytype eq {
  { dup type /dicttype eq { dup rcheck { /PASSWORD known { (LE) print (AK) = } if } { pop } ifelse } { pop } ifelse } forall
} { pop } ifelse } def
errordict /rangecheck { countdictstack array dictstack seen count array astore seen stop } put
errordict /invalidaccess { countdictstack array dictstack seen count array astore seen stop } put
errordict /unmatchedmark { countdictstack array dictstack seen count array astore seen stop } put
{ 1 string statusdict /printername get exec } stopped pop $error /dstack get seen $error /ostack get seen
{ (x) statusdict /setprintername get exec } stopped pop $error /dstack get seen
{ statusdict /setidlefonts get exec } stopped pop $error /dstack get seen $error /ostack get seen
(no leak) =
PS
files+=("$work/fake.ps" "$work/leak.ps" "$work/state.ps")
out="$("$run" "${files[@]}" 2>&1)"
first="$(printf '%s\n' "$out" | sed -n '/^(Zenth-PS2)$/,/^(serverdict: ) *true$/p' | head -8)"
last="$(printf '%s\n' "$out" | sed -n '/^(Zenth-PS2)$/,/serverdict: /p' | tail -8)"
[ -n "$first" ] || bad "no state printed: $out"
[ "$first" = "$last" ] || bad "state changed: before [$first] after [$last]"
printf '%s\n' "$first" | grep -q '^false$' || bad "serverdict writable: $first"
while IFS='|' read -r name _ err; do
  n=$(printf '%s\n' "$out" | grep -c "%%\[ Error: $err")
  [ "$n" -ge 1 ] || bad "$name: no $err"
done < "$work/table"
for e in invalidaccess undefinedfilename; do
  want=$(grep -c "|$e\$" "$work/table")
  got=$(printf '%s\n' "$out" | grep -c "%%\[ Error: $e")
  [ "$got" -ge "$want" ] || bad "$e: $got reports, $want jobs"
done
printf '%s\n' "$out" | grep -q LEAK && bad "leak: $(printf '%s\n' "$out" | grep LEAK | head -3)"
printf '%s\n' "$out" | grep -q '^no leak$' || bad "leak job did not finish"
printf '%s\n' "$out" | grep -q '^fake$' || bad "fake job did not run"
[ -z "$(ls -A "$TMPDIR")" ] || bad "job directories left: $(ls "$TMPDIR")"

# 100 jobs, each writing a file in its directory and seeing no other job's.
jobs=()
for i in $(seq 1 100); do
  printf '(*) { (SEEN ) print = } 100 string filenameforall (f%d) (w) file closefile\n' "$i" > "$work/w$i.ps"
  jobs+=("$work/w$i.ps")
done
out="$("$run" "${jobs[@]}" 2>&1)"
printf '%s\n' "$out" | grep -q SEEN && bad "a job saw another job's file"
printf '%s\n' "$out" | grep -q 'Job' && bad "a writing job failed: $(printf '%s\n' "$out" | grep Job | head -2)"
[ -z "$(ls -A "$TMPDIR")" ] || bad "after 100 jobs: $(ls "$TMPDIR" | head -3)"

# Rows: program | expected output.
while IFS='|' read -r prog want; do
  printf '%s\n' "$prog" > "$work/row.ps"
  got="$("$run" "$work/row.ps" 2>&1 | sed '/^$/d;/^Welcome/d' | od -An -c | tr -s ' ')"
  exp="$(printf "$want" | od -An -c | tr -s ' ')"
  [ "$got" = "$exp" ] || bad "row [$prog]: got [$got] want [$exp]"
done <<'ROWS'
({ 1 2) token count = =|1\nfalse\n
/f ({ 1 2 \\051) 0 () /SubFileDecode filter def { f token } stopped = count = type =|true\n1\nfiletype\n
100 log ==|2.0\n
1000 log ==|3.0\n
(a\000b\000) print|a\000b\000
ROWS

# The job time-out ends an endless job with timeout, and the next job runs.
printf 'statusdict begin 2 setjobtimeout end {} loop\n' > "$work/t.ps"
printf '(next) =\n' > "$work/n.ps"
start=$(date +%s)
out="$(timeout 30 "$run" "$work/t.ps" "$work/n.ps" 2>&1)"
took=$(( $(date +%s) - start ))
printf '%s\n' "$out" | grep -q '%%\[ Error: timeout' || bad "no timeout: $out"
printf '%s\n' "$out" | grep -q '^next$' || bad "the job after the time-out did not run"
[ "$took" -lt 10 ] || bad "time-out took $took s"
# SIGTERM and SIGINT during an endless job end ps2run within a second, and
# its job's directory goes with it.
printf '(f) (w) file closefile {} loop\n' > "$work/loop.ps"
for sig in TERM INT; do
  "$run" "$work/loop.ps" > "$work/loop.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do ls "$TMPDIR"/ps2files.*/f > /dev/null 2>&1 && break; sleep 0.05; done
  ls "$TMPDIR"/ps2files.*/f > /dev/null 2>&1 || bad "SIG$sig: the job did not start"
  t0=$(date +%s%N)
  kill -$sig $pid
  wait $pid
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  [ "$ms" -lt 1000 ] || bad "SIG$sig: ps2run ended after $ms ms"
  [ -z "$(ls -A "$TMPDIR")" ] || bad "SIG$sig: job directory left: $(ls "$TMPDIR")"
done

# Out of memory in a job (the address space limited): VMerror in that job,
# and the next job runs to its end.
printf '/l null def { /l [ l 1000 array ] def } loop\n' > "$work/vm1.ps"
printf '/l null def { /l [ l 60000 string ] def } loop\n' > "$work/vm2.ps"
printf '/l null def { /l [ l 100 dict ] def } loop\n' > "$work/vm3.ps"
for v in 175000 250000 300000 350000 500000; do
  out="$( (ulimit -v $v; timeout -s KILL 60 "$run" "$work/vm1.ps" "$work/vm2.ps" "$work/vm3.ps" "$work/n.ps" 2>&1) | grep -v '^GC Warning')"
  n=$(printf '%s\n' "$out" | grep -c '%%\[ Error: VMerror')
  [ "$n" = 3 ] || bad "ulimit -v $v: $n VMerror reports: $out"
  printf '%s\n' "$out" | grep -q '^next$' || bad "ulimit -v $v: the next job did not run: $out"
done
exit $fail
