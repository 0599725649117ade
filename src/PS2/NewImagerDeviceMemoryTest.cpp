// The device-operation recorder: the number encodings at their limits, an
// empty capture, a capture past its budget, a recording of boxes, colours
// and clips replayed at an offset equal to the direct drawing moved by that
// offset (dense runs from one-bit maps too), and random mutations of the
// code raising errors, never crashing.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerManhattan.h"
#include "ImagerSample.h"
#include "NewImagerDeviceMemory.h"
#include "PS2TestRoot.h"

namespace {

namespace MEM = NewImagerDeviceMemory;
namespace IT = ImagerTransformation;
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
  auto *c = static_cast<ImagerColor::OpConstantColor>(color);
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

  // Mutated code raises the runtime's errors and never crashes.
  std::mt19937 rng(86);
  uint8_t *original = ice->code;
  const INT length = ice->length;
  int raised = 0;
  for (int i = 0; i < 1000; i++) {
    uint8_t *copy = ZM::NewUntraced<uint8_t>(size_t(length));
    std::copy(original, original + length, copy);
    for (int k = 0; k < 1 + int(rng() % 3); k++) copy[rng() % uint32_t(length)] = uint8_t(rng());
    ice->code = copy;
    Device target = GridDevice();
    if (ZM::Catch([&] { MEM::IciclePlay(ice, i % 2 ? target : nullptr, {1, 1}); },
                  [](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(1); })
            .Unwound())
      raised++;
  }
  EXPECT_GT(raised, 100);
  ice->code = original;
  EXPECT_EQ(nullptr, MEM::IcicleDestroy(ice));
  EXPECT_EQ(nullptr, MEM::IcicleDestroy(ice));
}

}  // namespace
