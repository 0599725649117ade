# The run of an end-to-end check written in Python, for the scripts that
# wrap one (sourced).
#   python_check SCRIPT RASTELLE TOOL...
#       skips (status 0) when a tool is missing; else runs SCRIPT (a file
#       of tests/e2e by name, or - for a here-document on the standard
#       input) as "python3 SCRIPT RASTELLE DIR", RASTELLE made absolute and
#       DIR a scratch directory (removed at the exit unless KEEP is set),
#       with tests/e2e on the module path (page_compare, print_runs,
#       user_space), and exits with its status.
python_check() {
  local script=$1 rastelle here t
  rastelle=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  shift 2
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for t in "$@"; do
    command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
  done
  [ "$script" = - ] || script=$here/$script
  D=$(mktemp -d)
  trap '[ -n "${KEEP:-}" ] || rm -rf "$D"' EXIT
  PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" python3 "$script" "$rastelle" "$D"
  exit
}
