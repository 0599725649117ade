#!/usr/bin/env bash
# The working directory of a program started in D: $PWD counts only while it
# names D (the caller's stale PWD, as a spooler, make or a subprocess started
# in another directory hand it down, once made relative names read from the
# caller's directory while the host wrote page files in D), a symbolic link
# to D is kept as the name, and without PWD the directory is getcwd's.  For
# each: what PWD prints, which of two documents prints, which note Type
# shows, where the page file goes.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
T=$(cd "$T" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }

mkdir -p "$T/d" "$T/elsewhere"
ln -s "$T/d" "$T/link"
printf '%%!PS\n0 0 moveto 72 72 lineto stroke showpage\n' >"$T/d/pwd_probe.ps"
printf '%%!PS\nshowpage\nshowpage\n' >"$T/elsewhere/pwd_probe.ps"
printf 'the note of d\n' >"$T/d/pwd_note.txt"
printf 'the note of elsewhere\n' >"$T/elsewhere/pwd_note.txt"

# name | PWD (- unset) | what PWD prints
rows="stale|$T/elsewhere|$T/d/
absent|-|$T/d/
right|$T/d|$T/d/
linked|$T/link|$T/link/"
while IFS='|' read -r name pwd want; do
  rm -f "$T"/d/pwd_out* "$T"/elsewhere/pwd_out*
  env=(env -u PWD)
  [ "$pwd" = - ] || env=(env "PWD=$pwd")
  out=$(cd "$T/d" && printf 'PWD\nType pwd_note.txt\nDummyPrint -tiff pwd_out pwd_probe.ps\n' |
        "${env[@]}" timeout 120 "$rastelle" -noexec 2>&1)
  why=
  printf '%s\n' "$out" | grep -qx "Commander % $want" || why="$why; PWD is not $want"
  printf '%s\n' "$out" | grep -q 'the note of d' || why="$why; Type read another note"
  printf '%s\n' "$out" | grep -q 'pages: 1,' || why="$why; another document was read"
  [ -f "$T/d/pwd_out.p0001.tif" ] || why="$why; no page file in the working directory"
  [ -z "$(ls "$T/elsewhere" | grep pwd_out)" ] || why="$why; a page file went to the stale PWD"
  [ -z "$why" ] || bad "$name${why}: $out"
done <<<"$rows"
exit $fail
