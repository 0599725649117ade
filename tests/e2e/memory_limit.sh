#!/usr/bin/env bash
# Address-space limits from too small to start to plenty, with a print job:
# every run ends by itself with a text that says why, never an abort (134) or a
# hang.  Too little memory to start fails a start step (status 1, the kernel's
# or a module's, named with its error; a kernel
# set-up step ends start-up silently with status 255, as a malformed kernel
# switch does, after the collector's own warnings) or ends as a
# panic (the collector's own failures and a failed allocation while the
# storage error is reported too), or a debugger call nobody can answer, with
# status 70 (standard input is not a terminal); a job that finds no room for its page fails with the
# storage error and the shell goes on (status 1); enough memory prints the page
# (status 0).  Sanitizer builds reserve far more address space than any of
# these limits and are left out.
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
if [ -n "${RASTELLE_SANITIZED:-}" ]; then echo "SKIP: a sanitizer build cannot run under an address-space limit"; exit 0; fi
e2e_text_setup
printf 'Page one\n' >"$D/one.txt"
printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -tiff %s/out/p %s/one.txt\nEcho fine\n' "$D" "$D" "$D" >"$D/in"
for kb in 15000 19000 20000 25000 30000 35000 40000 45000 48000 50000 60000 80000 120000; do
  out=$( (ulimit -v $kb; timeout -k 1 120 "$rastelle" -noexec <"$D/in") 2>&1)
  status=$?
  if [ "$status" = 255 ] && [ -z "$(printf '%s\n' "$out" | grep -v '^GC Warning: ')" ]; then continue; fi
  case "$status:$out" in
    "0:"*"Commander %  fine"*": Bye (0)!") ;;
    "1:"*"ERROR: run "*" failed"*) ;;  # a kernel start step found no memory
    "1:"*"Problems during installation:"*" step of "*" failed: "*) ;;  # a module's start step did
    "1:"*"Commander %  fine"*) ;;  # the job's storage error, reported; the next line ran
    "70:"*"PANIC ("*|"70:"*"*** No debugger can answer: the process ends"*) ;;
    *) bad "ulimit -v $kb: status $status: $(printf '%s' "$out" | tail -c 400)" ;;
  esac
done
# PostScript documents that allocate without end (tests/e2e/lib/memory_jobs.bash),
# under limits that let the shell start: each such job ends in VMerror and
# the "ended with an error" line (or, stopping its VMerror itself, ends), the
# next document is printed and the shell goes on to its next line, never a
# panic, an uncaught error or a hang.  The full sweep of limits is
# tests/stress/memory_limit_sweep.sh.
source "$(dirname "${BASH_SOURCE[0]}")/lib/memory_jobs.bash"
memory_jobs_write "$D"
# limit (KB), output, document
while read -r kb mode doc; do
  memory_jobs_input "$D/fonts" "$mode" "$D/out" "$D" "$doc" >"$D/in"
  out=$( (ulimit -v "$kb"; timeout -k 1 120 "$rastelle" -noexec <"$D/in") 2>&1)
  status=$?
  verdict=$(memory_jobs_verdict "$doc" "$status" "$out")
  [ "$verdict" = ok ] || bad "ulimit -v $kb $mode $doc: $verdict"
  rm -f "$D"/out/*
done <<'EOF'
200000 -tiff dicts
250000 -tiff dicts
250000 -tiff strings
250000 -ip dicts
250000 -ip arrays
300000 -tiff arrays
200000 -ip fonts
250000 -tiff fonts
300000 -tiff fonts
250000 -tiff spent
300000 -ip spent
400000 -tiff strings
150000 -ps spent
300000 -ps fonts
150000 -gray fillshow
300000 -gray spent
EOF
# A job that fills the heap (its VMerror stopped), then draws a page too big
# for a copy of it beside the heap: the master takes the page as it is (the
# copy it keeps of a page while coding it ran out of room, an uncaught
# VM.CantAllocate, and the page was lost).  The page read back equals the
# same page drawn with room to spare.
printf '%%!PS-Adobe-3.0\n%s\n' "$memory_jobs_show" >"$D/show.ps"
big="-res 1200 -w 17 -h 22"
printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint %s -ip %s/out/big.ip %s/fillshow.ps\nDummyPrint %s -ip %s/out/q.ip %s/next.ps\nEcho fine\n' \
  "$D" "$big" "$D" "$D" "$big" "$D" "$D" >"$D/in"
out=$( (ulimit -v 250000; timeout -k 1 120 "$rastelle" -noexec <"$D/in") 2>&1)
status=$?
[ "$status" = 0 ] || bad "heap filled, big -ip page: status $status: $(printf '%s' "$out" | grep -v '^GC Warning' | tail -c 400)"
printf '%s\n' "$out" | grep -q '^shown$' || bad "heap filled, big -ip page: the job did not end"
printf '%s\n' "$out" | grep -q '^next job$' || bad "heap filled, big -ip page: the next document did not run"
hashes=$(printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint -hash %s %s/out/big.ip\nDummyPrint -hash %s %s/show.ps\n' \
  "$D" "$big" "$D" "$big" "$D" | timeout 120 "$rastelle" -noexec 2>&1 | grep '^page 1 hash:' | uniq | wc -l)
[ "$hashes" = 1 ] || bad "heap filled, big -ip page: the master's page differs from the page drawn ($hashes hashes)"
rm -f "$D"/out/*
exit $fail
