// Function caches: the limits, move-to-front, client ids, Obtain/Release and
// the value comparisons.
#include <gtest/gtest.h>

#include "Atom.h"
#include "FunctionCache.h"
#include "List.h"

namespace {

using namespace FunctionCache;

// Boxes the value in newly allocated storage, so two calls with the same number give different
// references with equal contents; the identity and equality checks below depend on this.
REF Int(INT v) {
  INT *p = ZM::New<INT>();
  *p = v;
  return p;
}
// The cast is unchecked: r must be non-null and point to an INT, as the results of Int do.
INT IntOf(REF r) { return *static_cast<INT *>(r); }
// Follows the links from the head, so the result shows recency order as well as membership: newest
// or last used first.
std::vector<INT> Values(Cache c) {
  std::vector<INT> v;
  for (CacheEntry e = GetList(c); e != nullptr; e = e->link) v.push_back(IntOf(e->value));
  return v;
}
// Matches whatever argument it is given, leaving the client id and the list order to decide the
// outcome.
BOOL AcceptAll(REF) { return true; }

TEST(FunctionCache, Limits) {
  Cache c = Create(2, 1000);
  for (INT i = 1; i <= 3; i++) Insert(c, Int(i), Int(i), 1, nullptr);
  EXPECT_EQ(Values(c), (std::vector<INT>{3, 2}));
  Cache s = Create(100, 10);
  Insert(s, nullptr, Int(1), 4, nullptr);
  Insert(s, nullptr, Int(2), 4, nullptr);
  // 4 + 4 + 8 = 16 exceeds 10, and dropping only the oldest still leaves 12, so both earlier
  // entries must go.
  Insert(s, nullptr, Int(3), 8, nullptr);
  EXPECT_EQ(Values(s), (std::vector<INT>{3}));
  CacheInfo i = GetInfo(s);
  EXPECT_EQ(i.nEntries, 1);
  EXPECT_EQ(i.totalSize, 8);
  // A size of 11 can never fit in 10: the new entry is not kept, and the 3 that was there is gone
  // too.
  Insert(s, nullptr, Int(4), 11, nullptr);
  EXPECT_EQ(GetInfo(s).nEntries, 0);
  EXPECT_EQ(GetInfo(s).totalSize, 0);
  Cache t = Create(10, 100);
  for (INT v = 1; v <= 5; v++) Insert(t, nullptr, Int(v), 10, nullptr);
  SetLimits(t, 3, 100);
  EXPECT_EQ(Values(t), (std::vector<INT>{5, 4, 3}));
  // Takes the stored reference from the list, since a fresh Int(4) would be a different object.
  REF big = GetList(t)->link->value;  // the 4
  SetValueSize(t, big, 85);
  EXPECT_EQ(Values(t), (std::vector<INT>{5, 4}));  // 10 + 85 fit, the 3 no longer
  // Flush empties the entries and the total but keeps the limits set above.
  Flush(t);
  i = GetInfo(t);
  EXPECT_EQ(i.nEntries, 0);
  EXPECT_EQ(i.totalSize, 0);
  EXPECT_EQ(i.maxEntries, 3);
  EXPECT_EQ(i.maxTotalSize, 100);
}

TEST(FunctionCache, LookupObtainRelease) {
  Cache c = Create(10, 100);
  Atom::ATOM me = Atom::MakeAtom(Rope::FromCString("me"));
  // The sizes 1 to 4 add up to 10 and all differ, so a change in the total reveals which entry was
  // taken.
  for (INT v = 1; v <= 4; v++) Insert(c, Int(v), Int(v * 10), v, me);
  EXPECT_FALSE(Lookup(c, &AcceptAll, nullptr).found);  // another client
  INT want = 2;
  // The compare sees the argument (2), not the cached value (20).
  auto isTwo = [&](REF arg) -> BOOL { return IntOf(arg) == want; };
  LookupResult r = Lookup(c, isTwo, me);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(IntOf(r.value), 20);
  EXPECT_EQ(Values(c), (std::vector<INT>{20, 40, 30, 10}));
  // The lookup moved 20 to the front, so accepting anything takes that entry, of size 2; it comes
  // back unlinked and no longer counted until Release.
  CacheEntry taken = Obtain(c, &AcceptAll, 1, me);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->link, nullptr);
  EXPECT_EQ(GetInfo(c).nEntries, 3);
  EXPECT_EQ(GetInfo(c).totalSize, 10 - 2);
  Release(c, taken);
  EXPECT_EQ(GetInfo(c).nEntries, 4);
  EXPECT_EQ(GetInfo(c).totalSize, 10);
  EXPECT_EQ(Values(c).front(), 20);
  // A compare that raises leaves the cache usable (its lock released).
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] {
    Lookup(c, [](REF) -> BOOL { ZM_RaiseBoundsFault(); }, me);
  }));
  EXPECT_EQ(GetInfo(c).nEntries, 4);
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] {
    Obtain(c, [](REF) -> BOOL { ZM_RaiseBoundsFault(); }, 5, me);
  }));
  EXPECT_EQ(GetInfo(c).nEntries, 4);
}

TEST(FunctionCache, EvalAndEqual) {
  Cache c = Create(10, 100);
  int calls = 0;
  auto f = [&](REF arg) -> FuncResult {
    calls++;
    return {Int(IntOf(arg) * 2), 1};
  };
  // Each call boxes its own 21, so the second can only hit by comparing contents; calls staying at
  // 1 proves that it did.
  EXPECT_EQ(IntOf(Eval(c, f, Int(21), equal, nullptr)), 42);
  EXPECT_EQ(IntOf(Eval(c, f, Int(21), equal, nullptr)), 42);
  EXPECT_EQ(calls, 1);
  Eval(c, f, Int(21), refs, nullptr);  // a new reference does not match by identity
  EXPECT_EQ(calls, 2);

  Atom::ATOM lower = Atom::MakeAtom(Rope::FromCString("abc"));
  Atom::ATOM upper = Atom::MakeAtom(Rope::FromCString("ABC"));
  REAL *three = ZM::New<REAL>();
  *three = 3;
  CHAR *ca = ZM::New<CHAR>(), *cA = ZM::New<CHAR>();
  *ca = 'a';
  *cA = 'A';
  List::LIST l1 = List::Cons(Rope::FromCString("x"), List::Cons(Int(1), nullptr));
  // Differs from l1 only in the case of the rope; the separately boxed 1s must still match by
  // value.
  List::LIST l2 = List::Cons(Rope::FromCString("X"), List::Cons(Int(1), nullptr));
  // An INT 3 and a REAL 3 do not match under equal, two nulls match even under refs, and lists of
  // different length fail even under caseless.
  const struct {
    REF a, b;
    INT match;
    bool equal;
  } cases[] = {
      {lower, upper, equal, false}, {lower, upper, caseless, true}, {Int(3), three, equal, false},
      {Int(3), Int(3), equal, true}, {Int(3), Int(3), refs, false}, {nullptr, nullptr, refs, true},
      {nullptr, Int(1), equal, false}, {ca, cA, equal, false}, {ca, cA, caseless, true},
      {Rope::FromCString("Hi"), Rope::FromCString("hI"), caseless, true},
      {Rope::FromCString("Hi"), Rope::FromCString("hI"), equal, false},
      {l1, l2, equal, false}, {l1, l2, caseless, true}, {l1, l1->rest, caseless, false},
  };
  for (const auto &k : cases) EXPECT_EQ(Equal(k.a, k.b, k.match), k.equal);
  EXPECT_EQ(GlobalCache(), GlobalCache());
  EXPECT_EQ(GetInfo(GlobalCache()).maxEntries, 100);
  EXPECT_EQ(GetInfo(GlobalCache()).maxTotalSize, 1000000);
}

}  // namespace
