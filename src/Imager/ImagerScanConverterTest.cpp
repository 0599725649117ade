// The scan converter against exact geometry: random polygons on a 1/256 grid
// under both rules must give the pixels whose centres an exact rational
// inside test accepts (centres within 1/256 px of an edge excepted), plus the
// worked cases, fat mode, curves, objects and large coordinates.
#include <gc.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ImagerError.h"
#include "ImagerScanConverter.h"

namespace {

using namespace ImagerScanConverter;

SFBox B(INT s0, INT f0, INT s1, INT f1) { return {{s0, f0}, {s1, f1}}; }

struct Raster {
  INT s0, f0, ns, nf;
  std::vector<int> count;
  Raster(SFBox b) : s0(b.min.s), f0(b.min.f), ns(b.max.s - b.min.s), nf(b.max.f - b.min.f),
                    count(size_t(ns) * nf, 0) {}
  int &At(INT s, INT f) { return count[size_t(s - s0) * nf + (f - f0)]; }
  void Add(SFBox b) {
    for (INT s = b.min.s; s < b.max.s; s++)
      for (INT f = b.min.f; f < b.max.f; f++) At(s, f)++;
  }
};

std::vector<SFBox> BoxesOf(DevicePath p, bool odd, SFBox clip) {
  std::vector<SFBox> v;
  ConvertToBoxes(p, odd, clip, [&](SFBox b) { v.push_back(b); });
  return v;
}

DevicePath PolygonPath(const std::vector<VEC> &pts, SFBox clip) {
  DevicePath p = Create();
  SetBounds(p, clip);
  MoveTo(p, pts[0]);
  for (size_t i = 1; i < pts.size(); i++) LineTo(p, pts[i]);
  return p;
}

TEST(ImagerScanConverter, RandomPolygonsMatchExactInsideTest) {
  std::mt19937 rng(31);
  const SFBox clip = B(-4, -4, 260, 260);
  int compared = 0;
  // Small polygons, then some with more edges than the converter keeps on
  // its stack (its copies and spans move to the heap, its sorts change).
  constexpr int kSmall = 500, kLarge = 24;
  for (int round = 0; round < kSmall + kLarge; round++) {
    const int n = round < kSmall ? 3 + int(rng() % 10) : 65 + int(rng() % 140);
    std::vector<VEC> pts;  // (s, f) in units of 1/256 pixel
    std::vector<int64_t> S, F;
    for (int i = 0; i < n; i++) {
      int64_t s = rng() % (256 * 256 + 1), f = rng() % (256 * 256 + 1);
      S.push_back(s);
      F.push_back(f);
      pts.push_back({REAL(s) / 256.0f, REAL(f) / 256.0f});
    }
    for (bool odd : {false, true}) {
      DevicePath p = PolygonPath(pts, clip);
      Raster r(clip);
      for (SFBox b : BoxesOf(p, odd, clip)) r.Add(b);
      Destroy(p);
      for (INT s = 0; s < 256; s++) {
        const int64_t cs = int64_t(s) * 256 + 128;
        for (INT f = 0; f < 256; f++) {
          const int64_t cf = int64_t(f) * 256 + 128;
          int winding = 0;
          bool nearEdge = false;
          for (int i = 0; i < n; i++) {
            int64_t as = S[i], af = F[i], bs = S[(i + 1) % n], bf = F[(i + 1) % n];
            int dir = 1;
            if (as > bs) {
              std::swap(as, bs);
              std::swap(af, bf);
              dir = -1;
            }
            if (!(as < cs && cs <= bs)) continue;
            // sign of cf - crossing, times (bs - as) > 0
            const int64_t A = (cf - af) * (bs - as) - (cs - as) * (bf - af);
            if (std::llabs(A) < (bs - as)) nearEdge = true;
            if (A > 0) winding += dir;
          }
          if (nearEdge) continue;
          const bool inside = odd ? (winding & 1) != 0 : winding != 0;
          ASSERT_EQ(r.At(s, f), inside ? 1 : 0)
              << "round " << round << (odd ? " even-odd" : " nonzero") << " pixel " << s << "," << f;
          compared++;
        }
      }
    }
  }
  EXPECT_GT(compared, 524 * 2 * 50000);
}

TEST(ImagerScanConverter, WorkedCases) {
  const SFBox clip = B(0, 0, 100, 100);
  auto rect = [&](REAL s0, REAL f0, REAL s1, REAL f1) {
    return PolygonPath({{s0, f0}, {s1, f0}, {s1, f1}, {s0, f1}}, clip);
  };
  DevicePath p = rect(10.2f, 3.7f, 20.6f, 9.4f);
  EXPECT_TRUE(Monotone(p));
  auto boxes = BoxesOf(p, false, clip);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(SF::Eq(boxes[0].min, {10, 4}) && SF::Eq(boxes[0].max, {21, 9}));
  Destroy(p);
  p = rect(10.2f, 3.7f, 20.6f, 9.5f);
  boxes = BoxesOf(p, false, clip);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].max.f, 10);
  Destroy(p);

  // A segment within one scan line makes nothing.
  p = PolygonPath({{5.1f, 1}, {5.3f, 50}, {5.2f, 20}}, clip);
  EXPECT_TRUE(BoxesOf(p, false, clip).empty());
  Destroy(p);

  // Two overlapping squares drawn the same way.
  p = Create();
  SetBounds(p, clip);
  for (REAL o : {0.0f, 5.0f}) {
    MoveTo(p, {10 + o, 10 + o});
    LineTo(p, {30 + o, 10 + o});
    LineTo(p, {30 + o, 30 + o});
    LineTo(p, {10 + o, 30 + o});
  }
  Raster nz(clip), eo(clip);
  for (SFBox b : BoxesOf(p, false, clip)) nz.Add(b);
  for (SFBox b : BoxesOf(p, true, clip)) eo.Add(b);
  EXPECT_EQ(nz.At(20, 20), 1);
  EXPECT_EQ(eo.At(20, 20), 0);
  EXPECT_EQ(eo.At(12, 12), 1);
  EXPECT_EQ(eo.At(32, 32), 1);
  EXPECT_EQ(NumberOfBoxes(p), 40);
  Destroy(p);

  // Beyond the clip: lines before sMin are lost, beyond fMax filled up to it.
  p = rect(-10, 50, 20, 150);
  boxes = BoxesOf(p, false, clip);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(SF::Eq(boxes[0].min, {0, 50}) && SF::Eq(boxes[0].max, {20, 100}));
  Destroy(p);

  // 2^17 copies of one square, one way round: a winding number whose edge
  // weights sum to 2^32 is inside by the nonzero rule, outside by even-odd.
  p = Create();
  SetBounds(p, clip);
  for (INT i = 0; i < (1 << 17); i++) {
    MoveTo(p, {10, 10});
    LineTo(p, {14, 10});
    LineTo(p, {14, 14});
    LineTo(p, {10, 14});
  }
  boxes = BoxesOf(p, false, clip);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(SF::Eq(boxes[0].min, {10, 10}) && SF::Eq(boxes[0].max, {14, 14}));
  EXPECT_TRUE(BoxesOf(p, true, clip).empty());
  Destroy(p);
}

TEST(ImagerScanConverter, FatModeKeepsThinFeatures) {
  const SFBox clip = B(0, 0, 50, 50);
  for (INT mode : {0, 1}) {
    DevicePath p = Create();
    ImagerScanConverterExtras::SetScanConversionMode(p, mode);
    SetBounds(p, clip);
    MoveTo(p, {10.3f, 20.3f});
    LineTo(p, {10.4f, 20.3f});
    auto boxes = BoxesOf(p, false, clip);
    Raster r(clip);
    for (SFBox b : boxes) r.Add(b);
    if (mode == 0) {
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(r.At(10, 20), 1);
      EXPECT_EQ(r.At(12, 20), 0);
    }
    Destroy(p);
  }
}

TEST(ImagerScanConverter, CurvesConicsAndBudget) {
  const SFBox clip = B(0, 0, 200, 200);
  // r = 1: two lines through the control point; r = 0: one line.
  for (REAL r : {1.0f, 0.0f}) {
    DevicePath p = Create();
    SetBounds(p, clip);
    MoveTo(p, {10, 10});
    ConicTo(p, {10, 100}, {100, 100}, r);
    Raster got(clip);
    for (SFBox b : BoxesOf(p, false, clip)) got.Add(b);
    DevicePath q = r == 1.0f ? PolygonPath({{10, 10}, {10, 100}, {100, 100}}, clip)
                             : PolygonPath({{10, 10}, {100, 100}}, clip);
    Raster want(clip);
    for (SFBox b : BoxesOf(q, false, clip)) want.Add(b);
    EXPECT_EQ(got.count, want.count) << r;
    Destroy(p);
    Destroy(q);
  }
  // A circle of radius 80 from four conics covers its area within the edge.
  DevicePath c = Create();
  ImagerScanConverter::SetPath(
      c,
      [](ImagerPath::MoveToProc m, ImagerPath::LineToProc, ImagerPath::CurveToProc,
         ImagerPath::ConicToProc, ImagerPath::ArcToProc a) {
        m({180, 100});
        a({20, 100}, {180, 100});
      },
      nullptr, clip);
  Raster disc(clip);
  for (SFBox b : BoxesOf(c, false, clip)) disc.Add(b);
  for (INT s = 0; s < 200; s++) {
    for (INT f = 0; f < 200; f++) {
      double d = std::hypot(s + 0.5 - 100, f + 0.5 - 100);
      if (d < 79) {
        EXPECT_EQ(disc.At(s, f), 1);
      }
      if (d > 81) {
        EXPECT_EQ(disc.At(s, f), 0);
      }
    }
  }
  Destroy(c);
  // A cubic too wild for 15 levels is flattened there and counted.
  INT before = GetCounters().budgetExhausted;
  DevicePath w = Create();
  SetBounds(w, clip);
  MoveTo(w, {0, 0});
  CurveTo(w, {1e14f, -1e14f}, {-1e14f, 1e14f}, {100, 100});
  BoxesOf(w, false, clip);
  Destroy(w);
  EXPECT_GT(GetCounters().budgetExhausted, before);
  // A conic shape that is not a number is refused.
  DevicePath k = Create();
  SetBounds(k, clip);
  MoveTo(k, {0, 0});
  EXPECT_TRUE(ZM::Catches(ImagerError::Error, [&] { ConicTo(k, {5, 5}, {10, 0}, NAN); }));
  Destroy(k);
}

TEST(ImagerScanConverter, ObjectsEdgesAndLines) {
  const SFBox clip = B(0, 0, 100, 100);
  std::vector<SFBox> objects;
  DevicePath p = Create();
  ObjectsFromPath(
      [](ImagerPath::MoveToProc m, ImagerPath::LineToProc l, ImagerPath::CurveToProc,
         ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
        for (REAL o : {0.0f, 30.0f, 60.0f}) {
          m({o + 1, 1});
          l({o + 11, 1});
          l({o + 11, 21});
          l({o + 1, 21});
        }
      },
      clip,
      [&](SFBox b, BoxGenerator boxes) {
        objects.push_back(b);
        int n = 0;
        boxes([&](SFBox) { n++; });
        EXPECT_EQ(n, 1);
      },
      p);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_TRUE(SF::Eq(objects[1].min, {31, 1}) && SF::Eq(objects[1].max, {41, 21}));
  // Edges: one up and one down per side crossing scan lines, 64-bit crossings.
  SetBounds(p, clip);
  MoveTo(p, {10, 10});
  LineTo(p, {20, 15});
  LineTo(p, {10, 20});
  int ups = 0, downs = 0;
  GenerateEdges(p, [&](BOOL down, INT sStart, INT count, int64_t f, int64_t) {
    (down ? downs : ups)++;
    EXPECT_EQ(sStart, 10);
    EXPECT_EQ(count, 10);
    EXPECT_GT(f, 0);
  });
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(downs, 1);
  Destroy(p);
  // PathToLines flattens a curve into lines ending at its end.
  int lines = 0;
  VEC last{};
  PathToLines([&](VEC) {}, [&](VEC v) { lines++; last = v; },
              [](ImagerPath::MoveToProc m, ImagerPath::LineToProc, ImagerPath::CurveToProc c,
                 ImagerPath::ConicToProc, ImagerPath::ArcToProc) {
                m({0, 0});
                c({0, 50}, {50, 50}, {50, 0});
              },
              nullptr, 0.5f);
  EXPECT_GT(lines, 4);
  EXPECT_EQ(last.x, 50.0f);
  EXPECT_EQ(last.y, 0.0f);
}

TEST(ImagerScanConverter, LargeAndNonFiniteCoordinates) {
  // A page 40000 px tall is drawn whole.
  const SFBox clip = B(0, 0, 40010, 100);
  DevicePath p = PolygonPath({{5, 10}, {40005, 10}, {40005, 90}, {5, 90}}, clip);
  auto boxes = BoxesOf(p, false, clip);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(SF::Eq(boxes[0].min, {5, 10}) && SF::Eq(boxes[0].max, {40005, 90}));
  Destroy(p);
  // A slanted edge far out keeps its half-pixel precision.
  const SFBox wide = B(0, 0, 100, 5000000);
  p = PolygonPath({{0, 4000000.5f}, {100, 4000100.5f}, {100, 4999000}, {0, 4999000}}, wide);
  boxes = BoxesOf(p, false, wide);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].min.f, 4000001);
  Destroy(p);
  for (VEC bad : {VEC{NAN, 1}, VEC{1, INFINITY}}) {
    ImagerError::ErrorCode code{};
    ROPE why = nullptr;
    DevicePath q = Create();
    SetBounds(q, clip);
    MoveTo(q, {1, 1});
    ZM::Catch([&] { LineTo(q, bad); },
              [&](const ZM::Raised &r) {
                if (auto *d = r.ArgsOf(ImagerError::Error)) {
                  code = d->code;
                  why = d->explanation;
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    EXPECT_EQ(code, ImagerError::ErrorCode::numericalInstability);
    EXPECT_TRUE(Rope::Equal(why, Rope::FromCString("Path coordinate is not a finite number")));
    Destroy(q);
  }
}

TEST(ImagerScanConverter, EdgesSurviveCollections) {
  // Thousands of edges over many record chunks: collections while the path is
  // made, between read-outs and across recycling leave the boxes unchanged.
  const SFBox clip = B(0, 0, 400, 400);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-10, 410);
  std::vector<VEC> pts(4000);
  for (VEC &v : pts) v = {u(rng), u(rng)};
  auto make = [&] {
    DevicePath p = Create();
    SetBounds(p, clip);
    MoveTo(p, pts[0]);
    for (size_t i = 1; i < pts.size(); i++) {
      LineTo(p, pts[i]);
      if (i % 997 == 0) GC_gcollect();
    }
    return p;
  };
  DevicePath p = make();
  const std::vector<SFBox> first = BoxesOf(p, true, clip);
  ASSERT_GT(first.size(), 1000u);
  auto same = [&](const std::vector<SFBox> &v) {
    ASSERT_EQ(v.size(), first.size());
    for (size_t i = 0; i < v.size(); i++)
      ASSERT_TRUE(SF::Eq(v[i].min, first[i].min) && SF::Eq(v[i].max, first[i].max)) << i;
  };
  GC_gcollect();
  same(BoxesOf(p, true, clip));
  Destroy(p);
  GC_gcollect();
  p = make();
  GC_gcollect();
  same(BoxesOf(p, true, clip));
  Destroy(p);
}

TEST(ImagerScanConverter, PathsAreRecycled) {
  // The two kept paths of earlier tests are taken out first: a kept path's
  // records since its last trim are its history's, and b is to be new.
  DevicePath kept1 = Create(), kept2 = Create();
  DevicePath a = Create();
  Destroy(a);
  EXPECT_EQ(Create(), a);
  DevicePath b = Create();
  EXPECT_NE(a, b);
  // Many edges, then a trim back to 400 kept records.
  SetBounds(b, B(0, 0, 1000, 1000));
  for (int i = 0; i < 300; i++) {
    MoveTo(b, {REAL(i), 0});
    LineTo(b, {REAL(i) + 3, 5});
    LineTo(b, {REAL(i), 10});
  }
  EXPECT_GT(NumberOfBoxes(b), 0);
  Destroy(b);
  Destroy(a);
  INT freeEdges = 0;
  for (EdgeRep *e = b->free; e != nullptr; e = e->link) freeEdges++;
  EXPECT_LE(freeEdges, 400);
  Destroy(kept1);
  Destroy(kept2);
}

}  // namespace
