#!/bin/bash
# The README's commands.  The main job (scripts/run.sh) prints the sample
# text to G4 TIFF pages and builds only what that job runs: the targets it
# asks the build for link no program but rastelle and its embedded exec
# server, and make the default font root.  The script runs from a copy of
# scripts/ whose build step only records the targets it is given, over this
# build's program.  The line that prints one's own document does so, and
# ExitWorld ends the program with the status the README gives.
set -u
dir=$2
top=$(cd "$dir/../.." && pwd)
build=$(cd "$(dirname "$1")" && pwd)
bin=$build/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

mkdir -p "$work/scripts" "$work/build" "$work/data"
cp "$top/scripts/run.sh" "$work/scripts/"
cat >"$work/scripts/build.sh" <<'EOF'
#!/bin/bash
printf '%s\n' "$@" >"$(dirname "$0")/../targets"
EOF
ln -s "$bin" "$work/build/rastelle"
ln -s "$top/data/sample" "$work/data/sample"

bash "$work/scripts/run.sh" </dev/null >"$work/out" 2>"$work/err"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "FAIL: run.sh exited $rc"; cat "$work/err"; fail=1
fi
for want in "Done in " "Pages written to $work/build/pages:" \
    "  sample.p0001.tif: 3328 x 2550 pixels, 300 dpi, CCITT Group 4"; do
  grep -qF -- "$want" "$work/out" || { echo "FAIL: no line '$want' in:"; cat "$work/out"; fail=1; }
done
pages=$(ls "$work/build/pages"/sample.p*.tif 2>/dev/null | wc -l)
[ "$pages" -ge 1 ] || { echo "FAIL: no pages written"; fail=1; }

mapfile -t targets < <(grep . "$work/targets")
if [ ${#targets[@]} -eq 0 ]; then
  echo "FAIL: run.sh builds every target"; fail=1
elif [ -f "$build/build.ninja" ]; then
  # Everything the targets need, as commands from scratch.
  ninja -C "$build" -t commands "${targets[@]}" >"$work/commands" 2>"$work/err" ||
    { echo "FAIL: ninja does not know ${targets[*]}"; cat "$work/err"; fail=1; }
  linked=$(grep -oE ' -o [^ ]+' "$work/commands" | awk '{print $2}' | grep -vE '\.(o|a|so)$' |
           xargs -r -n1 basename | sort -u | tr '\n' ' ')
  [ "$linked" = "KRT_ExecServer rastelle " ] || { echo "FAIL: the main job links: $linked"; fail=1; }
  grep -q "scripts/fonts.sh" "$work/commands" || { echo "FAIL: the font root is not made"; fail=1; }
fi

# The README's own-document line, run as it stands from the top of a tree.
line=$(grep -E '^    mkdir -p out && .*DummyPrint -tiff ' "$top/README.md")
if [ -z "$line" ]; then
  echo "FAIL: the README shows no command that prints one's own document"; fail=1
else
  mkdir -p "$work/own/build"
  ln -s "$bin" "$work/own/build/rastelle"
  printf '%%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Own) show showpage\n' \
    >"$work/own/mydoc.ps"
  printf '%%!PS\nshowpage\n' >>"$work/own/mydoc.ps"
  (cd "$work/own" && bash -c "$line") </dev/null >"$work/own.out" 2>&1 ||
    { echo "FAIL: '$line' failed:"; cat "$work/own.out"; fail=1; }
  for p in 1 2; do
    tiffinfo "$work/own/out/doc.p000$p.tif" 2>/dev/null | grep -q "CCITT Group 4" ||
      { echo "FAIL: page $p of the own document is not a G4 TIFF"; fail=1; }
  done
fi

# ExitWorld: status 255, its words the last line, nothing after it runs.
printf 'ExitWorld leaving now\nEcho after\n' | "$bin" -noexec >"$work/exit.out" 2>&1
rc=$?
[ "$rc" -eq 255 ] || { echo "FAIL: ExitWorld ended with $rc"; fail=1; }
grep -q "ExitWorld.*ended it" "$top/README.md" || { echo "FAIL: the README does not give ExitWorld's status"; fail=1; }
[ "$(tail -n 1 "$work/exit.out")" = " leaving now" ] || { echo "FAIL: ExitWorld's output:"; cat "$work/exit.out"; fail=1; }
grep -q "after" "$work/exit.out" && { echo "FAIL: a line after ExitWorld ran"; fail=1; }

[ "$fail" -eq 0 ] && echo "main job: OK"
exit "$fail"
