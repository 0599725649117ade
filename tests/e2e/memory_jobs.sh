#!/usr/bin/env bash
# PostScript documents that allocate without end, printed under address-space
# limits that let the shell start: each such job ends in VMerror and the
# "ended with an error" line, the next document is printed, the shell goes on
# to its next line and ends with status 1 (a command failed), never with a
# panic, an uncaught error or a hang.  Sanitizer builds reserve far more
# address space than these limits and are left out.
set -u
rastelle="$1"
fail=0
source "$(dirname "${BASH_SOURCE[0]}")/lib/text_pages.bash"
if [ -n "${RASTELLE_SANITIZED:-}" ]; then echo "SKIP: a sanitizer build cannot run under an address-space limit"; exit 0; fi
e2e_text_setup
# Chains of dictionaries, of strings and of arrays: all reachable, so no
# collection gives any back.
printf '%%!PS-Adobe-3.0\n/l null def { /l [ l 100 dict ] def } loop\n' >"$D/dicts.ps"
printf '%%!PS-Adobe-3.0\n/l null def { /l [ l 60000 string ] def } loop\n' >"$D/strings.ps"
printf '%%!PS-Adobe-3.0\n/l null def { /l [ l 60000 array ] def } loop\n' >"$D/arrays.ps"
printf '%%!PS-Adobe-3.0\n(next job) =\n' >"$D/next.ps"
# limit (KB), output, document
while read -r kb mode doc; do
  printf 'ImagerSwitches -f "%s/fonts/"\nDummyPrint %s %s/out/p %s/%s.ps\nDummyPrint %s %s/out/q %s/next.ps\nEcho fine\n' \
    "$D" "$mode" "$D" "$D" "$doc" "$mode" "$D" "$D" >"$D/in"
  out=$( (ulimit -v "$kb"; timeout -k 1 60 "$rastelle" -noexec <"$D/in") 2>&1)
  status=$?
  what="ulimit -v $kb $mode $doc"
  [ "$status" = 1 ] || bad "$what: status $status: $(printf '%s' "$out" | grep -v '^GC Warning' | tail -c 400)"
  printf '%s\n' "$out" | grep -q "^%%\[ Error: VMerror; OffendingCommand: " || bad "$what: no VMerror"
  printf '%s\n' "$out" | grep -qF "$D/$doc.ps: the document ended with an error" || bad "$what: no error line"
  printf '%s\n' "$out" | grep -q '^next job$' || bad "$what: the next document did not run"
  printf '%s\n' "$out" | grep -qF 'Commander %  fine' || bad "$what: the shell did not go on"
  rm -f "$D"/out/*
done <<'EOF'
200000 -tiff dicts
250000 -tiff dicts
250000 -tiff strings
250000 -ip dicts
250000 -ip arrays
300000 -tiff arrays
400000 -tiff strings
EOF
exit $fail
