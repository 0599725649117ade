// Font dictionaries as Imager fonts and the showing of one character:
// Metrics, Metrics2 and CDevProc, the typeface classes, vertical writing,
// and BuildChar with the cache device on a one-bit page with a mask cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Atom.h"
#include "CharCodeConvert.h"
#include "IO.h"
#include "Imager.h"
#include "ImagerBitmapContext.h"
#include "ImagerFont.h"
#include "ImagerMaskCache.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "ImagerTransformation.h"
#include "ImagingContextConvert.h"
#include "PS.h"
#include "PSFont.h"
#include "PSGraphics.h"
#include "PSGraphicsRaster.h"
#include "PSGraphicsState.h"
#include "PSGraphicsTypeface.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestChecks.h"
#include "PSTestRoot.h"
#include "ProcessProps.h"
#include "Scaled.h"

namespace {

using namespace PSPrelude;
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

// A user-defined font's box is its FontBBox in glyph space, under the font
// matrix: with a 0.001 matrix the box that a Metrics entry moves, and that
// CDevProc is given, is in the glyph's 1000 units, not a thousand times that.
TEST(PSGraphicsTypeface, UserDefinedBoxesInGlyphSpace) {
  Root root = FullRoot();
  ASSERT_EQ("", PSTest::Run(root, std::string(kMakeType3) +
                                      "{} mk dup /FontMatrix [0.001 0 0 0.001 0 0] put "
                                      "dup /FontBBox [-100 -200 1000 900] put dup /Metrics 1 dict dup /A [50 800] put put "
                                      "dup /CDevProc { pop 10 array astore dup /got exch def aload pop } put "
                                      "/K exch definefont /kfont exch def"));
  ImagerFont::Font f = FontOf(root, "kfont");
  EXPECT_NEAR(0.8f, ImagerFont::Escapement(f, 256 + 65).x, 1e-5f);
  EXPECT_EQ("50.0 -200.0 1150.0 900.0", PSTest::Run(root, "got 2 4 getinterval aload pop"));
  PSCommonTest::ExpectSides(ImagerFont::FontBoundingBox(f), 0.1f, 1.0f, 0.2f, 0.9f);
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

// ---- showing characters on a page ----

constexpr INT kPageSize = 1200;

struct Page {
  Imager::Context context;
  ImagerSample::SampleMap bitmap;
  Root root;
  PG::Graphics h;
};

// Runs body on a 1200 x 1200 one-bit page with a mask cache of its own; user
// space is device space (x along s, y along f).
template <class F>
void OnPage(F body) {
  static INT serial = 0;
  std::string name = "PSGraphicsTypefaceTest" + std::to_string(serial++);
  Page page;
  page.context = ImagerBitmapContext::Create({kPageSize, kPageSize}, 13, {72, 72}, 1, true,
                                             Atom::MakeAtom(Rope::FromCString(name.c_str())));
  page.bitmap = ImagerSample::NewSampleMap({{0, 0}, {kPageSize, kPageSize}}, 1);
  ImagerSample::Clear(page.bitmap);  // a new map's samples are undefined
  ImagerBitmapContext::SetBitmap(page.context, page.bitmap);
  page.root = FullRoot();
  ImagingContextConvert::WithPSGraphicsForImager(
      page.context,
      [&](PG::Graphics h) {
        page.h = h;
        page.root->gh = h;
        ASSERT_EQ("", PSTest::Run(page.root, std::string(kMakeType3) + "[1 0 0 1 0 0] setmatrix 0 setgray"));
        body(page);
      },
      {nullptr, nullptr});
}

INT Black(const Page &p, SFBox box = {{0, 0}, {kPageSize, kPageSize}}) {
  INT n = 0;
  for (INT s = box.min.s; s < box.max.s; s++)
    for (INT f = box.min.f; f < box.max.f; f++) n += ImagerSample::Get(p.bitmap, {s, f}) != 0;
  return n;
}

MC::MaskCache CacheOf(PG::Graphics h) { return static_cast<MC::MaskCache>(GR::GetDevice(h)->parm->fontCache); }

// What show does with one character at the current point: the mask from
// the device's cache when it has one, else BasicShowChar.
void ShowOne(PG::Graphics h, ZChar c) {
  GR::RasterData d = GR::Validate(h->state, GR::kAllValid);
  VEC p = GS::DeviceCurrentPoint(h);
  GR::CPRep *cp = d->cp;
  cp->useScaled = false;
  cp->x = p.x;
  cp->y = p.y;
  MC::CharMask m = MC::Fetch(CacheOf(h), d->deviceFont, c);
  if (m != nullptr) {
    ImagerState::CPRep at{true, Scaled::FromReal(p.x), Scaled::FromReal(p.y), p.x, p.y};
    (void)d->device->works->MaskCharMask(d->device, m, &at);
    GS::DeviceMoveTo(h, VEC{p.x + Scaled::Float(m->escapementX), p.y + Scaled::Float(m->escapementY)});
    return;
  }
  TF::BasicShowChar(h, c, cp, false);
}

// Runs body as the interpreter would under stopped: answers whether an
// error stopped it.
template <class F>
bool Stopped(F body) {
  ZM::Outcome<void> o = ZM::Catch([&] { body(); },
                                  [&](const ZM::Raised &r) {
                                    if (r.Is(PI::Stop) || r.ArgsOf(PSTypes::Error) != nullptr) return ZM::UnwindWith(0);
                                    return ZM::Reject();
                                  });
  return !o.Completed();
}

INT Runs(Root root) { return PI::IntFromObject(PI::Load(root, PI::NameFromChars(root, "runs", 4))); }

// A square of side n at the character origin.
std::string Square(INT n) {
  std::string s = std::to_string(n);
  return "0 0 moveto " + s + " 0 lineto " + s + " " + s + " lineto 0 " + s + " lineto closepath fill";
}

TEST(PSGraphicsTypeface, BuildCharAndTheCacheDevice) {
  struct Row {
    const char *what;
    std::string buildChar;
    VEC at;
    bool cached;
    INT side;  // of the square drawn, 0 for none
    REAL advance;
  } rows[] = {
      {"200 x 200 pixels is cached", "100 0 0 0 196 196 setcachedevice " + Square(196), {500, 100}, true, 196, 100},
      {"300 x 300 is not", "100 0 0 0 296 296 setcachedevice " + Square(296), {500, 100}, false, 296, 100},
      {"near the bottom left: drawn, not cached", "100 0 0 0 10 10 setcachedevice " + Square(10), {5, 5}, false, -1, 100},
      {"wider than 16383 pixels", "20000 0 0 0 10 10 setcachedevice " + Square(10), {100, 100}, false, 10, 20000},
      {"no setcachedevice draws nothing", Square(10), {100, 100}, false, 0, 0},
      {"setcharwidth is drawn, not cached", "50 0 setcharwidth " + Square(10), {100, 100}, false, 10, 50},
      {"setcachedevice in the procedure's own gsave", "gsave 100 0 0 0 10 10 setcachedevice " + Square(10) + " grestore",
       {100, 100}, true, 10, 100},
      {"setcachedevice2", "100 0 0 0 10 10 0 0 0 0 setcachedevice2 " + Square(10), {100, 100}, true, 10, 100},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    OnPage([&](Page &page) {
      // The rows' points are device points (s, f); user space is the view.
      auto moveTo = [&](VEC device) {
        VEC u = IT::InverseTransform(page.h->state->clientToDevice, device);
        return std::to_string(u.x) + " " + std::to_string(u.y) + " moveto";
      };
      ASSERT_EQ("", PSTest::Run(page.root, "/runs 0 def { pop pop userdict /runs 2 copy get 1 add put " + r.buildChar +
                                               " } mk /T exch definefont setfont " + moveTo(r.at)));
      ShowOne(page.h, 256 + 65);
      VEC p = GS::DeviceCurrentPoint(page.h);
      VEC advance = IT::TransformVec(page.h->state->clientToDevice, VEC{r.advance, 0.0f});
      EXPECT_FLOAT_EQ(r.at.x + advance.x, p.x);
      EXPECT_FLOAT_EQ(r.at.y + advance.y, p.y);
      if (r.side >= 0) {
        EXPECT_EQ(r.side * r.side, Black(page));
      } else {
        EXPECT_GT(Black(page), 0);
      }
      GR::RasterData d = GR::Validate(page.h->state, GR::kAllValid);
      EXPECT_EQ(r.cached, MC::Fetch(CacheOf(page.h), d->deviceFont, 256 + 65) != nullptr);
      // Shown again elsewhere: BuildChar runs again only when not cached,
      // and the same pixels appear there.
      const INT first = Black(page);
      ASSERT_EQ("", PSTest::Run(page.root, moveTo(VEC{600, 600})));
      ShowOne(page.h, 256 + 65);
      EXPECT_EQ(r.cached ? 1 : 2, Runs(page.root));
      if (r.side >= 0) {
        EXPECT_EQ(2 * first, Black(page));
      }
      // Everything BuildChar borrowed is back.
      EXPECT_EQ(0u, page.h->state->flags & GS::kInBuildCharFlag);
      EXPECT_EQ(2, page.h->state->device->kind);
      EXPECT_EQ("[ 1.0 0.0 0.0 1.0 0.0 0.0 ]", PSTest::Run(page.root, "matrix currentmatrix"));
    });
  }
}

TEST(PSGraphicsTypeface, CDevProcChangesTheCacheDevice) {
  OnPage([&](Page &page) {
    ASSERT_EQ("", PSTest::Run(page.root, "{ pop pop 100 0 0 0 10 10 setcachedevice " + Square(10) +
                                             " } mk dup /CDevProc { pop 10 { pop } repeat 77 0 0 0 10 10 0 0 0 0 } put "
                                             "/C exch definefont setfont 100 100 moveto"));
    ShowOne(page.h, 256 + 65);
    EXPECT_EQ("177.0 100.0", PSTest::Run(page.root, "currentpoint"));
    GR::RasterData d = GR::Validate(page.h->state, GR::kAllValid);
    MC::CharMask m = MC::Fetch(CacheOf(page.h), d->deviceFont, 256 + 65);
    ASSERT_NE(nullptr, m);
    VEC w = IT::TransformVec(page.h->state->clientToDevice, VEC{77.0f, 0.0f});
    EXPECT_FLOAT_EQ(w.x, Scaled::Float(m->escapementX));
    EXPECT_FLOAT_EQ(w.y, Scaled::Float(m->escapementY));
  });
}

TEST(PSGraphicsTypeface, BuildCharFaults) {
  OnPage([&](Page &page) {
    Root root = page.root;
    // Outside a BuildChar the cache operators are undefined.
    EXPECT_EQ("error: undefined", PSTest::Run(root, "0 0 0 0 1 1 setcachedevice"));
    EXPECT_EQ("error: undefined", PSTest::Run(root, "0 0 setcharwidth"));
    EXPECT_EQ("error: undefined", PSTest::Run(root, "clear 0 0 0 0 1 1 0 0 0 0 setcachedevice2"));
    // An error inside BuildChar, after setcachedevice and a gsave of its
    // own, leaves the state as it was.
    ASSERT_EQ("", PSTest::Run(root, "clear { pop pop 100 0 0 0 10 10 setcachedevice gsave 2 2 scale nosuchname } mk "
                                    "/E exch definefont setfont 100 100 moveto"));
    GS::GStateRep *before = page.h->state;
    const CARD depth = before->depth;
    const GS::CharMetricsRep metrics = *before->charMetrics;
    EXPECT_TRUE(Stopped([&] { ShowOne(page.h, 256 + 65); }));
    EXPECT_EQ("/undefined", PSTest::Run(root, "clear $error /errorname get"));
    EXPECT_EQ(depth, page.h->state->depth);
    EXPECT_EQ(0u, page.h->state->flags & GS::kInBuildCharFlag);
    EXPECT_EQ(2, page.h->state->device->kind);
    EXPECT_FLOAT_EQ(metrics.w0.x, page.h->state->charMetrics->w0.x);
    EXPECT_EQ(metrics.caching, page.h->state->charMetrics->caching);
    EXPECT_EQ("[ 1.0 0.0 0.0 1.0 0.0 0.0 ]", PSTest::Run(root, "clear matrix currentmatrix"));
    EXPECT_EQ(0, Black(page));
  });
}

TEST(PSGraphicsTypeface, OutlinedType1Glyphs) {
  if (!HaveUrw()) GTEST_SKIP() << "needs fonts-urw-base35";
  OnPage([&](Page &page) {
    // The letter I of Helvetica at 1000 units to the pixel-sized em, filled
    // and outlined with StrokeWidth 20: the middle row crosses the stem once
    // filled, and twice 20 pixels thick outlined.
    ASSERT_EQ("", PSTest::Run(page.root,
                              "/Helvetica findfont dup length 3 add dict begin { 1 index /FID ne { def } { pop pop } "
                              "ifelse } forall /PaintType 2 def /StrokeWidth 20 def currentdict end /HO exch definefont "
                              "1000 scalefont /outline exch def /Helvetica findfont 1000 scalefont /filled exch def"));
    // A row of user space is a line of constant s on this device.
    auto runsOfRow = [&](INT y, INT x0, INT x1) {
      std::string runs;
      INT start = -1;
      for (INT x = x0; x <= x1; x++) {
        VEC d = IT::Transform(page.h->state->clientToDevice, VEC{x + 0.5f, y + 0.5f});
        INT ds = static_cast<INT>(std::floor(d.x)), df = static_cast<INT>(std::floor(d.y));
        bool b = x < x1 && ds >= 0 && ds < kPageSize && df >= 0 && df < kPageSize &&
                 ImagerSample::Get(page.bitmap, {ds, df}) != 0;
        if (b && start < 0) start = x;
        if (!b && start >= 0) {
          runs += std::to_string(x - start) + " ";
          start = -1;
        }
      }
      return runs;
    };
    ASSERT_EQ("", PSTest::Run(page.root, "filled setfont 100 100 moveto"));
    ShowOne(page.h, Z("I"));
    ASSERT_EQ("", PSTest::Run(page.root, "outline setfont 500 100 moveto"));
    ShowOne(page.h, Z("I"));
    // The stem is 94 units wide (the .afm's box of I: 100 0 194 729).
    std::string filled = runsOfRow(100 + 364, 0, 450), outlined = runsOfRow(100 + 364, 450, kPageSize);
    INT stem = std::atoi(filled.c_str());
    EXPECT_NEAR(94, stem, 2) << filled;
    INT a = 0, b = 0;
    ASSERT_EQ(2, std::sscanf(outlined.c_str(), "%d %d", &a, &b)) << outlined;
    EXPECT_NEAR(20, a, 2);
    EXPECT_NEAR(20, b, 2);
  });
}

// A Metrics entry [sbx wx] moves the shown glyph as it moves the outline:
// Helvetica's B (left edge 79 units in) with sbx 179 at 500 pixels to the
// em is the plain B 50 pixels to the right, pixel for pixel filled (a
// few pixels apart outlined); charpath of the stroked copy is the filled glyph's outline.
TEST(PSGraphicsTypeface, MetricsMoveTheShownGlyph) {
  if (!HaveUrw()) GTEST_SKIP() << "needs fonts-urw-base35";
  OnPage([&](Page &page) {
    const std::string copy =
        "/Helvetica findfont dup length 3 add dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall ";
    for (const char *paint : {"0", "2"}) {
      ImagerSample::Clear(page.bitmap);
      ASSERT_EQ("", PSTest::Run(page.root, copy + "/PaintType " + paint + " def /StrokeWidth 20 def currentdict end "
                                               "/P exch definefont 500 scalefont setfont 100 100 moveto (B) show " +
                                               copy + "/PaintType " + paint + " def /StrokeWidth 20 def "
                                               "/Metrics << /B [179 600] >> def currentdict end /M exch definefont "
                                               "500 scalefont setfont 100 600 moveto (B) show"));
      // The pixel of user space (x, y).
      auto at = [&](INT x, INT y) {
        VEC d = IT::Transform(page.h->state->clientToDevice, VEC{x + 0.5f, y + 0.5f});
        return ImagerSample::Get(page.bitmap, {static_cast<INT>(std::floor(d.x)), static_cast<INT>(std::floor(d.y))});
      };
      INT inked = 0, differ = 0;
      for (INT x = 0; x < 500; x++)
        for (INT y = 50; y < 550; y++) {
          auto plain = at(x, y);
          inked += plain != 0;
          differ += plain != at(x + 50, y + 500);
        }
      EXPECT_GT(inked, 5000) << paint;
      // The stroked copy's edges may round apart by a pixel here and there.
      EXPECT_LE(differ, std::string(paint) == "0" ? 0 : inked / 1000) << paint;
    }
    const std::string box = " scalefont setfont newpath 100 100 moveto (B) false charpath pathbbox";
    std::string filled = PSTest::Run(page.root, "/Helvetica findfont 500" + box);
    EXPECT_EQ(3, std::count(filled.begin(), filled.end(), ' ')) << filled;
    EXPECT_EQ(filled, PSTest::Run(page.root, "clear /P findfont 500" + box));
  });
}

TEST(PSGraphicsTypeface, ShowRunsBuildCharOncePerCachedCharacter) {
  struct Row {
    INT side;
    const char *runs;
  } rows[] = {{50, "1"}, {296, "3"}};
  for (const Row &r : rows) {
    OnPage([&](Page &page) {
      std::string n = std::to_string(r.side);
      ASSERT_EQ("", PSTest::Run(page.root, "/runs 0 def { pop pop userdict /runs 2 copy get 1 add put 100 0 0 0 " + n +
                                               " " + n + " setcachedevice " + Square(r.side) +
                                               " } mk /T exch definefont setfont"));
      EXPECT_EQ(r.runs, PSTest::Run(page.root, "300 300 moveto (AAA) show runs"));
      EXPECT_EQ("600.0 300.0", PSTest::Run(page.root, "clear currentpoint"));
    });
  }
}

// A glyph with blank scan lines between its pieces is cached as runs, a
// blank line taking a word of its own, and is drawn alike made and from the
// cache (the same pixels moved with the point).
TEST(PSGraphicsTypeface, RunsMasksWithBlankLines) {
  auto box = [](INT x0, INT y0, INT x1, INT y1) {
    const std::string a = std::to_string(x0), b = std::to_string(y0), c = std::to_string(x1),
                      d = std::to_string(y1);
    return a + " " + b + " moveto " + c + " " + b + " lineto " + c + " " + d + " lineto " + a + " " + d +
           " lineto closepath ";
  };
  struct Row {
    const char *what;
    std::string path;
    INT black;
  } rows[] = {
      {"four dots at the corners of 200 x 200", box(0, 0, 1, 1) + box(200, 0, 201, 1) + box(0, 200, 1, 201) +
                                                    box(200, 200, 201, 201), 4},
      {"two bars with a blank line between", box(0, 0, 200, 1) + box(0, 2, 200, 3), 400},
  };
  auto inked = [](const Page &page) {
    std::vector<SFVec> out;
    for (INT s = 0; s < kPageSize; s++)
      for (INT f = 0; f < kPageSize; f++)
        if (ImagerSample::Get(page.bitmap, {s, f}) != 0) out.push_back({s, f});
    return out;
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    OnPage([&](Page &page) {
      auto moveTo = [&](VEC device) {
        VEC u = IT::InverseTransform(page.h->state->clientToDevice, device);
        return std::to_string(u.x) + " " + std::to_string(u.y) + " moveto";
      };
      ASSERT_EQ("", PSTest::Run(page.root, "/runs 0 def { pop pop userdict /runs 2 copy get 1 add put "
                                           "300 0 0 0 201 201 setcachedevice " + r.path +
                                               "fill } mk /T exch definefont setfont " + moveTo(VEC{600, 300})));
      ShowOne(page.h, 256 + 65);
      GR::RasterData d = GR::Validate(page.h->state, GR::kAllValid);
      MC::CharMask m = MC::Fetch(CacheOf(page.h), d->deviceFont, 256 + 65);
      ASSERT_NE(nullptr, m);
      EXPECT_EQ(static_cast<CARD>(MC::runs), m->representation);
      const std::vector<SFVec> made = inked(page);
      ASSERT_EQ(static_cast<size_t>(r.black), made.size());
      ImagerSample::Clear(page.bitmap);
      ASSERT_EQ("", PSTest::Run(page.root, moveTo(VEC{900, 700})));
      ShowOne(page.h, 256 + 65);
      EXPECT_EQ(1, Runs(page.root));
      const std::vector<SFVec> again = inked(page);
      ASSERT_EQ(made.size(), again.size());
      for (size_t i = 0; i < made.size(); i++) {
        EXPECT_EQ(made[i].s + 300, again[i].s);
        EXPECT_EQ(made[i].f + 400, again[i].f);
      }
    });
  }
}

}  // namespace
