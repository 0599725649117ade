// Paths: the arc and conic conversions against the circles and counts they
// must give, the transforming filter, and trajectories walked both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ImagerError.h"
#include "ImagerPath.h"

namespace {

using namespace ImagerPath;

// Feeds small hand-checked shapes to the path code and compares what its callbacks receive with
// known geometry. Arcs are split into conics and conics into cubics; the circle test chains both
// steps and measures the cubics against the true radius. The filter and the backward walk are run
// through a recorder that turns each callback into a string, so a whole sequence is compared at
// once. Trajectories are built a point at a time from the previous value, and their coordinates
// encode the position in the sequence, which exposes a skipped or reordered point.
struct Conic {
  VEC p1, p2;
  REAL r;
};
std::vector<Conic> Arc(VEC p0, VEC p1, VEC p2) {
  std::vector<Conic> out;
  ArcToConics(p0, p1, p2, [&](VEC a, VEC b, REAL r) { out.push_back({a, b, r}); });
  return out;
}
// The control points are fixed, so the count depends on r alone.
int CubicCount(REAL r) {
  int n = 0;
  ConicToCurves({0, 0}, {1, 1}, {2, 0}, r, [&](VEC, VEC, VEC) { n++; });
  return n;
}
// The tolerance is absolute and per coordinate. A tolerance of 0 demands equality, and a NaN
// coordinate fails because its comparison is false.
bool Near(VEC a, VEC b, REAL tol = 1e-3f) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol;
}

TEST(ImagerPath, ArcToConicsCases) {
  auto half = Arc({1, 0}, {0, 1}, {-1, 0});
  ASSERT_EQ(half.size(), 2u);
  EXPECT_TRUE(Near(half[0].p1, {1, 1}) && Near(half[0].p2, {0, 1}));
  EXPECT_TRUE(Near(half[1].p1, {-1, 1}) && Near(half[1].p2, {-1, 0}));
  // For a conic spanning an angle A, r is cos(A/2) / (1 + cos(A/2)). A quarter circle gives 0.7071
  // / 1.7071 = 0.4142, the square root of 2 less 1.
  EXPECT_NEAR(half[0].r, std::sqrt(2.0) - 1, 1e-4);
  EXPECT_NEAR(half[1].r, std::sqrt(2.0) - 1, 1e-4);

  // Counterclockwise through (0, 1) to (0, -1) is 270 degrees, cut into four conics of 67.5
  // degrees. They end at 67.5, 135, 202.5 and 270 degrees, and r is 0.8315 / 1.8315 = 0.454.
  auto three = Arc({1, 0}, {0, 1}, {0, -1});
  ASSERT_EQ(three.size(), 4u);
  const VEC ends[4] = {{0.383f, 0.924f}, {-0.707f, 0.707f}, {-0.924f, -0.383f}, {0, -1}};
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(Near(three[i].p2, ends[i])) << i << ": " << three[i].p2.x << " " << three[i].p2.y;
    EXPECT_NEAR(three[i].r, 0.454, 1e-3);
  }
  auto clockwise = Arc({1, 0}, {0, -1}, {-1, 0});
  ASSERT_EQ(clockwise.size(), 2u);
  EXPECT_TRUE(Near(clockwise[0].p2, {0, -1}));
  EXPECT_TRUE(Near(clockwise[1].p2, {-1, 0}));

  // Equal end points mean a whole circle with the middle point diametrically opposite, so the
  // second of four quarters ends at that middle point.
  auto full = Arc({1, 0}, {-1, 0}, {1, 0});
  ASSERT_EQ(full.size(), 4u);
  EXPECT_TRUE(Near(full[1].p2, {-1, 0}));
  EXPECT_TRUE(Near(full[3].p2, {1, 0}));

  // With the first two points equal there is no circle to find; one conic with r = 0.5 must still
  // reach the last point exactly.
  auto same = Arc({1, 1}, {1, 1}, {3, 4});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].r, 0.5f);
  EXPECT_TRUE(Near(same[0].p2, {3, 4}, 0));

  auto line = Arc({0, 0}, {1, 0}, {2, 0});
  ASSERT_EQ(line.size(), 1u);
  EXPECT_TRUE(Near(line[0].p1, {1, 0}, 0) && Near(line[0].p2, {2, 0}, 0));
  EXPECT_EQ(line[0].r, 0.5f);

  // A point that is not a number ends the arc at once.
  for (VEC bad : {VEC{std::nanf(""), 0}, VEC{INFINITY, 1}}) {
    auto nan = Arc({0, 0}, bad, {2, 0});
    EXPECT_EQ(nan.size(), 1u);
    nan = Arc(bad, {1, 0}, {2, 0});
    EXPECT_EQ(nan.size(), 1u);
  }
}

TEST(ImagerPath, ConicToCurvesCountsAndShape) {
  const struct {
    // One cubic represents r = 0.5, a parabola, exactly. The count grows as r moves away from it
    // on either side, up to 64 at r = 1.
    REAL r;
    int n;
  } counts[] = {{0, 4}, {0.4f, 2}, {0.5f, 1}, {0.6f, 2}, {0.9f, 8}, {1, 64}};
  for (auto c : counts) EXPECT_EQ(CubicCount(c.r), c.n) << c.r;
  VEC c1, c2, c3;
  // A parabola's cubic has its controls two thirds of the way from each end to the middle point:
  // from (0, 0) to (3, 3) gives (2, 2), and from (6, 0) gives (4, 2).
  ConicToCurves({0, 0}, {3, 3}, {6, 0}, 0.5f, [&](VEC a, VEC b, VEC c) {
    c1 = a;
    c2 = b;
    c3 = c;
  });
  EXPECT_TRUE(Near(c1, {2, 2}, 1e-5f) && Near(c2, {4, 2}, 1e-5f) && Near(c3, {6, 0}, 0));
  for (REAL bad : {1.5f, -0.1f, std::nanf(""), INFINITY}) {
    ImagerError::ErrorCode code{};
    ZM::Catch([&] { CubicCount(bad); },
               [&](const ZM::Raised &r) {
                 // Only the imager's own error is accepted, with its code saved before the unwind;
                 // anything else is rejected.
                 if (auto *d = r.ArgsOf(ImagerError::Error)) {
                   code = d->code;
                   return ZM::UnwindWith(1);
                 }
                 return ZM::Reject();
               });
    EXPECT_EQ(code, ImagerError::ErrorCode::bounds) << bad;
  }
}

TEST(ImagerPath, FlattenedCircleStaysOnTheCircle) {
  for (REAL radius : {1.0f, 37.5f, 1000.0f}) {
    // The circle is centred on (5, 7) and starts and ends at its rightmost point.
    VEC start{radius + 5, 7}, opposite{-radius + 5, 7};
    double worst = 0;
    VEC cur = start;
    ArcToConics(start, opposite, start, [&](VEC p1, VEC p2, REAL r) {
      ConicToCurves(cur, p1, p2, r, [&](VEC a, VEC b, VEC c) {
        // The cubic is evaluated at 33 parameters, both ends included, and the largest distance
        // from the radius is kept. The bound scales with the radius: 0.0375 for 37.5.
        for (int i = 0; i <= 32; i++) {
          double t = i / 32.0, u = 1 - t;
          double x = u * u * u * cur.x + 3 * u * u * t * a.x + 3 * u * t * t * b.x + t * t * t * c.x;
          double y = u * u * u * cur.y + 3 * u * u * t * a.y + 3 * u * t * t * b.y + t * t * t * c.y;
          worst = std::max(worst, std::fabs(std::hypot(x - 5, y - 7) - radius));
        }
        // The callbacks give no start point, so the end of each cubic is carried over as the start
        // of the next, across conic boundaries too.
        cur = c;
      });
    });
    EXPECT_LT(worst, 1e-3 * radius) << radius;
    EXPECT_TRUE(Near(cur, start, 1e-3f * radius));
  }
}

// A recorder of segment calls as text.
struct Recorder {
  std::vector<std::string> calls;
  static std::string P(VEC p) {
    char b[64];
    snprintf(b, sizeof b, "(%g,%g)", p.x, p.y);
    return b;
  }
  // Each callback writes its own letter: M, L, C, K for a conic and A for an arc. Conics also
  // record r, with six decimals.
  void Run(Rope::ProcRef<void(MoveToProc, LineToProc, CurveToProc, ConicToProc, ArcToProc)> f) {
    f([&](VEC p) { calls.push_back("M" + P(p)); }, [&](VEC p) { calls.push_back("L" + P(p)); },
      [&](VEC a, VEC b, VEC c) { calls.push_back("C" + P(a) + P(b) + P(c)); },
      [&](VEC a, VEC b, REAL r) { calls.push_back("K" + P(a) + P(b) + std::to_string(r)); },
      [&](VEC a, VEC b) { calls.push_back("A" + P(a) + P(b)); });
  }
};

TEST(ImagerPath, TransformFilter) {
  // A path that draws before any move: the filter must supply a move to the path's origin, which
  // the translation takes to (10, 20), while (3, 4) becomes (13, 24).
  auto startsWithLine = [](MoveToProc, LineToProc l, CurveToProc, ConicToProc, ArcToProc) {
    l({3, 4});
  };
  ImagerTransformation::Transformation t = ImagerTransformation::Translate({10, 20});
  Recorder r;
  int closes = 0;
  r.Run([&](MoveToProc m, LineToProc l, CurveToProc c, ConicToProc k, ArcToProc a) {
    ImagerPath::Transform(startsWithLine, t, m, l, c, k, a, [&] { closes++; });
  });
  EXPECT_EQ(r.calls, (std::vector<std::string>{"M(10,20)", "L(13,24)"}));
  EXPECT_EQ(closes, 1);

  auto arcPath = [](MoveToProc m, LineToProc, CurveToProc, ConicToProc, ArcToProc a) {
    m({1, 0});
    a({0, 1}, {-1, 0});
    m({5, 5});
    a({6, 6}, {7, 5});
  };
  Recorder direct;
  closes = 0;
  direct.Run([&](MoveToProc m, LineToProc l, CurveToProc c, ConicToProc k, ArcToProc a) {
    ImagerPath::Transform(arcPath, nullptr, m, l, c, k, a, [&] { closes++; });
  });
  EXPECT_EQ(direct.calls, (std::vector<std::string>{"M(1,0)", "A(0,1)(-1,0)", "M(5,5)", "A(6,6)(7,5)"}));
  EXPECT_EQ(closes, 2);
  Recorder scaled;
  scaled.Run([&](MoveToProc m, LineToProc l, CurveToProc c, ConicToProc k, ArcToProc a) {
    ImagerPath::Transform(arcPath, ImagerTransformation::Scale(2), m, l, c, k, a, nullptr);
  });
  // Under the scale, each of the two half circles becomes a move and two conics, six calls in all.
  // Index 2 is the second conic of the first arc, whose control point (-1, 1) doubles to (-2, 2).
  ASSERT_EQ(scaled.calls.size(), 6u);
  EXPECT_EQ(scaled.calls[1][0], 'K');
  EXPECT_EQ(scaled.calls[2].substr(0, 8), "K(-2,2)(");
  // With no conicTo the conics arrive as cubics.
  Recorder cubics;
  cubics.Run([&](MoveToProc m, LineToProc l, CurveToProc c, ConicToProc, ArcToProc) {
    ImagerPath::Transform(arcPath, nullptr, m, l, c, nullptr, nullptr, nullptr);
  });
  for (size_t i = 1; i < cubics.calls.size(); i++)
    if (cubics.calls[i][0] != 'M') {
      EXPECT_EQ(cubics.calls[i][0], 'C');
    }
}

TEST(ImagerPath, TrajectoriesBothWays) {
  Trajectory t = MoveTo({0, 0});
  for (int i = 1; i < 1000; i++) t = LineTo(t, {REAL(i), REAL(i % 7)});
  EXPECT_EQ(t->length, 1000);
  int moves = 0, lines = 0;
  bool inOrder = true;
  MapTrajectory(
      t, [&](VEC p) { moves++; inOrder = inOrder && p.x == 0; },
      [&](VEC p) {
        lines++;
        inOrder = inOrder && p.x == REAL(lines) && p.y == REAL(lines % 7);
      },
      [&](VEC, VEC, VEC) { inOrder = false; }, [&](VEC, VEC, REAL) { inOrder = false; },
      [&](VEC, VEC) { inOrder = false; });
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(lines, 999);
  EXPECT_TRUE(inOrder);
  // Each point's x is its index, so next checks order and count together. For n = 4 the walk is a
  // move to 0, lines to 1 and 2, then a conic ending at 3. Several lengths lie on or beside powers
  // of two.
  for (int n : {1, 2, 15, 16, 17, 31, 256, 257, 4097}) {
    Trajectory u = MoveTo({0, 0});
    for (int i = 1; i < n; i++) u = (i % 3 == 0) ? ConicTo(u, {0, 0}, {REAL(i), 0}, 0.3f)
                                                 : LineTo(u, {REAL(i), 0});
    int next = 0;
    bool ok = true;
    auto expect = [&](VEC p) { ok = ok && p.x == REAL(next++); };
    MapTrajectory(u, expect, expect, [&](VEC, VEC, VEC) { ok = false; },
                  [&](VEC, VEC p, REAL) { expect(p); }, [&](VEC, VEC) { ok = false; });
    EXPECT_TRUE(ok && next == n) << n;
  }

  Trajectory s = CurveTo(LineTo(MoveTo({0, 0}), {1, 1}), {2, 2}, {3, 3}, {4, 4});
  Recorder back;
  back.Run([&](MoveToProc m, LineToProc l, CurveToProc c, ConicToProc k, ArcToProc a) {
    MapTrajectoryBackward(s, m, l, c, k, a);
  });
  // Walking backward, each segment ends where its predecessor ended, so the curve's two controls
  // swap places and the original move's point becomes the end of the last line.
  EXPECT_EQ(back.calls, (std::vector<std::string>{"M(4,4)", "C(3,3)(2,2)(1,1)", "L(0,0)"}));
  Trajectory x = LineToX(LineTo(MoveTo({0, 0}), {1, 2}), 5);
  EXPECT_EQ(LastPoint(x).x, 5.0f);
  EXPECT_EQ(LastPoint(x).y, 2.0f);
  Trajectory y = LineToY(x, -3);
  EXPECT_EQ(LastPoint(y).x, 5.0f);
  EXPECT_EQ(LastPoint(y).y, -3.0f);
  EXPECT_EQ(x->length, 3);  // unchanged by building on it
}

TEST(ImagerPath, OutlinesAndListsKeepContourOrder) {
  auto contours = [](MoveToProc m, LineToProc l, CurveToProc, ConicToProc, ArcToProc) {
    for (int i = 0; i < 45; i++) {
      m({REAL(i), 0});
      l({REAL(i), 1});
    }
  };
  Outline o = OutlineFromPath(contours, true, nullptr);
  ASSERT_EQ(o->size, 45);
  EXPECT_TRUE(o->oddWrap);
  for (int i = 0; i < 45; i++) {
    EXPECT_EQ(o->seq[i]->lastPoint.x, REAL(i));
    EXPECT_EQ(o->seq[i]->length, 2);
  }
  // The scale doubles each x, so contour 44, the last, must start at 88.
  List::LIST list = TrajectoryListFromPath(contours, ImagerTransformation::Scale(2));
  int i = 0;
  for (List::LIST l = list; l != nullptr; l = l->rest, i++)
    EXPECT_EQ(static_cast<Trajectory>(l->first)->lastPoint.x, REAL(2 * i));
  EXPECT_EQ(i, 45);
}

}  // namespace
