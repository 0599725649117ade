#!/usr/bin/env bash
# The shell and the file system: command files found by name, Source and its
# arguments, search rules, redirection and pipes, the working directory and
# its stack, From, Type and the file comparisons.
set -u
rastelle="$1"
fail=0
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "--- expected"; printf '%s' "$2" | od -c | head -30
    echo "--- got"; printf '%s' "$3" | od -c | head -30; fail=1
  fi
}
run() {  # lines -> the transcript between the first prompt and the end of the shell
  printf '%b' "CD $D/\n$1" | timeout 60 "$rastelle" -noexec | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' |
    sed '1,2d;$d'
}

mkdir "$D/s"
printf 'Echo $0 $1\n' >"$D/zt.cm"
printf 'Echo ok\n' >"$D/zq|Echo INJECTED.cm"
printf 'Echo one\nFail two\nEcho three\n' >"$D/zf.cm"

out=$(run 'zt A\nzq\nSource zt.cm B\nSource zf.cm\n')
check command_files "Commander %  $D/zt.cm A
Commander %  ok
Commander %  zt.cm B
Commander %  one
two
 three" "$out"

out=$(run 'PrintSearchRules\nSetSearchRules /a /b\nPrintSearchRules\nAddSearchRules /c\nPrintSearchRules\nSetSearchRules a\nPrintSearchRules\nSetSearchRules\nPrintSearchRules\n')
check search_rules "Commander % /Morva/Commands/ 
Commander % Commander % /a/ /b/ 
Commander % Commander % /c/ /a/ /b/ 
Commander % Please use absolute directories
Commander % /c/ /a/ /b/ 
Commander % Commander % ( )" "$out"

out=$(run 'Echo x > o.txt\nType o.txt\nEcho y >> o.txt\nEcho hello | PrefixLines "> "\nEcho -n | Indent 2\nPWD\n')
check redirection "Commander % Commander %  x
Commander % Commander % >  hello
Commander % Commander % $D/" "$out"
check appended " x
 y" "$(cat "$D/o.txt")"
out=$(run 'RedirectIO -FROM o.txt Indent 1\n| Indent 1\nIndent 1 < o.txt\n')
check redirect_switches "Commander %   x
  y
Commander % Commander %   x
  y" "$out"

out=$(run "Push $D/s/\nPWD\nPop\nPop\nFrom $D/s/ PWD\nPWD\nCD $D/nosuch/\nCD $D/o.txt\n")
check wdir "Commander % $D/s/
Commander % $D/s/
Commander % $D/
Commander % working directory stack is empty
Commander % $D/s/
Commander % $D/
Commander % Not a directory: $D/nosuch/
Commander % Not a directory: $D/o.txt" "$out"

cp "$D/o.txt" "$D/copy.txt"
printf ' x\n' >"$D/prefix.txt"
out=$(run 'IfFilesEqual o.txt copy.txt Echo same\nIfFilesDiffer o.txt copy.txt Echo differ\nIfFilesDiffer o.txt prefix.txt Echo prefix differs\nIfFilesEqual o.txt\n')
check compare "Commander %  same
Commander % Commander %  prefix differs
Commander % do the commandLine if the named files are equal in contents
args: filename1 filename2 commandLine" "$out"

# A directory compared, sourced or read as a command's input fails by name
# (it was an uncaught IO.Error).
out=$(run 'IfFilesEqual o.txt s Echo same\nIfFilesDiffer s o.txt Echo differ\nSource s\nIndent 1 < s\n')
check read_directory "Commander % PFSUXImpl.UXRead: Read failed for $D/s (EISDIR)
Commander % PFSUXImpl.UXRead: Read failed for $D/s (EISDIR)
Commander % PFSUXImpl.UXRead: Read failed for $D/s (EISDIR)
Commander % PFSUXImpl.UXRead: Read failed for $D/s (EISDIR)" "$out"

out=$(run 'NoSuchCommandHsh\nNoSuchCommandHsh\n')
check unknown "Commander % Failed in PreRegister NoSuchCommandHsh: No .command or .cm file found for NoSuchCommandHsh
Commander % Failed in PreRegister NoSuchCommandHsh: No .command or .cm file found for NoSuchCommandHsh" "$out"
# Registration files, and ambiguous command files.
printf 'Alias zr Echo registered\n' >"$D/zr.command"
printf 'Echo nothing\n' >"$D/zn.command"
printf 'Echo 1\n' >"$D/zamb1.cm"
printf 'Echo 2\n' >"$D/zamb2.cm"
out=$(run 'zr\nzr again\nzn\nzamb\nzamb2\n')
check registration "Commander %  registered
Commander %  registered again
Commander %  nothing
Failed in PreRegister zn: $D/zn.command failed to register command
Commander % zamb ambiguous:  $D/zamb1.cm $D/zamb2.cm
Failed in PreRegister zamb: Ambiguous command name
Commander %  2" "$out"

# File-system commands: copies by pattern (cmp each), update-only copies,
# deletion by pattern, directories, the prefix map, switches.
mkdir "$D/c" "$D/d"
for f in a b c; do head -c $((RANDOM % 500 + 1)) /dev/urandom >"$D/c/$f.txt"; done
out=$(run "Copy $D/d/ _ $D/c/*.txt\nCopy -u $D/d/ _ $D/c/*.txt\n")
check copy "Commander %   $D/d/a.txt _ $D/c/a.txt
  $D/d/b.txt _ $D/c/b.txt
  $D/d/c.txt _ $D/c/c.txt
Commander %   $D/d/a.txt _ $D/c/a.txt
  -- not copied, create dates match
  $D/d/b.txt _ $D/c/b.txt
  -- not copied, create dates match
  $D/d/c.txt _ $D/c/c.txt
  -- not copied, create dates match" "$out"
for f in a b c; do cmp -s "$D/c/$f.txt" "$D/d/$f.txt" || { echo "FAIL copy of $f.txt differs"; fail=1; }; done
# A copy whose source cannot be read (a directory) fails by name in both
# views and makes no file (it was an uncaught IO.Error).
mkdir "$D/c/sub"
out=$(run "Copy $D/d/x _ $D/c/sub\nCopy /vux$D/d/y _ $D/c/sub\n")
check copy_directory "Commander %   $D/d/x _ $D/c/sub

  -- PFS.Error: PFSUXImpl.UXRead: Read failed for $D/c/sub (EISDIR)
Commander %   /vux$D/d/y _ $D/c/sub

  -- PFS.Error: PFSUXImpl.UXRead: Read failed for $D/c/sub (EISDIR)" "$out"
[ ! -e "$D/d/x" ] && [ -z "$(ls -A "$D/d" | grep '^y')" ] || { echo "FAIL copy of a directory left: $(ls -A "$D/d")"; fail=1; }
rmdir "$D/c/sub"
# List -s: the order of ls -S, and the summary with the sum of the sizes.
out=$(run "List -s $D/d/*\nList -q\n")
want_names=$(ls -S "$D/d" | sed 's/^/  /')
got_names=$(printf '%s\n' "$out" | sed -n '2,4p' | cut -c1-7)
check list_order "$want_names" "$got_names"
total=$(stat -c %s "$D"/d/* | awk '{s += $1} END {print s}')
printf '%s\n' "$out" | grep -qx -- "-- 3 files, $total total bytes" || { echo "FAIL list summary: $out"; fail=1; }
printf '%s\n' "$out" | grep -qx 'Commander % Unknown switch: - q' || { echo "FAIL list switch: $out"; fail=1; }
out=$(run "Delete $D/d/*.txt\nMkDir -q $D/m\nMkDir -q $D/m\nMkDir $D/m\nPMA /a/ /b/\nPMT /a/c\nPMA -c /a/ /e/\nCopy -q a\nCopy n _ x y\nPFSPATH x\n")
check fs_commands "Commander %   deleting $D/d/a.txt
  deleting $D/d/b.txt
  deleting $D/d/c.txt
Commander % Commander % Commander % MkDir[\"$D/m\"] failed (errno=EEXIST)
Commander % Commander % 	/a/c		/b/c
Commander % Redefining previous translation (/b/)
Commander % Unknown switch: - q
Commander % Bad syntax for copying a file
Commander % conversion error" "$out"
[ -z "$(ls -A "$D/d")" ] || { echo "FAIL files left after Delete"; fail=1; }
[ -d "$D/m" ] || { echo "FAIL MkDir made no directory"; fail=1; }

# Files guesses from a name whether it is a directory; -s asks.
mkdir "$D/l" "$D/l/x.d" "$D/l/sub"
echo 1 >"$D/l/x.d/in"
echo 2 >"$D/l/sub/f.txt"
out=$(run "CD $D/l/\nFiles -r *\nFiles -r -s *\nDirs -s *\n")
check files "Commander % $D/l/
Commander % sub/f.txt
x.d
Commander % sub/f.txt
x.d/in
Commander % sub
x.d" "$out"

# Files -r walks a tree 60 levels deep in both views (the versioned view's
# walk overflowed the stack at about 30), and cuts a tree too deep for the
# stack with a message instead of overflowing it.  The versioned view takes
# names in lower case: the tree's path is all lower case.
T="/tmp/shell-files-$$-$RANDOM"
trap 'rm -rf "$D" "$T"' EXIT
deep="$T"
for i in $(seq 60); do deep="$deep/d$i"; done
mkdir -p "$deep"
echo leaf >"$deep/leaf"
for view in ux vux; do
  out=$(run "Files -r /$view$T/*\nEcho after\n")
  [[ "$out" == *"/d60/leaf"*"Commander %  after" ]] || { echo "FAIL files -r 60 levels ($view): $(printf '%s' "$out" | tail -3)"; fail=1; }
done
for i in $(seq 61 400); do deep="$deep/d$i"; done
mkdir -p "$deep"
out=$(run "Files -r /vux$T/*\nEcho after\n" 2>&1)
[[ "$out" == *" - nested too deeply --"*"Commander %  after" ]] || { echo "FAIL files -r 400 levels: $(printf '%s' "$out" | tail -3)"; fail=1; }
rm -rf "$T"

# Yank replaces a link by a copy; a copy made to fail leaves the link and no
# temporary file.
echo data >"$D/target"
ln -s "$D/target" "$D/link1"
ln -s "$D/target" "$D/link2"
out=$(run "Yank -v link1\nSystemSwitch Yank.failCopy = true\nYank link2\nYank -n -v link2\nYank nosuch\n")
check yank "Commander % $D/link1 := -ux:$D/target (5 bytes)
Moved 5 bytes
Commander % Commander %  *** Yank: the copy was made to fail
Commander % $D/link2 := -ux:$D/target (5 bytes)
Would have moved 5 bytes
Commander % No files matching nosuch" "$out"
[ ! -L "$D/link1" ] && cmp -s "$D/target" "$D/link1" || { echo "FAIL link1 is not a copy"; fail=1; }
[ "$(readlink "$D/link2")" = "$D/target" ] || { echo "FAIL link2 changed"; fail=1; }
[ -z "$(ls -A "$D" | grep yank)" ] || { echo "FAIL temporary file left: $(ls -A "$D")"; fail=1; }
exit $fail
