# The run of a table script in Python (tests/e2e/NAME.py RASTELLE DIR, which
# prints a line a case and ends with its verdict), for the end-to-end
# scripts that only wrap one (sourced).
#   table_script NAME RASTELLE TOOL...  skips (status 0) when a tool is
#                           missing; else runs NAME.py with a scratch
#                           directory (removed at the exit unless KEEP is
#                           set) and exits with its status.
table_script() {
  local name=$1 rastelle=$2 here t
  shift 2
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for t in "$@"; do
    command -v "$t" > /dev/null || { echo "SKIP: $t missing"; exit 0; }
  done
  D=$(mktemp -d)
  trap '[ -n "${KEEP:-}" ] || rm -rf "$D"' EXIT
  python3 "$here/$name.py" "$rastelle" "$D"
  exit
}
