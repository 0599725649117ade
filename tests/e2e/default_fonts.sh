#!/usr/bin/env bash
# The default font root: a text printed in a fresh directory with no font
# set-up comes out in the monospaced face, pixel for pixel as with a root of
# its own that links the face to the same Debian font; "ImagerSwitches -f"
# still overrides the default; with the font directory mapped to an empty
# place, the error names the face and where it was looked for, and the job
# leaves no page file.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
urw=/usr/share/fonts/type1/urw-base35
for tool in tifftopnm pnmfile; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done
[ -r $urw/NimbusMonoPS-Regular.t1 ] || { echo "SKIP: fonts-urw-base35 missing"; exit 0; }
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
bad() { echo "FAIL $*"; fail=1; }
# COMMANDS run in directory DIR; the shell's transcript.
run_in() {
  (cd "$1" && printf '%b' "$2" | timeout 120 "$rastelle" -noexec 2>&1) |
    sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,/Exiting Initial Commander$/p' | sed '1d;$d'
}
pixels() { tifftopnm "$1" 2>/dev/null; }

mkdir -p "$D/fresh/out" "$D/own/out" "$D/other/out" "$D/roots/courier/zenth/ps" "$D/roots/sans/zenth/ps"
python3 - "$D/fresh/doc.txt" <<'E'
import sys
pages = ["\n".join("page %d line %d: the quick brown fox jumps" % (p, i) for i in range(1, 41)) + "\n"
         for p in range(1, 4)]
open(sys.argv[1], "w").write("\f".join(pages))
E
cp "$D/fresh/doc.txt" "$D/own/doc.txt"
cp "$D/fresh/doc.txt" "$D/other/doc.txt"
ln -s $urw/NimbusMonoPS-Regular.t1 "$D/roots/courier/zenth/ps/courier.psf"
ln -s $urw/NimbusSans-Regular.t1 "$D/roots/sans/zenth/ps/courier.psf"

# 1. No set-up: three pages.
out=$(run_in "$D/fresh" "DummyPrint -tiff out/p doc.txt\n")
case "$out" in *"pages: 3"*) ;; *) bad "default root: $out" ;; esac
case "$out" in *rror*) bad "default root: $out" ;; esac
files=$(cd "$D/fresh/out" && ls | tr '\n' ' ')
[ "$files" = "p.p0001.tif p.p0002.tif p.p0003.tif " ] || bad "files: $files"

# 2. The same job with a font root of its own holding the monospaced face:
# the same pixels; with the switch naming a root whose "courier" is a sans
# face, other pixels (the switch overrides the default).
run_in "$D/own" "ImagerSwitches -f \"$D/roots/courier/\"\nDummyPrint -tiff out/p doc.txt\n" >/dev/null
run_in "$D/other" "ImagerSwitches -f \"$D/roots/sans/\"\nDummyPrint -tiff out/p doc.txt\n" >/dev/null
for n in 1 2 3; do
  f=p.p000$n.tif
  pixels "$D/fresh/out/$f" >"$D/fresh.pbm"
  pixels "$D/own/out/$f" >"$D/own.pbm"
  pixels "$D/other/out/$f" >"$D/other.pbm"
  [ -s "$D/fresh.pbm" ] || { bad "page $n unreadable"; continue; }
  cmp -s "$D/fresh.pbm" "$D/own.pbm" || bad "page $n differs from the page with the monospaced root"
  cmp -s "$D/fresh.pbm" "$D/other.pbm" && bad "page $n: -f did not override the default root"
  # Ink on the page: not all one value.
  [ "$(pnmfile "$D/fresh.pbm" | grep -c PBM)" = 1 ] || bad "page $n: not a bitmap"
  python3 - "$D/fresh.pbm" <<'E' || bad "page $n is blank"
import sys
b = open(sys.argv[1], "rb").read()
end = b.index(b"\n", b.index(b"\n") + 1) + 1
sys.exit(0 if any(b[end:]) else 1)
E
done

# 3. The font directory mapped to an empty directory (as on a machine
# without the fonts): the error names the face, the files looked for and
# the host directory, and no page file is left.
mkdir -p "$D/nofonts/out" "$D/empty"
cp "$D/fresh/doc.txt" "$D/nofonts/doc.txt"
printf '"/imagerfonts" "-ux:%s/empty"\n' "$D" >"$D/map"
out=$(cd "$D/nofonts" && printf 'DummyPrint -tiff out/p doc.txt\n' |
  MORVA_PREFIXMAP_INIT="$D/map" timeout 120 "$rastelle" -noexec 2>&1)
want='Unable to find substitute for font "Zenth/ps/Courier". Looked for the files /imagerfonts/zenth/ps/courier.{'
case "$out" in *"$want"*) ;; *) bad "missing fonts: $out" ;; esac
case "$out" in *"(host files $D/empty/zenth/ps/courier.*)."*) ;; *) bad "no host place: $out" ;; esac
case "$out" in *"psf"*) ;; *) bad "no extension psf: $out" ;; esac
left=$(ls -A "$D/nofonts/out")
[ -z "$left" ] || bad "files left after the failed job: $left"
exit $fail
