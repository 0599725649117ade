#!/usr/bin/env bash
# The PCL nub's .defaults commands and PCL.kill through the shell: qualified
# and unqualified options, per-interpreter options set generically, unknown
# options, the silent form, enabling and disabling a decomposer, and the
# full listing.
set -u
rastelle="$1"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s\n' "$2"; echo "--- got"; printf '%s\n' "$3"; fail=1
  fi
}
run() {  # lines -> the transcript between the first prompt and the end of the shell
  printf '%b' "$1" | timeout 60 "$rastelle" -noexec | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' |
    sed '1d;$d' | sed 's/ *$//'
}

out=$(run 'PCL5c.defaults -note\nPCL.defaults -note\n')
check note "Commander % PCL5c.defaults: Option \"-note\" set for PCL5c.
PCL5c.defaults: Current value of affected options:
  -PCL5e.note            false
  -PCL5c.note            true
  -PCLtest.note          false
Commander % PCL.defaults: Option \"-note\" set for all interpreters.
PCL.defaults: Current value of affected options:
  -note                  true" "$out"

out=$(run 'PCL.defaults -PCL5e.trans x\nPCL.defaults -trans y\nPCL.defaults -bogus -note off\nPCL.defaults.silent -note on\nPCL.defaults.silent -nosuch\n')
check trans "Commander % PCL.defaults: Option \"-PCL5e.trans\" set for PCL5e.
PCL.defaults: Current value of affected options:
  -PCL5e.trans           x
  -PCL5c.trans           ./qmpcl_it
  -PCLtest.trans         ./pcltest/bin/pcl -pVers=2 -exitOnDone
Commander % PCL.defaults: Attempt to set generically an option (-trans) that must be specified per interpreter was ignored.
PCL.defaults: Current value of affected options:
  -PCL5e.trans           x
  -PCL5c.trans           ./qmpcl_it
  -PCLtest.trans         ./pcltest/bin/pcl -pVers=2 -exitOnDone
Commander % PCL.defaults: An unknown option (-bogus) was ignored.
PCL.defaults: Option \"-note\" set for all interpreters.
PCL.defaults: Current value of affected options:
  -note                  false
Commander % Commander % PCL.defaults.silent: An unknown option (-nosuch) was ignored." "$out"

# A card option without a value has none; a value that is an option is not taken.
out=$(run 'PCL.defaults -fudgeCopies -note\nPCL.defaults -fudgeCopies 3x -PCLtest.root /tmp/r\n')
check values "Commander % PCL.defaults: No valid option was found for \"-fudgeCopies\", so it was ignored.
PCL.defaults: Option \"-note\" set for all interpreters.
PCL.defaults: Current value of affected options:
  -note                  true
Commander % PCL.defaults: Option \"-fudgeCopies\" set for all interpreters.
PCL.defaults: Option \"-PCLtest.root\" set for PCLtest.
PCL.defaults: Current value of affected options:
  -PCL5e.root            /usr/printing/pcl/
  -PCL5c.root            /usr/printing/pcl/
  -PCLtest.root          /tmp/r/
  -fudgeCopies           3" "$out"

# Disabling the generic entry drops its decomposer; enabling PCLtest adds one.
out=$(run 'PCL.defaults -enabled false\nShowDecomposers\nPCLtest.defaults -enabled\nShowDecomposers\n')
check enabled "Commander % PCL.defaults: Attempt to set generically an option (-enabled) that must be specified per interpreter was ignored.
PCL was disabled.
PCL.defaults: Current value of affected options:
  -PCL5e.enabled         true
  -PCL5c.enabled         false
  -PCLtest.enabled       false
Commander % SavePCLInit => PCL5 init file saver
PCL5e => PCL5 decomposer
TMB => Zenth Generic Format
Null => Backstop decomposer
ASCII => Ascii text
EPS => Encapsulated PostScript level 2
PS => PostScript
PS2 => PostScript level 2
UnderForm => UnderForm
SaveMaskG4 => Save mask
SaveFormG4 => Save form
SaveMaskBC => Save mask
SaveFormBC => Save form
PS1 => PostScript level 1
IP => Interpress 3.1
Commander % PCLtest.defaults: Option \"-enabled\" set for PCLtest.
PCLtest was enabled.
PCLtest.defaults: Current value of affected options:
  -PCL5e.enabled         true
  -PCL5c.enabled         false
  -PCLtest.enabled       true
Commander % PCLtest => PCL5 decomposer
SavePCLInit => PCL5 init file saver
PCL5e => PCL5 decomposer
TMB => Zenth Generic Format
Null => Backstop decomposer
ASCII => Ascii text
EPS => Encapsulated PostScript level 2
PS => PostScript
PS2 => PostScript level 2
UnderForm => UnderForm
SaveMaskG4 => Save mask
SaveFormG4 => Save form
SaveMaskBC => Save mask
SaveFormBC => Save form
PS1 => PostScript level 1
IP => Interpress 3.1" "$out"

# No arguments: every row once, in table order.
out=$(run 'PCL.defaults\n')
names=$(printf '%s\n' "$out" | sed -n 's/^  -\([A-Za-z0-9]*\.\)\{0,1\}\([A-Za-z0-9]*\) .*/\2/p' | uniq | tr '\n' ' ')
check listing "prefer init key enabled defaultProtocolVersion defaultProtocolSubversion batch map nvmIn nvmOut root trans hcEnable nlspath inherit pv2Media note autoTab jobSep passScreenFrequency debugScreenFrequency passHalftone debugHalftone fudgeCopies randomFactor defaultEmulation allPortrait " "$names"

out=$(run 'PCL.kill\n')
check kill "Commander % PCL interpreter idle." "$out"

# The help of the generic command lists the options.
out=$(run 'help PCL.defaults\n' | grep -c 'Per Interpreter')
check help 8 "$out"  # seven rows and the text that explains the mark
exit $fail
