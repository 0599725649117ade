// The standard works' Show on whole pages of a test font whose characters are
// pixel-aligned rectangles: the fast, medium and hard paths give identical
// pages; a second Show captures and allocates nothing; colliding small-cache
// slots keep the string's drawing order; mode 1 hands corrected characters
// to hardMetrics.
#include <gtest/gtest.h>

#include <gc.h>

#include <string>
#include <vector>

#include "Imager.h"
#include "ImagerDevice.h"
#include "ImagerFont.h"
#include "ImagerFontTestSupport.h"
#include "ImagerMaskCache.h"
#include "ImagerRasterOneBit.h"
#include "ImagerState.h"
#include "ImagerTypeface.h"

namespace {

using namespace fonttest;
namespace MC = ImagerMaskCache;
namespace S = ImagerSample;
namespace T = ImagerTransformation;
using Imager::Context;
using ImagerDevice::Device;

// ------------------------------------------------------------ the grid font
// Character c (below 1024) is a bar along its foot and up to nine 3 x 3
// cells chosen by its code, within [0, 9] x [0, 10]; every escapement is
// (12, 0) (along s on the device); the space is a correction space.
int gridMasks = 0;

CARD Cells(ZChar c) { return (c * 37u + 11u) % 512u; }
void GridMask(Typeface, ZChar c, Context k) {
  gridMasks++;
  Imager::MaskRectangle(k, {0, 0, 9, 1});
  const CARD cells = Cells(c);
  for (INT i = 0; i < 9; i++)
    if (cells & (1u << i)) Imager::MaskRectangle(k, {REAL(i % 3 * 3), REAL(i / 3 * 3 + 1), 3, 3});
}
BOOL GridContains(Typeface, ZChar c) { return c < 1024; }
ZChar GridNext(Typeface, ZChar c) { return c == nullChar ? 0 : c < 1023 ? c + 1 : nullChar; }
VEC GridEscapement(Typeface, ZChar) { return VEC{12, 0}; }
BOOL GridNo(Typeface, ZChar) { return false; }
CorrectionType GridCorrection(Typeface, ZChar c) { return c == ' ' ? CorrectionType::space : CorrectionType::mask; }
Extents GridBox(Typeface, ZChar) { return {0, 9, 0, 10}; }
Extents GridFontBox(Typeface) { return {0, 9, 0, 10}; }
ZChar GridNone(Typeface, ZChar, ZChar) { return nullChar; }
VEC GridNoKern(Typeface, ZChar, ZChar) { return {0, 0}; }

Font GridFont() {
  static Font font = nullptr;
  if (font != nullptr) return font;
  ImagerTypeface::TypefaceClass k = ZM::New<ImagerTypeface::TypefaceClassRep>();
  k->flavor = A("GridTest");
  k->Contains = &GridContains;
  k->NextChar = &GridNext;
  k->Escapement = &GridEscapement;
  k->Amplified = &GridNo;
  k->Correction = &GridCorrection;
  k->BoundingBox = &GridBox;
  k->FontBoundingBox = &GridFontBox;
  k->Ligature = &GridNone;
  k->NextLigature = &GridNone;
  k->Kern = &GridNoKern;
  k->NextKern = &GridNone;
  k->Mask = &GridMask;
  Typeface t = ZM::New<ImagerTypeface::TypefaceRep>();
  t->class_ = k;
  t->created = ImagerTypeface::nullTime;
  font = ImagerTypeface::MakeFont(t, T::Scale(1.0f));
  return font;
}

// ------------------------------------------------------------ pages
// A one-bit page whose device logs what reaches it (raw batches and their
// nodes, other masks) and may refuse raw bitmaps.
struct Log {
  int rawBatches = 0;
  std::vector<SFVec> drawn;  // min corners, in drawing order
};
Log gLog;
bool gNoRaw = false;
ImagerDevice::DeviceClass gOneBit = nullptr;

void LogRaw(Device d, S::RawBitmaps list) {
  gLog.rawBatches++;
  for (S::RawBitmaps n = list; n != nullptr; n = n->next) gLog.drawn.push_back(n->box.min);
  gOneBit->MaskRawBitmaps(d, list);
}
void LogBitmap(Device d, S::SampleMap bitmap, SFVec delta, SFBox bounds, S::BoxGenerator boxes) {
  gLog.drawn.push_back(bounds.min);
  gOneBit->MaskBitmap(d, bitmap, delta, bounds, boxes);
}
void LogChar(Device d, SFVec delta, MC::CharMask mask) {
  gLog.drawn.push_back(SF::Add(delta, mask->box.min));
  gOneBit->MaskChar(d, delta, mask);
}
void LogBoxes(Device d, SFBox bounds, S::BoxGenerator boxes) {
  gLog.drawn.push_back(bounds.min);
  gOneBit->MaskBoxes(d, bounds, boxes);
}
void LogSetColor(Device d, REF color, T::Transformation m) {
  gOneBit->SetColor(d, color, m);
  if (gNoRaw) d->state->flags &= uint8_t(~ImagerDevice::useRawBitmaps);
}

struct Page {
  S::SampleMap map;
  Context c;
};
constexpr INT kS = 640, kF = 640;
Page MakePage(MC::MaskCache cache) {
  Page p;
  p.map = S::NewSampleMap({{0, 0}, {kS, kF}}, 1);
  S::Clear(p.map);
  p.c = ImagerRasterOneBit::Create(p.map, {300, 300}, true, cache);
  Device d = ImagerRaster::GetDevice(p.c);
  gOneBit = d->klass;
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  *k = *d->klass;
  k->MaskRawBitmaps = ZM::ProcOf<&LogRaw>();
  k->MaskBitmap = ZM::ProcOf<&LogBitmap>();
  if (k->MaskChar) k->MaskChar = ZM::ProcOf<&LogChar>();
  k->MaskBoxes = ZM::ProcOf<&LogBoxes>();
  k->SetColor = ZM::ProcOf<&LogSetColor>();
  d->klass = k;
  return p;
}

// 40 lines of 50 characters: 2000 in all, every code of the font's first
// 128 in turn.
constexpr int kLines = 40, kPerLine = 50;
void ShowPage(Page &p) {
  Imager::SetFont(p.c, GridFont());
  for (int line = 0; line < kLines; line++) {
    Imager::SetXY(p.c, {10, REAL(20 + 15 * line)});
    auto s = [&](Imager::CharAction a) {
      for (int i = 0; i < kPerLine; i++) a(ZChar(33 + (line * kPerLine + i) % 94));
    };
    Imager::Show(p.c, Imager::ZStringProc(s));
  }
}

long Black(S::SampleMap m) {
  long n = 0;
  for (INT s = 0; s < kS; s++)
    for (INT f = 0; f < kF; f++) n += S::Get(m, {s, f}) != 0;
  return n;
}

TEST(ShowPages, TheFastMediumAndHardPathsGiveIdenticalPages) {
  MC::MaskCache cache = MC::Create(MC::DefaultParameters());
  gLog = Log();
  gridMasks = 0;
  Page fast = MakePage(cache);
  ShowPage(fast);
  EXPECT_EQ(gridMasks, 94) << "each character captured once";
  EXPECT_GE(gLog.rawBatches, kLines - 1) << "the first line captures";
  EXPECT_GT(Black(fast.map), 2000 * 9);
  gNoRaw = true;
  gLog = Log();
  Page medium = MakePage(cache);
  ShowPage(medium);
  gNoRaw = false;
  EXPECT_EQ(gLog.rawBatches, 0);
  EXPECT_EQ(gridMasks, 94);
  EXPECT_TRUE(S::Equal(medium.map, fast.map));
  Page hard = MakePage(nullptr);
  ShowPage(hard);
  EXPECT_EQ(gridMasks, 94 + 2000) << "every character by the typeface";
  EXPECT_TRUE(S::Equal(hard.map, fast.map));
}

// The works' Show called directly at a 16.16 point, with counting hard
// procedures.
struct Direct {
  int hardChars = 0, hardMetrics = 0;
  ImagerState::CPRep cp{};
};
void ShowDirect(Page &p, const std::vector<ZChar> &text, VEC at, INT mode, Direct &r, size_t *allocated = nullptr) {
  Imager::SetFont(p.c, GridFont());
  ImagerRaster::DoWithDevice(p.c, S::kEverything, [&](Device d, ImagerDevice::DeviceClipper *) {
    r.cp.scaledValid = true;
    r.cp.scaledX = Scaled::FromReal(at.x);
    r.cp.scaledY = Scaled::FromReal(at.y);
    auto string = [&](ImagerFont::CharAction a) {
      for (ZChar c : text) a(c);
    };
    auto hardChar = [&](ZChar) {
      r.hardChars++;
      r.cp.scaledX += 12 << 16;
    };
    auto hardMetrics = [&](MC::CharMask m) {
      r.hardMetrics++;
      r.cp.scaledX += m->escapementX;
      r.cp.scaledY += m->escapementY;
    };
    const size_t before = GC_get_total_bytes();
    d->works->Show(d, GridFont(), ImagerFont::StringProc(string), &r.cp, ImagerDevice::HardCharProc(hardChar),
                   ImagerDevice::HardMetricsProc(hardMetrics), mode, false);
    if (allocated != nullptr) *allocated = GC_get_total_bytes() - before;
  });
}

TEST(ShowPages, TheSecondShowCapturesAndAllocatesNothing) {
  MC::MaskCache cache = MC::Create(MC::DefaultParameters());
  Page p = MakePage(cache);
  std::vector<ZChar> line;
  for (int i = 0; i < 50; i++) line.push_back(ZChar('A' + i % 20));
  gridMasks = 0;
  gLog = Log();
  Direct first;
  ShowDirect(p, line, {10, 100}, 0, first);
  EXPECT_EQ(gridMasks, 20) << "a character shown twice in one Show is captured once";
  const INT stored = MC::Size(cache);
  // Warmed up: the same run again captures nothing, allocates nothing, and
  // goes to the device in one raw batch.
  for (int round = 0; round < 3; round++) {
    gLog = Log();
    Direct again;
    size_t allocated = 1;
    ShowDirect(p, line, {10, 200 + 20.0f * round}, 0, again, &allocated);
    EXPECT_EQ(gridMasks, 20);
    EXPECT_EQ(MC::Size(cache), stored);
    EXPECT_EQ(again.hardChars + again.hardMetrics, 0);
    EXPECT_EQ(gLog.rawBatches, 1);
    EXPECT_EQ(gLog.drawn.size(), line.size());
    if (round > 0) {
      EXPECT_EQ(allocated, 0u) << "round " << round;
    }
    EXPECT_EQ(again.cp.scaledX, Scaled::FromReal(10 + 12.0f * 50)) << "the escapements added in 16.16";
  }
}

TEST(ShowPages, CollidingSlotsKeepTheDrawingOrder) {
  // 'A' (0x41) and 0x243 take the same small-cache slot of every font
  // ((c xor hash xor (c >> 8)) mod 256; set 1 is never captured, so not
  // 0x140); alternating them flushes the batch before each slot is taken
  // over.
  MC::MaskCache cache = MC::Create(MC::DefaultParameters());
  Page p = MakePage(cache);
  const std::vector<ZChar> text = {'A', 0x243, 'A', 0x243, 'B', 'A', 0x243};
  Direct warm;
  ShowDirect(p, text, {10, 100}, 0, warm);
  gLog = Log();
  Direct r;
  ShowDirect(p, text, {10, 200}, 0, r);
  EXPECT_EQ(r.hardChars, 0);
  ASSERT_EQ(gLog.drawn.size(), text.size());
  for (size_t i = 0; i < text.size(); i++) EXPECT_EQ(gLog.drawn[i].s, INT(10 + 12 * i)) << i;
  EXPECT_GE(gLog.rawBatches, 5) << "a flush at every collision";
}

TEST(ShowPages, ModeOneSendsCorrectedCharactersToHardMetrics) {
  MC::MaskCache cache = MC::Create(MC::DefaultParameters());
  Page p = MakePage(cache);
  const std::vector<ZChar> text = {'A', ' ', 'B', ' ', 'C'};
  for (INT mode : {0, 1}) {
    Direct r;
    ShowDirect(p, text, {10, 100}, mode, r);
    EXPECT_EQ(r.hardMetrics, mode == 1 ? 2 : 0) << "mode " << mode;
    EXPECT_EQ(r.cp.scaledX, Scaled::FromReal(10 + 12.0f * 5));
  }
}

}  // namespace
