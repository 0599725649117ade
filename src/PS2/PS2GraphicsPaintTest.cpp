// The raster class's painting decisions: the thin-box test over a table of
// paths, the pen cache's bound, the band heights of masks, the dot of a
// zero-length box under the thin-dot switches.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ImagerRasterOneBit.h"
#include "ImagerSample.h"
#include "ImagerTransformation.h"
#include "PS2Graphics.h"
#include "PS2GraphicsRaster.h"
#include "PS2GraphicsState.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Prelude.h"

namespace {

using namespace PS2Prelude;
using namespace PS2Graphics;
namespace CC = PS2ImagingContextConvert;

// A path of segments (kind, x, y), as the graphics state keeps them.
Path MakePath(std::vector<PathSegment> segs) {
  Path p = ZM::New<PathRep>();
  auto *a = static_cast<SegmentArray>(ZM_NewUntracedObject(
      sizeof(SegmentArrayRep) + sizeof(PathSegment) * segs.size(), ZM::TypeOf<SegmentArrayRep>()));
  a->capacity = INT(segs.size());
  for (size_t i = 0; i < segs.size(); i++) a->segments[i] = segs[i];
  p->array = a;
  p->end = INT(segs.size());
  p->hasPoint = !segs.empty();
  return p;
}

TEST(RasterPaint, ThinBoxTable) {
  struct Case {
    const char *what;
    std::vector<PathSegment> segs;
    bool thin;
    REAL width;
    VEC p0, p1;
  };
  const std::vector<Case> cases = {
      {"move and line to the same point: a dot", {{0, 5, 5}, {1, 5, 5}}, true, 0.0f, {5, 5}, {5, 5}},
      {"a lone move", {{0, 5, 5}}, false, 0, {}, {}},
      {"one open line: out and back", {{0, 0, 0}, {1, 10, 3}}, true, 0.0f, {0, 0}, {10, 3}},
      // along the long side: from the middle of its second edge to the middle of its fourth
      {"closed 100 x 0.5 rectangle", {{0, 0, 0}, {1, 100, 0}, {1, 100, 0.5f}, {1, 0, 0.5f}, {5, 0, 0}},
       true, 0.5f, {100, 0.25f}, {0, 0.25f}},
      {"open path through the same corners", {{0, 0, 0}, {1, 100, 0}, {1, 100, 0.5f}, {1, 0, 0.5f}},
       true, 0.5f, {100, 0.25f}, {0, 0.25f}},
      {"100 x 3 rectangle", {{0, 0, 0}, {1, 100, 0}, {1, 100, 3}, {1, 0, 3}, {5, 0, 0}}, false, 0, {}, {}},
      {"upright 0.6 x 50", {{0, 0, 0}, {1, 0.6f, 0}, {1, 0.6f, 50}, {1, 0, 50}, {5, 0, 0}},
       true, 0.6f, {0.3f, 0}, {0.3f, 50}},
      {"six-point zigzag in a 100 x 0.5 band",
       {{0, 0, 0}, {1, 20, 0.5f}, {1, 40, 0}, {1, 60, 0.5f}, {1, 80, 0}, {1, 100, 0.5f}}, true, 0.5f,
       {0, 0.25f}, {100, 0.25f}},
      {"two subpaths", {{0, 0, 0}, {1, 100, 0}, {0, 0, 1}, {1, 100, 1}}, false, 0, {}, {}},
      {"a curve", {{0, 0, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0}}, false, 0, {}, {}},
      {"six lines", {{0, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}, {1, 5, 0}, {1, 6, 0}}, false, 0, {}, {}},
  };
  for (const Case &c : cases) {
    GR::ThinBox b = GR::TestThinBox(MakePath(c.segs), 1.0f);
    EXPECT_EQ(c.thin, b.thin) << c.what;
    if (!c.thin || !b.thin) continue;
    EXPECT_NEAR(c.width, b.width, 1e-4) << c.what;
    EXPECT_NEAR(c.p0.x, b.x0, 1e-4) << c.what;
    EXPECT_NEAR(c.p0.y, b.y0, 1e-4) << c.what;
    EXPECT_NEAR(c.p1.x, b.x1, 1e-4) << c.what;
    EXPECT_NEAR(c.p1.y, b.y1, 1e-4) << c.what;
  }
  // A thin rotated rectangle passes the parallelogram test along its long axis.
  const REAL c = std::cos(0.5f), s = std::sin(0.5f);
  auto R = [&](REAL x, REAL y) { return VEC{x * c - y * s, x * s + y * c}; };
  VEC q[4] = {R(0, 0), R(80, 0), R(80, 0.4f), R(0, 0.4f)};
  GR::ThinBox b = GR::TestThinBox(
      MakePath({{0, q[0].x, q[0].y}, {1, q[1].x, q[1].y}, {1, q[2].x, q[2].y}, {1, q[3].x, q[3].y}, {5, q[0].x, q[0].y}}),
      1.0f);
  EXPECT_TRUE(b.thin);
  EXPECT_NEAR(0.4f, b.width, 0.05f);
  EXPECT_NEAR(80.0f, std::hypot(b.x1 - b.x0, b.y1 - b.y0), 0.5f);
}

TEST(RasterPaint, BandHeights) {
  // A mask that fits the budget is one band; one of 100000 x 100000 samples
  // stays within the budget of 4194304 bits whatever the matrix (32 lines
  // when the budget leaves fewer, never the whole image).
  Transformation small = IT::Scale(1.0f);
  EXPECT_EQ(100, GR::CalcBufLines(64, 100, small));
  for (REAL scale : {0.001f, 1.0f, 1000.0f}) {
    Transformation t = IT::Scale(scale);
    const INT n = GR::CalcBufLines(100000, 100000, t);
    EXPECT_GE(n, 32) << scale;
    EXPECT_LE(int64_t(n) * 100000, 4194304) << scale;
    IT::Destroy(t);
  }
  Transformation big = IT::Scale(1000.0f);
  EXPECT_EQ(32, GR::CalcBufLines(100000, 100000, big));
  IT::Destroy(big);
  // Within the budget of 4194304 bits, the band keeps to it.
  const INT n = GR::CalcBufLines(4096, 10000, small);
  EXPECT_LE(int64_t(n) * 4096, 4194304);
  EXPECT_GE(n, 1000);
  EXPECT_EQ(7, GR::ClippedRound(6.5f, 0, 10));
  EXPECT_EQ(0, GR::ClippedRound(-3.0f, 0, 10));
  EXPECT_EQ(10, GR::ClippedRound(1e30f, 0, 10));
  IT::Destroy(small);
}

TEST(RasterPaint, PenCacheKeepsNine) {
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {200, 200}}, 1);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  CC::WithPSGraphicsForImager(
      ctx,
      [&](GraphicsHandle h) {
        for (int i = 0; i < 10; i++) {
          SetLineWidth(h, 1.5f + REAL(i));
          MoveTo(h, {10, 10 + 15.0f * REAL(i)});
          LineTo(h, {150, 20 + 15.0f * REAL(i)});
          LineTo(h, {190, 10 + 15.0f * REAL(i)});
          Stroke(h);
        }
      },
      {nullptr, nullptr});
  EXPECT_EQ(9, GR::PenCacheLength());
}

TEST(RasterPaint, NullDevicePoolKeepsTwo) {
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {50, 50}}, 1);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  CC::WithPSGraphicsForImager(
      ctx,
      [&](GraphicsHandle h) {
        GDevice made[3];
        for (int i = 0; i < 3; i++) {
          GSave(h, 0);
          NullDevice(h);
          EXPECT_EQ(0, CurrentGDeviceType(h));
          made[i] = h->state->gDevice;
        }
        // Freed innermost first: made[2], made[1], made[0].
        for (int i = 0; i < 3; i++) GRestore(h, 0);
        EXPECT_NE(0, CurrentGDeviceType(h));
        // Three records freed one after another: the pool keeps the first and
        // the third freed.
        EXPECT_EQ(2, GR::NullDevicesPooled());
        EXPECT_EQ(made[2], GR::PooledNullDevice(0));
        EXPECT_EQ(made[0], GR::PooledNullDevice(1));
      },
      {nullptr, nullptr});
}

// The device clip box bounds what erasepage fills; the containing box of a
// point is the clipper's box that holds it, the empty box outside every box.
TEST(RasterPaint, DeviceClipBoxAndContainingBox) {
  ImagerSample::SampleMap map = ImagerSample::NewSampleMap({{0, 0}, {100, 100}}, 1);
  Imager::Context ctx = ImagerRasterOneBit::Create(map, {72, 72}, true, nullptr);
  auto black = [&] {
    INT n = 0;
    for (INT s = 0; s < 100; s++)
      for (INT f = 0; f < 100; f++) n += INT(ImagerSample::Get(map, {s, f}));
    return n;
  };
  CC::WithPSGraphicsForImager(
      ctx,
      [&](GraphicsHandle h) {
        const SFBox all = GR::GetDeviceClipBox(h);
        EXPECT_EQ(0, all.min.s);
        EXPECT_EQ(100, all.max.s);
        EXPECT_EQ(100, all.max.f);
        DrawRectangle(h, -10, -10, 200, 200);
        Fill(h, false);
        ASSERT_EQ(10000, black());
        GR::SetDeviceClipBox(h, {{10, 10}, {20, 30}});
        ErasePage(h);
        EXPECT_EQ(10000 - 10 * 20, black());
        GR::SetDeviceClipBox(h, all);
        DrawRectangle(h, 20, 20, 30, 10);
        Clip(h, false);
        ImagerDevice::DeviceClipper *c = GR::GetClipper(h);
        ASSERT_NE(nullptr, c);
        ASSERT_NE(nullptr, c->clipMask);
        const SFBox b = c->clipMask->box;
        const SFBox got = GR::GetContainingBox(h, b.min);
        EXPECT_EQ(b.min.s, got.min.s);
        EXPECT_EQ(b.max.f, got.max.f);
        const SFBox none = GR::GetContainingBox(h, {-5, -5});
        EXPECT_GT(none.min.s, none.max.s);
      },
      {nullptr, nullptr});
}

}  // namespace
