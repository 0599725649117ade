// Manhattan polygons against a dense boolean grid: random box sets and their
// unions, intersections, differences and clips must be canonical and cover
// exactly the grid's pixels; plus the worked cases and the free list.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ImagerManhattan.h"

namespace {

using namespace ImagerManhattan;

// Coordinates run from -50 to 49: kHi is exclusive, so a box may end at 50 yet paints no pixel
// there. kN is 100, which gives a grid of 10000 cells.
constexpr int kLo = -50, kHi = 50, kN = kHi - kLo;

struct Grid {
  std::vector<char> on = std::vector<char>(kN * kN, 0);
  // Row-major by s: At(-49, -48) is cell 1 * 100 + 2 = 102. The index is unchecked, so boxes
  // painted here must stay within kLo and kHi.
  char &At(int s, int f) { return on[(s - kLo) * kN + (f - kLo)]; }
  void Add(SFBox b) {
    for (int s = b.min.s; s < b.max.s; s++)
      for (int f = b.min.f; f < b.max.f; f++) At(s, f) = 1;
  }
  // Painting a pixel twice leaves no trace, so overlapping boxes go unseen here; the tests call
  // Canonical as well for that reason.
  static Grid Of(Polygon p) {
    Grid g;
    for (; p != nullptr; p = p->link) g.Add(p->box);
    return g;
  }
  bool operator==(const Grid &o) const { return on == o.on; }
};

// Sorting each pair of ends keeps min <= max. The boxes of one set may overlap, repeat and come in
// any order.
std::vector<SFBox> RandomBoxes(std::mt19937 &rng, int n) {
  std::vector<SFBox> v;
  std::uniform_int_distribution<int> c(kLo, kHi);
  for (int i = 0; i < n; i++) {
    int s0 = c(rng), s1 = c(rng), f0 = c(rng), f1 = c(rng);
    if (rng() % 5 == 0) s1 = s0;  // some empty boxes
    v.push_back({{std::min(s0, s1), std::min(f0, f1)}, {std::max(s0, s1), std::max(f0, f1)}});
  }
  return v;
}
Polygon FromBoxes(const std::vector<SFBox> &v) {
  return CreateFromBoxes([&](BoxAction a) {
    for (const SFBox &b : v) a(b);
  });
}
Grid GridOf(const std::vector<SFBox> &v) {
  Grid g;
  for (const SFBox &b : v) g.Add(b);
  return g;
}
// Validate reports a bad polygon by raising NotCanonical, so the absence of that error is the
// result.
bool Canonical(Polygon p) { return !ZM::Catches(NotCanonical, [&] { Validate(p); }); }

// The fixed seed makes each run repeat the same 2000 rounds, so a printed round number identifies
// a reproducible case.
TEST(ImagerManhattan, RandomOperationsAgainstTheGrid) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 2000; round++) {
    auto va = RandomBoxes(rng, 1 + rng() % 12), vb = RandomBoxes(rng, 1 + rng() % 12);
    Grid ga = GridOf(va), gb = GridOf(vb);
    Polygon a = FromBoxes(va), b = FromBoxes(vb);
    ASSERT_TRUE(Canonical(a) && Canonical(b));
    ASSERT_TRUE(Grid::Of(a) == ga) << round;
    Polygon u = Union(a, b), i = Intersection(a, b), d = Difference(a, b);
    Grid gu, gi, gd;
    for (size_t k = 0; k < ga.on.size(); k++) {
      gu.on[k] = ga.on[k] || gb.on[k];
      gi.on[k] = ga.on[k] && gb.on[k];
      gd.on[k] = ga.on[k] && !gb.on[k];
    }
    EXPECT_TRUE(Canonical(u) && Canonical(i) && Canonical(d)) << round;
    EXPECT_TRUE(Grid::Of(u) == gu) << "union " << round;
    EXPECT_TRUE(Grid::Of(i) == gi) << "intersection " << round;
    EXPECT_TRUE(Grid::Of(d) == gd) << "difference " << round;
    // The run count must agree with the number of boxes Map delivers when its last argument is
    // true.
    EXPECT_EQ(CountRuns(u), [&] {
      INT n = 0;
      Map(u, [&](SFBox) { n++; }, true);
      return n;
    }());
    // The clip box may itself be empty, in which case both clip results must cover no pixels.
    SFBox clip = RandomBoxes(rng, 1)[0];
    Grid gc;
    for (int s = clip.min.s; s < clip.max.s; s++)
      for (int f = clip.min.f; f < clip.max.f; f++) gc.At(s, f) = ga.At(s, f);
    Grid viaClip;
    // The last argument is drawn at random, since the covered pixels must be the same for either
    // value.
    Clip(a, clip, [&](SFBox r) { viaClip.Add(r); }, rng() % 2);
    EXPECT_TRUE(viaClip == gc) << "clip " << round;
    // The destructive operations get a copy because a is needed again below and is destroyed at
    // the end of the round; b is passed as it is and must survive.
    Polygon c = DestructiveClip(Copy(a), clip);
    EXPECT_TRUE(Canonical(c) && Grid::Of(c) == gc) << "destructive clip " << round;
    Polygon du = DestructiveUnion(Copy(a), b);
    // Equal compares the polygons themselves, a stricter check than the pixel comparisons used for
    // the other two destructive results.
    EXPECT_TRUE(Equal(du, u));
    Polygon dd = DestructiveDifference(Copy(a), b);
    EXPECT_TRUE(Grid::Of(dd) == gd);
    Polygon di = DestructiveIntersection(Copy(a), b);
    EXPECT_TRUE(Grid::Of(di) == gi);
    // Runs of a polygon rebuild the same pixels.
    Polygon r = CreateFromRuns([&](RunProc run, RepeatProc) {
      Map(u, [&](SFBox x) { run(x.min.s, x.min.f, x.max.f - x.min.f); }, true);
    });
    EXPECT_TRUE(Canonical(r) && Grid::Of(r) == gu);
    // The expected code is 0 when all of a lies in b, 1 when only part does and 2 when none does.
    INT vis = IsVisible(a, b);
    bool inside = true, some = false;
    for (size_t k = 0; k < ga.on.size(); k++) {
      if (ga.on[k] && !gb.on[k]) inside = false;
      if (ga.on[k] && gb.on[k]) some = true;
    }
    // For an empty a the loop leaves inside true and would expect 0, but IsVisible gives 2 for a
    // null first polygon.
    if (a != nullptr && b != nullptr) {
      EXPECT_EQ(vis, inside ? 0 : some ? 1 : 2) << round;
    }
    for (Polygon p : {a, b, u, i, d, c, du, dd, di, r}) Destroy(p);
  }
  EXPECT_LE(FreeNodes(), 1000);
}

std::vector<SFBox> Boxes(Polygon p) {
  std::vector<SFBox> v;
  for (; p != nullptr; p = p->link) v.push_back(p->box);
  return v;
}
// Order matters: the same boxes in another sequence do not compare equal.
bool Same(const std::vector<SFBox> &x, const std::vector<SFBox> &y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); i++)
    if (!SF::Eq(x[i].min, y[i].min) || !SF::Eq(x[i].max, y[i].max)) return false;
  return true;
}
SFBox B(INT s0, INT f0, INT s1, INT f1) { return {{s0, f0}, {s1, f1}}; }

TEST(ImagerManhattan, WorkedCases) {
  EXPECT_EQ(CreateFromBox(B(3, 0, 3, 10)), nullptr);
  SFBox bb = BoundingBox(nullptr);
  EXPECT_TRUE(SF::Eq(bb.min, {0, 0}) && SF::Eq(bb.max, {0, 0}));
  EXPECT_EQ(CountBoxes(nullptr), 0);
  // Neighbours sharing a full edge in f or in s merge into one box. The overlapping squares split
  // at s = 5 and s = 10, and the middle band spans f from 0 to 15.
  const struct {
    SFBox a, b;
    std::vector<SFBox> u;
  } unions[] = {
      {B(0, 0, 10, 10), B(0, 10, 10, 20), {B(0, 0, 10, 20)}},
      {B(0, 0, 10, 10), B(10, 0, 20, 10), {B(0, 0, 20, 10)}},
      {B(0, 0, 10, 10), B(5, 5, 15, 15), {B(0, 0, 5, 10), B(5, 0, 10, 15), B(10, 5, 15, 15)}},
  };
  for (const auto &c : unions) {
    EXPECT_TRUE(Same(Boxes(Union(CreateFromBox(c.a), CreateFromBox(c.b))), c.u));
  }
  // The hole cuts the square into bands at s = 2 and s = 4; the middle band keeps f 0 to 2 and 4
  // to 10.
  EXPECT_TRUE(Same(Boxes(Difference(CreateFromBox(B(0, 0, 10, 10)), CreateFromBox(B(2, 2, 4, 4)))),
                   {B(0, 0, 2, 10), B(2, 0, 4, 2), B(2, 4, 4, 10), B(4, 0, 10, 10)}));
  EXPECT_EQ(Intersection(CreateFromBox(B(0, 0, 5, 5)), CreateFromBox(B(6, 6, 9, 9))), nullptr);
  Polygon u = Union(CreateFromBox(B(0, 0, 10, 10)), CreateFromBox(B(5, 5, 15, 15)));
  EXPECT_TRUE(Equal(Intersection(u, u), u));
  // Boxes in canonical order stay as given, touching ones separate.
  std::vector<SFBox> canon = {B(0, 0, 2, 5), B(0, 5, 2, 9), B(4, 1, 6, 3)};
  Polygon kept = FromBoxes(canon);
  EXPECT_TRUE(Same(Boxes(kept), canon));
  // The same three boxes out of order take another path: those meeting at f = 5 are merged into
  // one from 0 to 9.
  Polygon sorted = FromBoxes({B(4, 1, 6, 3), B(0, 5, 2, 9), B(0, 0, 2, 5)});
  EXPECT_TRUE(Same(Boxes(sorted), {B(0, 0, 2, 9), B(4, 1, 6, 3)}));
  EXPECT_EQ(IsVisible(CreateFromBox(B(1, 1, 2, 2)), CreateFromBox(B(0, 0, 5, 5))), 0);
  EXPECT_EQ(IsVisible(CreateFromBox(B(1, 1, 7, 2)), CreateFromBox(B(0, 0, 5, 5))), 1);
  EXPECT_EQ(IsVisible(CreateFromBox(B(8, 8, 9, 9)), CreateFromBox(B(0, 0, 5, 5))), 2);
  EXPECT_EQ(IsVisible(nullptr, u), 2);
  std::vector<SFBox> got;
  // Each of the three boxes of u is cut to the range 3 to 12 on both axes, so B(5, 0, 10, 15)
  // becomes B(5, 3, 10, 12).
  ClipBoxToMask(B(3, 3, 12, 12), u, [&](SFBox b) { got.push_back(b); });
  EXPECT_TRUE(Same(got, {B(3, 3, 5, 10), B(5, 3, 10, 12), B(10, 5, 12, 12)}));
  // Shift changes u in place, so it has to follow the checks that use the unshifted boxes.
  Shift(u, {1, -1});
  EXPECT_TRUE(SF::Eq(BoundingBox(u).min, {1, -1}));
  EXPECT_TRUE(Canonical(kept) && Canonical(sorted));
  // Only the copy is damaged; kept stays canonical.
  Polygon bad = Copy(kept);
  bad->link->box = B(0, 3, 2, 9);  // overlaps its neighbour
  EXPECT_TRUE(ZM::Catches(NotCanonical, [&] { Validate(bad); }));
}

TEST(ImagerManhattan, FreeListIsCappedAt1000) {
  // Static storage: the collector sees the polygons.
  static Polygon ps[300];
  for (Polygon &p : ps) {
    p = nullptr;
    // The boxes sit at s = 0, 3, 6, 9 and 12, each one unit high, so the gaps stop them from
    // merging and each polygon keeps five nodes.
    for (int k = 0; k < 5; k++) p = DestructiveUnion(p, CreateFromBox(B(3 * k, 0, 3 * k + 1, 4)));
  }
  // All polygons are built before the first is destroyed, so 300 * 5 = 1500 nodes come back, more
  // than the list may hold.
  for (Polygon p : ps) Destroy(p);
  EXPECT_EQ(FreeNodes(), 1000);
}

}  // namespace
