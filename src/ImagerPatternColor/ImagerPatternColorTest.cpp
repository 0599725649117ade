// The pattern and form device interposer on a recording device: step
// snapping, the tiles counted for zero, collinear and skewed steps, every
// tile that meets a region painted on both roads, the cell box
// tightened to what the cell paints, the device record put back after an
// error in the paint procedure, colours of coloured cells replayed per tile
// and dropped for stencils, a sampled colour moved with every tile (and
// independent of the caller's pixel array), and removal from a device
// without a pattern.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerPatternColor.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "SystemSwitch.h"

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
  EXPECT_EQ(1000, PC::CountTiles({10, 0}, {20, 0}, cell, region)) << "collinear steps: those of -100 to 99 that meet";
  EXPECT_EQ(100, PC::CountTiles({10, 0}, {0, 10}, cell, region)) << "the tiles that meet, not the index box";
  // Nearly parallel steps: the tiles that meet, counted one by one (a
  // brute-force count agrees), not the far larger index box.
  EXPECT_EQ(4516, PC::CountTiles({10.5f, 8.3f}, {-3.1f, -2.2f}, cell, region));
  EXPECT_EQ(0, PC::CountTiles({10, 0}, {0, 10}, cell, {{5, 5}, {5, 9}})) << "an empty region";
  EXPECT_GT(PC::CountTiles({1e-30f, 0}, {0, 1e-30f}, cell, region), PC::kMaxTiles) << "steps of 10^-30 pixel";
}

// One stencil mask tiled over a region on both roads, pixel for pixel
// against every tile of a wide index range painted directly: upright,
// skewed, fractional, sub-pixel and collinear steps, with and without a
// line period, over a region of two boxes.
TEST(PatternColor, TilingPaintsEveryTileThatMeets) {
  struct Case {
    const char *what;
    VEC u, v;
    std::vector<SFBox> mask;
  };
  const Case cases[] = {
      {"upright whole pixels", {0, 4}, {-4, 0}, {{{0, 0}, {2, 2}}}},
      {"a whole step along s, a fractional one along f", {0, 2.5f}, {-3, 0}, {{{0, 0}, {1, 1}}}},
      {"skewed whole pixels (line period 22)", {3, 5}, {-2, 4}, {{{0, 0}, {2, 3}}, {{2, 1}, {3, 2}}}},
      {"skewed fractional", {7.3f, 2.1f}, {-1.7f, 6.4f}, {{{0, 0}, {2, 2}}}},
      {"nearly parallel steps", {10.5f, 8.3f}, {-3.1f, -2.2f}, {{{0, 0}, {1, 9}}}},
      {"sub-pixel steps", {0.4f, 0}, {0, 0.7f}, {{{0, 0}, {1, 1}}}},
      {"collinear steps", {10, 0}, {20, 0}, {{{0, 0}, {3, 3}}}},
  };
  const std::vector<SFBox> region = {{{13, 7}, {90, 190}}, {{90, 50}, {171, 120}}};
  INT *many = static_cast<INT *>(SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("ImagerPatternColor")),
                                                    Atom::MakeAtom(Rope::FromCString("bitmapTiles"))));
  ASSERT_NE(nullptr, many);
  const INT standard = *many;
  for (const Case &c : cases) {
    PC::Pattern p = ZM::New<PC::PatternRep>();
    p->coloured = false;
    p->stepX = c.u;
    p->stepY = c.v;
    p->items = ZM::New<PC::PatternItemRep>();
    p->items->mask = ImagerManhattan::CreateFromBoxes([&](ImagerSample::BoxAction a) {
      for (SFBox b : c.mask) a(b);
    });
    p->cell = ImagerManhattan::BoundingBox(p->items->mask);
    std::vector<char> want(200 * 200, 0);
    for (int64_t i = -1500; i <= 1500; i++)
      for (int64_t j = -1500; j <= 1500; j++) {
        const INT ds = INT(std::floor(double(i) * c.u.x + double(j) * c.v.x));
        const INT df = INT(std::floor(double(i) * c.u.y + double(j) * c.v.y));
        if (ds < -20 || ds > 200 || df < -20 || df > 200) continue;
        for (SFBox m : c.mask)
          for (SFBox r : region)
            for (INT s = std::max(m.min.s + ds, r.min.s); s < std::min(m.max.s + ds, r.max.s); s++)
              for (INT f = std::max(m.min.f + df, r.min.f); f < std::min(m.max.f + df, r.max.f); f++)
                want[s * 200 + f] = 1;
      }
    for (const INT road : {standard, INT(1) << 30}) {
      *many = road;
      Device d = NewDevice();
      PC::InstallPattern(d, p);
      d->works->MaskBoxes(d, {{13, 7}, {171, 190}}, [&](ImagerSample::BoxAction a) {
        for (SFBox b : region) a(b);
      });
      PC::RemovePattern(d);
      std::vector<char> got(200 * 200, 0);
      for (const Painted &q : painted)
        for (INT s = q.box.min.s; s < q.box.max.s; s++)
          for (INT f = q.box.min.f; f < q.box.max.f; f++) got[s * 200 + f] = 1;
      INT wrong = 0, first = -1;
      for (size_t k = 0; k < got.size(); k++)
        if (got[k] != want[k]) {
          wrong++;
          if (first < 0) first = INT(k);
        }
      EXPECT_EQ(0, wrong) << c.what << (road == standard ? ", bitmap road" : ", box road") << ": first at s "
                          << first / 200 << " f " << first % 200;
    }
  }
  *many = standard;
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

// A cell that paints an image (a sampled colour over its box) between two
// constant colours: every tile sets a copy of the sampled colour whose
// transformation is moved by the tile's offset, with its own immutable
// pixel array, on the box road even for many tiles (where the mask after
// the constant colour takes the bitmap road).
TEST(PatternColor, SampledColourMovesWithItsTile) {
  Device d = NewDevice();
  IT::Transformation id = IT::Scale(1.0f);
  const SFBox imageBox{{0, 0}, {4, 4}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(1, imageBox, [](INT) -> CARD { return 255; });
  map->layers[0] = ImagerSample::NewSampleMap(imageBox, 8, 0);
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(map, imageBox, 0, false);
  IT::Transformation um = IT::Translate({2, 3});
  REF image = ImagerColor::MakeSampledColor(pa, um, nullptr);
  REF black = ZM::New<INT>(1);
  PC::Pattern p = PC::MakePattern(d, id, {0, 0, 10, 10}, 10, 10, [&] {
    d->klass->SetColor(d, image, id);
    Box(d, {{2, 3}, {6, 7}});
    d->klass->SetColor(d, black, id);
    Box(d, {{8, 8}, {9, 9}});
  }, true);
  for (const SFBox region : {SFBox{{0, 0}, {20, 20}}, SFBox{{0, 0}, {100, 100}}}) {
    painted.clear();
    const PC::Counters before = PC::GetCounters();
    PC::InstallPattern(d, p);
    Box(d, region);
    PC::RemovePattern(d);
    const INT tiles = SF::SizeS(region) / 10 * (SF::SizeF(region) / 10);
    EXPECT_EQ(before.bitmapRoad + (tiles >= 50 ? 1 : 0), PC::GetCounters().bitmapRoad)
        << "only the constant-colour mask may take the bitmap road, " << tiles << " tiles";
    INT images = 0;
    for (const Painted &q : painted) {
      if (q.color == black) continue;
      ASSERT_TRUE(ZM::IsType<ImagerColor::SampledColorRep>(q.color));
      auto *c = static_cast<ImagerColor::SampledColor>(q.color);
      EXPECT_NE(image, q.color) << "a copy is set, not the cell's colour";
      EXPECT_TRUE(c->pa->immutable);
      EXPECT_NE(pa, c->pa) << "the caller's pixel array is not kept";
      const VEC at = IT::Transform(c->um, {0, 0});
      EXPECT_EQ(REAL(q.box.min.s), at.x) << B(q.box);
      EXPECT_EQ(REAL(q.box.min.f), at.y) << B(q.box);
      images++;
    }
    EXPECT_EQ(tiles, images);
  }
}

}  // namespace
