#!/usr/bin/env bash
# The private directory of a PostScript job (level 2 and level 1) that was
# killed with SIGKILL in the middle of the job stays behind; the next start
# removes it, and only directories like it: one of a process that still
# runs, one not made by a job (another mode, another name) stay.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
export TMPDIR="$D/tmp"
mkdir "$TMPDIR"
# A job that writes a file into its private directory, says so and never
# ends.
printf '%%!PS\n(f) (w) file dup (in the private directory) writestring closefile\n(job file written) print flush\n{ } loop\n' \
  >"$D/endless.ps"

started=()
# Runs the endless job with the disposition given; its pid is left in job_pid
# once the job has written its file.
start_job() {
  : >"$D/log.$1"
  printf 'DummyPrint -disp %s %s/endless.ps\n' "$1" "$D" | "$rastelle" -noexec >>"$D/log.$1" 2>&1 &
  job_pid=$!
  started+=("$job_pid")
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q 'job file written' "$D/log.$1" && return 0
    sleep 0.1
  done
  bad "$1: the job did not write its file: $(tail -c 300 "$D/log.$1")"
}
dirs() { (cd "$TMPDIR" && ls -d "$1"* 2>/dev/null | sort | tr '\n' ' '); }
# The directories of prefix that are not in the list given.
new_dirs() {
  local d
  for d in $(dirs "$1"); do case " $2 " in *" $d "*) ;; *) printf '%s ' "$d" ;; esac; done
}

# Look-alikes that are no leftovers: a directory of a process that cannot
# exist but with another mode, and one in the old form without a process.
mkdir -m 755 "$TMPDIR/ps2files.999999999-abcdefghij"
mkdir -m 700 "$TMPDIR/ps2files.abcdefghij"
# A leftover of a process that cannot exist (pid above any the host makes).
mkdir -m 700 "$TMPDIR/ps2files.999999998-klmnopqrst"

for disp in PS2 PS1; do
  prefix=$([ $disp = PS2 ] && echo ps2files. || echo ps1files.)
  before=$(dirs "$prefix")
  start_job $disp
  killed=$job_pid
  mine=$(new_dirs "$prefix" "$before")
  [ -n "$mine" ] || bad "$disp: no private directory of the job: $(ls -a "$TMPDIR")"
  kill -KILL "$killed"
  wait "$killed" 2>/dev/null
  for d in $mine; do [ -d "$TMPDIR/$d" ] || bad "$disp: the killed job's directory went by itself"; done
  # A job that still runs keeps its directory through the next start.
  before=$(dirs "$prefix")
  start_job $disp
  alive=$job_pid
  running=$(new_dirs "$prefix" "$before")
  out=$(printf 'Echo started again\n' | timeout 60 "$rastelle" -noexec 2>&1)
  [[ "$out" == *"started again"* ]] || bad "$disp: the next start: $out"
  for d in $mine; do [ ! -e "$TMPDIR/$d" ] || bad "$disp: the killed job's directory $d is still there"; done
  [ -n "$running" ] || bad "$disp: no private directory of the running job"
  for d in $running; do [ -d "$TMPDIR/$d" ] || bad "$disp: the running job's directory was removed"; done
  kill -KILL "$alive"
  wait "$alive" 2>/dev/null
done
[ -z "$(dirs ps2files.999999998-)" ] || bad "the leftover of a process that cannot exist stays"
[ -n "$(dirs ps2files.999999999-)" ] || bad "a directory of another mode was removed"
[ -n "$(dirs ps2files.abcdefghij)" ] || bad "a directory of the old form was removed"
for p in "${started[@]}"; do kill -KILL "$p" 2>/dev/null; done
exit $fail
