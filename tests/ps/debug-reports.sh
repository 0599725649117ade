#!/usr/bin/env bash
# The debug reports behind switches, through ps2run's page mode: each row's
# document run with the row's switches set prints the row's line (the
# report's first line, exactly; a line starting "~" is an extended regular
# expression for what varies from run to run, addresses); run with the
# switches at their defaults it prints nothing that starts as that line
# does (up to its first " @", ",", ":", "[", "\\" or digit).  Rows: name |
# switches | expected line | document (printf %b, after a "%!PS" line).
# usage: debug-reports.sh PS2RUN DIR
set -euo pipefail
run=$1
dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
rows=0
# A form of a rectangle and an 8-bit image (a mask in a sampled colour),
# captured and replayed once; the recorded 8 x 4 image holds a margin of a
# sample past its far edges (6 x 10).
form='/f << /FormType 1 /BBox [0 0 50 50] /Matrix [1 0 0 1 0 0] /PaintProc { pop 10 10 20 20 rectfill gsave 30 30 scale'
form+=' 8 4 8 [8 0 0 4 0 0] <00204060809fbfdf204060809fbfdfff4060809fbfdfff0060809fbfdfff0020> image grestore } >> def'
form+='\n100 100 translate f execform 216 0 translate f execform'
# The same form kept as a raster copy where raster forms are on.
form2=${form/FormType 1/FormType 1 \/FormCache 2}

while IFS='|' read -r name switches want body; do
  [ -n "$name" ] || continue
  rows=$((rows + 1))
  [ "$body" = FORM ] && body=$form
  [ "$body" = FORM2 ] && body=$form2
  printf '%%!PS\n%b\nshowpage\n' "$body" > "$tmp/d.ps"
  sets=()
  for s in $switches; do sets+=(-set "$s"); done
  on=$("$run" "${sets[@]}" -page "$tmp/on" "$tmp/d.ps" 2>&1 || true)
  off=$("$run" -page "$tmp/off" "$tmp/d.ps" 2>&1 || true)
  if [ "${want:0:1}" = "~" ]; then found=$(grep -cxE -- "${want:1}" <<<"$on" || true)
  else found=$(grep -cxF -- "$want" <<<"$on" || true); fi
  if [ "$found" = 0 ]; then
    echo "$name: with $switches, no line '$want' in:"; echo "$on"; fail=1
  fi
  mark=$(sed -E 's/^~//; s/( @|,|:|\[|\\|[0-9]).*//' <<<"$want")
  if grep -qF -- "$mark" <<<"$off"; then
    echo "$name: without $switches, '$mark' printed:"; echo "$off"; fail=1
  fi
done <<'ROWS'
image info|PS2.debugImageStream=1|ImageInfo for imagemask @43, w 8, h 1, bps 1|8 1 true [8 0 0 1 0 0] <ff> imagemask
image stream|PS2.debugImageStream=2|MakeStream for image @46, <string 1>|8 2 scale 8 1 1 [8 0 0 1 0 0] <ff> image
big image|PS2.noteImageSize=4|** Note, big image, width 8, height 1, bps 1, nc 1, cs gray|8 1 1 [8 0 0 1 0 0] <ff> image
fast data stream|PS2.debugImageStream=1|new SlickStream @85, length: 1, lines: 1, procs: 1|/v 1 string def\n8 1 true [8 0 0 1 0 0] {currentfile v readstring pop} imagemask\nA
fast data load|PS2.debugImageStream=10|SlickLoad @86, s.length: 1, linesLeft: 0, len: 1|/v 1 string def\n8 1 true [8 0 0 1 0 0] {currentfile v readstring pop} imagemask\nA
upl refused|PS2.debugImageStream=1|CheckUpl failed|/v 1 string def /upl {} def\n8 1 true [8 0 0 1 0 0] {currentfile v readline pop upl} imagemask\n!
canonical objects|ImagerDeviceMemory.forceCanonDebug=TRUE|Canon (trans), cw: 0, rw: 12, mw: 8000000|FORM
recording|ImagerDeviceMemory.forcePutOpDebug=TRUE|Capture, bounds: [[415,2674],[626,2885]]|FORM
replay|ImagerDeviceMemory.forcePlayDebug=TRUE|~IciclePlay [0-9A-F]+, 137 words, 61 code bytes, 3 refs, \[s:0, f:0\]|FORM
released pixel array|ImagerDeviceMemory.debugReleasePixelArray=TRUE|ReleasePixelArray 64, 6x10, id 1|FORM
raster text|PS2.debugRasterShow=TRUE|~PSRasterShow, \(Hi\), .*, 1, scaled\[2883\.333, 416\.6666\], none |/Times-Roman findfont 12 scalefont setfont 100 100 moveto (Hi) show
execform|PS2ExecForm.debug=TRUE|enter execform lock 1 <<...>>|FORM
execform capture|PS2ExecForm.debug=TRUE|execform, call to MakeForm (FormCache 0)|FORM
execform exit|PS2ExecForm.debug=TRUE|execform, exit (cost 137, forms 1, versions 1)|FORM
execform without caching|PS2ExecForm.dummy=TRUE PS2ExecForm.debug=TRUE|dummy execform <<...>>|FORM
raster form capture|PS2ExecForm.useRasterForm=TRUE PS2ExecForm.debug=TRUE|enter MakeRasterForm, kind contains, bounds [2674, 415, 2885, 626], pmBox [2674, 415, 2885, 626], clipBox [0, 0, 3300, 2550]|FORM2
raster form band|PS2ExecForm.useRasterForm=TRUE PS2ExecForm.debug=TRUE PS2ExecForm.verbose=TRUE|Compress band, srcOff 44521, dstOff 0, cmdOff 3132|FORM2
raster form painted|PS2ExecForm.useRasterForm=TRUE PS2ExecForm.debug=TRUE|DoRasterForm, kind contains, bbox [0.0 0.0 50.0 50.0], bounds[2674, 1315, 2885, 1526], pmBox[2674, 1315, 2885, 1526], rf.bounds[2674, 415, 2885, 626], clipBox [0, 0, 3300, 2550]|FORM2
raster form stored|PS2ExecForm.useRasterForm=TRUE PS2ExecForm.debug=TRUE|DoFormClipSlow enter, delta.s 0, delta.f 900, ps 2674, pf 1315, df 0, pmBox [2674, 1315, 2885, 1526]|FORM2
ROWS
[ "$rows" -gt 0 ] || { echo "no rows read"; fail=1; }
exit $fail
