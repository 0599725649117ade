#!/usr/bin/env python3
"""Text widths of the level 1 raster class against the fonts' .afm files and gs.

For every URW font (fonts-urw-base35): stringwidth of random strings at size 1
equals the sum of the .afm's WX / 1000 (within 1e-4), and the current point
after ashow, widthshow and awidthshow of random strings equals both that sum
with the adjustments the operators define and the point gs -dNODISPLAY
reaches (within 1e-3).  Then single rows: Standard Encoding codes 36 and 201,
an Encoding element that is not a name, a code past the end of a short
Encoding, the point at device x 20000, a string wider than 6382 device
units, the empty string, no current point, and charpath, makefont, kshow and
cshow against gs.

usage: text-widths.py PSRUN [STRINGS_PER_FONT]
"""
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile

AFM_DIR = "/usr/share/fonts/type1/urw-base35"
# The standard names of the URW faces, which the default font root and gs know.
NAMES = {
    "NimbusMonoPS-Regular": "Courier", "NimbusMonoPS-Bold": "Courier-Bold",
    "NimbusMonoPS-Italic": "Courier-Oblique", "NimbusMonoPS-BoldItalic": "Courier-BoldOblique",
    "NimbusSans-Regular": "Helvetica", "NimbusSans-Bold": "Helvetica-Bold",
    "NimbusSans-Italic": "Helvetica-Oblique", "NimbusSans-BoldItalic": "Helvetica-BoldOblique",
    "NimbusSansNarrow-Regular": "Helvetica-Narrow", "NimbusSansNarrow-Bold": "Helvetica-Narrow-Bold",
    "NimbusSansNarrow-Oblique": "Helvetica-Narrow-Oblique",
    "NimbusSansNarrow-BoldOblique": "Helvetica-Narrow-BoldOblique",
    "NimbusRoman-Regular": "Times-Roman", "NimbusRoman-Bold": "Times-Bold",
    "NimbusRoman-Italic": "Times-Italic", "NimbusRoman-BoldItalic": "Times-BoldItalic",
    "URWGothic-Book": "AvantGarde-Book", "URWGothic-BookOblique": "AvantGarde-BookOblique",
    "URWGothic-Demi": "AvantGarde-Demi", "URWGothic-DemiOblique": "AvantGarde-DemiOblique",
    "URWBookman-Light": "Bookman-Light", "URWBookman-LightItalic": "Bookman-LightItalic",
    "URWBookman-Demi": "Bookman-Demi", "URWBookman-DemiItalic": "Bookman-DemiItalic",
    "C059-Roman": "NewCenturySchlbk-Roman", "C059-Italic": "NewCenturySchlbk-Italic",
    "C059-Bold": "NewCenturySchlbk-Bold", "C059-BdIta": "NewCenturySchlbk-BoldItalic",
    "P052-Roman": "Palatino-Roman", "P052-Italic": "Palatino-Italic",
    "P052-Bold": "Palatino-Bold", "P052-BoldItalic": "Palatino-BoldItalic",
    "StandardSymbolsPS": "Symbol", "Z003-MediumItalic": "ZapfChancery-MediumItalic",
    "D050000L": "ZapfDingbats",
}
# gs keeps the point in 1/256 of a device pixel: at 7200 dpi that is far below
# the tolerance.
GS = ["gs", "-q", "-sDEVICE=nullpage", "-r7200", "-dSAFER", "-dBATCH", "-dNOPAUSE"]


def read_afm(path):
    name, widths = None, {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("FontName "):
                name = line.split()[1]
            elif line.startswith("C "):
                fields = {}
                for part in line.split(";"):
                    part = part.strip()
                    if " " in part:
                        k, v = part.split(" ", 1)
                        fields[k] = v
                code = int(fields["C"])
                if code >= 0:
                    widths[code] = float(fields["WX"]) / 1000.0
    return NAMES.get(name, name), widths


def hexs(codes):
    return "<" + "".join("%02x" % c for c in codes) + ">"


def run(cmd, text, tmp):
    path = os.path.join(tmp, "job.ps")
    with open(path, "w") as f:
        f.write(text)
    return subprocess.run(cmd + [path], capture_output=True, timeout=300).stdout.decode("latin-1")


# Numbers printed as an integer part and millionths, so that = keeps every
# digit that matters.
PROCS = ("/P { dup floor dup cvi = sub 1000000 mul round cvi = } bind def "
         "/p { currentpoint exch P P } bind def /w { stringwidth pop P } bind def\n")


def numbers(out):
    ints = []
    for line in out.splitlines():
        try:
            ints.append(int(line.strip()))
        except ValueError:
            pass
    return [ints[i] + ints[i + 1] / 1e6 for i in range(0, len(ints) - 1, 2)]


def close(a, b, tol=1.5e-3):
    xs, ys = a.split(), b.split()
    if len(xs) != len(ys):
        return False
    for x, y in zip(xs, ys):
        try:
            if abs(float(x) - float(y)) > tol * max(1.0, abs(float(y)) / 100):
                return False
        except ValueError:
            if x != y:
                return False
    return True


def widths_and_points(psrun, fonts, count, have_gs, tmp):
    rng = random.Random(107)
    # items in the program's order: (what, expected numbers)
    prog, items = [PROCS], []
    widths_n = shows_n = 0
    for name, widths in fonts:
        codes = sorted(widths)
        prog.append("/%s findfont 1 scalefont setfont\n" % name)
        for _ in range(count):
            s = [rng.choice(codes) for _ in range(rng.randint(1, 24))]
            prog.append("%s w\n" % hexs(s))
            items.append(("%s stringwidth of %s" % (name, hexs(s)), [sum(widths[c] for c in s)]))
            widths_n += 1
        space = 32 if 32 in widths else codes[0]
        for k in range(max(1, count // 10)):
            s = [rng.choice(codes) for _ in range(rng.randint(1, 16))]
            if k % 2:
                s[rng.randrange(len(s))] = space
            w = sum(widths[c] for c in s)
            ax, ay = round(rng.uniform(-0.2, 0.2), 4), round(rng.uniform(-0.05, 0.05), 4)
            cx, cy = round(rng.uniform(-0.5, 0.5), 4), round(rng.uniform(-0.1, 0.1), 4)
            n, hits = len(s), s.count(space)
            for line, x, y in (("%g %g %s ashow" % (ax, ay, hexs(s)), w + n * ax, n * ay),
                               ("%g %g %d %s widthshow" % (cx, cy, space, hexs(s)), w + hits * cx, hits * cy),
                               ("%g %g %d %g %g %s awidthshow" % (cx, cy, space, ax, ay, hexs(s)),
                                w + hits * cx + n * ax, hits * cy + n * ay)):
                prog.append("10 20 moveto %s p\n" % line)
                items.append(("%s %s" % (name, line), [10 + x, 20 + y]))
                shows_n += 1
    prog.append("showpage\n")
    text = "".join(prog)
    ours = numbers(run([psrun, "-page", os.path.join(tmp, "w")], text, tmp))
    want = sum(len(v) for _, v in items)
    if len(ours) != want:
        return ["psrun printed %d numbers, not %d" % (len(ours), want)], 0, 0
    theirs = None
    failures = []
    if have_gs:
        theirs = numbers(run(GS, text, tmp))
        if len(theirs) != want:
            failures.append("gs printed %d numbers, not %d" % (len(theirs), want))
            theirs = None
    at = 0
    for what, expected in items:
        got = ours[at:at + len(expected)]
        tol = 1e-4 if len(expected) == 1 else 1e-3
        if any(abs(g - e) > tol for g, e in zip(got, expected)):
            failures.append("%s: %r, the .afm gives %r" % (what, got, expected))
        # gs's points (its widths are exact, so they are the .afm's).
        if theirs is not None and len(expected) == 2:
            t = theirs[at:at + 2]
            if any(abs(g - e) > 1e-3 for g, e in zip(got, t)):
                failures.append("%s: %r, gs %r" % (what, got, t))
        at += len(expected)
    return failures, widths_n, shows_n


# A vertical font: Times-Roman with WMode 1 and Metrics2 entries for A and B
# (vertical escapement, then the origin vector).
VERTICAL = ("/Times-Roman findfont dup length 3 add dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
            "/WMode 1 def /Metrics2 << /A [0 -1000 361 880] /B [0 -900 333 880] >> def currentdict end "
            "/V exch definefont pop ")


# Times-Roman copied with PaintType N and StrokeWidth 30, defined as S.
STROKED = ("/Times-Roman findfont dup length 2 add dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
           "/PaintType %d def /StrokeWidth 30 def currentdict end /S exch definefont pop ")
# Times-Roman with a Metrics entry [sbx wx] for H, defined as M.
METRICS = ("/Times-Roman findfont dup length 1 add dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
           "/Metrics << /H [100 900] >> def currentdict end /M exch definefont pop ")


# A user-defined font whose every character c is c / 20 wide at size 1.
USER = ("/U 8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def "
        "/Encoding StandardEncoding def /BuildChar { exch pop 100 mul 0 setcharwidth } def currentdict end "
        "definefont 0.5 scalefont setfont ")


def rows(psrun, fonts, have_gs, tmp):
    roman = dict(fonts)["Times-Roman"]
    copy = ("/Times-Roman findfont dup length dict begin "
            "{1 index /FID ne {def} {pop pop} ifelse} forall ")
    hello = "Hello, world"
    wide = "Widths held as REALs"
    cases = [
        # Standard Encoding: 36 is the dollar, 201 (no glyph there) the space.
        ("/Times-Roman findfont 1 scalefont setfont <24> stringwidth pop =", "%g" % roman[36]),
        ("/Times-Roman findfont 1 scalefont setfont <c9> stringwidth pop =", "%g" % roman[32]),
        ("/Times-Roman findfont 1 scalefont setfont () stringwidth = =", "0.0 0.0"),
        # A copied font whose Encoding element is not a name shows the space.
        (copy + "/Encoding StandardEncoding 256 array copy dup 65 5 put def currentdict end "
         "/X exch definefont 1 scalefont setfont (A) stringwidth pop =", "%g" % roman[32]),
        # A code beyond a short Encoding.
        (copy + "/Encoding StandardEncoding 0 128 getinterval def currentdict end "
         "/Y exch definefont 1 scalefont setfont { (\\310) stringwidth } stopped "
         "{ pop $error /errorname get = } if", "rangecheck"),
        # Device x 20000 at 300 dpi: every character is hard, the point a REAL.
        ("/Times-Roman findfont 10 scalefont setfont 4800 100 moveto (%s) show p" % hello,
         "%r 100.0" % (4800 + 10 * sum(roman[ord(c)] for c in hello))),
        # Wider than 6382 device units from the width origin.
        ("/Times-Roman findfont 300 scalefont setfont (%s) stringwidth pop =" % wide,
         "%r" % (300 * sum(roman[ord(c)] for c in wide))),
        # An error in a character during the fast stringwidth gives the path back.
        ("/Times-Roman findfont dup length 2 add dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
         "/Metrics << /A (bad) >> def currentdict end /M exch definefont 10 scalefont setfont "
         "newpath 10 10 moveto 20 20 lineto { (xA) stringwidth } stopped { pop $error /errorname get = } if "
         "currentpoint exch = = 0 { pop pop 1 add } { pop pop 1 add } {} {} pathforall =",
         "invalidfont 20.0 20.0 2"),
        # charpath true strokes only PaintType 1 outlines: a filled font's path is the same.
        ("/Times-Roman findfont 100 scalefont setfont newpath 100 100 moveto (l) false charpath pathbbox "
         "newpath 100 100 moveto (l) true charpath pathbbox 4 { 4 index eq = } repeat pop pop pop pop",
         "true true true true"),
        # A stroked font (PaintType 2) is measured the slow way, on the null device, and
        # the point stays.
        ("/Times-Roman findfont dup length 2 add dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
         "/PaintType 2 def /StrokeWidth 20 def currentdict end /O exch definefont 10 scalefont setfont "
         "100 100 moveto (%s) stringwidth exch = = p" % hello,
         "%r 0.0 100.0 100.0" % (10 * sum(roman[ord(c)] for c in hello))),
        (VERTICAL + "/V findfont 20 scalefont setfont 100 100 moveto (ABAB) stringwidth exch = = p",
         "0.0 -76.0 100.0 100.0"),
        # Vertical writing: each character at the point minus its origin vector.
        (VERTICAL + "/V findfont 20 scalefont setfont newpath 100 500 moveto (A) false charpath pathbbox "
         "/Times-Roman findfont 20 scalefont setfont newpath 92.78 482.4 moveto (A) false charpath pathbbox "
         "4 { 4 index sub abs 0.01 lt = } repeat pop pop pop pop", "true true true true"),
        # Metrics [sbx wx] puts the outline's left edge at sbx (H's is 19 units in) and
        # the width to wx.
        (METRICS + "/M findfont 100 scalefont setfont newpath 100 100 moveto (H) false charpath pathbbox "
         "pop pop pop = 100 100 moveto (HO) show p", "110.0 262.2 100.0"),
        ("newpath /Times-Roman findfont 10 scalefont setfont { (a) show } stopped "
         "{ pop $error /errorname get = } if", "nocurrentpoint"),
    ]
    gs_cases = [
        "/Helvetica-Bold findfont 50 scalefont setfont 100 100 moveto (Rastle) false charpath "
        "pathbbox 4 { = } repeat p",
        "/Times-Italic findfont [20 5 -3 18 0 0] makefont setfont 100 100 moveto (awkward) show p",
        "/Times-Roman findfont 12 scalefont setfont 72 72 moveto {pop pop 1 0 rmoveto} (kern) kshow p",
        "/Times-Roman findfont 12 scalefont setfont { = = = } (abc) cshow",
        # A user-defined font's codes are its characters b + 256, shown by BuildChar.
        USER + "10 10 moveto <010203> show p",
        # Vertical writing advances by the vertical escapement.
        VERTICAL + "/V findfont 20 scalefont setfont 100 500 moveto (ABAB) show p "
        "100 500 moveto 3 1 (AB) ashow p",
        # A user-defined font measured by running BuildChar: stringwidth and cshow.
        USER + "(ABC) stringwidth = = { = = = } (AB) cshow",
        # Each displacement from its character's origin, the last one's too.
        "/Times-Roman findfont 10 scalefont setfont 100 100 moveto (ab) [7 1 9 2] xyshow p",
        "/Times-Roman findfont 10 scalefont setfont 100 100 moveto (ab) [7 9] xshow p",
        "/Times-Roman findfont 10 scalefont setfont 100 100 moveto (ab) [7 9] yshow p",
        "/Times-Roman findfont [0 12 -12 0 0 0] makefont setfont (rotated) stringwidth = =",
        # Copies made stroked (PaintType 2 and 1) give the glyphs' outlines.
        STROKED % 2 + "/S findfont 100 scalefont setfont newpath 100 100 moveto (HOx) false charpath "
        "pathbbox 4 { = } repeat p",
        STROKED % 1 + "/S findfont [60 0 20 60 0 0] makefont setfont newpath 100 100 moveto (gaW) false charpath "
        "pathbbox 4 { = } repeat p",
    ]
    def program(lines):
        return "/p { currentpoint exch = = } bind def\n" + "".join("(--) = %s\n" % l for l in lines) + "showpage\n"

    def answers(cmd, lines):
        return run(cmd, program(lines), tmp).split("--\n")[1:]

    failures = []
    parts = answers([psrun, "-page", os.path.join(tmp, "r")], [c for c, _ in cases])
    if len(parts) != len(cases):
        return ["rows: %d answers of %d: %r" % (len(parts), len(cases), parts)]
    for (case, want), got in zip(cases, parts):
        if not close(got, want):
            failures.append("%s: %r, not %r" % (case, got.strip(), want))
    parts = answers([psrun, "-page", os.path.join(tmp, "g")], gs_cases)
    if len(parts) != len(gs_cases):
        return failures + ["gs rows: %d answers of %d: %r" % (len(parts), len(gs_cases), parts)]
    if have_gs:
        theirs = answers(GS, gs_cases)
        if len(theirs) != len(gs_cases):
            failures.append("gs answered %d rows" % len(theirs))
        for case, got, t in zip(gs_cases, parts, theirs):
            # Outline boxes: the two flatten curves differently.
            if not close(got, t, 0.05 if "pathbbox" in case else 1.5e-3):
                failures.append("%s: %r, gs %r" % (case, got.strip(), t.strip()))
    return failures


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    psrun = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    afms = sorted(glob.glob(os.path.join(AFM_DIR, "*.afm")))
    if not afms:
        print("SKIP: no URW .afm files")
        return
    have_gs = shutil.which("gs") is not None
    fonts = [read_afm(p) for p in afms]
    tmp = tempfile.mkdtemp()
    try:
        failures, n, m = widths_and_points(psrun, fonts, count, have_gs, tmp)
        failures += rows(psrun, fonts, have_gs, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures[:40]:
        print("FAIL", f)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("widths: %d fonts, %d strings and %d shows equal to the .afm%s" % (len(fonts), n, m, " and gs" if have_gs else ""))


if __name__ == "__main__":
    main()
