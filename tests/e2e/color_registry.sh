#!/usr/bin/env bash
# "PrintRegisteredColors" typed into the shell: the header line, every
# registered colour name once (the registry's 55, the 8 solid colours and
# the highlight colour, and the transparent highlight of the highlight
# context), then "-- Done --".
set -u
rastelle="$1"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'PrintRegisteredColors\n' | timeout 60 "$rastelle" -noexec >"$work/out" 2>&1

# The command's output runs from the header after the prompt to the message.
sed -n '/^Commander % Registered Colors:$/,/^-- Done --$/p' "$work/out" >"$work/listing"
if [ "$(head -1 "$work/listing")" != "Commander % Registered Colors:" ] || [ "$(tail -1 "$work/listing")" != "-- Done --" ]; then
  echo "FAIL no listing"; cat "$work/out"; exit 1
fi
sed '1d;$d' "$work/listing" | sort >"$work/got"

{
  echo "Zenth/Research/Stipple/Invert"
  echo "Zenth/Highlight"
  echo "Zenth/TransparentHighlight"
  for c in Black Gray White Red Green Blue Yellow; do
    echo "Zenth/Distinct/$c"; echo "Zenth/Research/Distinct/$c"
  done
  for c in Black Red Green Blue Cyan Magenta Yellow White; do echo "Zenth/Solid/$c"; done
  for l in UndefLayer ShadeLayer ErrorLayer BackGround Outline Selection Comment Blue Red Green Yellow Gray \
           InitialColor NullColor CommentPushedOut Gate GatePushedOut; do
    echo "Zenth/Research/Gridmoss/GM/$l"
  done
  for l in NDif PDif PWel NWel PWelCont NWelCont Pol Met Met2 Ovg Cut Cut2 Imp Bur Bond NDifPushedOut \
           PDifPushedOut MetPushedOut Met2PushedOut PolPushedOut NWelPushedOut CutPushedOut Cut2PushedOut; do
    echo "Zenth/Research/Gridmoss/Fennic/$l"
  done
} | sort >"$work/want"

[ "$(wc -l <"$work/want")" -eq 65 ] || { echo "FAIL the expected list is not 65 names"; fail=1; }
if ! cmp -s "$work/want" "$work/got"; then
  echo "FAIL names differ"; diff "$work/want" "$work/got"; fail=1
fi

# The command's documentation, and its name in any letter case.
printf 'Help PrintRegisteredColors\n' | timeout 60 "$rastelle" -noexec 2>&1 |
  grep -qx 'Commander % PrintRegisteredColors Print the list of registered colors.' ||
  { echo "FAIL documentation"; fail=1; }
n=$(printf 'printREGISTEREDcolors\n' | timeout 60 "$rastelle" -noexec 2>&1 | grep -c '^Zenth/')
[ "$n" -eq 65 ] || { echo "FAIL lower case: $n names"; fail=1; }
exit $fail
