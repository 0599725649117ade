// The pattern and form device interposer on a recording device: step
// snapping, the tile range of zero and collinear steps, the cell box
// tightened to what the cell paints, the device record put back after an
// error in the paint procedure, colours of coloured cells replayed per tile
// and dropped for stencils, and removal from a device without a pattern.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImagerPatternColor.h"
#include "ImagerTransformation.h"

namespace {

namespace PC = ImagerPatternColor;

std::string B(SFBox b) {
  return std::to_string(b.min.s) + "," + std::to_string(b.min.f) + " " + std::to_string(b.max.s) + "," +
         std::to_string(b.max.f);
}
namespace IT = ImagerTransformation;
using ImagerDevice::Device;

struct Painted {
  REF color;
  SFBox box;
};
// The recording device's state (static storage is scanned by the collector).
REF currentColor = nullptr;
std::vector<Painted> painted;

void RecSetColor(Device, REF color, IT::Transformation) { currentColor = color; }
void RecMaskBoxes(Device, SFBox, ImagerSample::BoxGenerator boxes) {
  boxes([](SFBox b) { painted.push_back({currentColor, b}); });
}

Device NewDevice() {
  auto *k = ZM::New<ImagerDevice::DeviceClassRep>();
  k->SetColor = ZM::ProcOf<&RecSetColor>();
  k->MaskBoxes = ZM::ProcOf<&RecMaskBoxes>();
  ImagerDevice::DeviceParm parm = ImagerDevice::MakeDeviceParm(k, 200, 200, 9, {72.0f, 72.0f}, 1, nullptr, nullptr, nullptr);
  Device d = ImagerDevice::MakeDevice(k, parm, nullptr, nullptr);
  auto *whole = ZM::New<ImagerDevice::DeviceClipper>();
  whole->clipBox = {{0, 0}, {200, 200}};
  whole->clipMask = ImagerManhattan::CreateFromBox(whole->clipBox);
  IT::Transformation id = IT::Scale(1.0f);
  d->works->Clip(d, whole, id, nullptr);
  painted.clear();
  currentColor = nullptr;
  return d;
}

void Box(Device d, SFBox b) {
  d->works->MaskBoxes(d, b, [&](ImagerSample::BoxAction a) { a(b); });
}


TEST(PatternColor, SnapVecTable) {
  struct Case {
    VEC in, out;
  };
  const Case cases[] = {{{72, 0}, {72, 0}},           {{71.99999f, 0}, {72, 0}}, {{71.9f, 0}, {71.9f, 0}},
                        {{0.000001f, 0}, {0.000001f, 0}}, {{200000.4f, 3}, {200000.4f, 3}}, {{-30.000001f, 4}, {-30, 4}}};
  for (const Case &c : cases) {
    const VEC r = PC::SnapVec(c.in);
    EXPECT_EQ(c.out.x, r.x) << c.in.x;
    EXPECT_EQ(c.out.y, r.y) << c.in.x;
  }
}

TEST(PatternColor, TileRanges) {
  const SFBox cell{{0, 0}, {10, 10}}, region{{0, 0}, {100, 100}};
  EXPECT_EQ(0, PC::CountTiles({0, 0}, {0, 0}, cell, region)) << "steps nearly zero: no tiles";
  EXPECT_EQ(40000, PC::CountTiles({10, 0}, {20, 0}, cell, region)) << "collinear steps: -100 to 99 each";
  EXPECT_EQ(121, PC::CountTiles({10, 0}, {0, 10}, cell, region));
  EXPECT_EQ(0, PC::CountTiles({10, 0}, {0, 10}, cell, {{5, 5}, {5, 9}})) << "an empty region";
}

TEST(PatternColor, CellAndErrors) {
  Device d = NewDevice();
  IT::Transformation id = IT::Scale(1.0f);
  PC::Pattern empty = PC::MakePattern(d, id, {0, 0, 20, 20}, 20, 20, [] {}, true);
  EXPECT_EQ(nullptr, empty->items);
  EXPECT_EQ("-1,-1 21,21", B(empty->cell)) << "the bounding box widened by one unit";
  PC::Pattern small = PC::MakePattern(d, id, {0, 0, 50, 50}, 50, 50, [&] { Box(d, {{3, 4}, {6, 9}}); }, true);
  EXPECT_EQ("3,4 6,9", B(small->cell)) << "tightened to what the cell paints";
  const ImagerDevice::DeviceRep before = *d;
  struct Boom {};
  EXPECT_THROW(PC::MakePattern(d, id, {0, 0, 50, 50}, 50, 50, [&] {
                 Box(d, {{0, 0}, {2, 2}});
                 throw Boom{};
               }, true),
               Boom);
  EXPECT_EQ(0, std::memcmp(&before, d, sizeof before)) << "the device record is put back";
  EXPECT_EQ(nullptr, PC::RemovePattern(d)) << "a device without a pattern keeps its data";
  EXPECT_EQ(0, std::memcmp(&before, d, sizeof before));
  EXPECT_TRUE(painted.empty()) << "capturing paints nothing";
}

TEST(PatternColor, ColoursPerTileAndStencils) {
  Device d = NewDevice();
  IT::Transformation id = IT::Scale(1.0f);
  REF red = ZM::New<INT>(1), blue = ZM::New<INT>(2), green = ZM::New<INT>(3);
  auto cell = [&] {
    d->klass->SetColor(d, red, nullptr);
    Box(d, {{0, 0}, {2, 2}});
    d->klass->SetColor(d, blue, nullptr);
    Box(d, {{4, 4}, {6, 6}});
  };
  PC::Pattern coloured = PC::MakePattern(d, id, {0, 0, 10, 10}, 10, 10, cell, true);
  PC::InstallPattern(d, coloured);
  Box(d, {{0, 0}, {20, 20}});
  ASSERT_NE(nullptr, PC::RemovePattern(d));
  INT reds = 0, blues = 0;
  for (const Painted &p : painted) {
    const bool first = (p.box.min.s % 10) < 3;
    if (p.color == red) {
      reds++;
      EXPECT_TRUE(first);
    } else if (p.color == blue) {
      blues++;
      EXPECT_FALSE(first);
    } else {
      ADD_FAILURE() << "a box in another colour";
    }
  }
  EXPECT_EQ(4, reds);
  EXPECT_EQ(4, blues);
  EXPECT_EQ(blue, currentColor) << "the device is left with the last colour";
  // A stencil drops the colours its cell sets and paints in the device's.
  painted.clear();
  PC::Pattern stencil = PC::MakePattern(d, id, {0, 0, 10, 10}, 10, 10, cell, false);
  PC::InstallPattern(d, stencil);
  d->klass->SetColor(d, green, nullptr);
  Box(d, {{0, 0}, {20, 20}});
  PC::RemovePattern(d);
  ASSERT_FALSE(painted.empty());
  for (const Painted &p : painted) EXPECT_EQ(green, p.color);
}

}  // namespace
