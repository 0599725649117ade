// Weak links and reference counters.
#include <gtest/gtest.h>

#include <vector>

#include "ReferenceCounter.h"
#include "StorageTestUtil.h"
#include "WeakLinks.h"

namespace {

using StorageTest::CollectUntil;
using StorageTest::InOwnProcess;

// Exercises weak links and reference counters against the real collector. An object that has to
// die is made inside InOwnProcess, so only its link or counter escapes, and CollectUntil then
// collects until the reference reads NIL. Finalizer calls are recorded in one shared global, which
// each test that reads it resets first.
struct Thing {
  static constexpr const char *kTypeString = "WeakLinksTest.Thing";
  INT value;
};

Thing *MakeThing(INT v) {
  Thing *t = ZM::New<Thing>();
  t->value = v;
  return t;
}

TEST(WeakLinks, LinkReadsTheObjectUntilItIsReclaimed) {
  EXPECT_EQ(nullptr, WeakLinks::MakeLink(nullptr));
  EXPECT_EQ(nullptr, WeakLinks::GetLink(nullptr));
  Thing *kept = MakeThing(1);
  WeakLinks::Link keptLink = WeakLinks::MakeLink(kept);
  WeakLinks::Link lost = nullptr;
  InOwnProcess([&] { lost = WeakLinks::MakeLink(MakeThing(2)); });
  ASSERT_NE(nullptr, lost);
  ASSERT_TRUE(CollectUntil([&] { return WeakLinks::GetLink(lost) == nullptr; }));
  // The local variable kept still refers to its object, so the collections that cleared lost must
  // leave this link intact.
  EXPECT_EQ(kept, WeakLinks::GetLink(keptLink));
  EXPECT_EQ(1, static_cast<Thing *>(WeakLinks::GetLink(keptLink))->value);

  EXPECT_EQ(keptLink, WeakLinks::NarrowLink(keptLink));
  // NarrowLink goes by the type of the referent, so an ordinary collected object gives NIL.
  EXPECT_EQ(nullptr, WeakLinks::NarrowLink(kept));
  EXPECT_EQ(nullptr, WeakLinks::NarrowLink(nullptr));
}

// ---- reference counters ----

struct Calls {
  int count = 0;
  REF last = nullptr;
};
// Shared by the counter tests; CountCall writes it from inside Bump.
Calls calls;
void CountCall(REF datum) {
  calls.count++;
  calls.last = datum;
}

struct Step {
  INT tag, delta;
};
std::vector<Step> HistoryOf(ReferenceCounter::Counter c) {
  std::vector<Step> v;
  for (ReferenceCounter::History h = ReferenceCounter::GetHistory(c); h; h = h->next)
    v.push_back({h->tag, h->delta});
  return v;
}

// True only if Bump raised CounterError for this very counter. The handler saves the argument
// before unwinding with code 1, and rejects every other error so that it is not mistaken for the
// expected one.
bool CounterErrorOf(ReferenceCounter::Counter c, INT delta) {
  ReferenceCounter::Counter seen = nullptr;
  intptr_t code = ZM::Catch([&] { ReferenceCounter::Bump(c, delta, 0); },
                             [&](const ZM::Raised &r) {
                               if (auto *a = r.ArgsOf(ReferenceCounter::CounterError)) {
                                 seen = *a;
                                 return ZM::UnwindWith(1);
                               }
                               return ZM::Reject();
                             }).Code();
  return code == 1 && seen == c;
}

TEST(ReferenceCounter, FinalizerOnTheDropToZeroAndErrorsBelow) {
  calls = {};
  Thing *datum = MakeThing(3);
  ReferenceCounter::Counter c = ReferenceCounter::Create(datum, &CountCall, 0, 1);
  EXPECT_EQ(datum, ReferenceCounter::GetClientData(c));
  EXPECT_EQ(nullptr, ReferenceCounter::GetHistory(c));  // tag 0 keeps none
  // The count goes from 1 to 0, which calls the finalizer inside Bump, so calls can be checked at
  // once.
  ReferenceCounter::Bump(c, -1, 0);
  EXPECT_EQ(1, calls.count);
  EXPECT_EQ(datum, calls.last);
  EXPECT_TRUE(CounterErrorOf(c, -1));
  EXPECT_EQ(-1, c->count);  // the new count stays stored
  EXPECT_EQ(1, calls.count);

  ReferenceCounter::Counter z = ReferenceCounter::Create(datum, &CountCall, 0, 0);
  EXPECT_TRUE(CounterErrorOf(z, 0));  // zero to zero
  ReferenceCounter::Bump(z, 1, 0);     // back up from zero: silent
  EXPECT_EQ(1, z->count);
  ReferenceCounter::Bump(z, 2, 0);
  // 1 + 2 - 3 is 0 again, which makes the second finalizer call of this test.
  ReferenceCounter::Bump(z, -3, 0);
  EXPECT_EQ(2, calls.count);
  ReferenceCounter::Bump(nullptr, -5, 0);  // NIL: nothing

  ReferenceCounter::Counter n = ReferenceCounter::Create(datum, nullptr, 0, 2);
  // 2 - 3 is -1: the count passes zero without stopping there, so the error is raised and the
  // finalizer is not called.
  EXPECT_TRUE(CounterErrorOf(n, -3));  // negative
  EXPECT_EQ(2, calls.count);
}

TEST(ReferenceCounter, HistoryRunsNewestFirst) {
  ReferenceCounter::Counter c = ReferenceCounter::Create(MakeThing(4), nullptr, 7, 2);
  // A tag other than 0 adds a history entry; Create's own tag 7 and starting count 2 form the
  // oldest one.
  ReferenceCounter::Bump(c, -1, 9);
  std::vector<Step> h = HistoryOf(c);
  ASSERT_EQ(2u, h.size());
  EXPECT_EQ(9, h[0].tag);
  EXPECT_EQ(-1, h[0].delta);
  EXPECT_EQ(7, h[1].tag);
  EXPECT_EQ(2, h[1].delta);
  ReferenceCounter::Bump(c, 5, 11);
  // The count runs 2, 1, 6, 0 over the whole history.
  ReferenceCounter::Bump(c, -6, 12);
  h = HistoryOf(c);
  ASSERT_EQ(4u, h.size());
  EXPECT_EQ(12, h[0].tag);
  EXPECT_EQ(-6, h[0].delta);
  EXPECT_EQ(11, h[1].tag);
  EXPECT_EQ(0, c->count);
}

TEST(ReferenceCounter, DatumIsHeldWeakly) {
  calls = {};
  // A non-NIL value beforehand shows that the NIL found at the end was written by the finalizer.
  calls.last = MakeThing(0);
  ReferenceCounter::Counter c = nullptr;
  // Only the counter leaves the process, so nothing but its weak reference leads to the datum.
  InOwnProcess([&] { c = ReferenceCounter::Create(MakeThing(5), &CountCall, 1, 1); });
  ASSERT_TRUE(CollectUntil([&] { return ReferenceCounter::GetClientData(c) == nullptr; }));
  ReferenceCounter::Bump(c, -1, 2);
  EXPECT_EQ(1, calls.count);
  EXPECT_EQ(nullptr, calls.last);  // the finalizer receives NIL
}

}  // namespace
