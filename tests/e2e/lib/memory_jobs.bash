# PostScript documents that allocate without end, and the check of a run that
# prints one of them and then a small next document, shared by the address-
# space limit test (tests/e2e/memory_limit.sh) and its full sweep
# (tests/stress/memory_limit_sweep.sh).
#   memory_jobs_write DIR   writes DIR/NAME.ps for every name of
#                           memory_jobs_docs, and DIR/next.ps (prints
#                           "next job").
#   memory_jobs_input FONTS MODE OUT DIR DOC
#                           the shell input that prints DIR/DOC.ps and then
#                           DIR/next.ps with output MODE (-tiff, -ip, -ps;
#                           -gray: gray TIFF pages) into OUT/p and OUT/q,
#                           then echoes "fine".
#   memory_jobs_verdict DOC STATUS OUTPUT
#                           prints "ok" when the run is the job's VMerror (or,
#                           for a document that stops its own VMerror, a job
#                           that ended) followed by the next document and the
#                           shell's next line; "start" when the program did
#                           not start for want of memory, the way the README
#                           names; otherwise what went wrong.
#   memory_jobs_show        the text of the page fillshow.ps draws once the
#                           heap is full.
memory_jobs_docs="dicts strings arrays fonts spent fillshow"
memory_jobs_show='/Times-Roman findfont 30 scalefont setfont 72 700 moveto (After the heap filled) show
gsave 72 72 translate 200 200 scale 64 64 8 [64 0 0 64 0 0] { 4096 string } image grestore showpage'

memory_jobs_write() {
  local d="$1" loop="{ { /l [ l 60000 string ] def } loop } stopped pop"
  # Chains of dictionaries, of strings and of arrays: all reachable, so no
  # collection gives any back.
  printf '%%!PS-Adobe-3.0\n/l null def { /l [ l 100 dict ] def } loop\n' >"$d/dicts.ps"
  printf '%%!PS-Adobe-3.0\n/l null def { /l [ l 60000 string ] def } loop\n' >"$d/strings.ps"
  printf '%%!PS-Adobe-3.0\n/l null def { /l [ l 60000 array ] def } loop\n' >"$d/arrays.ps"
  # Strings until VMerror (stopped, kept), then text at two hundred sizes:
  # the job's VMerror comes in show, and its clean-up, allocating a new font
  # cache in a heap still full, raised the storage error that nobody caught
  # (a panic).
  printf '%%!PS-Adobe-3.0\n/l null def %s\n%s\n' "$loop" \
    '/Times-Roman findfont 0 1 200 { 1 index exch 10 add scalefont setfont 72 400 moveto (ABCDEFGHIJKLMNOPQRSTUVWXYZ) show } for' \
    >"$d/fonts.ps"
  # Strings until VMerror three times (each stopped, each taking a reserve
  # that VMerror lets go), smaller ones into what is left, then a VMerror not
  # stopped that finds no room for its error handling: the job's clean-up
  # could not run its restore in the full heap, so the job's data was never
  # given back and the next document failed too (an uncaught error).
  printf '%%!PS-Adobe-3.0\n/l null def %s %s %s { { /l [ l 1000 string ] def } loop } stopped pop { /l [ l 10 string ] def } loop\n' \
    "$loop" "$loop" "$loop" >"$d/spent.ps"
  # The heap filled (its VMerror stopped), then a page with text and an
  # image drawn in what is left.
  printf '%%!PS-Adobe-3.0\n/l null def %s\n%s\n(shown) =\n' "$loop" "$memory_jobs_show" >"$d/fillshow.ps"
  printf '%%!PS-Adobe-3.0\n(next job) =\n' >"$d/next.ps"
}

memory_jobs_input() {
  local mode="$2"
  [ "$mode" = -gray ] && mode="-gray -tiff"
  printf 'ImagerSwitches -f "%s/"\nDummyPrint %s %s/p %s/%s.ps\nDummyPrint %s %s/q %s/next.ps\nEcho fine\n' \
    "$1" "$mode" "$3" "$4" "$5" "$mode" "$3" "$4"
}

memory_jobs_verdict() {
  local doc="$1" status="$2" out="$3" text
  text=$(printf '%s\n' "$out" | grep -v '^GC Warning: ')
  # Start-up: the shell never prompted.
  if ! printf '%s\n' "$text" | grep -q '^Commander % '; then
    case "$status:$text" in
      255:) echo start; return ;;  # a kernel set-up step, after the collector's warnings
      "1:"*"ERROR: run "*" failed"*) echo start; return ;;  # a kernel start step
      "1:"*"Problems during installation:"*" step of "*" failed: "*) echo start; return ;;  # a module's
      "70:"*"PANIC ("*|"70:"*"*** No debugger can answer: the process ends"*) echo start; return ;;
    esac
  fi
  local why=""
  case "$status" in 0 | 1) ;; *) why="status $status; " ;; esac
  printf '%s\n' "$text" | grep -q 'PANIC' && why="${why}panic; "
  printf '%s\n' "$text" | grep -q 'Uncaught ERROR' && why="${why}uncaught error; "
  if printf '%s\n' "$text" | grep -q "^%%\[ Error: VMerror; OffendingCommand: "; then
    printf '%s\n' "$text" | grep -q ": the document ended with an error" || why="${why}VMerror without the error line; "
  else
    case "$doc" in
      fonts | fillshow) ;;  # the job stops its VMerror itself and may end well
      *) why="${why}no VMerror; " ;;
    esac
  fi
  printf '%s\n' "$text" | grep -q '^next job$' || why="${why}the next document did not run; "
  printf '%s\n' "$text" | grep -qF 'Commander %  fine' || why="${why}the shell did not go on; "
  if [ -z "$why" ]; then echo ok; else echo "${why%; }: $(printf '%s' "$text" | tail -c 300 | tr '\n' '|')"; fi
}
