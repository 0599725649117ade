// ICF fonts as PostScript fonts: icffontcreate over ICF files written from
// NimbusRoman's glyphs (ICFWriter) under a private font root, bytes mapped
// by a character map and by a jconvert procedure (run once per byte), the
// font's box, vertical metrics, and the errors of its operands.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Atom.h"
#include "ICFWriter.h"
#include "IO.h"
#include "ImagerContone.h"
#include "ImagerFontTestSupport.h"
#include "ImagerPixel.h"
#include "PS2Graphics.h"
#include "PS2GraphicsTypeface.h"
#include "PS2ImagingContextConvert.h"
#include "PS2.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(CGlypharPackage), ZM_TEST_PACKAGE(PS2ICFFontImpl));

namespace {

using namespace PS2Prelude;

const std::string kT1 = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";

// test/icf/kanji.icfk: NimbusRoman's A as VELT 0x2422 (9250), its B as
// 0x2421 and its W as 0x2423.
std::string Root() {
  static std::string root;
  if (!root.empty()) return root;
  std::vector<uint8_t> bytes;
  if (!ICFTest::KanjiTestFont(kT1, &bytes)) return root;
  root = fonttest::MakeRoot("icffonts");
  fonttest::WriteFile(root + "test/icf/kanji.icfk", std::string(bytes.begin(), bytes.end()));
  return root;
}

struct Instance : PS2Test::Instance {
  Instance() { Start(); }
  // Runs text on a small gray page: what it printed, then "E" and the
  // error's name when it stopped.
  std::string Ps(const std::string &text) {
    std::string wrapped = "{ " + text + " } stopped { (E) print $error /errorname get =print } if";
    PS2Object program = PS2::MakeExecString(root, wrapped.c_str());
    SFBox box{{0, 0}, {200, 200}};
    ImagerPixel::PixelMap pm = ImagerPixel::NewPixelMap(1, box, [](INT) -> CARD { return 255; });
    Imager::Context c = ImagerContone::Create({200, 200}, 13, {72, 72}, true, false, nullptr, true, nullptr);
    ImagerContone::SetOutputBuffer(c, pm, List::Cons(reinterpret_cast<REF>(Atom::MakeAtom(Rope::FromCString("Black"))),
                                                     nullptr));
    PS2Graphics::GraphicsHandle saved = root->gh;
    ZM::Cleanup back([&] { root->gh = saved; });
    PS2ImagingContextConvert::WithPSGraphicsForImager(
        c,
        [&](PS2Graphics::GraphicsHandle g) {
          root->gh = g;
          With([&] { (void)PS2::ProtectedExecute(root, program, "Test", true); });
        },
        {nullptr, nullptr});
    return Output();
  }
};

// userdict's JStandardEncoding: the names c00 .. cFF, in global VM (the
// reduced font dictionary is global).
std::string Encoding() {
  return "true setglobal userdict /JStandardEncoding [" + PSCommonTest::JStandardNames() + " ] put false setglobal ";
}

TEST(PS2ICF, BytesMapThroughTheCharacterMapAndTheProcedure) {
  if (Root().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(Root());
  Instance in;
  ASSERT_EQ("", in.Ps(Encoding() + "userdict /n 0 put " +
                      "/mapped { userdict /n 2 copy get 1 add put 36 (jis) jconvert } def"));
  EXPECT_EQ("c0A cFF c41\n", in.Ps("JStandardEncoding dup 10 get =print ( ) print dup 255 get =print ( ) print "
                                      "65 get ="));
  ASSERT_EQ("", in.Ps("(Test/ICF/) (Kanji) [[65 [0 0 1000 500]]] [[65 [9250 0]]] /mapped load [(kanji)] "
                      "icffontcreate /K exch definefont pop"));
  // Each text runs on a page of its own: the font is set in each.
  const std::string f = "/K findfont 100 scalefont setfont ";
  // Byte 65 is VELT 9250 (the A), byte 33 the JIS cell 0x2421 (the B),
  // byte 35 JIS 0x2423 (the W); A and B are 722 and 667 wide.
  EXPECT_EQ("722 667 944\n", in.Ps(f + "/w { stringwidth pop 10 mul round cvi } def (A) w =print ( ) print "
                                   "(!) w =print ( ) print (#) w ="));
  // The procedure ran once for each byte it was asked about, and not again.
  std::string n1 = in.Ps("n =");
  EXPECT_EQ(n1, in.Ps(f + "(!!##!) stringwidth pop pop n ="));
  EXPECT_EQ("Kanji 73\n", in.Ps(f + "currentfont dup /FontName get =print ( ) print /FontType get ="));
  // FontBBox: the largest extents of codes 512..767 (the W is the widest).
  EXPECT_EQ("true\n", in.Ps(f + "currentfont /FontBBox get aload pop pop exch pop exch pop 932 sub abs 2 lt ="));
  // Making the box asked the procedure about every byte but 65, once.
  EXPECT_EQ("255\n", in.Ps("n ="));
}

// Walking the typeface's codes ends after 512..767 (it used to count on past
// them, so a walk over the font never ended).
TEST(PS2ICF, TheTypefacesCodesEndAfterTheByteCodes) {
  if (Root().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(Root());
  Instance in;
  ASSERT_EQ("", in.Ps(Encoding()));
  ASSERT_EQ("", in.Ps("(Test/ICF/) (M) [] [[65 [9250 0]]] { pop 0 9249 } [(kanji)] icffontcreate "
                      "/M exch definefont pop"));
  PS2Object dict{};
  in.With([&] {
    PS2Object program = PS2::MakeExecString(in.root, "/M findfont");
    (void)PS2::ProtectedExecute(in.root, program, "Test", true);
    dict = PI::Pop(in.root);
  });
  ImagerFont::Font font = PS2GraphicsTypeface::Create(dict, in.root);
  ASSERT_NE(nullptr, font);
  std::vector<ImagerTypeface::ZChar> codes = fonttest::Codes(font->typeface, 1000);
  ASSERT_EQ(256u, codes.size());
  EXPECT_EQ(512u, codes.front());
  EXPECT_EQ(767u, codes.back());
}

TEST(PS2ICF, Jconvert) {
  Instance in;
  struct Case {
    const char *ps, *want;
  } cases[] = {
      {"33 36 (jis) jconvert exch =print ( ) print =", "0 9249\n"},
      {"48 35 /jis jconvert exch pop =", "48\n"},
      {"159 136 (rksj) jconvert exch pop 16 (    ) cvrs =", "3021\n"},
      {"161 176 (euc) jconvert exch pop 16 (    ) cvrs =", "3021\n"},
      {"42 33 (jis) jconvert exch pop =", "33\n"},
      {"33 36 (JIS) jconvert", "Erangecheck"},  // names are exact
      {"33 36 5 jconvert", "Einvalidfont"},
      {"33 (a) (jis) jconvert", "Etypecheck"},
      {"(a) 36 (jis) jconvert", "Etypecheck"},
      {"256 36 (jis) jconvert", "Erangecheck"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, in.Ps(c.ps)) << c.ps;
}

TEST(PS2ICF, OperandAndFileErrors) {
  if (Root().empty()) GTEST_SKIP() << "fonts-urw-base35 or FreeType missing";
  fonttest::SetFontRoot(Root());
  Instance in;
  ASSERT_EQ("", in.Ps(Encoding()));
  struct Case {
    const char *ps, *want;
  } cases[] = {
      {"5 /K [] [] {} [(kanji)] icffontcreate", "Einvalidfont"},
      {"(Test/ICF/) 5 [] [] {} [(kanji)] icffontcreate", "Einvalidfont"},
      {"(Test/ICF/) /K [] [] {} 5 icffontcreate", "Etypecheck"},
      {"(Test/ICF/) /K [] 5 {} [(kanji)] icffontcreate", "Etypecheck"},
      // Nothing is opened before the font is used.
      {"(Test/ICF/) /K [] [] {} [(none)] icffontcreate pop (made) =", "made\n"},
      {"(Test/ICF/) /K1 [] [] {} [(none)] icffontcreate /K1 exch definefont 10 scalefont setfont (a) stringwidth",
       "Eundefinedfilename"},
      // Names from the operands stay below the font root.
      {"(Test/ICF/../ICF/) /K2 [] [] {} [(kanji)] icffontcreate /K2 exch definefont 10 scalefont setfont "
       "(a) stringwidth",
       "Eundefinedfilename"},
      {"(/Test/ICF/) /K3 [] [] {} [(kanji)] icffontcreate /K3 exch definefont 10 scalefont setfont (a) stringwidth",
       "Eundefinedfilename"},
      {"(Test/ICF/) /K4 [] [] {} [] icffontcreate /K4 exch definefont 10 scalefont setfont (a) stringwidth",
       "Einvalidfont"},
      {"(Test/ICF/) /K5 [] [[65 [1 5]]] {} [(kanji)] icffontcreate /K5 exch definefont 10 scalefont setfont "
       "(A) stringwidth",
       "Einvalidfont"},
      {"(Test/ICF/) /K6 [] [[65 [1]]] {} [(kanji)] icffontcreate /K6 exch definefont 10 scalefont setfont "
       "(A) stringwidth",
       "Einvalidfont"},
      {"(Test/ICF/) /K7 [[65 [1 2 3]]] [] {} [(kanji)] icffontcreate /K7 exch definefont 10 scalefont setfont "
       "(A) stringwidth",
       "Einvalidfont"},
      // A procedure that leaves a bad font index.
      {"(Test/ICF/) /K8 [] [] { pop 3 9250 } [(kanji)] icffontcreate /K8 exch definefont 10 scalefont setfont "
       "(A) stringwidth",
       "Einvalidfont"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, in.Ps(c.ps)) << c.ps;
}

}  // namespace
