// Font dictionaries as Imager fonts and the showing of one character:
// Metrics, Metrics2 and CDevProc, the typeface classes, vertical writing,
// and BuildChar with the cache device on a one-bit page with a mask cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Atom.h"
#include "CharCodeConvert.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerBitmapContext.h"
#include "ImagerFont.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "ImagingContextConvert.h"
#include "PS.h"
#include "PSFont.h"
#include "PSGraphics.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSGraphicsTypeface.h"
#include "PSInterpreter.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"
#include "Scaled.h"

namespace {

using namespace PSTypes;
namespace PI = PSInterpreter;
namespace PG = PSGraphics;
namespace GR = PSGraphicsRaster;
namespace GS = PSGraphicsState;
namespace TF = PSGraphicsTypeface;
namespace MC = ImagerMaskCache;
using ImagerTypeface::ZChar;

const std::string kUrw = "/usr/share/fonts/type1/urw-base35/";
bool HaveUrw() { return access((kUrw + "NimbusSans-Regular.t1").c_str(), R_OK) == 0; }

Root FullRoot() {
  Root root = nullptr;
  IO::STREAM out = IO::ROS();
  Atom::PropList props = Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), out);
  ProcessProps::AddPropList(props, [&] { root = PS::Create(); });
  root->gh = PG::CreateNullHandle();
  PS::SetStdIO(root, out, nullptr);
  return root;
}

ImagerFont::Font FontOf(Root root, const char *name) {
  PSObject d = PI::Load(root, PI::NameFromChars(root, name, static_cast<CARD>(std::strlen(name))));
  return PSFont::FontBodyOf(PSFont::DictGetFID(d))->imagerFont;
}
CARD Bits(REAL x) {
  CARD b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
ZChar Z(const char *name) { return CharCodeConvert::ZCharFromName(Atom::MakeAtom(Rope::FromCString(name))); }
std::string Flavor(ImagerFont::Font f) { return PSTest::S(Atom::GetPName(f->typeface->class_->flavor)); }

// A user-defined font: FontMatrix identity, Encoding 65 /A, 66 /B, the
// given BuildChar; "mk" leaves it on the stack.
const char *kMakeType3 =
    "/mk { 12 dict begin /BuildChar exch def /FontType 3 def /FontMatrix [1 0 0 1 0 0] def "
    "/FontBBox [0 0 1000 1000] def /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for "
    "Encoding 65 /A put Encoding 66 /B put currentdict end } def ";

// ---- typefaces from dictionaries ----

TEST(PSGraphicsTypeface, DefinefontRows) {
  Root root = FullRoot();
  ASSERT_EQ("", PSTest::Run(root, kMakeType3));
  struct Row {
    const char *program;
    const char *result;
  } rows[] = {
      // The FontMatrix must be six numbers.
      {"{} mk dup /FontMatrix [1 0 0 1 0] put /F exch definefont", "error: invalidfont"},
      {"{} mk dup /FontMatrix [1 0 0 1 0 (x)] put /F exch definefont", "error: invalidfont"},
      {"{} mk dup /FontMatrix 5 put /F exch definefont", "error: invalidfont"},
      {"{} mk dup /FontMatrix [1 0 0 1 0 0] put /F exch definefont /FontType get", "3"},
      // Metrics2 entries are arrays of four.
      {"{} mk dup /Metrics2 1 dict dup /A [1 2 3] put put /F exch definefont", "error: invalidfont"},
      {"{} mk dup /Metrics2 1 dict dup /A 5 put put /F exch definefont", "error: typecheck"},
      {"{} mk dup /Metrics2 1 dict dup /A [1 2 3 4] put put /F exch definefont /FontType get", "3"},
      // Metrics keys are names; values of the wrong form fail only when used.
      {"{} mk dup /Metrics 1 dict dup 5 5 put put /F exch definefont", "error: typecheck"},
      {"{} mk dup /Metrics 1 dict dup /A [1 2 3] put put /F exch definefont /FontType get", "3"},
      {"{} mk dup /Metrics 1 dict dup /A [1 (x)] put put /F exch definefont", "error: typecheck"},
      {"{} mk dup /FontType 7 put /F exch definefont", "error: invalidfont"},
      // A font made directly from an Imager font needs its font object.
      {"{} mk dup /FontType 88 put /F exch definefont", "error: invalidfont"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.result, PSTest::Run(root, r.program)) << r.program;
}

TEST(PSGraphicsTypeface, UserDefinedClass) {
  Root root = FullRoot();
  ASSERT_EQ("", PSTest::Run(root, std::string(kMakeType3) +
                                      "{} mk dup /Encoding [/A /B /C] put /F3 exch definefont /three exch def "
                                      "{} mk dup /Metrics 2 dict dup /A 600 put dup /B [1 2 3] put put "
                                      "/M exch definefont /metrics exch def"));
  ImagerFont::Font three = FontOf(root, "three");
  EXPECT_EQ("PSUserDefined", Flavor(three));
  std::string seen;
  INT n = 0;
  for (ZChar c = ImagerFont::NextChar(three, ImagerTypeface::nullChar); n < 5; c = ImagerFont::NextChar(three, c), n++) {
    seen += std::to_string(static_cast<INT>(c)) + " ";
    if (c == ImagerTypeface::nullChar) break;
  }
  EXPECT_EQ("256 257 258 -1 ", seen);
  EXPECT_TRUE(ImagerFont::Contains(three, 258));
  EXPECT_FALSE(ImagerFont::Contains(three, 259));
  EXPECT_FALSE(ImagerFont::Contains(three, 0x41));
  ImagerFont::Font m = FontOf(root, "metrics");
  VEC e = ImagerFont::Escapement(m, 256 + 65);
  EXPECT_FLOAT_EQ(600.0f, e.x);
  EXPECT_FLOAT_EQ(0.0f, e.y);
  // /B [1 2 3] is invalidfont for B only.
  EXPECT_EQ(INT(invalidfont), PSTest::ErrorOf([&] { (void)ImagerFont::Escapement(m, 256 + 66); }));
  EXPECT_EQ(INT(invalidfont), PSTest::ErrorOf([&] { (void)ImagerFont::BoundingBox(m, 256 + 66); }));
  EXPECT_EQ(-1, PSTest::ErrorOf([&] { (void)ImagerFont::BoundingBox(m, 256 + 65); }));
  // Without Metrics2 the vertical metrics are absent (the bits, not the
  // value); Metrics2 gives them in character space.
  VEC v = TF::Vector(m, 256 + 65);
  EXPECT_EQ(TF::kAbsentBits, Bits(v.x));
  EXPECT_EQ(TF::kAbsentBits, Bits(v.y));
  EXPECT_EQ(TF::kAbsentBits, Bits(TF::Escapement1(m, 256 + 65).y));
  ASSERT_EQ("", PSTest::Run(root, "{} mk dup /FontMatrix [2 0 0 2 0 0] put dup /Metrics2 1 dict dup /A [1 2 3 4] put put "
                                  "/V exch definefont /vertical exch def"));
  ImagerFont::Font vf = FontOf(root, "vertical");
  EXPECT_FLOAT_EQ(2.0f, TF::Escapement1(vf, 256 + 65).x);
  EXPECT_FLOAT_EQ(4.0f, TF::Escapement1(vf, 256 + 65).y);
  EXPECT_FLOAT_EQ(6.0f, TF::Vector(vf, 256 + 65).x);
  EXPECT_FLOAT_EQ(8.0f, TF::Vector(vf, 256 + 65).y);
  // Masking a user-defined character through the Imager is invalidfont.
  Imager::Context c = ImagerBitmapContext::Create({10, 10}, 13, {72, 72}, 1, true, nullptr);
  EXPECT_EQ(INT(invalidfont), PSTest::ErrorOf([&] { three->typeface->class_->Mask(three->typeface, 256, c); }));
}

TEST(PSGraphicsTypeface, CDevProcArguments) {
  Root root = FullRoot();
  // The CDevProc sees ten numbers and the character: the Encoding index for
  // a user-defined font; what it leaves is the metrics.
  ASSERT_EQ("", PSTest::Run(root, std::string(kMakeType3) +
                                      "{} mk dup /CDevProc { /got exch def 10 { pop } repeat 20 20 6 { 0 } repeat 1 1 } "
                                      "put /C exch definefont /cfont exch def"));
  ImagerFont::Font f = FontOf(root, "cfont");
  VEC e = ImagerFont::Escapement(f, 256 + 65);
  EXPECT_FLOAT_EQ(20.0f, e.x);
  EXPECT_FLOAT_EQ(20.0f, e.y);
  EXPECT_EQ("65", PSTest::Run(root, "got"));
  EXPECT_FLOAT_EQ(1.0f, TF::Vector(f, 256 + 65).x);
  // Too few results: stackunderflow; a non-number: typecheck.
  ASSERT_EQ("", PSTest::Run(root, "{} mk dup /CDevProc { 10 { pop } repeat pop 1 } put /U exch definefont /ufont exch def "
                                  "{} mk dup /CDevProc { pop 10 { pop } repeat 9 { 0 } repeat (x) } put /T exch definefont "
                                  "/tfont exch def clear"));
  EXPECT_EQ(INT(stackunderflow), PSTest::ErrorOf([&] { (void)ImagerFont::Escapement(FontOf(root, "ufont"), 256 + 65); }));
  EXPECT_EQ(INT(typecheck), PSTest::ErrorOf([&] { (void)ImagerFont::Escapement(FontOf(root, "tfont"), 256 + 65); }));
  if (!HaveUrw()) GTEST_SKIP() << "needs fonts-urw-base35";
  // For a built-in font: the glyph name from the Encoding.
  ASSERT_EQ("", PSTest::Run(root, "clear /Helvetica findfont dup length 1 add dict begin { 1 index /FID ne { def } { pop pop } "
                                  "ifelse } forall /CDevProc { /got exch def 10 { pop } repeat 333 9 { 0 } repeat } def "
                                  "currentdict end /HC exch definefont /hfont exch def"));
  ImagerFont::Font h = FontOf(root, "hfont");
  EXPECT_EQ("PSBuiltIn", Flavor(h));
  EXPECT_NEAR(0.333f, ImagerFont::Escapement(h, Z("A")).x, 1e-5f);
  EXPECT_EQ("/A", PSTest::Run(root, "/got load"));
}

TEST(PSGraphicsTypeface, BuiltInWrappers) {
  if (!HaveUrw()) GTEST_SKIP() << "needs fonts-urw-base35";
  Root root = FullRoot();
  const std::string copy =
      "/Helvetica findfont dup length 3 add dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall ";
  ASSERT_EQ("", PSTest::Run(root, copy + "currentdict end /H0 exch definefont /plain exch def " + copy +
                                      "/PaintType 2 def /StrokeWidth 20 def currentdict end /H2 exch definefont "
                                      "/outline exch def " +
                                      copy +
                                      "/Metrics 3 dict dup /A 600 put dup /B [50 600] put dup /C [1 2 3] put def "
                                      "currentdict end /HM exch definefont /metrics exch def"));
  ImagerFont::Font base = FontOf(root, "plain");
  // No Metrics, no CDevProc, PaintType 0: the Type 1 typeface itself.
  EXPECT_NE("PSBuiltIn", Flavor(base));
  EXPECT_EQ(nullptr, TF::DataOf(base->typeface));
  // PaintType 2: a wrapper that makes no masks of its own (it strokes).
  ImagerFont::Font outline = FontOf(root, "outline");
  EXPECT_EQ("PSBuiltIn", Flavor(outline));
  EXPECT_TRUE(outline->typeface->class_->MakeCharMask == nullptr);
  ASSERT_NE(nullptr, TF::DataOf(outline->typeface));
  EXPECT_EQ(2, TF::DataOf(outline->typeface)->paintType);
  EXPECT_FLOAT_EQ(20.0f, TF::DataOf(outline->typeface)->strokeWidth);
  // Metrics /A 600: escapement 600 units (0.6 of the em), the base box.
  ImagerFont::Font m = FontOf(root, "metrics");
  EXPECT_TRUE(m->typeface->class_->MakeCharMask != nullptr);
  EXPECT_NEAR(0.6f, ImagerFont::Escapement(m, Z("A")).x, 1e-6f);
  ImagerBox::Extents a0 = ImagerFont::BoundingBox(base, Z("A")), a1 = ImagerFont::BoundingBox(m, Z("A"));
  EXPECT_FLOAT_EQ(a0.leftExtent, a1.leftExtent);
  EXPECT_FLOAT_EQ(a0.rightExtent, a1.rightExtent);
  // /B [50 600]: the glyph moves so that its left edge is at 50 units.
  ImagerBox::Extents b0 = ImagerFont::BoundingBox(base, Z("B")), b1 = ImagerFont::BoundingBox(m, Z("B"));
  EXPECT_NEAR(-0.05f, b1.leftExtent, 1e-5f);
  EXPECT_NEAR(b0.rightExtent + (0.05f + b0.leftExtent), b1.rightExtent, 1e-5f);
  // /C [1 2 3]: invalidfont for C, not for D, whose width is the base's.
  EXPECT_EQ(INT(invalidfont), PSTest::ErrorOf([&] { (void)ImagerFont::Escapement(m, Z("C")); }));
  EXPECT_FLOAT_EQ(ImagerFont::Escapement(base, Z("D")).x, ImagerFont::Escapement(m, Z("D")).x);
  // The base class has no vertical metrics.
  EXPECT_FLOAT_EQ(ImagerFont::Escapement(base, Z("D")).x, TF::Escapement1(base, Z("D")).x);
  EXPECT_EQ(TF::kAbsentBits, Bits(TF::Vector(base, Z("D")).x));
}

TEST(PSGraphicsTypeface, Type1FontsTheJobDefines) {
  const std::string path = kUrw + "NimbusSans-Regular.t1";
  if (!HaveUrw()) GTEST_SKIP() << "needs fonts-urw-base35";
  Root root = FullRoot();
  ASSERT_EQ("", PSTest::Run(root, "(" + path + ") run FontDirectory /NimbusSans-Regular get /job exch def "
                                 "/Helvetica findfont /found exch def"));
  ImagerFont::Font job = FontOf(root, "job"), found = FontOf(root, "found");
  ASSERT_NE(nullptr, job);
  EXPECT_EQ("DownloadedType1", Flavor(job));
  // The widths are the .afm's (A 667, space 278), as the found font's.
  for (const char *name : {"A", "space", "W"})
    EXPECT_NEAR(ImagerFont::Escapement(found, Z(name)).x, ImagerFont::Escapement(job, Z(name)).x, 1e-6f) << name;
  EXPECT_NEAR(0.667f, ImagerFont::Escapement(job, Z("A")).x, 1e-6f);
  ImagerBox::Extents a = ImagerFont::BoundingBox(job, Z("A")), b = ImagerFont::BoundingBox(found, Z("A"));
  EXPECT_NEAR(b.rightExtent, a.rightExtent, 1e-5f);
  // makefont of it keeps the typeface, under the new matrix.
  ASSERT_EQ("", PSTest::Run(root, "job [10 0 0 20 0 0] makefont /big exch def"));
  ImagerFont::Font big = FontOf(root, "big");
  EXPECT_EQ(job->typeface, big->typeface);
  EXPECT_NEAR(6.67f, ImagerFont::Escapement(big, Z("A")).x, 1e-4f);
}

}  // namespace
