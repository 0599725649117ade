#!/usr/bin/env bash
# The passwords that let a PostScript job change the jobs after it come from
# the installation's settings, set before the first job or between jobs:
# "PS2.startJobPassword" (startjob and the level 2 exitserver),
# "PS2.systemParamsPassword" (setsystemparams and setdevparams;
# setsystemparams also changes the passwords), "PS2.statusdictPassword"
# (checkpassword, setpassword) and "PS.exitserverPassword" (the level 1
# exitserver), each 0 unless set.  A job with the password changes what the next job sees (but
# for the level 1 exitserver: the level 1 job handler makes a new instance
# after such a job); a job without it changes nothing that outlasts it.
set -u
rastelle="$1"
fail=0
want=()
bad() { echo "FAIL $*"; fail=1; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
run() {  # lines -> the transcript from the first prompt on
  printf '%b' "$1" | timeout 60 "$rastelle" -noexec 2>&1 | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,$p'
}
# A job that asks for an unencapsulated job with a password and redefines
# show for everyone after it; the next job shows whether it did.
job() {  # file, how it asks
  printf '%%!PS\n%s\nuserdict /show { pop (show was redefined) = } put\n' "$2" >"$D/$1"
}
job sj0.ps 'true (0) startjob =='
job sjset.ps 'true (4711) startjob =='
job es0.ps 'serverdict begin 0 exitserver'
job esset.ps 'serverdict begin 4711 exitserver'
printf '%%!PS\n/Courier findfont 10 scalefont setfont 72 72 moveto (plain) show showpage (next job ran) =\n' >"$D/next.ps"
# A job that tries to change the passwords with the default password.
printf '%%!PS\n{ << /Password (0) /StartJobPassword 1 /SystemParamsPassword 1 >> setsystemparams } stopped { (refused) } { (changed) } ifelse =\n' \
  >"$D/params.ps"
printf '%%!PS\ntrue (1) startjob ==\n' >"$D/sj1.ps"

changed() { [[ "$1" == *"show was redefined"* ]]; }

# name | lines before the jobs | first job | disposition | whether the next job sees the change
while IFS='|' read -r name setup first disp want; do
  [ -n "$name" ] || continue
  setup=${setup//@D/$D}
  out=$(run "$setup""DummyPrint $disp $D/$first $disp $D/next.ps\nEcho done\n")
  [[ "$out" == *"next job ran"*"Commander %  done"* ]] || bad "$name: the next job did not run: $out"
  if [ "$want" = changed ]; then changed "$out" || bad "$name: the next job is unchanged: $out"
  else ! changed "$out" || bad "$name: the next job was changed: $out"; fi
done <<'EOF'
default startjob||sj0.ps||changed
set, wrong startjob|SystemSwitch PS2.startJobPassword _ 4711\n|sj0.ps||unchanged
set, right startjob|SystemSwitch PS2.startJobPassword _ 4711\n|sjset.ps||changed
set after a job|DummyPrint @D/next.ps\nSystemSwitch PS2.startJobPassword _ 4711\n|sj0.ps||unchanged
level 1 default||es0.ps|-disp PS1|unchanged
level 1 set, wrong|SystemSwitch PS.exitserverPassword _ 4711\n|es0.ps|-disp PS1|unchanged
level 1 set, right|SystemSwitch PS.exitserverPassword _ 4711\n|esset.ps|-disp PS1|unchanged
EOF

# The refusals say so; the granted requests say what they grant.
out=$(run "SystemSwitch PS2.startJobPassword _ 4711\nDummyPrint $D/sj0.ps $D/sjset.ps\n")
[[ "$out" == *"File: $D/sj0.ps (PS2)"*"false"*"File: $D/sjset.ps (PS2)"*"%%[ startjob; permanent state may be changed ]%%"*"true"* ]] ||
  bad "startjob answers: $out"
out=$(run "SystemSwitch PS.exitserverPassword _ 4711\nDummyPrint -disp PS1 $D/es0.ps -disp PS1 $D/esset.ps\n")
[[ "$out" == *"File: $D/es0.ps (PS1)"*"%%[ Error: invalidaccess; OffendingCommand: exitserver"*"File: $D/esset.ps (PS1)"*"%%[ exitserver; permanent state may be changed ]%%"* ]] ||
  bad "level 1 exitserver answers: $out"

# Without the system-parameter password a job cannot change the passwords:
# startjob with its own afterwards is refused.
out=$(run "SystemSwitch PS2.systemParamsPassword _ 99\nDummyPrint $D/params.ps $D/sj1.ps\n")
[[ "$out" == *"refused"*"File: $D/sj1.ps (PS2)"*"false"* ]] || bad "system parameters without the password: $out"
# With the default system-parameter password, a job can.
out=$(run "DummyPrint $D/params.ps $D/sj1.ps\n")
[[ "$out" == *"changed"*"File: $D/sj1.ps (PS2)"*"true"* ]] || bad "system parameters with the default password: $out"

# Every password check pauses a second after a wrong password (a wait that
# uses no processor), so that a job cannot try passwords at speed; the right
# password answers at once.  Each row: a check, the job's disposition, what
# the job does first, a wrong try (made n times, which take at least b ms of
# realtime) and a right one (made ten times, which take less than 5 s; none
# for exitserver, whose right password starts a new job).  The jobs of each
# run take their pauses one after the other, the runs go side by side.
sw='SystemSwitch PS2.startJobPassword _ 4711\nSystemSwitch PS2.systemParamsPassword _ 4712\nSystemSwitch PS.exitserverPassword _ 4711\n'
declare -A runs=()
while IFS='|' read -r name run disp first wrong n b right; do
  [ -n "$name" ] || continue
  f="$D/cost-${name// /-}.ps"
  {
    printf '%%!PS\n%s\n' "$first"
    printf 'realtime %s { %s } repeat realtime exch sub %s ge { (%s wrong: paused) } { (%s wrong: at once) } ifelse =\n' \
      "$n" "$wrong" "$b" "$name" "$name"
    [ -z "$right" ] ||
      printf 'realtime 10 { %s } repeat realtime exch sub 5000 lt { (%s right: at once) } { (%s right: paused) } ifelse =\n' \
        "$right" "$name" "$name"
  } >"$f"
  runs[$run]+="$disp $f "
  want+=("$name wrong: paused")
  [ -z "$right" ] || want+=("$name right: at once")
done <<'EOF2'
setsystemparams and setdevparams|a||/sp { { << /Password 3 -1 roll >> setsystemparams } stopped { pop } if } def /dp { { (%disk0%) << /Password 4 -1 roll >> setdevparams } stopped { pop pop } if } def|(1) sp (4711) dp|5|5000|(4712) sp (4712) dp
startjob|b||save save|false 1 startjob pop|2|1500|true (4711) startjob pop
exitserver|b||serverdict begin|{ 1 exitserver } stopped pop|2|1500|
checkpassword|b||statusdict begin|1 checkpassword pop|2|1500|0 checkpassword pop
setpassword|b||serverdict begin 4711 exitserver statusdict begin|1 2 setpassword pop|2|1500|0 0 setpassword pop
level 1 exitserver|c|-disp PS1|serverdict begin|{ 1 exitserver } stopped pop|2|1500|
level 1 checkpassword|c|-disp PS1|statusdict begin|1 checkpassword pop|2|1500|4711 checkpassword pop
level 1 setpassword|c|-disp PS1|serverdict begin 4711 exitserver statusdict begin|1 2 setpassword pop|2|1500|4711 4711 setpassword pop
EOF2
# The pause ends when the job's time limit does: a job that tries passwords
# without end is stopped by it.
printf '%%!PS\n{ false 1 startjob pop } loop\n' >"$D/endless.ps"
run "${sw}SystemSwitch Rastelle.maxJobSeconds _ 1\nDummyPrint $D/endless.ps\nEcho went on\n" >"$D/endless.out" &
for r in "${!runs[@]}"; do
  run "${sw}DummyPrint ${runs[$r]}\n" >"$D/run-$r.out" &
done
wait
out=$(cat "$D"/run-*.out)
for w in "${want[@]}"; do
  grep -qxF "$w" <<<"$out" || bad "the cost of passwords: no line '$w': $out"
done
out=$(cat "$D/endless.out")
[[ "$out" == *"Error: timeout"*"went on"* ]] || bad "the time limit during the pauses: $out"
exit $fail
