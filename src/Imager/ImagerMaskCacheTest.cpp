// Character masks and the mask cache: sizes and run words, Manhattan round
// trips, the generation rule, small caches, named caches and many threads.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ImagerMaskCache.h"
#include "ImagerSys.h"
#include "Process.h"
#include "RuntimeError.h"

using namespace ImagerMaskCache;
namespace M = ImagerManhattan;

namespace {

SFBox B(INT s0, INT f0, INT s1, INT f1) { return {{s0, f0}, {s1, f1}}; }

M::Polygon FromBoxes(const std::vector<SFBox> &boxes) {
  auto gen = [&](M::BoxAction a) {
    for (const SFBox &b : boxes) a(b);
  };
  return M::CreateFromBoxes(gen);
}

// The same pixels, whatever the band structure.
BOOL SameArea(M::Polygon a, M::Polygon b) {
  M::Polygon d1 = M::Difference(a, b), d2 = M::Difference(b, a);
  const BOOL same = d1 == nullptr && d2 == nullptr;
  M::Destroy(d1);
  M::Destroy(d2);
  return same;
}

CharMask KeyedMask(REF font, CARD ch) {
  CharMask m = RasterCharMaskFromManhattan(nullptr, B(0, 0, 1, 1));
  m->font = font;
  m->ch = ch;
  return m;
}

M::Polygon PolygonOfMask(CharMask m) {
  auto gen = [&](M::BoxAction a) { BoxesFromCharMask(m, a, {0, 0}, ImagerSample::kEverything); };
  return M::CreateFromBoxes(gen);
}

TEST(CharMasks, SizesCountsAndRunWords) {
  struct Case {
    SFBox box;
    int64_t words;
    BOOL nil;
  } cases[] = {
      {B(0, 0, 200, 200), 1400, false},
      {B(0, 0, 1000, 1025), 33000, true},
      {B(-5, -7, 25, 25), 30, false},
      // Wraps to a small count in 32 bits; must still be refused.
      {B(0, 0, 0x40000000, 0x40000001), int64_t(0x40000000) * 0x2000001, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RasterWords(c.box), c.words);
    CharMask m = RasterCharMaskFromManhattan(nullptr, c.box);
    EXPECT_EQ(m == nullptr, c.nil);
    if (m != nullptr) {
      EXPECT_EQ(m->count, c.words);
      EXPECT_EQ(m->representation, CARD(raster));
    }
  }
  // Bands at lines 0-2 (two boxes a line) and 5-6 (one box).
  M::Polygon p = FromBoxes({B(0, 0, 3, 4), B(0, 6, 3, 9), B(5, 2, 7, 5)});
  EXPECT_EQ(ImagerMaskCache::CountRuns(p), 10);
  CharMask r = RunsCharMaskFromManhattan(p, M::BoundingBox(p), ImagerMaskCache::CountRuns(p));
  ASSERT_NE(r, nullptr);
  const Word expected[] = {0x00000004, 0x00068003, 0x00000004, 0x00068003, 0x00000004,
                           0x00068003, 0x8000,     0x8000,     0x00028003, 0x00028003};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r->data[i], expected[i]) << i;
  M::Polygon one = M::CreateFromBox(B(0, 0, 1, 10));
  CharMask single = RunsCharMaskFromManhattan(one, B(0, 0, 1, 10), 1);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->count, 1);
  EXPECT_EQ(single->data[0], 0x0000800Au);
  EXPECT_EQ(RunsCharMaskFromManhattan(one, B(0, 0, 1, 10), 0), nullptr);
  EXPECT_EQ(RunsCharMaskFromManhattan(one, B(0, 0, 1, 10), 4001), nullptr);
  // A count that is not CountRuns, or a box that is not the bounding box.
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError,
                          [&] { RunsCharMaskFromManhattan(one, B(0, 0, 1, 10), 2); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { RunsCharMaskFromManhattan(p, B(-1, 0, 7, 9), 12); }));
  M::Polygon wide = M::CreateFromBox(B(0, 0, 1, 40000));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { RunsCharMaskFromManhattan(wide, B(0, 0, 1, 40000), 1); }));
}

TEST(CharMasks, ManhattanToRasterAndRunsAndBack) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 1000; ++trial) {
    std::vector<SFBox> boxes;
    const int n = 1 + int(rng() % 6);
    for (int i = 0; i < n; ++i) {
      INT s = INT(rng() % 60) - 20, f = INT(rng() % 90) - 30;
      boxes.push_back(B(s, f, s + 1 + INT(rng() % 20), f + 1 + INT(rng() % 50)));
    }
    M::Polygon p = FromBoxes(boxes);
    const SFBox bb = M::BoundingBox(p);
    CharMask r = RasterCharMaskFromManhattan(p, bb);
    CharMask u = RunsCharMaskFromManhattan(p, bb, ImagerMaskCache::CountRuns(p));
    ASSERT_NE(r, nullptr);
    ASSERT_NE(u, nullptr);
    M::Polygon pr = PolygonOfMask(r), pu = PolygonOfMask(u);
    ASSERT_TRUE(SameArea(pr, p)) << trial;
    ASSERT_TRUE(SameArea(pu, p)) << trial;
    // Bitmaps of both forms agree, and a shifted, clipped enumeration is the
    // polygon moved and clipped.
    ImagerSample::SampleMap br = BitmapFromCharMask(r), bu = BitmapFromCharMask(u);
    ASSERT_TRUE(ImagerSample::Equal(br, bu)) << trial;
    CharMask back = RasterCharMaskFromSampleMap(bu);
    ASSERT_TRUE(SameArea(PolygonOfMask(back), p));
    const SFBox clip = B(-5, -10, 20, 30);
    for (CharMask m : {r, u}) {
      auto gen = [&](M::BoxAction a) { BoxesFromCharMask(m, a, {3, -4}, clip); };
      M::Polygon got = M::CreateFromBoxes(gen);
      M::Polygon want = M::Copy(p);
      M::Shift(want, {3, -4});
      want = M::DestructiveClip(want, clip);
      ASSERT_TRUE(SameArea(got, want)) << trial;
      M::Destroy(got);
      M::Destroy(want);
    }
    for (M::Polygon q : {p, pr, pu}) M::Destroy(q);
  }
}

TEST(MaskCache, GenerationsFollowTheRule) {
  ParametersValue params = DefaultParameters();
  MaskCache c = Create(params);
  REF font = ZM::New<CharMaskRep>();
  EXPECT_EQ(Generations(c).currentSize, 4001);
  for (CARD i = 0; i < 3002; ++i) Store(c, KeyedMask(font, i));
  EXPECT_EQ(Generations(c).currentUsed, 3002);
  EXPECT_EQ(Generations(c).previousUsed, 0);
  Store(c, KeyedMask(font, 3002));  // the 3003rd distinct store
  GenerationInfo g = Generations(c);
  EXPECT_EQ(g.currentUsed, 1);
  EXPECT_EQ(g.previousUsed, 3002);
  // It follows the shared empty generation, which counts as all fetched.
  EXPECT_EQ(g.currentSize, INT(ImagerSys::GoodModulus(4802)));
  EXPECT_EQ(Size(c), 3003);
  // Storing a key again overwrites in place.
  CharMask again = KeyedMask(font, 3002);
  Store(c, again);
  EXPECT_EQ(Size(c), 3003);
  EXPECT_EQ(Fetch(c, font, 3002), again);
  // A mask of the previous generation moves on its first fetch.
  CharMask m7 = Fetch(c, font, 7);
  ASSERT_NE(m7, nullptr);
  EXPECT_EQ(Generations(c).previousUsed, 3001);
  EXPECT_EQ(Generations(c).currentUsed, 2);
  EXPECT_EQ(Fetch(c, font, 7), m7);
  EXPECT_EQ(Generations(c).currentUsed, 2);
  EXPECT_EQ(Fetch(c, font, 99999), nullptr);
  EXPECT_EQ(Fetch(c, nullptr, 7), nullptr);
  // Few of the previous generation were fetched again: the next one is of
  // sizeLimit and the unfetched masks are dropped.
  for (CARD i = 10000; i < 13700; ++i) Store(c, KeyedMask(font, i));
  g = Generations(c);
  EXPECT_EQ(g.currentSize, 4001);
  EXPECT_EQ(Fetch(c, font, 8), nullptr);
  EXPECT_EQ(Fetch(c, font, 7), m7);
  MaskList list = GetList(c);
  INT n = 0;
  for (MaskList l = list; l != nullptr; l = l->rest) ++n;
  EXPECT_EQ(n, Size(c));
  // Launder keeps what the predicate keeps.
  auto odd = [](CharMask m) -> BOOL { return m->ch % 2 == 1; };
  Launder(c, odd);
  EXPECT_EQ(Fetch(c, font, 7), m7);
  EXPECT_EQ(Fetch(c, font, 10000), nullptr);
  auto none = [](CharMask) -> BOOL { return false; };
  Launder(c, none);
  EXPECT_EQ(Size(c), 0);
  EXPECT_EQ(GetList(c), nullptr);
}

TEST(MaskCache, WorkingSetThatFitsGrowsTheTable) {
  ParametersValue params = DefaultParameters();
  params.sizeLimit = 100;
  MaskCache c = Create(params);
  REF font = ZM::New<CharMaskRep>();
  EXPECT_EQ(Generations(c).currentSize, 101);
  // The first new generation follows the shared empty one, which counts as
  // all fetched: the table grows by 1.2.
  for (CARD i = 0; i < 77; ++i) Store(c, KeyedMask(font, i));
  EXPECT_EQ(Generations(c).currentSize, 101);
  Store(c, KeyedMask(font, 77));
  EXPECT_EQ(Generations(c).currentSize, INT(ImagerSys::GoodModulus(122)));
  for (CARD i = 0; i < 77; ++i) EXPECT_NE(Fetch(c, font, i), nullptr);
  Flush(c);
  EXPECT_EQ(Size(c), 0);
  EXPECT_EQ(Generations(c).currentSize, 127);  // kept: not below the limit nor twice it
}

TEST(MaskCache, SmallCacheIsLentToOneClient) {
  MaskCache c = Create(DefaultParameters());
  SmallCache a = ObtainSmallCache(c);
  ASSERT_NE(a, nullptr);
  a->slots[5] = c;
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(ObtainSmallCache(c), nullptr) << i;
  const INT before = AbandonedSmallCaches();
  SmallCache b = ObtainSmallCache(c);  // the 501st gives up on the first
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(AbandonedSmallCaches(), before + 1);
  ReleaseSmallCache(c, a);  // abandoned: cleared
  EXPECT_EQ(a->slots[5], nullptr);
  ReleaseSmallCache(c, b);
  b->slots[1] = c;
  EXPECT_EQ(ObtainSmallCache(c), b);
  ReleaseSmallCache(c, b);
  Flush(c);  // free: cleared in place
  EXPECT_EQ(b->slots[1], nullptr);
  EXPECT_EQ(ObtainSmallCache(c), b);
  Flush(c);  // lent out: replaced
  SmallCache d = ObtainSmallCache(c);
  EXPECT_NE(d, nullptr);
  EXPECT_NE(d, b);
}

TEST(MaskCache, NamedCachesAndParameters) {
  // Named caches live as long as the process: a fresh name on every run.
  static int run = 0;
  Atom::ATOM name = Atom::MakeAtom(Rope::FromCString(("MaskCacheTestFonts" + std::to_string(run++)).c_str()));
  MaskCache c = GetNamedCache(name);
  EXPECT_EQ(GetNamedCache(name), c);
  EXPECT_EQ(GetParameters(c)->sizeLimit, 4000);
  ParametersValue p = DefaultParameters();
  p.sizeLimit = 50;
  p.sThicken = 0.25f;
  SetNamedCacheParameters(name, p);
  EXPECT_EQ(GetNamedCache(name), c);
  EXPECT_EQ(GetParameters(c)->sizeLimit, 50);
  EXPECT_EQ(GetParameters(c)->sThicken, 0.25f);
  Atom::ATOM other = Atom::MakeAtom(Rope::FromCString("MaskCacheTestOther"));
  SetNamedCacheParameters(other, p);
  EXPECT_EQ(GetParameters(GetNamedCache(other))->sizeLimit, 50);
  REF font = ZM::New<CharMaskRep>();
  Store(c, KeyedMask(font, 1));
  FlushAll();
  EXPECT_EQ(Size(c), 0);
  auto bump = [](Parameters q) { q->sizeLimit += 1; };
  UpdateParameters(c, bump);
  EXPECT_EQ(GetParameters(c)->sizeLimit, 51);
  // The monitor is free again after an action that raises.
  auto raising = [](Parameters) { ZM_RaiseBoundsFault(); };
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { UpdateParameters(c, raising); }));
  EXPECT_EQ(Size(c), 0);
  // Device parameters of a font cache are the cache's own record.
  ImagerDevice::DeviceClass k = ZM::New<ImagerDevice::DeviceClassRep>();
  ImagerDevice::DeviceParm dp =
      ImagerDevice::MakeDeviceParm(k, 10, 10, 0, {72, 72}, 1, c, nullptr, nullptr);
  EXPECT_EQ(dp->parameters, GetParameters(c));
}

TEST(MaskCache, EightThreadsLoseNothingTheRuleKeeps) {
  // Room for everything: nothing may be lost.
  ParametersValue big = DefaultParameters();
  big.sizeLimit = 200000;
  MaskCache c = Create(big);
  ParametersValue small = DefaultParameters();
  small.sizeLimit = 1000;
  MaskCache churn = Create(small);
  REF fonts[8];
  for (REF &f : fonts) f = ZM::New<CharMaskRep>();
  constexpr CARD kPerThread = 12500;
  PROCESS p[8];
  for (int t = 0; t < 8; ++t)
    p[t] = ZM::Fork([t, c, churn, &fonts]() -> void * {
      for (CARD i = 0; i < kPerThread; ++i) {
        CharMask m = KeyedMask(fonts[t], i);
        Store(c, m);
        if (Fetch(c, fonts[t], i) != m) return reinterpret_cast<void *>(1);
        Store(churn, m);
        CharMask got = Fetch(churn, fonts[t], i / 2);
        if (got != nullptr && (got->font != fonts[t] || got->ch != i / 2))
          return reinterpret_cast<void *>(2);
      }
      return nullptr;
    });
  for (PROCESS &q : p) EXPECT_EQ(ZM_Join(q), nullptr);
  EXPECT_EQ(Size(c), INT(8 * kPerThread));
  for (int t = 0; t < 8; ++t)
    for (CARD i = 0; i < kPerThread; ++i) {
      CharMask m = Fetch(c, fonts[t], i);
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(m->ch, i);
    }
  INT listed = 0;
  for (MaskList l = GetList(churn); l != nullptr; l = l->rest) ++listed;
  EXPECT_EQ(listed, Size(churn));
}

}  // namespace
