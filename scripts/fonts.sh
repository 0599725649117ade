#!/usr/bin/env bash
# Makes the default font root: the 35 standard faces under the names the
# font look-ups form, each a link to its font of Debian's fonts-urw-base35:
# zenth/ps/<Face> (exact name, no extension) for the PostScript name space's
# creator, and zenth/ps/<face>.psf ("Zenth/ps/Times-Bold" ->
# zenth/ps/times-bold.psf, the Type 1 kind's extension); and the CMaps of Debian's poppler-data as
# zenth/cmap/<Name>.cmap.  The build runs it into build/fonts/, which the prefix
# map's entry for the font directory "/imagerfonts/" names; the links are
# made whether the fonts are installed or not, so installing them later
# needs no new build.
#   fonts.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: fonts.sh DIR" >&2; exit 2; }
dir=$1
urw=/usr/share/fonts/type1/urw-base35
# Face name, then the file of fonts-urw-base35 (without .t1) that draws it.
faces='
Courier                      NimbusMonoPS-Regular
Courier-Bold                 NimbusMonoPS-Bold
Courier-Oblique              NimbusMonoPS-Italic
Courier-BoldOblique          NimbusMonoPS-BoldItalic
Helvetica                    NimbusSans-Regular
Helvetica-Bold               NimbusSans-Bold
Helvetica-Oblique            NimbusSans-Italic
Helvetica-BoldOblique        NimbusSans-BoldItalic
Helvetica-Narrow             NimbusSansNarrow-Regular
Helvetica-Narrow-Bold        NimbusSansNarrow-Bold
Helvetica-Narrow-Oblique     NimbusSansNarrow-Oblique
Helvetica-Narrow-BoldOblique NimbusSansNarrow-BoldOblique
Times-Roman                  NimbusRoman-Regular
Times-Bold                   NimbusRoman-Bold
Times-Italic                 NimbusRoman-Italic
Times-BoldItalic             NimbusRoman-BoldItalic
AvantGarde-Book              URWGothic-Book
AvantGarde-BookOblique       URWGothic-BookOblique
AvantGarde-Demi              URWGothic-Demi
AvantGarde-DemiOblique       URWGothic-DemiOblique
Bookman-Light                URWBookman-Light
Bookman-LightItalic          URWBookman-LightItalic
Bookman-Demi                 URWBookman-Demi
Bookman-DemiItalic           URWBookman-DemiItalic
NewCenturySchlbk-Roman       C059-Roman
NewCenturySchlbk-Italic      C059-Italic
NewCenturySchlbk-Bold        C059-Bold
NewCenturySchlbk-BoldItalic  C059-BdIta
Palatino-Roman               P052-Roman
Palatino-Italic              P052-Italic
Palatino-Bold                P052-Bold
Palatino-BoldItalic          P052-BoldItalic
Symbol                       StandardSymbolsPS
ZapfChancery-MediumItalic    Z003-MediumItalic
ZapfDingbats                 D050000L
'
mkdir -p "$dir/zenth/ps"
while read -r face file; do
  [ -n "$face" ] || continue
  ln -sfn "$urw/$file.t1" "$dir/zenth/ps/$face"
  ln -sfn "$urw/$file.t1" "$dir/zenth/ps/${face,,}.psf"
done <<<"$faces"
# Every CMap file poppler-data lists under its cMap directory
# (cMap/<collection>/<Name>, and the Identity CMaps at its top).
mkdir -p "$dir/zenth/cmap"
if command -v dpkg >/dev/null; then
  dpkg -L poppler-data 2>/dev/null | grep '^/usr/share/poppler/cMap/' | while read -r f; do
    [ -f "$f" ] || continue
    ln -sfn "$f" "$dir/zenth/cmap/${f##*/}.cmap"
  done
fi
