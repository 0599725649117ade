// The device-mask cache: the open hash table's keys and its full-table
// rule, and the two mask forms from Manhattan polygons with their limits.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ImagerManhattan.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "SafeStorage.h"

namespace {

namespace GM = PS2GraphicsMask;
namespace IT = ImagerTransformation;
namespace IM = ImagerManhattan;

SFBox Box(INT s0, INT f0, INT s1, INT f1) { return SFBox{{s0, f0}, {s1, f1}}; }

IM::Polygon Polygon(std::vector<SFBox> boxes) {
  return IM::CreateFromBoxes([&](IM::BoxAction a) {
    for (SFBox b : boxes) a(b);
  });
}

using Boxes4 = std::vector<std::array<INT, 4>>;
Boxes4 Boxes(GM::GraphicsMask m, SFVec delta, SFBox clip) {
  Boxes4 v;
  GM::BoxesFromGraphicsMask(m, [&](SFBox b) { v.push_back({b.min.s, b.min.f, b.max.s, b.max.f}); }, delta, clip);
  return v;
}

TEST(GraphicsMaskCache, KeysProbingAndTheFullTable) {
  PS2Graphics::GraphicsMaskCache c = GM::Create(10);
  ASSERT_EQ(11, c->size);
  IT::Transformation m = IT::Scale(2.0f);
  std::vector<REF, gc_allocator<REF>> keys;
  std::vector<GM::GraphicsMask, gc_allocator<GM::GraphicsMask>> masks;
  for (int i = 0; i < 12; i++) {
    keys.push_back(ZM::New<INT>());
    GM::GraphicsMask g = GM::RasterGraphicsMaskFromManhattan(Polygon({Box(0, 0, 1, 1)}), Box(0, 0, 1, 1));
    masks.push_back(g);
    GM::Store(c, g, keys[i], true, m, false);
  }
  EXPECT_EQ(11, c->stored);
  // The twelfth went to its home slot over whatever was there.
  EXPECT_EQ(masks[11], GM::Fetch(c, m, false, true, keys[11]));
  int lost = 0;
  for (int i = 0; i < 11; i++) lost += GM::Fetch(c, m, false, true, keys[i]) == nullptr;
  EXPECT_EQ(1, lost);
  // A translation changes nothing; a rotation, the flags or another key miss.
  IT::Transformation moved = IT::PostTranslate(m, {30.0f, -7.0f});
  EXPECT_EQ(masks[11], GM::Fetch(c, moved, false, true, keys[11]));
  EXPECT_EQ(nullptr, GM::Fetch(c, IT::PostRotate(m, 90.0f), false, true, keys[11]));
  EXPECT_EQ(nullptr, GM::Fetch(c, m, true, true, keys[11]));
  EXPECT_EQ(nullptr, GM::Fetch(c, m, false, false, keys[11]));
  EXPECT_EQ(nullptr, GM::Fetch(c, m, false, true, ZM::New<INT>()));
  GM::Flush(c);
  EXPECT_EQ(0, c->stored);
  EXPECT_EQ(nullptr, GM::Fetch(c, m, false, true, keys[11]));
}

TEST(GraphicsMaskForms, RunsBitmapsAndTheirLimits) {
  // Two boxes with three empty rows between them.
  IM::Polygon p = Polygon({Box(0, 0, 1, 10), Box(4, 2, 5, 5)});
  SFBox box = IM::BoundingBox(p);
  ASSERT_EQ(5, GM::CountRuns(p));
  GM::GraphicsMask runs = GM::RunsGraphicsMaskFromManhattan(p, box, 5);
  ASSERT_NE(nullptr, runs);
  EXPECT_EQ((std::vector<CARD>{0x0000800Au, 0x8000u, 0x8000u, 0x8000u, 0x00028003u}),
            std::vector<CARD>(runs->data, runs->data + runs->count));
  GM::GraphicsMask bits = GM::RasterGraphicsMaskFromManhattan(p, box);
  ASSERT_NE(nullptr, bits);
  EXPECT_EQ(5, bits->count);
  // Both forms give the same boxes, moved and clipped through a run.
  const SFBox clip = Box(0, 14, 100, 100);
  const Boxes4 want{{10, 14, 11, 20}, {14, 14, 15, 15}};
  EXPECT_EQ(want, Boxes(runs, {10, 10}, clip));
  EXPECT_EQ(want, Boxes(bits, {10, 10}, clip));
  ImagerSample::SampleMap map = GM::BitmapFromGraphicsMask(runs);
  EXPECT_EQ(1u, ImagerSample::Get(map, {4, 2}));
  EXPECT_EQ(0u, ImagerSample::Get(map, {4, 5}));

  struct Case {
    const char *what;
    SFBox box;
    bool bitmap, runs;
  } cases[] = {
      {"one row of 30000 pixels", Box(0, 0, 1, 30000), true, true},
      {"one column of 5000 rows", Box(0, 0, 5000, 1), true, false},
      {"one row of 40000 pixels", Box(0, 0, 1, 40000), true, false},
      {"a run 70000 pixels from fMin", Box(0, 0, 2, 1), true, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    IM::Polygon q = IM::CreateFromBox(k.box);
    SFBox b = k.box;
    if (k.box.max.s == 2) {  // a second box far out on the next row
      q = Polygon({Box(0, 0, 1, 1), Box(1, 70000, 2, 70001)});
      b = IM::BoundingBox(q);
    }
    EXPECT_EQ(k.bitmap, GM::RasterGraphicsMaskFromManhattan(q, b) != nullptr);
    EXPECT_EQ(k.runs, GM::RunsGraphicsMaskFromManhattan(q, b, GM::CountRuns(q)) != nullptr);
  }
}

}  // namespace
