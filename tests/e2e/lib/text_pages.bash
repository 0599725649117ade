# Shared set-up of the end-to-end scripts that print text pages through the
# shell's print command.  The script sets `rastelle` and `fail`, sources this
# file and calls e2e_text_setup with the tools it reads pages with.
#   e2e_text_setup TOOL...  skips (status 0) when a tool or the text face's
#                           font file is missing; makes the private directory
#                           D (removed at exit) with D/out and the font root
#                           D/fonts made by scripts/fonts.sh (the text face
#                           "Zenth/ps/Courier" among the standard faces).
#   bad TEXT                reports a failure and marks the script failed.
#   run COMMANDS            the shell's transcript of COMMANDS (printf %b
#                           escapes), the font root already switched on.
e2e_text_setup() {
  font=/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
  done
  [ -r $font ] || { echo "SKIP: $font missing"; exit 0; }
  D=$(mktemp -d)
  trap 'rm -rf "$D"' EXIT
  D=$(cd "$D" && pwd -P)
  mkdir -p "$D/out"
  # The font root as every root is made: scripts/fonts.sh's one table.
  bash "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/scripts/fonts.sh" "$D/fonts" > /dev/null
}
bad() { echo "FAIL $*"; fail=1; }
run() {
  printf 'ImagerSwitches -f "%s/fonts/"\n%b' "$D" "$1" | timeout 120 "$rastelle" -noexec |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'
}
