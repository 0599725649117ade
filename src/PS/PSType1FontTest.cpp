// Type 1 data read from level 1 font dictionaries: every fonts-urw-base35
// font run as PostScript and definefont'd, its record against t1disasm's
// values and decrypted charstrings, and its glyphs through the Imager's
// Type 1 kind against the same file parsed by the Imager; the key rules on
// small dictionaries made in the test; charstring objects.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Atom.h"
#include "CharCodeConvert.h"
#include "IO.h"
#include "ImagerType1Typeface.h"
#include "PS.h"
#include "PSGraphics.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSType1Font.h"
#include "ProcessProps.h"
#include "TestByteStream.h"
#include "Type1Font.h"

namespace {

using namespace PSPrelude;
using Type1Font::Type1Data;

const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";

// Uses the default arguments of PS::Create and sets no start-up directory, unlike
// PSTest::NewInstance. Standard output goes to a string stream, which keeps the interpreter's
// messages out of the test's output.
Root NewRoot() {
  Root root = nullptr;
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), IO::ROS());
  ProcessProps::AddPropList(props, [&] { root = PS::Create(); });
  // A null handle is enough, because the tests never paint through PostScript; glyph shapes are
  // taken straight from the Imager in Outline.
  root->gh = PSGraphics::CreateNullHandle();
  return root;
}

using PSCommonTest::ShellOutput;

// Reads in binary mode, since font files may hold encrypted bytes. A file that can't be opened
// gives an empty string, the same as an empty file.
std::string ReadFile(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// Runs the program, which leaves a dictionary: the dictionary, else nil
// with the run's answer in *why.
PSObject RunForDict(Root root, const std::string &program, std::string *why = nullptr) {
  // Run prints the stack without popping it, so the dictionary is still there to be taken. The
  // test for an empty stack comes first because opCount - 1 would otherwise index outside the
  // stack.
  std::string r = PSTest::Run(root, program);
  if (root->opCount == 0 || r.rfind("error:", 0) == 0 || r.rfind("raised:", 0) == 0 ||
      TypeOf(root->opItems[root->opCount - 1]) != dictType) {
    if (why != nullptr) *why = r;
    return PSObject{};
  }
  return PI::Pop(root);
}

// Six significant digits hide the noise of single precision: 0.001 held as a REAL is about
// 0.00100000005 as a double, yet prints as 0.001. Values can then be compared as text with the
// oracle's and with the literals in the case tables.
std::string G(REAL x) {
  char b[32];
  snprintf(b, sizeof b, "%.6g", static_cast<double>(x));
  return b;
}
// The dash keeps a nil text apart from an empty one.
std::string Text(ROPE r) { return r == nullptr ? "-" : PSTest::S(r); }
std::string Reals(Type1Font::RealArray a) {
  // As in Text, a dash stands for an absent array, while an array with no elements gives an empty
  // string.
  if (a == nullptr) return "-";
  std::string s;
  for (INT i = 0; i < a->count; i++) s += (i ? " " : "") + G(a->values[i]);
  return s;
}
std::string AtomText(Atom::ATOM a) { return PSTest::S(Atom::GetPName(a)); }

std::string Tokens(Type1Data d, Type1Font::CharString cs) {
  std::string s;
  auto add = [&](const std::string &t) { s += (s.empty() ? "" : " ") + t; };
  // cs.proc fetches the bytes, and lenIV has to be that of the same font for them to decode
  // properly. Numbers, one-byte commands and escaped commands arrive through three callbacks in
  // charstring order, so appending each as it comes rebuilds the program as one line.
  Type1FontPrivate::DecodeCharString(
      cs.proc(cs.data), d->lenIV, [&](INT n) { add(std::to_string(n)); },
      [&](CARD c) { add(PSTest::S(Type1Font::Cmd1ToRope(c))); },
      [&](CARD e) { add(PSTest::S(Type1Font::Cmd2ToRope(e))); });
  return s;
}

// The record in the oracle's lines (tests/ps1/type1-oracle.py).
std::string Dump(Type1Data d, PSObject dict) {
  std::ostringstream o;
  o << "FontName " << AtomText(d->fontName) << "\nFontType " << d->fontType << "\nPaintType " << d->paintType
    << "\nversion " << Text(d->version) << "\nFullName " << Text(d->fullName) << "\nFamilyName "
    << Text(d->familyName) << "\nWeight " << Text(d->weight) << "\nItalicAngle " << G(d->italicAngle)
    << "\nUnderlinePosition " << G(d->underlinePosition) << "\nUnderlineThickness " << G(d->underlineThickness)
    << "\nisFixedPitch " << (d->isFixedPitch ? "true" : "false") << "\nFontBBox " << G(d->fontBBox[0]) << " "
    << G(d->fontBBox[1]) << " " << G(d->fontBBox[2]) << " " << G(d->fontBBox[3]);
  auto *m = d->fontMatrix;
  // The fields are printed in the order of a PostScript matrix array, which is a d b e c f here:
  // [1 2 3 4 5 6] is held as a=1, d=2, b=3, e=4, c=5, f=6.
  o << "\nFontMatrix " << G(m->a) << " " << G(m->d) << " " << G(m->b) << " " << G(m->e) << " " << G(m->c) << " "
    << G(m->f) << "\nBlueValues " << Reals(d->blueValues) << "\nOtherBlues " << Reals(d->otherBlues) << "\nStdHW "
    << G(d->stdHW) << "\nStdVW " << G(d->stdVW) << "\nlenIV " << d->lenIV << "\nBlueScale " << G(d->blueScale)
    << "\n";
  for (int c = 0; c < 256; c++) {
    Atom::ATOM a = d->encoding->names[c];
    // A nil entry and an explicit .notdef are both left out, so the two ways of having no glyph
    // for a code look the same.
    if (a != nullptr && AtomText(a) != ".notdef") o << "Encoding " << c << " " << AtomText(a) << "\n";
  }
  std::vector<std::string> names;
  d->charStringsForAll(d, [&](Atom::ATOM name, INT, Type1Font::CharString) { names.push_back(AtomText(name)); });
  // Sorting makes the dump independent of the order in which the dictionary is enumerated.
  std::sort(names.begin(), names.end());
  o << "CharStrings " << d->charStringsLength(d) << "\n";
  for (const std::string &n : names)
    o << "CharString " << n << " "
      << Tokens(d, d->charStringsGet(d, Atom::MakeAtom(Rope::FromCString(n.c_str())), 0)) << "\n";
  // The number of subroutines is taken from the array in the dictionary, while each one is fetched
  // through the record, so the record's procedure is tested against the real length.
  PSObject subrs = PI::DictGetText(PI::DictGetText(dict, PI::TextFromChars("Private")), PI::TextFromChars("Subrs"));
  for (CARD i = 0; i < Length(subrs); i++) o << "Subr " << i << " " << Tokens(d, d->subrsGet(d, i)) << "\n";
  return o.str();
}

// Writes a glyph's path as text, with m, l and c for moves, lines and curves, then its escapement
// after " w" when the Imager has character data. Two glyphs then compare with one string
// comparison, and a failure shows where they part.
std::string Outline(REF data, ImagerTypeface::ZChar c) {
  std::ostringstream o;
  ImagerType1TypefacePrivate::CharOutline(
      data, c, [&](VEC p) { o << "m" << p.x << "," << p.y; }, [&](VEC p) { o << "l" << p.x << "," << p.y; },
      [&](VEC p, VEC q, VEC r) { o << "c" << p.x << "," << p.y << "," << q.x << "," << q.y << "," << r.x << "," << r.y; });
  ImagerType1Typeface::CharData cd = ImagerType1Typeface::GetCharData(data, c);
  if (cd != nullptr) o << " w" << cd->escapement.x << "," << cd->escapement.y;
  return o.str();
}

// The Type 1 fonts of fonts-urw-base35.
const char *const kUrwFonts[] = {
    "C059-BdIta", "C059-Bold", "C059-Italic", "C059-Roman", "D050000L", "NimbusMonoPS-Bold",
    "NimbusMonoPS-BoldItalic", "NimbusMonoPS-Italic", "NimbusMonoPS-Regular", "NimbusRoman-Bold",
    "NimbusRoman-BoldItalic", "NimbusRoman-Italic", "NimbusRoman-Regular", "NimbusSans-Bold",
    "NimbusSans-BoldItalic", "NimbusSans-Italic", "NimbusSans-Regular", "NimbusSansNarrow-Bold",
    "NimbusSansNarrow-BoldOblique", "NimbusSansNarrow-Oblique", "NimbusSansNarrow-Regular", "P052-Bold",
    "P052-BoldItalic", "P052-Italic", "P052-Roman", "StandardSymbolsPS", "URWBookman-Demi",
    "URWBookman-DemiItalic", "URWBookman-Light", "URWBookman-LightItalic", "URWGothic-Book",
    "URWGothic-BookOblique", "URWGothic-Demi", "URWGothic-DemiOblique", "Z003-MediumItalic",
};

// The parameter is a font's file name without directory or extension.
class UrwFont : public testing::TestWithParam<const char *> {};

// The font file run as PostScript defines its font; the record read from the
// dictionary holds what t1disasm shows for the file, and the Imager's Type 1
// kind draws every glyph of it as it draws the file parsed directly.
TEST_P(UrwFont, Type1DataAgainstT1disasm) {
  const std::string f = GetParam();
  const std::string path = kUrw + f + ".t1";
  // A machine without the fonts or the disassembler skips the test instead of failing it.
  if (access(path.c_str(), R_OK) != 0 || access("/usr/bin/t1disasm", X_OK) != 0)
    GTEST_SKIP() << "needs fonts-urw-base35, t1utils";
  const std::string oracle = std::string(PS_TEST_INIT_DIR) + "type1-oracle.py";
  std::string theirs = ShellOutput("python3 " + oracle + " " + path);
  ASSERT_EQ(0u, theirs.find("FontName "));
  // "FontName " is 9 characters long, so this is the rest of the first line: in "FontName
  // C059-Bold" the newline is at 18, and 18 - 9 = 9 characters are taken. The name is needed to
  // find the font in FontDirectory.
  std::string name = theirs.substr(9, theirs.find('\n') - 9);
  Root root = NewRoot();
  std::string ran = PSTest::Run(root, "(" + path + ") run");
  if (f == "D050000L" || f == "StandardSymbolsPS") {
    // Its font dictionary ("10 dict") holds ten entries before definefont
    // adds FID, so a level 1 definefont finds it full; run it with room.
    EXPECT_EQ("error: dictfull", ran);
    // The font program finds this dict before the one in systemdict. A request for 10 entries
    // becomes one for 11, other sizes pass unchanged, and systemdict /dict get exec then calls the
    // operator itself. The instance belongs to this one font, so the redefinition affects no
    // other.
    ran = PSTest::Run(root, "/dict { dup 10 eq { 1 add } if systemdict /dict get exec } bind def (" + path + ") run");
  }
  // An empty answer means both that no error occurred and that the font program left nothing on
  // the operand stack.
  ASSERT_EQ("", ran);
  PSObject dict = RunForDict(root, "FontDirectory /" + name + " get");
  ASSERT_EQ(dictType, TypeOf(dict));
  Type1Data d = PSType1Font::PSInitType1Data(dict);
  // The values agree line for line; each charstring and subroutine that
  // t1disasm shows is ours too (it shows all of them for most files).
  std::string ours = Dump(d, dict);
  // The space at the end of the pattern matters: the line "CharStrings" with the glyph count does
  // not match it, so the count stays in the part compared line for line.
  size_t cut = theirs.find("\nCharString ");
  ASSERT_NE(std::string::npos, cut);
  EXPECT_EQ(theirs.substr(0, cut), ours.substr(0, ours.find("\nCharString ")));
  std::set<std::string> lines;
  // The offset found in the oracle's text is used on ours as well, which is right as long as the
  // parts before it agree, as just checked. Both remainders begin with the newline, and so with an
  // empty line.
  std::istringstream in(ours.substr(cut));
  // A set, because the oracle may list glyphs in another order or leave some out; the glyph name
  // or subroutine number in each line tells it from the others.
  for (std::string l; std::getline(in, l);) lines.insert(l);
  std::istringstream want(theirs.substr(cut));
  size_t shown = 0;
  for (std::string l; std::getline(want, l);) {
    if (l.empty()) continue;
    EXPECT_EQ(1u, lines.count(l)) << l.substr(0, 120);
    shown++;
  }
  // Without a lower limit, an oracle that printed hardly any charstrings would let the loop above
  // pass with little compared.
  EXPECT_GT(shown, 190u);
  if (f != "C059-Italic" && f != "P052-Italic") {
    // Every line shown was found among ours, so equal counts mean that we have no extra glyph or
    // subroutine either. The two fonts excepted are checked in one direction only.
    EXPECT_EQ(lines.size(), shown + 1);  // the empty first line
  }

  // The same font reaches the Imager by two ways: from the dictionary the interpreter built, and
  // from the file through the Imager's own parser. A difference in an outline therefore points to
  // the reading of the dictionary.
  REF fromDict = ImagerType1Typeface::DataFromType1Data(d);
  REF fromFile = ImagerType1Typeface::DataFromType1Data(
      Type1Font::ParseFont(TestByteStream::StreamOf(ReadFile(path))));
  int drawn = 0;
  d->charStringsForAll(d, [&](Atom::ATOM glyph, INT, Type1Font::CharString) {
    ImagerTypeface::ZChar c = CharCodeConvert::ZCharFromName(glyph);
    std::string path = Outline(fromDict, c);
    EXPECT_EQ(Outline(fromFile, c), path) << AtomText(glyph);
    // Counts glyphs with a real path. One without a path has at most its escapement, such as "
    // w0.25,0", which is 8 characters; anything over 12 is taken as drawn.
    drawn += path.size() > 12;
  });
  // Two empty outlines are equal too, so this makes sure that the comparisons were mostly of
  // actual shapes.
  EXPECT_GT(drawn, 150);
}

INSTANTIATE_TEST_SUITE_P(PSType1Font, UrwFont, testing::ValuesIn(kUrwFonts), [](const auto &info) {
  // Test names may hold only letters, digits and underscores, so NimbusSans-Bold becomes
  // NimbusSans_Bold.
  std::string n = info.param;
  for (char &c : n)
    if (c == '-') c = '_';
  return n;
});

// A font dictionary made in the test: the keys of a minimal FontType 1
// font but the one named omit; extra is defined last in the font (and may
// replace a key), privateExtra in Private.
std::string Font(const std::string &extra = "", const std::string &privateExtra = "", const std::string &omit = "") {
  const std::pair<std::string, std::string> keys[] = {
      {"FontType", "1"},
      {"PaintType", "0"},
      {"FontMatrix", "[0.001 0 0 0.001 0 0]"},
      {"FontBBox", "[0 0 1000 1000]"},
      {"Encoding", "StandardEncoding"},
      {"CharStrings", "2 dict dup begin /.notdef <00> def /A <01 02> def end"},
      {"Private", "8 dict dup begin /Subrs [<0a> <0b 0c>] def " + privateExtra + " end"},
  };
  // Level 1 dictionaries do not grow, so 20 leaves room for the seven keys and whatever extra
  // adds. The values are PostScript source: those for CharStrings and Private use dup begin and
  // end, which leave the inner dictionary on the stack for def.
  std::string s = "20 dict begin ";
  for (const auto &k : keys)
    if (k.first != omit) s += "/" + k.first + " " + k.second + " def ";
  // currentdict pushes the font before end takes it off the dictionary stack, leaving it on the
  // operand stack where RunForDict looks for it.
  return s + extra + " currentdict end";
}

// Either data is set and error is empty, or error tells which stage failed.
struct Made {
  Type1Data data = nullptr;
  std::string error;  // the error's name, "" when none
};
Made Make(Root root, const std::string &program) {
  Made m;
  std::string why;
  PSObject dict = RunForDict(root, program, &why);
  if (IsNil(dict)) {
    // The prefix keeps a failure of the test's own PostScript apart from an error of
    // PSInitType1Data, which is reported by its bare name. A typecheck in the program can thus not
    // pass for the typecheck a case expects.
    m.error = "program: " + why;
    return m;
  }
  // This call is made from C++ and not under stopped, so a fault arrives as a raised error code
  // and never reaches $error.
  INT code = PSTest::ErrorOf([&] { m.data = PSType1Font::PSInitType1Data(dict); });
  if (code >= 0) m.error = ErrorName(static_cast<CARD>(code));
  return m;
}

TEST(PSType1Font, KeysDefaultsAndErrors) {
  Root root = NewRoot();
  // Values read, defaults where keys are absent.
  struct Case {
    // field names the member of the record to print and value is its expected text; the extras are
    // PostScript put into the font or its Private dictionary.
    std::string extra, privateExtra, field, value;
  } cases[] = {
      {"", "", "FullName", "-"},  // no FontInfo
      {"", "", "ItalicAngle", "0"},
      {"", "", "isFixedPitch", "false"},
      {"", "", "UnderlinePosition", "0"},
      {"", "", "lenIV", "4"},
      {"", "", "BlueScale", "0.039625"},
      {"", "", "BlueShift", "7"},
      {"", "", "BlueFuzz", "1"},
      {"", "", "StdHW", "0"},
      {"", "", "FontName", ""},
      {"", "/lenIV -1 def /BlueScale 0.05 def", "lenIV", "-1"},
      {"", "/StdHW [68] def", "StdHW", "68"},
      {"", "/StdVW [85.5 90] def", "StdVW", "85.5"},
      {"", "/BlueValues [-10 0 450 460] def", "BlueValues", "-10 0 450 460"},
      {"", "/OtherBlues [-200 -190] cvx def", "OtherBlues", "-200 -190"},  // a procedure is an array
      {"/FontInfo 3 dict dup begin /Version (2.0) def /version (1.0) def end def", "", "version", "2.0"},
      {"/FontInfo 3 dict dup begin /version (1.0) def /FullName /Named def end def", "", "version", "1.0"},
      {"/FontInfo 3 dict dup begin /FullName /Named def /Weight 5 def end def", "", "FullName", "Named"},
      {"/FontInfo 3 dict dup begin /Weight 5 def end def", "", "Weight", "-"},  // not a text: absent
      {"/FontInfo 5 def", "", "ItalicAngle", "0"},  // FontInfo used only as a dictionary
      {"/FontInfo 2 dict dup begin /ItalicAngle -12 def /isFixedPitch true def end def", "", "ItalicAngle", "-12"},
      {"/FontName (Str) def", "", "FontName", "Str"},
      {"/FontName /Nm def", "", "FontName", "Nm"},
      {"/FontMatrix [1 2 3 4 5 6] def", "", "FontMatrix", "1 2 3 4 5 6"},
      {"/FontBBox {-1 -2 3.5 4} def", "", "FontBBox", "-1 -2 3.5 4"},
      {"/PaintType 2 def /StrokeWidth 20 def", "", "StrokeWidth", "20"},
      {"/UniqueID 5012345 def", "", "UniqueID", "5012345"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extra + " | " + c.privateExtra);
    // Each case gets a font dictionary of its own, so definitions do not carry over from one row
    // to the next although the instance is shared.
    Made m = Make(root, Font(c.extra, c.privateExtra));
    ASSERT_EQ("", m.error);
    Type1Data d = m.data;
    auto *x = d->fontMatrix;
    // A field name without a branch gives "?", which no row expects, so a misspelt one fails
    // instead of passing unnoticed.
    std::string v = c.field == "FullName"            ? Text(d->fullName)
                    : c.field == "version"           ? Text(d->version)
                    : c.field == "Weight"            ? Text(d->weight)
                    : c.field == "FontName"          ? AtomText(d->fontName)
                    : c.field == "ItalicAngle"       ? G(d->italicAngle)
                    : c.field == "isFixedPitch"      ? (d->isFixedPitch ? "true" : "false")
                    : c.field == "UnderlinePosition" ? G(d->underlinePosition)
                    : c.field == "lenIV"             ? std::to_string(d->lenIV)
                    : c.field == "BlueScale"         ? G(d->blueScale)
                    : c.field == "BlueShift"         ? G(d->blueShift)
                    : c.field == "BlueFuzz"          ? G(d->blueFuzz)
                    : c.field == "StdHW"             ? G(d->stdHW)
                    : c.field == "StdVW"             ? G(d->stdVW)
                    : c.field == "BlueValues"        ? Reals(d->blueValues)
                    : c.field == "OtherBlues"        ? Reals(d->otherBlues)
                    : c.field == "StrokeWidth"       ? G(d->strokeWidth)
                    : c.field == "UniqueID"          ? std::to_string(d->uniqueID)
                    : c.field == "FontBBox"          ? G(d->fontBBox[0]) + " " + G(d->fontBBox[1]) + " " +
                                                  G(d->fontBBox[2]) + " " + G(d->fontBBox[3])
                    : c.field == "FontMatrix" ? G(x->a) + " " + G(x->d) + " " + G(x->b) + " " + G(x->e) + " " +
                                                    G(x->c) + " " + G(x->f)
                                              : "?";
    EXPECT_EQ(c.value, v) << c.field;
  }

  // The errors: a required key missing, a value of the wrong type, the
  // arrays' lengths and elements.
  struct Bad {
    // A row has either a faulty definition or, in omit, a key to leave out. Length and element
    // faults are kept apart: [0 0 1] as FontBBox has only three elements and is invalidfont, while
    // [0 0 1 (x)] has the right four and fails with typecheck on the string. The Encoding of 257
    // names is one over the limit.
    std::string extra, privateExtra, error, omit;
  } bad[] = {
      {"", "", "undefined", "Private"},
      {"/Private 5 def", "", "typecheck", ""},
      {"", "", "undefined", "Encoding"},
      {"/Encoding 5 def", "", "typecheck", ""},
      {"/Encoding [/A 5] def", "", "typecheck", ""},
      {"/Encoding [257 {/A} repeat] def", "", "rangecheck", ""},
      {"/FontBBox [0 0 1] def", "", "invalidfont", ""},
      {"/FontBBox [0 0 1 (x)] def", "", "typecheck", ""},
      {"/FontBBox 5 def", "", "typecheck", ""},
      {"/FontMatrix [1 0 0 1 0] def", "", "invalidfont", ""},
      {"/FontMatrix [1 0 0 1 0 0 0] def", "", "invalidfont", ""},
      {"", "", "undefined", "FontType"},
      {"/FontType 1.0 def", "", "typecheck", ""},
      {"", "", "undefined", "PaintType"},
      {"", "", "undefined", "CharStrings"},
      {"/CharStrings [] def", "", "typecheck", ""},
      {"/UniqueID (u) def", "", "typecheck", ""},
      {"/StrokeWidth true def", "", "typecheck", ""},
      {"/WeightVector 1 def", "", "typecheck", ""},
      {"/FontInfo 1 dict dup /ItalicAngle (x) put def", "", "typecheck", ""},
      {"/FontInfo 1 dict dup /isFixedPitch 0 put def", "", "typecheck", ""},
      {"", "/StdHW [] def", "rangecheck", ""},
      {"", "/StdHW 68 def", "typecheck", ""},
      {"", "/BlueValues [0 /x] def", "typecheck", ""},
      {"", "/lenIV 4.0 def", "typecheck", ""},
      {"", "/ForceBold 1 def", "typecheck", ""},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.extra + " | " + b.privateExtra + " | " + b.omit);
    // An error in the program would carry the prefix from Make and match no row, so a match also
    // shows that the dictionary was built and the fault came from reading it.
    EXPECT_EQ(b.error, Make(root, Font(b.extra, b.privateExtra, b.omit)).error);
  }
}

TEST(PSType1Font, EncodingTable) {
  Root root = NewRoot();
  // The loop fills all 128 elements first, because a new array holds nulls and a null in an
  // Encoding is a typecheck. Only then is code 65 changed from B to A.
  Made m = Make(root, Font("/Encoding 128 array def 0 1 127 {Encoding exch /B put} for Encoding 65 /A put"));
  ASSERT_EQ("", m.error);
  int filled = 0;
  // With 128 elements, codes 0 to 127 have names and 128 to 255 must stay nil; the checks of 127
  // and 128 below pin the boundary from both sides.
  for (int i = 0; i < 256; i++) filled += m.data->encoding->names[i] != nullptr;
  EXPECT_EQ(128, filled);
  EXPECT_EQ("A", AtomText(m.data->encoding->names[65]));
  EXPECT_EQ("B", AtomText(m.data->encoding->names[127]));
  EXPECT_EQ(nullptr, m.data->encoding->names[128]);
  // A packed array of 256 names: every entry.
  m = Make(root, Font("/Encoding StandardEncoding aload pop 256 packedarray def"));
  ASSERT_EQ("", m.error);
  EXPECT_EQ("A", AtomText(m.data->encoding->names[65]));
  // The last code holds an explicit .notdef, not nil, which shows that reading went on to the very
  // end of the packed array.
  EXPECT_EQ(".notdef", AtomText(m.data->encoding->names[255]));
}

// The record's procedures read the dictionaries on each call.
TEST(PSType1Font, CharStringsAndSubrs) {
  Root root = NewRoot();
  PSObject dict = RunForDict(root, Font());
  ASSERT_EQ(dictType, TypeOf(dict));
  // Naming the dictionary F lets the programs below change the very one that d reads. d is made
  // once and not renewed, so every changed answer comes from the record going back to the
  // dictionary.
  PI::DictPutText(root, root->userDict, PI::TextFromChars("F"), dict);
  Type1Data d = PSType1Font::PSInitType1Data(dict);
  auto bytes = [](Type1Font::CharString cs) {
    // The block is a window into a larger body: the bytes wanted are base[start] up to base[start
    // + count - 1], not those at base itself.
    Type1Font::CharStringBlock b = cs.proc(cs.data);
    std::string s;
    for (INT i = 0; i < b.count; i++) s += std::to_string(b.base[b.start + i]) + " ";
    return s;
  };
  Atom::ATOM a = Atom::MakeAtom(Rope::FromCString("A")), z = Atom::MakeAtom(Rope::FromCString("Z"));
  EXPECT_EQ(2, d->charStringsLength(d));
  EXPECT_TRUE(d->charStringsKnown(d, a, 0));
  EXPECT_FALSE(d->charStringsKnown(d, z, 0));
  EXPECT_EQ("1 2 ", bytes(d->charStringsGet(d, a, 0)));
  EXPECT_EQ("0 ", bytes(d->charStringsGet(d, z, 0)));  // a missing name gives .notdef's
  EXPECT_EQ("11 12 ", bytes(d->subrsGet(d, 1)));
  // Subrs has two elements, so 1 is the last good index and 2 is one past the end.
  EXPECT_EQ(static_cast<INT>(rangecheck), PSTest::ErrorOf([&] { d->subrsGet(d, 2); }));
  // A string window: the charstring is the window's bytes only.
  ASSERT_EQ("", PSTest::Run(root, "F /CharStrings get /A <05060708> 1 2 getinterval put"));
  // The window starts at offset 1 and is 2 long, so 5 and 8 on either side of it must not appear.
  EXPECT_EQ("6 7 ", bytes(d->charStringsGet(d, a, 0)));
  ASSERT_EQ("", PSTest::Run(root, "F /CharStrings 1 dict dup /A <01> put put F /Private 1 dict put"));
  // The new CharStrings holds only A. Z falls back to .notdef as before, but that is gone too, and
  // now the lookup is an error. The new Private is empty, so fetching a subroutine fails on the
  // missing Subrs.
  EXPECT_EQ(static_cast<INT>(undefined), PSTest::ErrorOf([&] { d->charStringsGet(d, z, 0); }));
  EXPECT_EQ(static_cast<INT>(undefined), PSTest::ErrorOf([&] { d->subrsGet(d, 0); }));
  ASSERT_EQ("", PSTest::Run(root, "F /CharStrings get /A 5 put"));
  // The put itself succeeds, as a dictionary takes any value; the wrong type is found only when
  // the charstring is fetched.
  EXPECT_EQ(static_cast<INT>(typecheck), PSTest::ErrorOf([&] { d->charStringsGet(d, a, 0); }));
  ASSERT_EQ("", PSTest::Run(root, "F /CharStrings 5 put"));
  // Here CharStrings itself is no longer a dictionary, so even asking for the number of glyphs is
  // a typecheck.
  EXPECT_EQ(static_cast<INT>(typecheck), PSTest::ErrorOf([&] { d->charStringsLength(d); }));
}

// A charstring of a parsed font file, wrapped as an object, stored in a
// CharStrings dictionary and read back, is the pair it started as.
TEST(PSType1Font, CharStringObjectsRoundTrip) {
  if (access((kUrw + "NimbusSans-Regular.t1").c_str(), R_OK) != 0) GTEST_SKIP() << "needs fonts-urw-base35";
  Type1Data parsed = Type1Font::ParseFont(TestByteStream::StreamOf(ReadFile(kUrw + "NimbusSans-Regular.t1")));
  Atom::ATOM a = Atom::MakeAtom(Rope::FromCString("A"));
  // This charstring comes from the file parser and has no PostScript string behind it, so it can
  // enter a font dictionary only as an object made by ObjectFromCharString.
  Type1Font::CharString cs = parsed->charStringsGet(parsed, a, 0);
  Root root = NewRoot();
  PSObject dict = RunForDict(root, Font());
  ASSERT_EQ(dictType, TypeOf(dict));
  PSObject o = PSType1Font::ObjectFromCharString(cs);
  EXPECT_EQ(operPlusType, TypeOf(o));
  EXPECT_FALSE(IsExec(o));
  // Replaces the string <01 02> that Font defines for A, so the fetch below has to take the
  // charstring object path and not the string one.
  PI::DictPut(root, PI::DictGetText(dict, PI::TextFromChars("CharStrings")), PI::NameFromChars(root, "A", 1), o);
  Type1Data d = PSType1Font::PSInitType1Data(dict);
  Type1Font::CharString back = d->charStringsGet(d, a, 0);
  // Data and procedure are compared by identity, not by the bytes they yield: wrapping must hand
  // back the original pair and not an equal copy of the charstring.
  EXPECT_EQ(cs.data, back.data);
  EXPECT_EQ(cs.proc, back.proc);
  // Only a record read from a dictionary can name its font. The one parsed from the file has none
  // and gives nil, without an error.
  EXPECT_TRUE(Same(dict, PSType1Font::FontOfData(d)));
  EXPECT_TRUE(IsNil(PSType1Font::FontOfData(parsed)));
  // Other objects: typecheck.
  for (PSObject bad : {PI::ObjectFromInt(1), PI::NameFromChars(root, "A", 1), dict})
    EXPECT_EQ(static_cast<INT>(typecheck), PSTest::ErrorOf([&] { PSType1Font::CharStringFromObject(bad); }));
}

}  // namespace
