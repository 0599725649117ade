// The font works and the standard works' Show: capture limits and costs,
// MapChar through the capturing context, and text of a Type 1 font shown
// on a one-bit page by the fast, medium and hard paths.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Imager.h"
#include "ImagerDevice.h"
#include "ImagerFont.h"
#include "ImagerFontTestSupport.h"
#include "ImagerFontWorks.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerTypeface.h"

namespace {

using namespace fonttest;
namespace MC = ImagerMaskCache;
namespace T = ImagerTransformation;
using Imager::Context;

// ------------------------------------------------------------ a test kind
// Characters are rectangles [0, w] x [0, h] drawn by Mask; 'x' escapes
// (20000, 0); 'w' is 10 by wideWidth pixels; 'M' draws a fill and an even-odd
// rectangle; 'N' two non-zero fills.
REAL wideWidth = 700.0f;
int maskCalls = 0;

VEC RectEscapement(Typeface, ZChar c) { return c == 'x' ? VEC{20000, 0} : VEC{10, 0}; }
Extents RectBox(Typeface, ZChar c) {
  if (c == 'w') return {0, 10, 0, wideWidth};
  return {0, 8, 0, 12};
}
void RectMask(Typeface, ZChar c, Context k) {
  maskCalls++;
  auto square = [&](REAL x0, REAL y0, REAL s) {
    return [=](ImagerPath::MoveToProc mv, ImagerPath::LineToProc ln, ImagerPath::CurveToProc,
               ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
      mv(VEC{x0, y0});
      ln(VEC{x0 + s, y0});
      ln(VEC{x0 + s, y0 + s});
      ln(VEC{x0, y0 + s});
    };
  };
  if (c == 'M') {
    auto a = square(0, 0, 4);
    Imager::MaskFill(k, Imager::PathProc(a), false);
    Imager::MaskRectangle(k, {4, 4, 2, 2});
    return;
  }
  if (c == 'N') {
    auto a = square(0, 0, 4);
    auto b = square(5, 5, 2);
    Imager::MaskFill(k, Imager::PathProc(a), false);
    Imager::MaskFill(k, Imager::PathProc(b), false);
    return;
  }
  if (c == 'w') {
    Imager::MaskRectangle(k, {0, 0, 10, wideWidth});
    return;
  }
  Imager::MaskRectangle(k, {0, 0, 8, 12});
}
BOOL RectContains(Typeface, ZChar c) { return c < 256; }
ZChar RectNext(Typeface, ZChar c) { return c == nullChar ? 0 : c < 255 ? c + 1 : nullChar; }
BOOL No(Typeface, ZChar) { return false; }
CorrectionType MaskCorrection(Typeface, ZChar) { return CorrectionType::mask; }
Extents RectFontBox(Typeface) { return {0, 8, 0, 12}; }
ZChar None(Typeface, ZChar, ZChar) { return nullChar; }
VEC NoKern(Typeface, ZChar, ZChar) { return {0, 0}; }

Typeface RectTypeface() {
  static Typeface t = nullptr;
  if (t != nullptr) return t;
  ImagerTypeface::TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = A("RectTest");
  k->Contains = &RectContains;
  k->NextChar = &RectNext;
  k->Escapement = &RectEscapement;
  k->Amplified = &No;
  k->Correction = &MaskCorrection;
  k->BoundingBox = &RectBox;
  k->FontBoundingBox = &RectFontBox;
  k->Ligature = &None;
  k->NextLigature = &None;
  k->Kern = &NoKern;
  k->NextKern = &None;
  k->Mask = &RectMask;
  t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = k;
  t->created = ImagerTypeface::nullTime;
  return t;
}

Font RectFont() { return ImagerTypeface::MakeFont(RectTypeface(), T::Scale(1.0f)); }

TEST(FontWorksCapture, RangeSizeAndMetricsOnly) {
  Font f = RectFont();
  // Out of range: no mask, the escapement kept.
  maskCalls = 0;
  MC::CharMask m = ImagerFontWorks::CaptureChar(f, 'x', nullptr, false);
  EXPECT_EQ(m->representation, MC::uncached);
  EXPECT_EQ(maskCalls, 0);
  EXPECT_EQ(m->escapementX, 20000 << 16);
  // 700 pixels wide never reaches a maker; 600 does.
  wideWidth = 700;
  m = ImagerFontWorks::CaptureChar(f, 'w', nullptr, false);
  EXPECT_EQ(m->representation, MC::uncached);
  EXPECT_EQ(maskCalls, 0);
  EXPECT_EQ(m->box.max.f, 700);
  wideWidth = 600;
  m = ImagerFontWorks::CaptureChar(f, 'w', nullptr, false);
  EXPECT_EQ(maskCalls, 1);
  // 10 lines of 600: 190 words against 10 runs: runs.
  EXPECT_EQ(m->representation, MC::runs);
  // Metrics only: no maker, representation 2, box from the metrics.
  maskCalls = 0;
  m = ImagerFontWorks::CaptureChar(f, 'A', nullptr, true);
  EXPECT_EQ(m->representation, MC::notYetMade);
  EXPECT_EQ(maskCalls, 0);
  EXPECT_TRUE(SF::Eq(m->box.min, {0, 0}) && SF::Eq(m->box.max, {8, 12}));
  EXPECT_EQ(m->escapementX, 10 << 16);
  EXPECT_EQ(m->ch, CARD('A'));
  EXPECT_EQ(m->font, f);
  // A full capture: 8 x 12 is one word per line against 12 runs: raster.
  m = ImagerFontWorks::CaptureChar(f, 'A', nullptr, false);
  EXPECT_EQ(m->representation, MC::raster);
  EXPECT_EQ(maskCalls, 1);
  EXPECT_TRUE(SF::Eq(m->box.min, {0, 0}) && SF::Eq(m->box.max, {8, 12}));
}

TEST(FontWorksCapture, CostModelChoosesRasterRunsOrNothing) {
  Font f = RectFont();
  wideWidth = 600;
  struct Case {
    REAL raster[2], runs[2], uncached;
    CARD want;  // 4: NIL from the general capture
  } cases[] = {
      {{1, 0}, {1, 0}, 2000, MC::runs},     // 190 words, 10 runs
      {{1, 0}, {19, 0}, 2000, MC::raster},  // equal costs: raster
      {{1, 0}, {1, 0}, 5, 4},               // both above the uncached cost
      {{0, 5}, {1, 0}, 2000, MC::raster},
      {{1, 0}, {0, 190}, 2000, MC::raster},
      {{1, 0}, {0, 189}, 2000, MC::runs},
  };
  for (const Case &c : cases) {
    MC::ParametersRep p{};
    static_cast<ImagerDevice::MaskCacheParameters &>(p) = MC::DefaultParameters();
    p.rasterCost[0] = c.raster[0];
    p.rasterCost[1] = c.raster[1];
    p.runsCost[0] = c.runs[0];
    p.runsCost[1] = c.runs[1];
    p.uncacheableCost[1] = c.uncached;
    MC::CharMask m = ImagerTypeface::GeneralCaptureCharMask(&p, f, 'w');
    if (c.want == 4) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->representation, c.want);
    }
  }
}

TEST(FontWorksMapChar, CapturedFillsBecomeTheOutline) {
  Font f = RectFont();
  std::vector<VEC> moves;
  int lines = 0;
  auto mv = [&](VEC p) { moves.push_back(p); };
  auto ln = [&](VEC) { lines++; };
  auto cu = [&](VEC, VEC, VEC) {};
  auto ar = [&](VEC, VEC) {};
  auto co = [&](VEC, VEC, REAL) {};
  // Two non-zero fills: the second figure comes first.
  EXPECT_TRUE(ImagerFontWorks::MapChar(f, 'N', nullptr, mv, ln, cu, ar, co));
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].x, 5.0f);
  EXPECT_EQ(moves[1].x, 0.0f);
  // A non-zero fill and an even-odd rectangle: no outline.
  moves.clear();
  EXPECT_FALSE(ImagerFontWorks::MapChar(f, 'M', nullptr, mv, ln, cu, ar, co));
  EXPECT_TRUE(moves.empty());
  // The pool gives a clean context back.
  EXPECT_TRUE(ImagerFontWorks::MapChar(f, 'A', nullptr, mv, ln, cu, ar, co));
  EXPECT_EQ(moves.size(), 1u);
}

// ------------------------------------------------------------ Type 1 text
const char *const fontDir = "/usr/share/fonts/type1/urw-base35";

std::string UrwRoot() {
  static std::string root;
  if (!root.empty()) return root;
  root = MakeRoot();
  mkdir((root + "zenth").c_str(), 0700);
  mkdir((root + "zenth/urw").c_str(), 0700);
  DIR *d = opendir(fontDir);
  if (d == nullptr) return root;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() < 4 || n.substr(n.size() - 3) != ".t1") continue;
    std::string lower = n.substr(0, n.size() - 3);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    symlink((std::string(fontDir) + "/" + n).c_str(), (root + "zenth/urw/" + lower + ".psf").c_str());
  }
  closedir(d);
  return root;
}

Font Helvetica(REAL size) {
  if (access((std::string(fontDir) + "/NimbusSans-Regular.t1").c_str(), R_OK) != 0) return nullptr;
  SetFontRoot(UrwRoot());
  return ImagerFont::FindScaled(R("Zenth/URW/NimbusSans-Regular"), size);
}

// Counts raw batches, and turns raw bitmaps off when asked.
int rawCalls = 0;
bool noRaw = false;
ImagerDevice::DeviceClass oneBit = nullptr;
void CountingRaw(ImagerDevice::Device d, ImagerSample::RawBitmaps list) {
  rawCalls++;
  oneBit->MaskRawBitmaps(d, list);
}
void MaybeNoRaw(ImagerDevice::Device d, REF color, T::Transformation m) {
  oneBit->SetColor(d, color, m);
  if (noRaw) d->state->flags &= uint8_t(~ImagerDevice::useRawBitmaps);
}

struct Page {
  ImagerSample::SampleMap map;
  Context c;
};
Page MakePage(MC::MaskCache cache) {
  Page p;
  p.map = ImagerSample::NewSampleMap({{0, 0}, {300, 1200}}, 1);
  ImagerSample::Clear(p.map);
  p.c = ImagerRasterOneBit::Create(p.map, {300, 300}, true, cache);
  ImagerDevice::Device d = ImagerRaster::GetDevice(p.c);
  oneBit = d->klass;
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  *k = *d->klass;
  k->MaskRawBitmaps = ZM::ProcOf<&CountingRaw>();
  k->SetColor = ZM::ProcOf<&MaybeNoRaw>();
  d->klass = k;
  return p;
}

const char kText[] = "Sphinx of black quartz, judge my vow! 0123456789";

VEC ShowText(Page &p, Font f, REAL y) {
  Imager::SetFont(p.c, f);
  Imager::SetXY(p.c, {20.25f, y});
  auto s = [&](Imager::CharAction a) {
    for (const char *q = kText; *q; q++) a(ZChar(static_cast<unsigned char>(*q)));
  };
  Imager::Show(p.c, Imager::ZStringProc(s));
  return ImagerBackdoor::GetCP(p.c);
}

std::vector<uint8_t> Pixels(ImagerSample::SampleMap m) {
  std::vector<uint8_t> v;
  for (INT s = 0; s < 300; s++)
    for (INT f = 0; f < 1200; f++) v.push_back(uint8_t(ImagerSample::Get(m, {s, f})));
  return v;
}

TEST(StandardShow, Type1TextByTheFastMediumAndHardPaths) {
  Font f = Helvetica(50.0f);  // 12 points at 300 dpi
  if (f == nullptr) GTEST_SKIP() << "no Type 1 fonts installed";
  MC::MaskCache cache = MC::Create(MC::DefaultParameters());
  rawCalls = 0;
  Page fast = MakePage(cache);
  const VEC fastEnd = ShowText(fast, f, 200);
  EXPECT_GE(rawCalls, 1);
  const INT stored = MC::Size(cache);
  EXPECT_GT(stored, 20);
  const std::vector<uint8_t> fastPixels = Pixels(fast.map);
  long black = std::count(fastPixels.begin(), fastPixels.end(), 1);
  EXPECT_GT(black, 5000);

  // The second show captures nothing and sends one raw batch.
  rawCalls = 0;
  Page again = MakePage(cache);
  const VEC againEnd = ShowText(again, f, 200);
  EXPECT_EQ(rawCalls, 1);
  EXPECT_EQ(MC::Size(cache), stored);
  EXPECT_EQ(Pixels(again.map), fastPixels);
  EXPECT_EQ(againEnd.x, fastEnd.x);

  // Medium: no raw bitmaps, the same masks one by one.
  noRaw = true;
  rawCalls = 0;
  Page medium = MakePage(cache);
  const VEC mediumEnd = ShowText(medium, f, 200);
  noRaw = false;
  EXPECT_EQ(rawCalls, 0);
  EXPECT_EQ(Pixels(medium.map), fastPixels);
  EXPECT_EQ(mediumEnd.x, fastEnd.x);
  EXPECT_EQ(mediumEnd.y, fastEnd.y);

  // Hard: no font cache; every character filled at its exact position, so
  // only edge pixels may differ from the masks placed at whole pixels.
  Page hard = MakePage(nullptr);
  const VEC hardEnd = ShowText(hard, f, 200);
  EXPECT_NEAR(hardEnd.x, fastEnd.x, 0.01f);
  const std::vector<uint8_t> hardPixels = Pixels(hard.map);
  long differ = 0;
  for (size_t i = 0; i < hardPixels.size(); i++) differ += hardPixels[i] != fastPixels[i];
  EXPECT_LE(differ, black / 10) << differ << " of " << black;
}

TEST(StandardShow, NoImageAdvancesAndFarPointsGoTheHardWay) {
  Font f = RectFont();
  MC::MaskCache cache = MC::Create(MC::DefaultParameters());
  Page p = MakePage(cache);
  Imager::SetFont(p.c, f);
  Imager::SetNoImage(p.c, true);
  Imager::SetXY(p.c, {10, 10});
  auto s = [&](Imager::CharAction a) {
    for (const char *q = "ABC"; *q; q++) a(ZChar(*q));
  };
  Imager::Show(p.c, Imager::ZStringProc(s));
  EXPECT_EQ(ImagerBackdoor::GetCP(p.c).x, 40.0f);
  const std::vector<uint8_t> blank = Pixels(p.map);
  EXPECT_EQ(std::count(blank.begin(), blank.end(), 1), 0);
  Imager::SetNoImage(p.c, false);
  // At 20000 pixels the point is in REALs: the characters are filled by
  // the typeface (off the page) and the point still advances.
  maskCalls = 0;
  Imager::SetXY(p.c, {20000, 10});
  Imager::Show(p.c, Imager::ZStringProc(s));
  EXPECT_EQ(ImagerBackdoor::GetCP(p.c).x, 20030.0f);
  EXPECT_EQ(maskCalls, 3);
}

TEST(StandardShow, ByteHash) {
  EXPECT_EQ(ImagerDeviceWorks::ByteHashFromLONG(0), 0u);
  EXPECT_EQ(ImagerDeviceWorks::ByteHashFromLONG(0x12345678u), ((0x1234u ^ 0x5678u) >> 8 ^ (0x1234u ^ 0x5678u)) & 255);
}

}  // namespace
