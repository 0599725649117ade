#!/usr/bin/env bash
# The passwords that let a PostScript job change the jobs after it come from
# the installation's settings, set before the first job or between jobs:
# "PS2.startJobPassword" (startjob and the level 2 exitserver),
# "PS2.systemParamsPassword" (setsystemparams, which also changes the
# passwords) and "PS.exitserverPassword" (the level 1 exitserver), each 0
# unless set.  A job with the password changes what the next job sees (but
# for the level 1 exitserver: the level 1 job handler makes a new instance
# after such a job); a job without it changes nothing that outlasts it.
set -u
rastelle="$1"
fail=0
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

# A wrong password costs the job a second of processor time, as a wrong
# checkpassword does, so that a job cannot try passwords at speed; three
# wrong ones take at least three seconds of usertime.  A right one is not
# held up: ten right startjob passwords, refused only for the save level,
# take far less than a second each.
cost() {  # file, what it tries three times
  printf '%%!PS\nusertime 3 { %s } repeat usertime exch sub 3000 ge { (paused) } { (at once) } ifelse =\n' "$2" >"$D/$1"
}
cost sjcost.ps 'false 1 startjob pop'
cost escost.ps '{ serverdict begin 1 exitserver } stopped pop'
printf '%%!PS\nsave save usertime 10 { true (4711) startjob pop } repeat usertime exch sub 5000 lt { (at once) } { (paused) } ifelse =\n' \
  >"$D/sjright.ps"
out=$(run "SystemSwitch PS2.startJobPassword _ 4711\nSystemSwitch PS.exitserverPassword _ 4711\nDummyPrint $D/sjcost.ps $D/escost.ps $D/sjright.ps -disp PS1 $D/escost.ps\n")
[[ "$out" == *"File: $D/sjcost.ps (PS2)"$'\n'"paused"*"File: $D/escost.ps (PS2)"$'\n'"paused"*"File: $D/sjright.ps (PS2)"$'\n'"at once"*"File: $D/escost.ps (PS1)"*"paused"* ]] ||
  bad "the cost of wrong and right passwords: $out"
exit $fail
