/*
 * Exercises rosaries through their public procedures, first with small cases whose positions can
 * be worked out by hand, then with random operations mirrored on vectors. Items are freshly
 * allocated boxes or nil and are mostly compared as pointers, so a test can tell which object sits
 * at a position. Some tests also look into the nodes to see whether runs were merged or shared.
 * Faults are caught and checked as part of the expected behaviour, and Items turns a rosary into a
 * vector for whole comparisons.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Rosary.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(RosaryImpl));

namespace {

using namespace Rosary;

struct Box {
  INT v;
  static constexpr const char *kTypeString = "RosaryTest.Box";
};
// Each call allocates a new box, so two boxes with equal v are still different items and their
// runs do not merge.
REF B(INT v) {
  Box *b = ZM::New<Box>();
  b->v = v;
  return b;
}

bool Bounded(auto &&f) { return ZM::Catches(RuntimeError::BoundsFault, f); }

// Goes through ToList, so every full comparison also tests Map and the order of the list cells.
std::vector<REF> Items(ROSARY r) {
  std::vector<REF> out;
  for (List::LIST l = ToList(r); l != nullptr; l = l->rest) out.push_back(l->first);
  return out;
}

// The largest possible size, where index arithmetic is closest to overflowing. The last index is
// 2147483646, and from 2147483640 there are 7 positions left.
TEST(Rosary, HugeRunFetchedAtBothEnds) {
  REF x = B(1);
  ROSARY r = FromItem(x, 2147483647);
  EXPECT_EQ(Fetch(r, 0), x);
  EXPECT_EQ(Fetch(r, 2147483646), x);
  EXPECT_TRUE(Bounded([&] { Fetch(r, 2147483647); }));
  RunInfo ri = FetchContainingRun(r, 1000);
  EXPECT_EQ(ri.runStart, 0);
  EXPECT_EQ(ri.runEnd, 2147483647);
  EXPECT_EQ(FetchRun(r, 2147483640).repeat, 7);
}

// The module cache's update: a middle range replaced by a run.
TEST(Rosary, CatSegmentsReplacesAMiddleRange) {
  REF y = B(9);
  ROSARY r = FromItem(nullptr, 2147483647);
  for (INT k = 0; k < 50; k++) {
    // The starts lie 40000000 apart and the runs are at most 349 long, so the replaced ranges
    // never touch.
    INT a = 1000 + k * 40000000, n = 300 + k;
    // The third size is far too large and is clipped to what remains after a + n, so the total
    // stays the same.
    r = CatSegments({r, 0, a}, {FromItem(y, n), 0, n}, {r, a + n, 2147483647});
    ASSERT_EQ(Size(r), 2147483647);
    RunInfo mid = FetchContainingRun(r, a + 5);
    EXPECT_EQ(mid.item, y);
    EXPECT_EQ(mid.runStart, a);
    EXPECT_EQ(mid.runEnd, a + n);
    // The neighbours on both sides must still be nil, which would reveal a range that is off by
    // one.
    EXPECT_EQ(Fetch(r, a - 1), nullptr);
    EXPECT_EQ(Fetch(r, a + n), nullptr);
    ASSERT_LE(r->height, kMaxHeight);
  }
  // The runs before the first and after the last replacement are untouched.
  RunInfo first = FetchContainingRun(r, 0);
  EXPECT_EQ(first.item, nullptr);
  EXPECT_EQ(first.runEnd, 1000);
  RunInfo last = FetchContainingRun(r, 2147483646);
  EXPECT_EQ(last.item, nullptr);
  // The last round has k = 49 and n = 300 + 49 = 349, so the final nil run begins right after it.
  EXPECT_EQ(last.runStart, 1000 + 49 * 40000000 + 349);
}

// The two ways of joining differ on purpose: CatSegments collects equal neighbours into one run of
// 3 + 4 = 7, while Concat puts a node over the two arguments themselves.
TEST(Rosary, RunsOfOneItemMergeButConcatKeepsBoth) {
  REF x = B(1);
  ROSARY a = FromItem(x, 3), b = FromItem(x, 4);
  ROSARY merged = CatSegments({a, 0, 3}, {b, 0, 4});
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->kind, Kind::run);
  EXPECT_EQ(merged->size, 7);
  ROSARY joined = Concat(a, b);
  EXPECT_EQ(joined->kind, Kind::concat);
  EXPECT_EQ(joined->base, a);
  EXPECT_EQ(joined->rest, b);
  EXPECT_EQ(joined->height, 2);
  // Parts of runs across segment borders merge too.
  ROSARY parts = CatSegments({a, 1, 2}, {b, 0, 1}, {a, 0, 3});
  EXPECT_EQ(parts->kind, Kind::run);
  // 2 + 1 + 3 items, although the pieces come from three segments.
  EXPECT_EQ(parts->size, 6);
}

TEST(Rosary, SubstrOfTheWholeAndOfNil) {
  ROSARY r = Concat(FromItem(B(1), 5), FromItem(B(2), 5));
  // Taking everything must return the same node, not a copy.
  EXPECT_EQ(Substr(r, 0, 10), r);
  EXPECT_EQ(Substr(r), r);
  EXPECT_EQ(Substr(nullptr, 0, 5), nullptr);
  // The length is clipped: 10 - 3 = 7.
  EXPECT_EQ(Size(Substr(r, 3, 100)), 7);
  // Starting exactly at the end is allowed and gives an empty rosary, from which nothing can be
  // fetched.
  EXPECT_EQ(Size(Substr(r, 10, 5)), 0);
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { Fetch(Substr(r, 10, 5), 0); }));
}

TEST(Rosary, FetchBufferHoldsThirtyTwo) {
  List::LIST l = nullptr;
  // Consing from the back makes each box's value equal to its position.
  for (INT i = 39; i >= 0; i--) l = List::Cons(B(i), l);
  ROSARY r = FromList(l);
  Buffer b = FetchBuffer(r, 2, 32);
  ASSERT_EQ(b->count, 32);
  for (INT i = 0; i < 32; i++) EXPECT_EQ(static_cast<Box *>(b->items[i])->v, i + 2);
  // More than 33 items are there, so the 33rd one finds the buffer full.
  EXPECT_TRUE(Bounded([&] { FetchBuffer(r, 0, 33); }));
  EXPECT_EQ(FetchBuffer(r, 30, 33)->count, 10);  // fewer than 33 left: no fault
  EXPECT_EQ(FetchBuffer(r, 40, 5)->count, 0);
  // 40, the size, was still a legal index; 41 is not.
  EXPECT_TRUE(Bounded([&] { FetchBuffer(r, 41, 5); }));
}

// Growing by one item at a time at either end would give a chain 20000 high without rebalancing,
// and a height above kMaxHeight raises a fault.
TEST(Rosary, HeightsStayWithinTheLimit) {
  ROSARY left = nullptr, right = nullptr;
  for (INT i = 0; i < 20000; i++) {
    left = Concat(left, FromItem(B(i), 1));
    right = Concat(FromItem(B(i), 1), right);
  }
  EXPECT_LE(left->height, kMaxHeight);
  EXPECT_LE(right->height, kMaxHeight);
  EXPECT_EQ(static_cast<Box *>(Fetch(left, 12345))->v, 12345);
  // The newest item is in front here, so position p holds 19999 - p.
  EXPECT_EQ(static_cast<Box *>(Fetch(right, 12345))->v, 20000 - 1 - 12345);
}

// Pins down that a negative index is answered by the first run. The repeat is counted from the
// index: 4 - (-2) = 6.
TEST(Rosary, NegativeIndexesAnswerForTheFirstRun) {
  REF a = B(1), b = B(2);
  ROSARY r = Concat(FromItem(a, 4), FromItem(b, 4));
  EXPECT_EQ(Fetch(r, -3), a);
  RunInfo ri = FetchContainingRun(r, -1);
  EXPECT_EQ(ri.item, a);
  EXPECT_EQ(ri.runStart, 0);
  EXPECT_EQ(ri.runEnd, 4);
  EXPECT_EQ(FetchRun(r, -2).item, a);
  EXPECT_EQ(FetchRun(r, -2).repeat, 6);
  // Nil has size 0, so even index 0 is past its end.
  EXPECT_TRUE(Bounded([&] { Fetch(nullptr, 0); }));
}

// An object of 100 items in runs of ten, served by the default procedures.
RunInfo TensRun(ROSARY node, INT index) {
  auto *items = static_cast<List::Cell *>(node->data);
  // For index 57, k is 5: the sixth list element and the run 50..59.
  INT k = index / 10;
  return {List::NthElement(items, k + 1), k * 10, k * 10 + 10};  // counted from 1
}
// Answers one item whatever length was asked for.
ROSARY WrongSubstr(ROSARY, INT, INT) { return FromItem(nullptr, 1); }

TEST(Rosary, ObjectsThroughTheDefaultProcedures) {
  List::LIST tens = nullptr;
  for (INT i = 9; i >= 0; i--) tens = List::Cons(B(i), tens);
  ROSARY obj = FromObject(100, tens, &TensRun);
  EXPECT_EQ(static_cast<Box *>(Fetch(obj, 57))->v, 5);
  // Three nils, then the object's positions 25..44. So v[3] is position 25 with value 2, and v[22]
  // is position 44 with value 4.
  ROSARY r = CatSegments({FromItem(nullptr, 3), 0, 3}, {obj, 25, 20});
  std::vector<REF> v = Items(r);
  ASSERT_EQ(v.size(), 23u);
  EXPECT_EQ(v[2], nullptr);
  EXPECT_EQ(static_cast<Box *>(v[3])->v, 2);
  EXPECT_EQ(static_cast<Box *>(v[22])->v, 4);
  INT runs = 0;
  MapRuns({obj, 5, 30}, [&](REF, INT n) -> BOOL {
    runs++;
    EXPECT_LE(n, 10);
    return false;
  });
  EXPECT_EQ(runs, 4);  // 5..9, 10..19, 20..29, 30..34
  // The range has to be a part of the object: a whole one would be adopted without calling substr,
  // and the wrong length would go unnoticed.
  ROSARY bad = FromObject(100, tens, &TensRun, nullptr, &WrongSubstr);
  EXPECT_TRUE(ZM::Catches(Rosary::Error, [&] { CatSegments({bad, 10, 20}); }));
}

TEST(Rosary, MapStopsWhenAsked) {
  List::LIST l = nullptr;
  for (INT i = 9; i >= 0; i--) l = List::Cons(B(i), l);
  ROSARY r = FromList(l);
  INT seen = 0;
  // Starts at value 2 and stops at 4, so the action sees exactly three items.
  EXPECT_TRUE(Map({r, 2, 5}, [&](REF item) -> BOOL {
    seen++;
    return static_cast<Box *>(item)->v == 4;
  }));
  EXPECT_EQ(seen, 3);
  // Clipped to the last two items; Map answers FALSE because the action never stopped it.
  EXPECT_FALSE(Map({r, 8, 100}, [&](REF) -> BOOL { return false; }));
}

// Random sequences of every operation against a plain vector.
TEST(Rosary, RandomOperationsMatchAVector) {
  // The fixed seed repeats the same sequence of operations on each run.
  std::mt19937 rng(20261228);
  // With only five items, nil among them, equal neighbours are frequent and the merging of runs is
  // tested often.
  REF pool[5] = {nullptr, B(1), B(2), B(3), B(4)};
  constexpr int kPairs = 8;
  std::vector<REF> model[kPairs];
  ROSARY ros[kPairs] = {};
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // Fills the model and returns the matching rosary of 1 to 40 equal items, so both sides start
  // out the same.
  auto randomRun = [&](std::vector<REF> &m) {
    REF it = pool[pick(5)];
    INT n = pick(40) + 1;
    m.assign(size_t(n), it);
    return FromItem(it, n);
  };
  for (int i = 0; i < kPairs; i++) ros[i] = randomRun(model[i]);
  for (int step = 0; step < 100000; step++) {
    int a = pick(kPairs), b = pick(kPairs), dst = pick(kPairs);
    // These are references and dst may be a or b, so each case builds its result in a separate
    // vector before storing it.
    std::vector<REF> &ma = model[a], &mb = model[b];
    INT sa = INT(ma.size()), sb = INT(mb.size());
    switch (pick(6)) {
      case 0: {  // Concat, kept small
        // Past 3000 items the slot starts afresh with a short run, which keeps the full
        // comparisons affordable.
        if (sa + sb > 3000) {
          ros[dst] = randomRun(model[dst]);
          break;
        }
        std::vector<REF> m = ma;
        m.insert(m.end(), mb.begin(), mb.end());
        ros[dst] = Concat(ros[a], ros[b]);
        model[dst] = m;
        break;
      }
      case 1: {  // Substr
        INT st = pick(sa + 1), len = pick(sa + 2);
        // The length may exceed the end by any amount up to sa + 1 - (sa - st), so the model clips
        // it: sa = 10, st = 8, len = 5 ends at 10.
        std::vector<REF> m(ma.begin() + st, ma.begin() + std::min(sa, st + len));
        ros[dst] = Substr(ros[a], st, len);
        model[dst] = m;
        break;
      }
      case 2: {  // CatSegments of three ranges
        INT s1 = pick(sa + 1), n1 = pick(sa - s1 + 1);
        INT s2 = pick(sb + 1), n2 = pick(sb - s2 + 1);
        std::vector<REF> m3;
        ROSARY r3 = nullptr;
        // Half of the time the third base stays nil, which must be accepted with the largest size.
        if (pick(2) == 0) r3 = randomRun(m3);
        if (n1 + n2 + INT(m3.size()) > 3000) break;
        std::vector<REF> m(ma.begin() + s1, ma.begin() + s1 + n1);
        m.insert(m.end(), mb.begin() + s2, mb.begin() + s2 + n2);
        m.insert(m.end(), m3.begin(), m3.end());
        ros[dst] = CatSegments({ros[a], s1, n1}, {ros[b], s2, n2}, {r3, 0, 2147483647});
        model[dst] = m;
        break;
      }
      case 3: {  // Fetch
        if (sa == 0) {
          // Empty slots arise from empty ranges, and fetching from them must raise the fault.
          ASSERT_TRUE(Bounded([&] { Fetch(ros[a], 0); }));
          break;
        }
        INT i = pick(sa);
        ASSERT_EQ(Fetch(ros[a], i), ma[size_t(i)]) << "step " << step;
        break;
      }
      case 4: {  // FetchRun and FetchContainingRun
        if (sa == 0) break;
        INT i = pick(sa);
        FetchRunResult fr = FetchRun(ros[a], i);
        ASSERT_EQ(fr.item, ma[size_t(i)]);
        ASSERT_GE(fr.repeat, 1);
        ASSERT_LE(i + fr.repeat, sa);
        // Checks that the run holds one item, not that it is as long as possible, because Concat
        // may leave equal runs side by side.
        for (INT k = i; k < i + fr.repeat; k++) ASSERT_EQ(ma[size_t(k)], fr.item) << "step " << step;
        RunInfo ri = FetchContainingRun(ros[a], i);
        ASSERT_LE(ri.runStart, i);
        ASSERT_GT(ri.runEnd, i);
        ASSERT_EQ(ri.runEnd, i + fr.repeat);
        for (INT k = ri.runStart; k < ri.runEnd; k++) ASSERT_EQ(ma[size_t(k)], ri.item);
        break;
      }
      case 5: {  // the sizes, the heights and now and then every item
        ASSERT_EQ(Size(ros[a]), sa);
        if (ros[a] != nullptr) {
          ASSERT_LE(ros[a]->height, kMaxHeight);
        }
        // Comparing everything is costly, so it happens only when this case falls on a multiple of
        // 97.
        if (step % 97 == 0) {
          ASSERT_EQ(Items(ros[a]), ma) << "step " << step;
        }
        break;
      }
    }
  }
  // Catches differences in slots that no earlier full comparison happened to visit.
  for (int i = 0; i < kPairs; i++) EXPECT_EQ(Items(ros[i]), model[i]);
}

}  // namespace
