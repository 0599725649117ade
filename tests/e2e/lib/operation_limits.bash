# One long operation (a painting operator, a reading operator over a filter)
# that ends with the job's time limit and with a signal, for the end-to-end
# scripts that check it (sourced).  The script sets rastelle and sources
# this, which makes the scratch directory D (with D/out, removed at the
# exit), fail (1 once bad has reported a failure) and limit (the time-limit
# error's text).
#   operation_reference      writes the next document D/page.ps and prints it
#                            once into D/out/ref
#   same_page TIF            the next document's page is the one a fresh
#                            process prints (its pixels, when tifftopnm is
#                            there to read them)
#   run_limited NAME SWITCHES FILE
#                            prints D/FILE under Rastelle.maxJobSeconds 1 and
#                            then D/page.ps; sets why (empty: held): the
#                            limit's error, the command failing, the shell
#                            going on, the next page, within 1.0-3.5 s
#                            ("Time": the print command's own time); out is
#                            the transcript, took the time
#   signalled NAME SWITCHES FILE SIG
#                            prints D/FILE with no limit and sends SIG 2 s in;
#                            sets why (empty: held): the program ended within
#                            2.5 s of the signal, status 255, the signal's
#                            name last, no next line
#   limited_table            run_limited for each line NAME|SWITCHES|FILE[|OP]
#                            of its input; with OP, the output names the
#                            level 2 timeout raised by the operator OP
#   signalled_table          signalled with TERM and INT for each line
#                            NAME|SWITCHES|FILE of its input
# A time past the bound counts only when a second run misses it too: a
# machine far busier than the test expects can stretch one run.
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/out"
bad() { echo "FAIL $*"; fail=1; }
limit='job time limit exceeded'
source "$(dirname "${BASH_SOURCE[0]}")/signal_end.bash"

same_page() {
  if command -v tifftopnm >/dev/null; then
    cmp -s <(tifftopnm "$1" 2>/dev/null) <(tifftopnm "$D/out/ref.p0001.tif" 2>/dev/null)
  else
    [ -s "$1" ]
  fi
}

operation_reference() {
  printf '%%!PS\n100 100 moveto 300 300 lineto 10 setlinewidth stroke /Times-Roman findfont 24 scalefont setfont\n100 500 moveto (The next page) show showpage\n' > "$D/page.ps"
  printf 'DummyPrint -tiff %s %s\n' "$D/out/ref" "$D/page.ps" | "$rastelle" -noexec > /dev/null 2>&1
  [ -s "$D/out/ref.p0001.tif" ] || bad "no reference page"
}

run_limited() {
  rm -f "$D/out/$1".* "$D/out/next-$1".*
  out=$(printf 'SystemSwitch Rastelle.maxJobSeconds _ 1\nTime DummyPrint %s -tiff %s %s\nEcho went on\nDummyPrint -tiff %s %s\n' \
          "$2" "$D/out/$1" "$D/$3" "$D/out/next-$1" "$D/page.ps" | timeout -s KILL 120 "$rastelle" -noexec 2>&1)
  took=$(printf '%s\n' "$out" | sed -n 's/^Running time: \([0-9.]*\) seconds$/\1/p')
  why=
  if [[ "$out" != *"$limit"* ]]; then why="no '$limit'"
  elif [[ "$out" != *"(some commands failed)"* ]]; then why="the command did not fail"
  elif [[ "$out" != *"went on"* ]]; then why="the shell did not go on"
  elif ! same_page "$D/out/next-$1.p0001.tif"; then why="the next line printed no page, or another"
  elif [ -z "$took" ]; then why="no running time"
  elif ! awk -v t="$took" 'BEGIN { exit !(t >= 1.0 && t <= 3.5) }'; then why="took $took s"
  fi
}

signalled() {
  printf 'DummyPrint %s -tiff %s %s\nEcho after the job\n' "$2" "$D/out/$1" "$D/$3" > "$D/in"
  "$rastelle" -noexec < "$D/in" > "$D/log" 2>&1 &
  local pid=$!
  sleep 2
  why=
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; why="ended before the signal"; return; fi
  signal_end "$pid" "$4" "$D/log"
  if [ -z "$why" ] && [ "$took" -gt 2500 ]; then why="ended $took ms after the signal"; fi
}

retried() {
  "$@"
  [[ "$why" != took* && "$why" != ended* ]] || "$@"
}

limited_table() {
  local name sw file op
  while IFS='|' read -r name sw file op; do
    [ -n "$name" ] || continue
    retried run_limited "$name" "$sw" "$file"
    if [ -z "$why" ] && [ -n "$op" ] && [[ "$out" != *"Error: timeout; OffendingCommand: $op;"* ]]; then
      why="no timeout from $op"
    fi
    [ -z "$why" ] || bad "limit $name: $why: $out"
  done
}

signalled_table() {
  local name sw file sig
  while IFS='|' read -r name sw file; do
    [ -n "$name" ] || continue
    for sig in TERM INT; do
      retried signalled "$name" "$sw" "$file" "$sig"
      [ -z "$why" ] || { bad "SIG$sig $name: $why"; tail -3 "$D/log"; }
    done
  done
}
