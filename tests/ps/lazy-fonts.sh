#!/usr/bin/env bash
# The lazy font operators through ps2run's page mode: type1fontlookup,
# type0fontlookup and lazyfindfont are in systemdict, answer FontName and
# FontType at once, refuse what is not a name, and draw the pages findfont's
# fonts draw (a Type 1 face of the font root; a composite font of a font file
# under it); a font file that is not there is invalidfont when the font is
# first looked into, not when the operator runs.
# usage: lazy-fonts.sh PS2RUN
set -euo pipefail
run=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
urw=/usr/share/fonts/type1/urw-base35
[ -f "$urw/NimbusRoman-Regular.afm" ] || { echo "fonts-urw-base35 not installed: skipped"; exit 0; }
bash "$root/scripts/fonts.sh" "$tmp/fonts" > /dev/null
cat > "$tmp/fonts/zenth/ps/Comp.ps" <<'PS'
/Comp 10 dict begin
  /FontType 0 def /FMapType 2 def /FontMatrix [1 0 0 1 0 0] def /Encoding [0 1] def
  /FDepVector [/Times-Roman findfont /Helvetica-Bold findfont] def /FontName /Comp def
currentdict end definefont pop
PS
fail=0
ours() { "$run" -page "$1" -fonts "$tmp/fonts/" "${@:2}" 2>&1 | grep -v '^$\|^Welcome' || true; }

cat > "$tmp/ops.ps" <<'PS'
/e { { $error /errorname get =print } if ( ) print } def
(known ) print [/type1fontlookup /type0fontlookup /lazyfindfont] { systemdict exch known =print ( ) print } forall () =
(t1 ) print /Times-Roman type1fontlookup dup /FontName get =print ( ) print dup /FontType get =print ( ) print
  /Times-Roman findfont eq =
(t0 ) print /Comp type0fontlookup dup /FontType get =print ( ) print /FMapType get =
(lazy ) print /Helvetica lazyfindfont dup /FontName get =print ( ) print /FontType get =
(errors ) print { (Times-Roman) type1fontlookup } stopped e { 5 lazyfindfont } stopped e
  { /NoSuch type0fontlookup } stopped not =print ( ) print
  { /NoSuch findfont /FMapType get } stopped e () =
PS
ours /dev/null "$tmp/ops.ps" > "$tmp/ops.out"
cat > "$tmp/ops.expected" <<'EOF'
known true true true 
t1 Times-Roman 1 true
t0 0 2
lazy Helvetica 1
errors typecheck typecheck true invalidfont 
EOF
diff "$tmp/ops.expected" "$tmp/ops.out" || { echo "operators printed otherwise"; fail=1; }

# The same text through each operator and through findfont, one job each.
page() {  # name operator font string
  cat > "$tmp/$1.ps" <<PS
/$3 $2 24 scalefont setfont 72 600 moveto $4 show
/$3 $2 9 scalefont setfont 72 500 moveto $4 show
/$3 $2 [30 0 10 20 0 0] makefont setfont 72 400 moveto $4 show
showpage
PS
  ours "$tmp/$1" "$tmp/$1.ps"
  [ -f "$tmp/$1.p0001.pbm" ] || { echo "$1: no page"; fail=1; }
}
black() { python3 -c 'import sys; d=open(sys.argv[1],"rb").read().split(b"\n",2)[2]; print(sum(bin(b).count("1") for b in d))' "$1"; }
page t1.find findfont Times-Roman '(Lazy Fonts 0123)'
page t1.lazy type1fontlookup Times-Roman '(Lazy Fonts 0123)'
page lz.lazy lazyfindfont Times-Roman '(Lazy Fonts 0123)'
page t0.find findfont Comp '<0041 0042 0141 0142 0043 0061>'
page t0.lazy type0fontlookup Comp '<0041 0042 0141 0142 0043 0061>'
for p in t1.lazy lz.lazy; do
  cmp -s "$tmp/t1.find.p0001.pbm" "$tmp/$p.p0001.pbm" || { echo "$p: page differs from findfont's"; fail=1; }
done
cmp -s "$tmp/t0.find.p0001.pbm" "$tmp/t0.lazy.p0001.pbm" || { echo "type0fontlookup: page differs from findfont's"; fail=1; }
for p in t1.find t0.find; do
  [ "$(black "$tmp/$p.p0001.pbm")" -gt 2000 ] || { echo "$p: page nearly blank"; fail=1; }
done
exit $fail
