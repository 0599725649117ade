// The device-operation recorder: the number encodings at their limits, an
// empty capture, a capture past its budget, a recording of boxes, colours
// and clips replayed at an offset equal to the direct drawing moved by that
// offset (dense runs from one-bit maps too), vectors, bitmaps, pixel arrays
// and a sampled colour on a one-bit page recorded as they come and replayed
// equal to the direct drawing after their sources changed, character masks
// coded by their steps and replayed raw inside the first clip box, canonical
// copies shared by two recordings of one recorder within the word budget
// and given back only by the last icicle that holds them, and random
// mutations of the code raising errors, never crashing.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Imager.h"
#include "ImagerBitmapContext.h"
#include "ImagerColor.h"
#include "ImagerManhattan.h"
#include "ImagerMaskCache.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "ImagerState.h"
#include "NewImagerDeviceMemory.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"
#include "SystemSwitch.h"

namespace {

namespace MEM = NewImagerDeviceMemory;
// Collected objects held by a test outside its records stay visible to the collector.
template <typename T>
using GcVector = std::vector<T, gc_allocator<T>>;
namespace IT = ImagerTransformation;
namespace MC = ImagerMaskCache;
using ImagerDevice::Device;

std::string Hex(const std::string &s) {
  std::string r;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  if (!r.empty()) r.pop_back();
  return r;
}

TEST(DeviceMemory, NumberEncodings) {
  struct IntCase {
    INT n;
    const char *bytes;
  };
  const IntCase ints[] = {{127, "85 7F"},          {-128, "85 80"},          {128, "84 00 80"},
                          {32512, "84 7F 00"},     {32513, "83 00 7F 01"},   {-32768, "84 80 00"},
                          {-32769, "83 FF 7F FF"}, {8323072, "83 7F 00 00"}, {8323073, "82 00 7F 00 01"}};
  for (const IntCase &c : ints) {
    std::string out;
    MEM::PutIntTo(out, c.n);
    EXPECT_EQ(c.bytes, Hex(out)) << c.n;
  }
  struct RealCase {
    REAL x;
    const char *bytes;
  };
  const RealCase reals[] = {{1.5f, "81 01 80"}, {7.0f, "85 07"}, {0.1f, "80 3D CC CC CD"}, {-0.5f, "81 FF 80"},
                            {40000.0f, "80 47 1C 40 00"}, {3e9f, "80 4F 32 D0 5E"}};
  for (const RealCase &c : reals) {
    std::string out;
    MEM::PutRealTo(out, c.x);
    EXPECT_EQ(c.bytes, Hex(out)) << c.x;
  }
}

// A device that paints boxes into a 200 x 200 byte grid in the current
// colour's first value.
std::vector<int> grid;
int ink = 0;
void GridSetColor(Device, REF color, IT::Transformation) {
  auto *c = ZM::IsType<ImagerColor::OpConstantColorRep>(color) ? static_cast<ImagerColor::OpConstantColor>(color)
                                                                 : nullptr;
  ink = c != nullptr && c->n > 0 ? int(c->pixel[0] * 10.0f) + 1 : 1;
}
void GridMaskBoxes(Device, SFBox, ImagerSample::BoxGenerator boxes) {
  boxes([](SFBox b) {
    for (INT s = std::max<INT>(b.min.s, 0); s < std::min<INT>(b.max.s, 200); s++)
      for (INT f = std::max<INT>(b.min.f, 0); f < std::min<INT>(b.max.f, 200); f++) grid[size_t(s * 200 + f)] = ink;
  });
}
Device GridDevice() {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&GridSetColor>();
  k->MaskBoxes = ZM::ProcOf<&GridMaskBoxes>();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(k, 200, 200, 9, {72.0f, 72.0f}, 1, nullptr, nullptr, nullptr);
  Device d = ImagerDevice::MakeDevice(k, parm, nullptr, nullptr);
  auto *whole = ZM::New<ImagerDevice::DeviceClipper>();
  whole->clipBox = {{0, 0}, {200, 200}};
  whole->clipMask = ImagerManhattan::CreateFromBox(whole->clipBox);
  d->works->Clip(d, whole, IT::Scale(1.0f), nullptr);
  grid.assign(200 * 200, 0);
  return d;
}
ImagerColor::OpConstantColor Gray(REAL v) {
  auto *c = ZM::New<ImagerColor::OpConstantColorRep>();
  c->tag = ImagerColor::ColorTag::constant;
  c->n = 1;
  c->pixel = ZM::NewUntraced<REAL>(1);
  c->pixel[0] = v;
  return c;
}

// Two colours and boxes of every coding (runs on one band and on the next
// line, offsets below 0, negative f, a box beyond the device's edge).
// Clips through clip lists are shown by the forms pages.
void Fixture(Device d, SFVec at) {
  auto box = [&](SFBox b) {
    b = {{b.min.s + at.s, b.min.f + at.f}, {b.max.s + at.s, b.max.f + at.f}};
    d->works->MaskBoxes(d, b, [&](ImagerSample::BoxAction a) { a(b); });
  };
  d->klass->SetColor(d, Gray(0.5f), nullptr);
  box({{10, 10}, {20, 30}});
  const SFBox bounds{{30 + at.s, -5 + at.f}, {40 + at.s, 120 + at.f}};
  d->works->MaskBoxes(d, bounds, [&](ImagerSample::BoxAction a) {
    for (INT s = 30; s < 40; s++) {
      a({{s + at.s, at.f - 5 + s % 3}, {s + 1 + at.s, at.f + 4 + s}});
      a({{s + at.s, at.f + 60}, {s + 1 + at.s, at.f + 61 + s}});
    }
  });
  d->klass->SetColor(d, Gray(0.2f), nullptr);
  box({{50, 0}, {51, 190}});
  box({{55, 150}, {90, 260}});
}

// The grid device taking masks as bitmaps too (as one-bit pages do in a
// constant colour): each box of the clip inside bounds takes the bitmap's
// pixels at the box less delta.
int bitmapCalls = 0;
void GridMaskBitmap(Device, ImagerSample::SampleMap bitmap, SFVec delta, SFBox, ImagerSample::BoxGenerator boxes) {
  bitmapCalls++;
  boxes([&](SFBox b) {
    for (INT s = std::max<INT>(b.min.s, 0); s < std::min<INT>(b.max.s, 200); s++)
      for (INT f = std::max<INT>(b.min.f, 0); f < std::min<INT>(b.max.f, 200); f++)
        if (ImagerSample::Get(bitmap, {s - delta.s, f - delta.f}) != 0) grid[size_t(s * 200 + f)] = ink;
  });
}
// A grid device of that kind clipped to an L of two boxes.
Device BitmapGridDevice() {
  Device d = GridDevice();
  d->klass->MaskBitmap = ZM::ProcOf<&GridMaskBitmap>();
  d->state->flags |= ImagerDevice::useMaskBitmap;
  auto *l = ZM::New<ImagerDevice::DeviceClipper>();
  l->clipMask = ImagerManhattan::Union(ImagerManhattan::CreateFromBox({{0, 0}, {200, 120}}),
                                       ImagerManhattan::CreateFromBox({{0, 0}, {140, 200}}));
  l->clipBox = ImagerManhattan::BoundingBox(l->clipMask);
  d->works->Clip(d, l, IT::Scale(1.0f), nullptr);
  return d;
}
// Dense runs (strokes of short pieces): two overlapping bands in two
// colours, four runs a line, each band in two MaskBoxes calls.
void DenseFixture(Device d, SFVec at) {
  for (int k = 0; k < 2; k++) {
    d->klass->SetColor(d, Gray(k == 0 ? 0.5f : 0.2f), nullptr);
    for (int half = 0; half < 2; half++) {
      const INT s0 = 90 + 20 * k + 30 * half, f0 = 80 + 30 * k;
      const SFBox bounds{{s0 + at.s, f0 + at.f}, {s0 + 30 + at.s, f0 + 90 + at.f}};
      d->works->MaskBoxes(d, bounds, [&](ImagerSample::BoxAction a) {
        for (INT s = s0; s < s0 + 30; s++)
          for (INT r = 0; r < 4; r++) {
            const INT f = f0 + r * 20 + (s * 7 + r * 3) % 9;
            a({{s + at.s, f + at.f}, {s + 1 + at.s, f + 2 + (s + r) % 5 + at.f}});
          }
      });
    }
  }
}

// Replays of 1000 random mutations of the icicle's code, onto a new device
// and onto none: they raise the runtime's errors or draw, never crash.  The
// number that raised.
int MutationsRaised(MEM::Icicle ice, Rope::ProcRef<Device()> device) {
  std::mt19937 rng(86);
  uint8_t *original = ice->code;
  const INT length = ice->length;
  int raised = 0;
  for (int i = 0; i < 1000; i++) {
    uint8_t *copy = ZM::NewUntraced<uint8_t>(size_t(length));
    std::copy(original, original + length, copy);
    for (int k = 0; k < 1 + int(rng() % 3); k++) copy[rng() % uint32_t(length)] = uint8_t(rng());
    ice->code = copy;
    Device target = device();
    if (ZM::Catch([&] { MEM::IciclePlay(ice, i % 2 ? target : nullptr, {1, 1}); },
                  [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); })
            .Unwound())
      raised++;
  }
  ice->code = original;
  return raised;
}

TEST(DeviceMemory, CaptureAndReplay) {
  Device d = GridDevice();
  IT::Transformation id = IT::Scale(1.0f);
  const ImagerTransformation::Rectangle all{-100, -100, 400, 400};
  MEM::Icicle empty = MEM::Capture(d, id, all, 100, [] {});
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(1, empty->length);
  EXPECT_EQ(MEM::opEndPage, empty->code[0]);
  EXPECT_EQ(12, MEM::IcicleWords(empty)) << "the copy of the clip transformation";
  EXPECT_EQ(nullptr, MEM::Capture(d, id, all, 11, [] {}));
  EXPECT_EQ(nullptr, MEM::Capture(d, id, all, 20, [&] { Fixture(d, {0, 0}); })) << "past the budget";

  MEM::Icicle ice = MEM::Capture(d, id, all, 100000, [&] { Fixture(d, {0, 0}); });
  ASSERT_NE(nullptr, ice);
  EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](int v) { return v == 0; })) << "capture paints nothing";
  for (SFVec at : {SFVec{0, 0}, SFVec{37, -12}, SFVec{-3, 41}}) {
    Device direct = GridDevice();
    Fixture(direct, at);
    const std::vector<int> want = grid;
    Device played = GridDevice();
    MEM::IciclePlay(ice, played, at);
    size_t first = 0;
    while (first < grid.size() && grid[first] == want[first]) first++;
    EXPECT_EQ(grid.size(), first) << "offset " << at.s << "," << at.f << ": first difference at s " << first / 200
                                  << " f " << first % 200 << ": " << (first < grid.size() ? grid[first] : -1) << " for "
                                  << (first < grid.size() ? want[first] : -1);
    EXPECT_GT(std::count(grid.begin(), grid.end(), 6), 0);
  }
  // Dense runs are painted from one-bit maps from their second play on, on
  // a device that takes bitmaps: pixel for pixel as the boxes, under a clip
  // that cuts them, at several offsets, in the order of their colours.
  {
    Device target = BitmapGridDevice();
    MEM::Icicle dense = MEM::Capture(target, id, all, 100000, [&] { DenseFixture(target, {0, 0}); });
    ASSERT_NE(nullptr, dense);
    const SFVec offsets[] = {{0, 0}, {37, -12}, {-3, 41}, {40, -30}};
    for (int play = 0; play < 4; play++) {
      const SFVec at = offsets[play];
      Device direct = BitmapGridDevice();
      DenseFixture(direct, at);
      const std::vector<int> want = grid;
      Device played = BitmapGridDevice();
      bitmapCalls = 0;
      MEM::IciclePlay(dense, played, at);
      size_t differ = 0;
      for (size_t i = 0; i < grid.size(); i++) differ += grid[i] != want[i];
      EXPECT_EQ(0u, differ) << "play " << play << " at " << at.s << "," << at.f;
      EXPECT_GT(std::count(grid.begin(), grid.end(), 3), 0) << "the second colour shows";
      if (play == 0) EXPECT_EQ(0, bitmapCalls) << "the first play paints boxes";
      else EXPECT_EQ(2, bitmapCalls) << "one map for each colour's two calls";
    }
    // A device that takes no bitmaps still gets the boxes.
    Device direct = GridDevice();
    DenseFixture(direct, {5, 5});
    const std::vector<int> want = grid;
    Device plain = GridDevice();
    bitmapCalls = 0;
    MEM::IciclePlay(dense, plain, {5, 5});
    EXPECT_TRUE(grid == want);
    EXPECT_EQ(0, bitmapCalls);
  }

  grid.assign(200 * 200, 0);
  MEM::IciclePlay(ice, nullptr, {5, 5});
  EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](int v) { return v == 0; })) << "a NIL device draws nothing";

  EXPECT_GT(MutationsRaised(ice, [] { return GridDevice(); }), 100);
  EXPECT_EQ(nullptr, MEM::IcicleDestroy(ice));
  EXPECT_EQ(nullptr, MEM::IcicleDestroy(ice));
}


// ---- vectors, bitmaps, pixel arrays, sampled colours, characters ----

// A one-bit page of 200 x 240 device pixels and its device, its clip and
// colour made valid (as the raster class does before a replay).
struct Page {
  Imager::Context c;
  Device d;
  ImagerSample::SampleMap bits;
};
Page NewPage() {
  Page p;
  p.c = ImagerBitmapContext::Create({200, 240}, 13, {72.0f, 72.0f}, 1, true, nullptr);
  p.bits = ImagerSample::NewSampleMap({{0, 0}, {200, 240}}, 1);
  ImagerSample::Clear(p.bits);
  ImagerBitmapContext::SetBitmap(p.c, p.bits);
  p.d = ImagerRaster::GetDevice(p.c);
  Imager::SetGray(p.c, 1.0f);
  Imager::MaskRectangle(p.c, {0.0f, 0.0f, 0.0f, 0.0f});
  return p;
}
INT Differ(ImagerSample::SampleMap a, ImagerSample::SampleMap b) {
  INT n = 0;
  for (INT s = 0; s < 200; s++)
    for (INT f = 0; f < 240; f++) n += ImagerSample::Get(a, {s, f}) != ImagerSample::Get(b, {s, f});
  return n;
}
INT Inked(ImagerSample::SampleMap a) {
  INT n = 0;
  for (INT s = 0; s < 200; s++)
    for (INT f = 0; f < 240; f++) n += INT(ImagerSample::Get(a, {s, f}));
  return n;
}

// The sources the fixture draws from, changed after the recording.
struct Sources {
  ImagerSample::SampleMap mark;  // 16 x 16 one-bit
  ImagerPixelArray::PixelArray gray, black;  // 8 x 12 eight-bit, 16 x 16 one-bit
  ImagerColor::ColorOperator grayOp;
};
Sources MakeSources() {
  Sources src;
  src.mark = ImagerSample::NewSampleMap({{0, 0}, {16, 16}}, 1);
  for (INT s = 0; s < 16; s++)
    for (INT f = 0; f < 16; f++) ImagerSample::Put(src.mark, {s, f}, (s * f + s) % 3 == 0 ? 1 : 0);
  ImagerSample::SampleMap g = ImagerSample::NewSampleMap({{0, 0}, {8, 12}}, 8);
  for (INT s = 0; s < 8; s++)
    for (INT f = 0; f < 12; f++) ImagerSample::Put(g, {s, f}, CARD((s * 37 + f * 21) % 256));
  src.gray = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(g), g->box, 13, false);
  src.black = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(src.mark), src.mark->box, 13, false);
  src.grayOp = ImagerColor::NewColorOperatorGrayLinear(0.0f, 255.0f, 256, nullptr);
  return src;
}
// Vectors of two widths, a bitmap, a pixel array and masks in a sampled
// black and a sampled gray, drawn at the client translation at.
void DrawMasks(Imager::Context c, const Sources &src, VEC at) {
  Imager::DoSave(c, [&] {
    Imager::ClipRectangle(c, {0.0f, 0.0f, 240.0f, 200.0f});
    Imager::TranslateT(c, at);
    Imager::SetGray(c, 1.0f);
    Imager::SetStrokeWidth(c, 3.0f);
    Imager::MaskVector(c, {10.0f, 12.0f}, {150.5f, 70.25f});
    Imager::SetStrokeWidth(c, 0.0f);
    Imager::MaskVector(c, {20.0f, 150.0f}, {190.0f, 20.0f});
    Imager::MaskBitmap(c, src.mark, {0, 0}, 13, {30.0f, 100.0f});
    Imager::DoSave(c, [&] {
      Imager::TranslateT(c, {120.0f, 110.0f});
      Imager::ScaleT(c, 3.0f);
      Imager::MaskPixel(c, src.black);
    });
    Imager::DoSave(c, [&] {
      Imager::SetSampledBlack(c, src.black, IT::Scale(3.0f), false);
      Imager::MaskRectangle(c, {60.0f, 20.0f, 48.0f, 48.0f});
    });
    Imager::DoSave(c, [&] {
      Imager::SetSampledColor(c, src.gray, IT::Scale(4.0f), src.grayOp);
      Imager::MaskRectangle(c, {150.0f, 150.0f, 48.0f, 32.0f});
    });
  });
}

TEST(DeviceMemory, MasksRecordedAsTheyComeAndReplayed) {
  const Sources src = MakeSources();
  Page rec = NewPage();
  IT::Transformation id = IT::Scale(1.0f);
  MEM::Icicle ice =
      MEM::Capture(rec.d, id, {-10.0f, -10.0f, 260.0f, 220.0f}, 100000, [&] { DrawMasks(rec.c, src, {0.0f, 0.0f}); });
  ASSERT_NE(nullptr, ice);
  EXPECT_EQ(0, Inked(rec.bits)) << "the capture paints nothing";
  std::vector<int> ops(256, 0);
  for (INT i = 0; i < ice->length; i++) ops[ice->code[i]]++;  // an upper bound: arguments count too
  EXPECT_GE(ops[MEM::opMaskVector], 2);
  EXPECT_GE(ops[MEM::opMaskBitmap], 1);
  EXPECT_GE(ops[MEM::opMaskPixelArray], 1);
  // The device pixels of the client translations used.
  struct Use {
    VEC client;
    SFVec device;
  };
  const Use uses[] = {{{0.0f, 0.0f}, {0, 0}}, {{17.0f, 0.0f}, {0, 17}}, {{-5.0f, -23.0f}, {23, -5}}};
  GcVector<ImagerSample::SampleMap> direct;
  for (const Use &u : uses) {
    Page p = NewPage();
    DrawMasks(p.c, src, u.client);
    EXPECT_GT(Inked(p.bits), 500);
    direct.push_back(p.bits);
  }
  // The recording holds copies: the sources may change.
  ImagerSample::Fill(src.mark, src.mark->box, 1);
  ImagerSample::Fill(static_cast<ImagerPixel::PixelMap>(
                         Atom::GetPropFromList(src.gray->propList, Atom::MakeAtom(Rope::FromCString("PixelMap"))))
                         ->layers[0],
                     {{0, 0}, {8, 12}}, 0);
  for (size_t i = 0; i < std::size(uses); i++) {
    Page p = NewPage();
    MEM::IciclePlay(ice, p.d, uses[i].device);
    EXPECT_EQ(0, Differ(p.bits, direct[i])) << "at " << uses[i].device.s << "," << uses[i].device.f;
  }
  EXPECT_GT(MutationsRaised(ice, [] { return NewPage().d; }), 100);
  EXPECT_EQ(nullptr, MEM::IcicleDestroy(ice));
}

// Character masks through the recorder's works at fixed points: a word
// whose characters start where the previous one's escapement ends, then
// characters with a constant extra step along s, then one back at a point
// of its own.
MC::CharMask Glyph(INT k) {
  ImagerManhattan::Polygon p = ImagerManhattan::CreateFromBox({{-9, 0}, {0, 5 + k}});
  p = ImagerManhattan::Union(p, ImagerManhattan::CreateFromBox({{-3, k}, {-1, 7 + k}}));
  MC::CharMask m = MC::RasterCharMaskFromManhattan(p, ImagerManhattan::BoundingBox(p));
  m->escapementX = 0;
  m->escapementY = (8 + k) << 16;
  return m;
}
void ShowChars(Device d, const GcVector<MC::CharMask> &glyphs, SFVec offset) {
  ImagerState::CPRep cp{};
  cp.scaledValid = true;
  auto at = [&](INT s, INT f) {
    cp.scaledX = (s + offset.s) << 16;
    cp.scaledY = (f + offset.f) << 16;
  };
  auto show = [&](MC::CharMask m) {
    ASSERT_TRUE(d->works->MaskCharMask(d, m, &cp));
    cp.scaledX += m->escapementX;
    cp.scaledY += m->escapementY;
  };
  at(40, 10);
  for (int i = 0; i < 5; i++) show(glyphs[size_t(i)]);
  at(80, 10);
  for (int i = 0; i < 4; i++) {
    show(glyphs[size_t(i)]);
    cp.scaledX += 3 << 16;  // a step along s
  }
  at(150, 235);  // reaching beyond the first clip box
  show(glyphs[2]);
}

// A bitmap page that counts the raw bitmaps it is given.
int rawCalls = 0;
ImagerDevice::DeviceClass countingClass = nullptr;
void CountRaw(Device d, ImagerSample::RawBitmaps list) {
  rawCalls++;
  ImagerBitmapContext::DeviceClass()->MaskRawBitmaps(d, list);
}
Page CountingPage() {
  Page p = NewPage();
  if (countingClass == nullptr) {
    countingClass = ZM::New<ImagerDevice::DeviceClassRep>();
    *countingClass = *p.d->klass;
    countingClass->MaskRawBitmaps = ZM::ProcOf<&CountRaw>();
  }
  p.d->klass = countingClass;
  return p;
}

TEST(DeviceMemory, CharacterMasksCodedByTheirSteps) {
  GcVector<MC::CharMask> glyphs;
  for (INT k = 0; k < 5; k++) glyphs.push_back(Glyph(k));
  Page rec = CountingPage();
  IT::Transformation id = IT::Scale(1.0f);
  MEM::Icicle ice = MEM::Capture(rec.d, id, {-10.0f, -10.0f, 260.0f, 220.0f}, 100000, [&] {
    Imager::SetGray(rec.c, 1.0f);
    Imager::MaskRectangle(rec.c, {0.0f, 0.0f, 0.0f, 0.0f});
    ShowChars(rec.d, glyphs, {0, 0});
  });
  ASSERT_NE(nullptr, ice);
  // The character ops in the order the replay's trace reads them.
  IO::STREAM trace = IO::ROS();
  MEM::SetPageDebug(ice, trace);
  MEM::IciclePlay(ice, nullptr, {0, 0});
  MEM::SetPageDebug(ice, nullptr);
  const std::string text = PS2Test::S(IO::RopeFromROS(trace));
  std::string seq;
  for (size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at + 1)) {
    const size_t sp = text.find(' ', at + 3);
    const int op = std::atoi(text.c_str() + at + 3);
    if (op >= MEM::opSetCP && op <= MEM::opMaskCharMaskz && sp != std::string::npos) seq += std::to_string(op) + " ";
  }
  EXPECT_EQ("17 20 22 22 22 22 17 20 18 20 21 21 17 20 ", seq);
  for (SFVec at : {SFVec{0, 0}, SFVec{12, 3}}) {
    Page direct = CountingPage();
    ShowChars(direct.d, glyphs, at);
    Page played = CountingPage();
    rawCalls = 0;
    MEM::IciclePlay(ice, played.d, at);
    EXPECT_EQ(0, Differ(played.bits, direct.bits)) << "at " << at.s << "," << at.f;
    EXPECT_GT(Inked(played.bits), 100);
    EXPECT_EQ(9, rawCalls) << "all but the character beyond the first clip box go raw";
  }
  EXPECT_GT(MutationsRaised(ice, [] { return CountingPage().d; }), 100);
  MEM::IcicleDestroy(ice);
}

// ---- canonical copies, the word budget, destruction ----

BOOL *Switch(const char *name) {
  return static_cast<BOOL *>(SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("ImagerDeviceMemory")),
                                                Atom::MakeAtom(Rope::FromCString(name))));
}
// What inner writes to the process's "StdOut" stream.
std::string StdOutOf(Rope::ProcRef<void()> inner) {
  IO::STREAM out = IO::ROS();
  ProcessProps::AddPropList(Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), out), inner);
  return PS2Test::S(IO::RopeFromROS(out));
}
size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}
template <typename T>
GcVector<REF> RefsOf(MEM::Icicle ice) {
  GcVector<REF> out;
  for (INT i = 1; i < ice->refs->count; i++)
    if (ZM::IsType<T>(ice->refs->items[i])) out.push_back(ice->refs->items[i]);
  return out;
}

// One recording of a bitmap, a pixel array and a mask in a sampled black
// and in a gray, all made afresh (equal to those of every other call).
struct Drawn {
  ImagerSample::SampleMap map;
  ImagerPixelArray::PixelArray pa;
  REF gray, black;
};
Drawn RecordEqualObjects(Device rec) {
  const Sources src = MakeSources();
  Drawn d{src.mark, src.black, Gray(0.5f), ImagerColor::MakeSampledBlack(src.black, IT::Scale(2.0f), false)};
  IT::Transformation at = IT::Translate({3.0f, 4.0f});
  rec->klass->SetColor(rec, d.gray, IT::Scale(1.0f));
  rec->works->MaskBitmap(rec, d.map, at);
  rec->works->MaskPixelArray(rec, d.pa, at);
  rec->klass->SetColor(rec, d.black, IT::Scale(1.0f));
  rec->klass->MaskBoxes(rec, {{0, 0}, {1, 1}}, [](ImagerSample::BoxAction a) { a({{0, 0}, {1, 1}}); });
  return d;
}

TEST(DeviceMemory, CanonicalCopiesSharedByTwoRecordings) {
  // The word measure of each kind.
  EXPECT_EQ(0, MEM::WordsForRef(nullptr));
  EXPECT_EQ(12, MEM::WordsForRef(IT::Scale(2.0f)));
  EXPECT_EQ(7, MEM::WordsForRef(Gray(0.1f))) << "6 and one value";
  EXPECT_EQ(12, MEM::WordsForRef(ImagerManhattan::Union(ImagerManhattan::CreateFromBox({{0, 0}, {2, 2}}),
                                                        ImagerManhattan::CreateFromBox({{5, 5}, {6, 6}}))))
      << "6 a box";
  EXPECT_EQ(13 + 16, MEM::WordsForRef(MakeSources().mark)) << "13 and 16 lines of a word";
  MC::CharMask glyph = Glyph(0);
  EXPECT_EQ(13 + glyph->count, MEM::WordsForRef(glyph));

  Page page = NewPage();
  Device rec = MEM::Create(page.d->parm);
  MEM::SetWordLimit(rec, 100000);
  const Drawn one = RecordEqualObjects(rec);
  auto *clip = ZM::New<ImagerDevice::DeviceClipper>();
  clip->clipBox = {{0, 0}, {10, 10}};
  clip->clipMask = ImagerManhattan::CreateFromBox(clip->clipBox);
  REF clipper1 = MEM::Canonical(rec, clip);
  MEM::Icicle ice1 = MEM::GetIcicle(rec);
  // Each object is charged its size once, when it first becomes canonical:
  // two transformations (the colours' and the masks'), the gray, the map,
  // the pixel array, the sampled black, the clipper's mask and the clipper.
  const INT objects = 12 + 12 + MEM::WordsForRef(one.gray) + MEM::WordsForRef(one.map) + MEM::WordsForRef(one.pa) +
                      MEM::WordsForRef(one.black) + 6 + (7 + 6);
  EXPECT_EQ((ice1->length - 1) / 4 + objects, MEM::IcicleWords(ice1));

  RecordEqualObjects(rec);
  auto *clip2 = ZM::New<ImagerDevice::DeviceClipper>();
  clip2->clipBox = clip->clipBox;
  clip2->clipMask = ImagerManhattan::CreateFromBox(clip->clipBox);
  EXPECT_EQ(clipper1, MEM::Canonical(rec, clip2)) << "an equal clipper is the same copy";
  MEM::Icicle ice2 = MEM::GetIcicle(rec);
  EXPECT_EQ((ice2->length - 1) / 4, MEM::IcicleWords(ice2)) << "nothing is charged again";
  for (auto kinds : {RefsOf<ImagerSample::SampleMapRep>, RefsOf<ImagerPixelArray::PixelArrayRep>}) {
    const GcVector<REF> a = kinds(ice1), b = kinds(ice2);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(a, b) << "equal images share one copy";
    EXPECT_NE(REF(one.map), a[0]);
    EXPECT_NE(REF(one.pa), a[0]);
  }
  // The colours: the gray in the state record each icicle starts with, the
  // sampled black in a SetColor (its transformation did not change).
  auto colours = [](MEM::Icicle ice) {
    GcVector<REF> out;
    for (INT i = 1; i < ice->refs->count; i++) {
      REF r = ice->refs->items[i];
      if (MEM::WordsForRef(r) >= 8 && !ZM::IsType<ImagerColor::SampledBlackRep>(r) && !ZM::IsType<IT::TransformationRep>(r) &&
          !ZM::IsType<ImagerSample::SampleMapRep>(r) && !ZM::IsType<ImagerPixelArray::PixelArrayRep>(r))
        out.push_back(*static_cast<REF *>(r));  // a state record: its colour
      if (ZM::IsType<ImagerColor::SampledBlackRep>(r)) out.push_back(r);
    }
    return out;
  };
  const GcVector<REF> c1 = colours(ice1);
  EXPECT_EQ(2u, c1.size());
  EXPECT_EQ(c1, colours(ice2));
  EXPECT_EQ(one.gray, c1[0]) << "a constant colour is its own canonical form";

  // Destroying the first icicle gives back nothing the second still holds;
  // destroying the second gives back the copies of the pixel arrays (the
  // array's and the sampled black's).
  *Switch("debugReleasePixelArray") = true;
  const std::string first = StdOutOf([&] { MEM::IcicleDestroy(ice1); });
  EXPECT_EQ(0u, Count(first, "ReleasePixelArray")) << first;
  Device grid = GridDevice();
  MEM::IciclePlay(ice2, grid, {0, 0});  // its objects intact
  const std::string second = StdOutOf([&] { MEM::IcicleDestroy(ice2); });
  *Switch("debugReleasePixelArray") = false;
  EXPECT_EQ(2u, Count(second, "ReleasePixelArray ")) << second;
  EXPECT_EQ(2u, Count(second, "16x16, id ")) << second;
  // Nor what the recording in progress already refers to.
  RecordEqualObjects(rec);
  MEM::Icicle ice4 = MEM::GetIcicle(rec);
  RecordEqualObjects(rec);
  *Switch("debugReleasePixelArray") = true;
  const std::string during = StdOutOf([&] { MEM::IcicleDestroy(ice4); });
  MEM::Icicle ice5 = MEM::GetIcicle(rec);
  const std::string after = StdOutOf([&] { MEM::IcicleDestroy(ice5); });
  *Switch("debugReleasePixelArray") = false;
  EXPECT_EQ(0u, Count(during, "ReleasePixelArray")) << during;
  EXPECT_EQ(2u, Count(after, "ReleasePixelArray")) << after;

  // Copies made with tryImmutablePixelArray are immutable and stay.
  *Switch("tryImmutablePixelArray") = true;
  RecordEqualObjects(rec);
  MEM::Icicle kept = MEM::GetIcicle(rec);
  *Switch("tryImmutablePixelArray") = false;
  const GcVector<REF> arrays = RefsOf<ImagerPixelArray::PixelArrayRep>(kept);
  ASSERT_EQ(1u, arrays.size());
  EXPECT_TRUE(static_cast<ImagerPixelArray::PixelArray>(arrays[0])->immutable);
  *Switch("debugReleasePixelArray") = true;
  const std::string third = StdOutOf([&] { MEM::IcicleDestroy(kept); });
  *Switch("debugReleasePixelArray") = false;
  EXPECT_EQ(0u, Count(third, "ReleasePixelArray")) << third;
}

// Code written by hand: boxes as the recorder has always coded them (a box,
// a run on its band, a run on the next line) paint those boxes; op 13, never
// written, clips the target to the client clipper through the recorded
// transformation moved by the offset.
TEST(DeviceMemory, HandWrittenCodeReplayed) {
  auto *refs = static_cast<MEM::RefArray>(
      ZM_NewObject(sizeof(MEM::RefArrayRep) + 2 * sizeof(REF), ZM::TypeOf<MEM::RefArrayRep>()));
  refs->count = 2;
  refs->items[1] = IT::Scale(1.0f);
  auto play = [&](std::vector<uint8_t> code, SFVec offset) {
    MEM::Icicle ice = ZM::New<MEM::IcicleRep>();
    ice->refs = refs;
    ice->length = INT(code.size());
    ice->code = ZM::NewUntraced<uint8_t>(code.size());
    std::copy(code.begin(), code.end(), ice->code);
    Device d = GridDevice();
    MEM::IciclePlay(ice, d, offset);
    return d;
  };
  const uint8_t I = MEM::preInt1;
  ink = 1;
  play({MEM::opMaskBoxes, I, 10, I, 20, I, 14, I, 40, MEM::opBox, I, 10, I, 20, I, 11, I, 25, MEM::opRunOn2, 5, 3,
        MEM::opRun2, 2, 4, MEM::opEnd, MEM::opEndPage},
       {0, 0});
  std::vector<int> want(200 * 200, 0);
  for (SFBox b : {SFBox{{10, 20}, {11, 25}}, SFBox{{10, 25}, {11, 28}}, SFBox{{11, 22}, {12, 26}}})
    for (INT s = b.min.s; s < b.max.s; s++)
      for (INT f = b.min.f; f < b.max.f; f++) want[size_t(s * 200 + f)] = 1;
  EXPECT_TRUE(grid == want);
  Device d = play({MEM::opClip, MEM::preRef1, 1, MEM::preRefNil, MEM::opEndPage}, {5, 7});
  ASSERT_NE(nullptr, d->clipTransformation);
  EXPECT_EQ(5.0f, d->clipTransformation->c);
  EXPECT_EQ(7.0f, d->clipTransformation->f);
  EXPECT_TRUE(ZM::Catches(RuntimeError::NarrowFault, [&] {
    refs->items[1] = Gray(0.5f);
    play({MEM::opClip, MEM::preRef1, 1, MEM::preRefNil, MEM::opEndPage}, {0, 0});
  })) << "a reference of another kind";
}

}  // namespace
