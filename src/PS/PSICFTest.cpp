// ICF Kanji fonts in a level 1 instance: icffontcreate over two ICF files
// written (ICFWriter) from NimbusRoman's and NimbusSans' glyphs under a
// private font root; codes chosen by map entries and by a jconvert mapping
// procedure (run once per code, never for a mapped one), FontInfo and
// CharStrings made when first read, the enumeration of the typeface's
// codes ending, and the operand errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Atom.h"
#include "ICFWriter.h"
#include "IO.h"
#include "ImagerBitmapContext.h"
#include "ImagerFont.h"
#include "ImagerFontTestSupport.h"
#include "ImagerSample.h"
#include "ImagerTypeface.h"
#include "ImagingContextConvert.h"
#include "JCharConvert.h"
#include "PS.h"
#include "PSDebug.h"
#include "PSFont.h"
#include "PSGraphics.h"
#include "PSGraphicsTypeface.h"
#include "PSICFFont.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PSPackage), ZM_TEST_PACKAGE(CGlypharPackage), ZM_TEST_PACKAGE(PSICFFontImpl));

namespace {

using namespace PSPrelude;

// test/icf/roman.icfk and test/icf/sans.icfk: A as VELT 0x2422 (9250), B as
// 0x2421 and W as 0x2423, from the two URW fonts.
std::string FontRoot() {
  static std::string root;
  if (!root.empty()) return root;
  const char *const fonts[2][2] = {{"NimbusRoman-Regular", "roman"}, {"NimbusSans-Regular", "sans"}};
  std::string r = fonttest::MakeRoot("icffonts");
  for (auto &f : fonts) {
    std::vector<uint8_t> bytes;
    if (!ICFTest::KanjiTestFont(std::string("/usr/share/fonts/type1/urw-base35/") + f[0] + ".t1", &bytes)) return root;
    fonttest::WriteFile(r + "test/icf/" + f[1] + ".icfk", std::string(bytes.begin(), bytes.end()));
  }
  return root = r;
}

std::vector<std::string> notes;
void Spy(ROPE where, ROPE what) { notes.push_back(PSTest::S(where) + "/" + PSTest::S(what)); }
size_t Count(const std::string &note) {
  size_t n = 0;
  for (const std::string &s : notes) n += s == note;
  return n;
}

struct Instance {
  Root root = nullptr;
  Instance() {
    Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), IO::ROS());
    ProcessProps::AddPropList(props, [&] { root = PS::Create(); });
  }
  std::string Run(const std::string &program) { return PSTest::Run(root, program); }
  // The Imager font of the font dictionary a program leaves.
  ImagerFont::Font FontOf(const std::string &program) {
    if (Run(program + " /FID get").empty() || root->opCount != 1) return nullptr;
    PSObject fid = root->opItems[0];
    return TypeOf(fid) == fontType ? PSFont::FontBodyOf(fid)->imagerFont : nullptr;
  }
};

// userdict's JStandardEncoding: the names c00 .. cFF.
std::string Encoding() { return "userdict /JStandardEncoding [" + PSCommonTest::JStandardNames() + " ] put "; }

// The mapping procedure: notes the code it was asked about, counts its
// runs, and answers component 0 with the code's JIS cell 0x24jj.
const char *const kMapped =
    "userdict /seen 256 array put userdict /n 0 put "
    "/mapped { dup seen exch true put userdict /n n 1 add put 36 /jis jconvert } def ";

TEST(PSICF, MapEntriesAndOneRunOfTheProcedurePerCodeChooseTheCharacters) {
  if (FontRoot().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(FontRoot());
  Instance in;
  ASSERT_EQ("", in.Run(Encoding() + kMapped));
  EXPECT_EQ("/c0A /cFF /c41", in.Run("JStandardEncoding dup 10 get exch dup 255 get exch 65 get"));
  // Nothing asks for a character before the font is used.
  EXPECT_EQ("0", in.Run("(Test/ICF/) (Kanji) [] [[65 [9250 0]] [66 [9250 1]]] /mapped load [(roman) /sans] "
                        "icffontcreate userdict /k 3 -1 roll put n"));
  // The font's record answers its kind and font object without building it.
  PSObject k = PI::DictGetText(in.root->userDict, PI::TextFromChars("k"));
  EXPECT_NE(nullptr, PSFont::GetLazyBaseFont(k));
  EXPECT_EQ(73, PSFont::DictGetFontType(k));
  EXPECT_EQ(fontType, TypeOf(PSFont::DictGetFID(k)));
  EXPECT_EQ("0", in.Run("n"));
  ASSERT_EQ("", in.Run("/K k definefont pop"));
  EXPECT_EQ("73 (Kanji) 0", in.Run("/K findfont dup /FontType get exch dup /FontName get exch /PaintType get"));
  // Building the dictionary's FontBBox asked about every code but the two
  // mapped ones, once; reading the font again asks nothing more.
  EXPECT_EQ("254 null null true", in.Run("n seen 65 get seen 66 get seen 33 get"));
  EXPECT_EQ("254", in.Run("/K findfont /FontBBox get pop n"));
  ImagerFont::Font font = in.FontOf("/K findfont");
  ASSERT_NE(nullptr, font);
  // c41 is NimbusRoman's A (722 thousandths wide), c42 NimbusSans' (667),
  // c21 the procedure's JIS 0x2421 in component 0 (NimbusRoman's B, 667),
  // one em being one unit of the font.
  struct Case {
    ImagerTypeface::ZChar code;
    REAL width;
  } cases[] = {{0x241, 0.722f}, {0x242, 0.667f}, {0x221, 0.667f}};
  for (const Case &c : cases) EXPECT_NEAR(c.width, ImagerFont::Escapement(font, c.code).x, 2e-3) << c.code;
  EXPECT_EQ("254", in.Run("n"));
  // The dictionary's matrix maps its 1000-unit character space.
  EXPECT_EQ("[ 0.001 0.0 0.0 0.001 0.0 0.0 ]", in.Run("/K findfont /FontMatrix get"));
}

TEST(PSICF, FontInfoAndCharStringsAreMadeWhenFirstRead) {
  if (FontRoot().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(FontRoot());
  Instance in;
  notes.clear();
  PSDebug::Spy was = PSDebug::SetWarningSpy(ZM::ProcOf<&Spy>());
  ASSERT_EQ("", in.Run(Encoding() + "(Test/ICF/) /L [] [[65 [9250 0]]] { pop 0 9249 } [(roman)] icffontcreate "
                                    "/L exch definefont pop /L findfont /FontType get pop"));
  EXPECT_EQ(0u, Count("lazy eval/FontInfoOfPSICF"));
  EXPECT_EQ(0u, Count("lazy eval/CharStringsOfPSICF"));
  EXPECT_EQ("(1.0) true 0.0", in.Run("/L findfont /FontInfo get dup /version get exch dup /isFixedPitch get exch "
                                     "/ItalicAngle get"));
  EXPECT_EQ("577 256 512 767", in.Run("/L findfont /CharStrings get dup /c41 get exch dup length exch dup /c00 get "
                                      "exch /cFF get"));
  EXPECT_EQ("(1.0)", in.Run("/L findfont /FontInfo get /version get"));
  PSDebug::SetWarningSpy(was);
  EXPECT_EQ(1u, Count("lazy eval/FontInfoOfPSICF"));
  EXPECT_EQ(1u, Count("lazy eval/CharStringsOfPSICF"));
}

TEST(PSICF, TheTypefacesCodesEndAfterTheJStandardCodes) {
  if (FontRoot().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(FontRoot());
  Instance in;
  ASSERT_EQ("", in.Run(Encoding()));
  ImagerFont::Font font =
      in.FontOf("(Test/ICF/) /M [] [[65 [9250 0]]] { pop 0 9249 } [(roman)] icffontcreate /M exch definefont");
  ASSERT_NE(nullptr, font);
  std::vector<ImagerTypeface::ZChar> codes = fonttest::Codes(font->typeface, 1000);
  ASSERT_EQ(256u, codes.size());
  EXPECT_EQ(0x200u, codes.front());
  EXPECT_EQ(0x2FFu, codes.back());
  // The font's box over them: NimbusRoman's B and A.
  ImagerTypeface::Extents e = ImagerFont::FontBoundingBox(font);
  EXPECT_GT(e.ascent, 0.6f);
  EXPECT_LT(e.ascent, 0.8f);
  EXPECT_EQ(PSICFFont::JStandardName(65), Atom::MakeAtom(Rope::FromCString("c41")));
}

TEST(PSICF, VerticalMetricsAndTheBoxOfAWrappedFont) {
  if (FontRoot().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(FontRoot());
  Instance in;
  ASSERT_EQ("", in.Run(Encoding()));
  ImagerFont::Font font = in.FontOf("(Test/ICF/) /V [[65 [0 -900 400 800]]] [[65 [9250 0]]] { pop 0 9249 } "
                                    "[(roman)] icffontcreate /V exch definefont /Private get");
  ASSERT_NE(nullptr, font);
  // The metrics entry of c41 (given in thousandths of an em), c42's the
  // defaults (0, -1) and (0.5, 0.88) ems; Private's font maps the
  // dictionary's 1000-unit space.
  struct Case {
    ImagerTypeface::ZChar code;
    VEC w1, v;
  } cases[] = {{0x241, {0, -900}, {400, 800}}, {0x242, {0, -1000}, {500, 880}}};
  for (const Case &c : cases) {
    VEC w1 = PSGraphicsTypeface::Escapement1(font, c.code), v = PSGraphicsTypeface::Vector(font, c.code);
    EXPECT_NEAR(c.w1.x, w1.x, 1e-2) << c.code;
    EXPECT_NEAR(c.w1.y, w1.y, 1e-2) << c.code;
    EXPECT_NEAR(c.v.x, v.x, 1e-2) << c.code;
    EXPECT_NEAR(c.v.y, v.y, 1e-2) << c.code;
  }
  // A copy with Metrics is a wrapped typeface whose box walks the ICF
  // typeface's codes: it comes back, as large as the plain font's.
  ASSERT_EQ("", in.Run("/V findfont dup length 2 add dict begin { 1 index /FID ne { def } { pop pop } ifelse } "
                       "forall /Metrics 2 dict dup /c41 [0 600] put def currentdict end userdict /vm 3 -1 roll put"));
  PSObject vm = PI::DictGetText(in.root->userDict, PI::TextFromChars("vm"));
  ImagerFont::Font wrapped = PSGraphicsTypeface::Create(vm, in.root);
  ASSERT_NE(nullptr, wrapped);
  ImagerTypeface::Extents plain = ImagerFont::FontBoundingBox(font);
  ImagerTypeface::Extents e = ImagerFont::FontBoundingBox(wrapped);
  // (wrapped is under the dictionary's 0.001 matrix: its box in ems.)
  EXPECT_GT(e.ascent, 0.6f);
  EXPECT_NEAR(plain.ascent / 1000, e.ascent, 1e-3f);
}

// A one-bit page of 200 x 200 pixels at 72 dpi (a pixel a point), drawn by
// body on a level 1 handle over it.
ImagerSample::SampleMap Page(Instance &in, Rope::ProcRef<void(PSGraphics::Graphics h)> body) {
  Imager::Context c = ImagerBitmapContext::Create({200, 200}, 13, {72, 72}, 1, true, nullptr);
  ImagerSample::SampleMap bits = ImagerSample::NewSampleMap({{0, 0}, {200, 200}}, 1);
  ImagerBitmapContext::SetBitmap(c, bits);
  REF saved = in.root->gh;
  ZM::Cleanup back([&] { in.root->gh = saved; });
  ImagingContextConvert::WithPSGraphicsForImager(
      c,
      [&](PSGraphics::Graphics h) {
        in.root->gh = h;
        body(h);
      },
      {nullptr, nullptr});
  return bits;
}

// Whether two pages are equal, and how many pixels the first has inked.
std::pair<bool, INT> Compare(ImagerSample::SampleMap a, ImagerSample::SampleMap b) {
  bool equal = true;
  INT inked = 0;
  for (INT s = 0; s < 200; s++)
    for (INT f = 0; f < 200; f++) {
      auto x = ImagerSample::Get(a, {s, f}), y = ImagerSample::Get(b, {s, f});
      equal = equal && x == y;
      inked += x != 0;
    }
  return {equal, inked};
}

TEST(PSICF, ShownGlyphsAreTheComponentsOwn) {
  if (FontRoot().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(FontRoot());
  Instance in;
  ASSERT_EQ("", in.Run(Encoding() + kMapped +
                       "(Test/ICF/) /K [] [[65 [9250 0]] [66 [9250 1]]] /mapped load [(roman) (sans)] icffontcreate "
                       "/K exch definefont pop"));
  // A (c41) is NimbusRoman's 9250 by the map, B (c42) NimbusSans' 9250, !
  // (c21) the procedure's JIS 0x2421 in NimbusRoman.
  struct Case {
    const char *text, *component;
    ImagerTypeface::ZChar code;
  } cases[] = {{"A", "roman", 9250}, {"B", "sans", 9250}, {"!", "roman", JCharConvert::JIS2VELT(0x2421)}};
  for (const Case &c : cases) {
    ImagerSample::SampleMap shown = Page(in, [&](PSGraphics::Graphics) {
      EXPECT_EQ("", in.Run(std::string("/K findfont 100 scalefont setfont 20 50 moveto (") + c.text + ") show"));
    });
    ImagerFont::Font direct =
        ImagerFont::Scale(ImagerFont::Find(Rope::FromCString((std::string("Test/ICF/") + c.component).c_str()), 0),
                          100.0f);
    ImagerSample::SampleMap drawn = Page(in, [&](PSGraphics::Graphics h) {
      ImagingContextConvert::WithImagerForPSGraphics(h, [&](Imager::Context ic) {
        Imager::SetFont(ic, direct);
        Imager::SetXY(ic, VEC{20, 50});
        Imager::ShowZChar(ic, c.code);
      });
    });
    auto r = Compare(shown, drawn);
    EXPECT_TRUE(r.first) << c.text;
    EXPECT_GT(r.second, 300) << c.text;
  }
  EXPECT_EQ("null null", in.Run("seen 65 get seen 66 get"));
  // charpath of a copy with Metrics comes back with its box.
  std::string box;
  (void)Page(in, [&](PSGraphics::Graphics) {
    box = in.Run("/K findfont dup length 2 add dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall "
                 "/Metrics 2 dict dup /c41 [0 600] put def /KM currentdict end definefont 100 scalefont setfont "
                 "0 0 moveto (A) true charpath pathbbox 4 { round cvi 4 1 roll } repeat");
  });
  EXPECT_EQ(3, std::count(box.begin(), box.end(), ' ')) << box;
}

TEST(PSICF, OperandErrors) {
  if (FontRoot().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(FontRoot());
  Instance in;
  EXPECT_EQ("error: undefined", in.Run("(Test/ICF/) /K [] [] {} [(roman)] icffontcreate"));
  ASSERT_EQ("", in.Run(Encoding()));
  struct Case {
    const char *ps, *want;
  } cases[] = {
      {"(Test/ICF/) /K [] [] {} [] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [] [] {} [(none)] icffontcreate", "error: undefinedfilename"},
      {"(Test/ICF/) /K [] [[65 [9250 5]]] {} [(roman) (sans)] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [] [[65 [9250 2]]] {} [(roman) (sans)] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [] [[256 [9250 0]]] {} [(roman)] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [] [[65 [9250]]] {} [(roman)] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [] [[65 [9250 0] 1]] {} [(roman)] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [[65 [1 2 3]]] [] {} [(roman)] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [[-1 [1 2 3 4]]] [] {} [(roman)] icffontcreate", "error: invalidfont"},
      {"(Test/ICF/) /K [] [[65 [(a) 0]]] {} [(roman)] icffontcreate", "error: typecheck"},
      {"(Test/ICF/) /K [] [] {} [5] icffontcreate", "error: typecheck"},
      {"(Test/ICF/) 5 [] [] {} [(roman)] icffontcreate", "error: typecheck"},
      {"(Test/ICF/) /K [] 5 {} [(roman)] icffontcreate", "error: typecheck"},
      {"(Test/ICF/) /K [] [] {} 5 icffontcreate", "error: typecheck"},
      // A procedure that leaves a component index beyond the fonts given.
      {"(Test/ICF/) /K [] [] { pop 3 9250 } [(roman)] icffontcreate /FontBBox get", "error: invalidfont"},
      // No procedure (an empty one leaves the code on the stack, then it
      // pops what lies below).
      {"(Test/ICF/) /K [] [] null [(roman)] icffontcreate /FontBBox get", "error: invalidfont"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, in.Run(c.ps)) << c.ps;
  // The J codes mapped through jconvert are the package's.
  EXPECT_EQ("0 " + std::to_string(JCharConvert::JIS2VELT(0x2430)), in.Run("48 36 /jis jconvert"));
}

// Where no handler takes an error of the component's lookup (the print
// command and psrun take every one, as the Imager's error of a damaged
// file ends the document there), the operator notes it on the error spy and
// raises undefinedfilename; the note's signal is resumed, so the job goes on.
TEST(PSICF, AnUncaughtErrorFindingAComponentIsUndefinedfilename) {
  if (FontRoot().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::WriteFile(FontRoot() + "test/icf/junk.icfk", "not an ICF font");
  fonttest::SetFontRoot(FontRoot());
  Instance in;
  ASSERT_EQ("", in.Run(Encoding()));
  const std::string make = "(Test/ICF/) /J [] [] { pop 0 9249 } [(roman) (junk)] icffontcreate";
  EXPECT_EQ("error: undefinedfilename", in.Run(make));
  IO::STREAM spy = IO::ROS();
  IO::STREAM was = PSDebug::GetErrorSpy();
  PSDebug::SetErrorSpy(spy);
  std::string got = in.Run(make);
  PSDebug::SetErrorSpy(was);
  EXPECT_EQ("error: undefinedfilename", got);
  const std::string noted = PSTest::S(IO::RopeFromROS(spy));
  EXPECT_NE(std::string::npos, noted.find("errorSpy (why: \"UNCAUGHT in finding icffile\", data: 0)")) << noted;
  EXPECT_EQ("1", in.Run("clear 1"));
}

}  // namespace
