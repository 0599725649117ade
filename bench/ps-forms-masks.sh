#!/usr/bin/env bash
# Forms recorded with vectors, bitmaps and character masks as they come
# (ops 14-22) against forms recorded as device boxes only (the recorder of
# the tree before those ops), through ps2run -page at 600 dpi:
#  text:       a form of eight lines of Times-Roman, painted 30 times over
#              3 pages;
#  letterhead: the form of ps-forms (frame, clipped logo, text, bar and a
#              guilloche of many short strokes), 30 times over 3 pages.
# For each: the words of the recording (the forms cache's cost of the copy,
# from PS2ExecForm.debug), its ratio boxes/ours (goal for text: > 1), and the
# run times (minimum of RUNS, the run of an empty page subtracted).
# The boxes side is BOXES_PS2RUN, or a ps2run built once under
# build/bench-boxes from the parent of the change that records those ops
# (BOXES_COMMIT, default: the commit whose subject names ops 14-22).
# bash bench/run.sh ps-forms-masks [RUNS]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ours="${PS2RUN:-$top/build/src/PS2/ps2run}"
runs="${1:-5}"
boxes="${BOXES_PS2RUN:-}"
if [ -z "$boxes" ]; then
  commit="${BOXES_COMMIT:-$(git -C "$top" log -1 --format=%H --grep='ops 14-22')}"
  [ -n "$commit" ] || { echo "no commit names ops 14-22: set BOXES_PS2RUN or BOXES_COMMIT" >&2; exit 2; }
  parent=$(git -C "$top" rev-parse "$commit^")
  base="$top/build/bench-boxes"
  if [ "$(cat "$base/commit" 2>/dev/null || true)" != "$parent" ] || [ ! -x "$base/build/src/PS2/ps2run" ]; then
    echo "building the boxes recorder of ${parent:0:12} in $base (once)..." >&2
    rm -rf "$base"
    mkdir -p "$base/src"
    git -C "$top" archive "$parent" | tar -x -C "$base/src"
    export CCACHE_BASEDIR="$base/src" CCACHE_NOHASHDIR=1
    cmake -S "$base/src" -B "$base/build" -G Ninja > "$base/cmake.log" 2>&1
    cmake --build "$base/build" -j 8 --target ps2run font_root > "$base/build.log" 2>&1 || { tail -20 "$base/build.log"; exit 1; }
    echo "$parent" > "$base/commit"
  fi
  boxes="$base/build/src/PS2/ps2run"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ps-forms-masks.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$top/bench/forms-letterhead.ps" letterhead.ps
{
  cat <<'PS'
%!PS
/text << /FormType 1 /BBox [0 0 200 100] /Matrix [1 0 0 1 0 0]
  /PaintProc { pop /Times-Roman findfont 9 scalefont setfont
    0 1 7 { /l exch def 2 90 l 12 mul sub moveto
      (The quick brown fox jumps over the lazy dog; pack my box.) show } for } >> def
PS
  sed -n '/^0 1 2 {/,$p' letterhead.ps | sed 's/letterhead execform/text execform/'
} > text.ps
printf '%%!PS\nshowpage\n' > empty.ps
run() { "$1" -page "$work/o" -r 600 "$2" > out.txt 2>&1; }
cost() {  # the first copy's words
  "$1" -set PS2ExecForm.debug=TRUE -page "$work/o" -r 600 "$2" 2> /dev/null |
    sed -n 's/^execform, form [0-9]* made, cost \([0-9]*\)$/\1/p' | head -1
}
t() { local s; s=$(date +%s%N); "$@"; echo $(( $(date +%s%N) - s )); }  # nanoseconds
for f in text letterhead; do
  for side in ours boxes; do
    bin=$ours; [ $side = boxes ] && bin=$boxes
    rm -f o.p*; run "$bin" $f.ps
    [ -f o.p0003.pbm ] || { echo "$side made no three pages of $f.ps:"; cat out.txt; exit 1; }
    cp o.p0001.pbm $f.$side.pbm
  done
  cmp -s $f.ours.pbm $f.boxes.pbm || echo "note: the first pages of $f.ps differ between the two recorders"
done
declare -A words times
for f in text letterhead; do
  for side in ours boxes; do
    bin=$ours; [ $side = boxes ] && bin=$boxes
    words[$f.$side]=$(cost "$bin" $f.ps)
    best=; empty=
    for ((i = 0; i < runs; i++)); do
      x=$(t run "$bin" $f.ps); e=$(t run "$bin" empty.ps)
      { [ -z "$best" ] || [ "$x" -lt "$best" ]; } && best=$x
      { [ -z "$empty" ] || [ "$e" -lt "$empty" ]; } && empty=$e
    done
    times[$f.$side]=$(( best > empty ? best - empty : 1 ))
  done
done
python3 - "${words[text.ours]}" "${words[text.boxes]}" "${times[text.ours]}" "${times[text.boxes]}" \
  "${words[letterhead.ours]}" "${words[letterhead.boxes]}" "${times[letterhead.ours]}" "${times[letterhead.boxes]}" <<'PY'
import sys
v = sys.argv[1:]
for name, (wo, wb, to, tb) in (("text", v[0:4]), ("letterhead", v[4:8])):
    wo, wb, to, tb = int(wo), int(wb), int(to) / 1e9, int(tb) / 1e9
    print("%-10s recording: ours %d words, boxes %d words, boxes/ours %.2f; run: ours %.3f s, boxes %.3f s, boxes/ours %.2f"
          % (name, wo, wb, wb / wo, to, tb, tb / to))
print("goal: the text form's recording smaller than as boxes (boxes/ours > 1)")
PY
