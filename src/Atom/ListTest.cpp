// Lists: the operations against a model of element numbers, the sort, and
// the standard comparison.
#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "Atom.h"
#include "List.h"
#include "RopeTestSupport.h"

using namespace List;
using RopeTest::R;
using RopeTest::RaisedBy;

namespace {

// Ten elements for lists of up to eight make repeats and common elements frequent, which is where
// the list operations differ from each other.
constexpr int kPool = 10;

REF NewInt(INT v) { return ZM::New<INT>(v); }

// The elements: a pool of REF INTs, kept in a collected array.  The pointer
// to it lives in static storage: the fixture object itself is on the host
// heap, which the collector does not scan.
REF *pool = nullptr;
struct Fixture : ::testing::Test {
  void SetUp() override {
    if (pool == nullptr) pool = static_cast<REF *>(ZM_NewObject(sizeof(REF) * kPool, 0));
    // Each test gets fresh objects, and element i holds the value i. Lists compare elements by
    // identity, so tests must take them from the pool: another INT with the same value would count
    // as a different element.
    for (int i = 0; i < kPool; i++) pool[i] = NewInt(i);
  }
  LIST Make(const std::vector<int> &v) {
    LIST l = nullptr;
    // Runs backwards because Cons adds at the front; Make({0, 1, 2}) therefore starts with
    // pool[0].
    for (auto it = v.rbegin(); it != v.rend(); ++it) l = Cons(pool[*it], l);
    return l;
  }
  std::vector<int> Model(LIST l) {
    std::vector<int> v;
    for (; l != nullptr; l = l->rest) {
      // An element that is not from the pool gives kPool, that is 10, a number no expected list
      // contains, so a stray element fails the comparison.
      int i = static_cast<int>(std::find(pool, pool + kPool, l->first) - pool);
      v.push_back(i);
    }
    return v;
  }
  // Records the cells themselves, so that tests can tell relinked cells from copies. The
  // collector's allocator is needed because an ordinary vector keeps its buffer on the host heap,
  // where cells held only by the vector could be reclaimed.
  std::vector<LIST, gc_allocator<LIST>> Cells(LIST l) {
    std::vector<LIST, gc_allocator<LIST>> c;
    for (; l != nullptr; l = l->rest) c.push_back(l);
    return c;
  }
};

using ListOps = Fixture;

// The fixed start makes a run repeatable, but the tests share the sequence, so the lists a test
// sees depend on which tests ran before it.
uint32_t seed = 2024;
int Rand(int n) {
  seed = seed * 1103515245u + 12345u;
  // Uses the upper half, since the low bits of such a generator repeat after short periods. The
  // result lies in 0 to n - 1, so n must be positive.
  return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
}
std::vector<int> RandomList(int maxLen) {
  // The + 1 makes maxLen itself possible; length 0 also occurs, so the random rounds cover empty
  // lists.
  std::vector<int> v(static_cast<size_t>(Rand(maxLen + 1)));
  for (int &x : v) x = Rand(kPool);
  return v;
}
bool Has(const std::vector<int> &v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST_F(ListOps, NonDestructiveOperationsAgreeWithTheModel) {
  for (int round = 0; round < 2000; round++) {
    std::vector<int> a = RandomList(8), b = RandomList(8);
    LIST la = Make(a), lb = Make(b);
    // Taken before any operation runs and compared at the end of the round, so an operation that
    // relinked or replaced a cell of la would show.
    std::vector<LIST, gc_allocator<LIST>> cellsA = Cells(la);

    std::vector<int> expect = a;
    expect.insert(expect.end(), b.begin(), b.end());
    LIST app = Append(la, lb);
    ASSERT_EQ(Model(app), expect);
    if (!a.empty()) {
      ASSERT_EQ(NthTail(app, static_cast<INT>(a.size())), lb);  // l2 itself is the tail
      ASSERT_NE(app, la);
    } else {
      ASSERT_EQ(app, lb);
    }

    int x = Rand(kPool);
    expect.clear();
    for (int e : a)
      if (e != x) expect.push_back(e);
    ASSERT_EQ(Model(Remove(pool[x], la)), expect);

    expect.assign(a.rbegin(), a.rend());
    ASSERT_EQ(Model(Reverse(la)), expect);

    // Union: new elements of a, in reverse order, in front of b itself.
    std::vector<int> u = b;
    // Has looks at the growing u, as Union looks at its growing result, so an element repeated in
    // a enters once.
    for (int e : a)
      if (!Has(u, e)) u.insert(u.begin(), e);
    LIST lu = Union(la, lb);
    ASSERT_EQ(Model(lu), u);
    // The size difference is the number of elements put in front; the cell after them must be lb
    // itself, not a copy.
    ASSERT_EQ(NthTail(lu, static_cast<INT>(u.size() - b.size())), lb);

    expect.clear();
    for (int e : a)
      if (Has(b, e)) expect.insert(expect.begin(), e);
    ASSERT_EQ(Model(Intersection(la, lb)), expect);

    expect.clear();
    for (int e : a)
      if (!Has(b, e)) expect.push_back(e);
    LIST diff = ListDifference(la, lb);
    ASSERT_EQ(Model(diff), expect);
    if (b.empty()) {
      ASSERT_EQ(diff, la);
    }

    int y = Rand(kPool);
    expect.clear();
    for (int e : a) expect.push_back(e == x ? y : e);
    ASSERT_EQ(Model(Subst(pool[y], pool[x], la)), expect);

    ASSERT_EQ(Length(la), static_cast<INT>(a.size()));
    ASSERT_EQ(Memb(pool[x], la), Has(a, x));
    ASSERT_EQ(EqLists(la, lb), a == b);
    ASSERT_TRUE(EqLists(la, Make(a)));

    // Gives -6 to 5, which with lengths of 0 to 8 covers counts inside the list, at its ends and
    // beyond them.
    INT n = static_cast<INT>(Rand(12)) - 6;
    LIST tail = NthTail(la, n);
    // k is the number of cells dropped from the front: for five elements 2 drops 2 and -2 drops 3,
    // and for three elements -6 drops none.
    size_t k = n >= 0 ? std::min(a.size(), static_cast<size_t>(n))
                      : a.size() - std::min(a.size(), static_cast<size_t>(-n));
    ASSERT_EQ(Model(tail), std::vector<int>(a.begin() + static_cast<long>(k), a.end()));
    if (!a.empty()) {
      // If k is the full length, tail is null and LDiff answers la itself, which agrees with the
      // model because the whole of a is then expected.
      ASSERT_EQ(Model(LDiff(la, tail)), std::vector<int>(a.begin(), a.begin() + static_cast<long>(k)));
    }

    // The argument's cells are untouched.
    ASSERT_EQ(Cells(la), cellsA);
    ASSERT_EQ(Model(la), a);
  }
}

TEST_F(ListOps, DestructiveOperationsRelinkTheirCells) {
  for (int round = 0; round < 2000; round++) {
    std::vector<int> a = RandomList(8), b = RandomList(8);
    int x = Rand(kPool), y = Rand(kPool);

    std::vector<int> expect = a;
    expect.insert(expect.end(), b.begin(), b.end());
    // Each operation gets lists of its own from Make, since the one before has relinked or altered
    // the cells it was given.
    ASSERT_EQ(Model(Nconc(Make(a), Make(b))), expect);
    expect = a;
    expect.push_back(x);
    ASSERT_EQ(Model(Nconc1(Make(a), pool[x])), expect);

    expect = a;
    auto it = std::find(expect.begin(), expect.end(), x);
    // One erase, because DRemove takes out only the first match; the absent case must leave the
    // list as it was.
    if (it != expect.end()) expect.erase(it);
    ASSERT_EQ(Model(DRemove(pool[x], Make(a))), expect);

    LIST l = Make(a);
    std::vector<LIST, gc_allocator<LIST>> cells = Cells(l);
    LIST r = DReverse(l);
    std::reverse(cells.begin(), cells.end());
    // Compares cells, not elements: the same cells must come back in the opposite order, with none
    // newly made.
    ASSERT_EQ(Cells(r), cells);

    expect.clear();
    for (int e : a) expect.push_back(e == x ? y : e);
    // The elements here are numbers, so only the top level is exercised; nested lists have their
    // own check in EdgeCases.
    ASSERT_EQ(Model(DSubst(pool[y], pool[x], Make(a))), expect);
  }
}

TEST_F(ListOps, AssociationListsAgainstAMap) {
  AList al = nullptr;
  std::map<int, int> model;
  std::vector<int> order;
  for (int i = 0; i < 500; i++) {
    int k = Rand(kPool), v = Rand(kPool);
    AList before = al;
    al = PutAssoc(pool[k], pool[v], al);
    if (before != nullptr) {
      // Once the list has a cell, PutAssoc must answer the same head, whether it replaced a value
      // or added a pair at the end.
      ASSERT_EQ(al, before);
    }
    // Must come before the assignment below, which creates the key in the map. order thus records
    // first insertions, and replacing a value must not move a key.
    if (!model.count(k)) order.push_back(k);
    model[k] = v;
    for (int q = 0; q < kPool; q++)
      ASSERT_EQ(Assoc(pool[q], al), model.count(q) ? pool[model[q]] : nullptr);
  }
  std::vector<int> keys;
  for (AList l = al; l != nullptr; l = l->rest)
    keys.push_back(static_cast<int>(std::find(pool, pool + kPool, l->first->key) - pool));
  EXPECT_EQ(keys, order);
  DottedPair p = DotCons(pool[1], pool[2]);
  EXPECT_EQ(p->key, pool[1]);
  EXPECT_EQ(p->val, pool[2]);
}

TEST_F(ListOps, SortRelinksIntoOrderAndUniqueSortKeepsTheFirst) {
  for (int round = 0; round < 300; round++) {
    // Up to 69 cells with only 20 different values: enough to need several merging passes, with
    // many ties for UniqueSort to remove.
    int n = Rand(70);
    LIST l = nullptr;
    std::vector<INT> values;
    for (int i = 0; i < n; i++) {
      INT v = Rand(20);
      values.push_back(v);
      l = Cons(NewInt(v), l);
    }
    std::vector<LIST, gc_allocator<LIST>> cells = Cells(l);
    LIST s = Sort(l, Compare);
    std::vector<LIST, gc_allocator<LIST>> sortedCells = Cells(s);
    ASSERT_EQ(sortedCells.size(), cells.size());
    std::vector<INT> got;
    for (LIST c : sortedCells) got.push_back(*static_cast<INT *>(c->first));
    std::sort(values.begin(), values.end());
    ASSERT_EQ(got, values);
    // Ordering both vectors by address removes the effect of the sort, so equality shows that no
    // cell was lost, doubled or newly made.
    std::sort(cells.begin(), cells.end());
    std::sort(sortedCells.begin(), sortedCells.end());
    ASSERT_EQ(sortedCells, cells);  // the same cells, relinked

    LIST u = UniqueSort(s, Compare);
    std::vector<INT> uniq;
    for (LIST c = u; c != nullptr; c = c->rest) uniq.push_back(*static_cast<INT *>(c->first));
    // std::unique drops only adjacent repeats, which is enough because values was sorted above.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    ASSERT_EQ(uniq, values);
  }
}

TEST_F(ListOps, MergeTakesEqualElementsFromTheListBeingTaken) {
  // Elements carry a value and a tag; only the value is compared.
  auto byValue = [](REF a, REF b) {
    // The tens are the value and the units the tag, so 21 and 22 compare equal but can be told
    // apart in the result.
    INT x = *static_cast<INT *>(a) / 10, y = *static_cast<INT *>(b) / 10;
    return x < y ? Comparison::less : x == y ? Comparison::equal : Comparison::greater;
  };
  LIST l1 = Cons(NewInt(10), Cons(NewInt(21), Cons(NewInt(30), nullptr)));
  LIST l2 = Cons(NewInt(12), Cons(NewInt(22), Cons(NewInt(40), nullptr)));
  LIST m = Merge(l1, l2, byValue);
  std::vector<INT> got;
  for (; m != nullptr; m = m->rest) got.push_back(*static_cast<INT *>(m->first));
  // 22 comes before 21 although 21 is in the first list: taking 12 had moved the merge to the
  // second list, and a tie does not move it back.
  EXPECT_EQ(got, (std::vector<INT>{10, 12, 22, 21, 30, 40}));
  // l2 was relinked by the merge above but still points at the cell of 12. Only the pointer is
  // checked, so its changed tail does not matter.
  EXPECT_EQ(Merge(nullptr, l2, byValue), l2);
}

TEST_F(ListOps, EdgeCases) {
  LIST abc = Make({0, 1, 2});
  EXPECT_EQ(Append(nullptr, abc), abc);
  LIST copy = Append(abc, nullptr);
  // An empty second list does not shorten the work: the cells of the first are still copied, so
  // the caller may relink the result.
  EXPECT_NE(copy, abc);
  EXPECT_TRUE(EqLists(copy, abc));
  EXPECT_EQ(Model(Union(Make({0, 1, 0}), Make({2}))), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(NthTail(abc, -2), abc->rest);
  EXPECT_EQ(NthTail(abc, -5), abc);
  EXPECT_EQ(NthTail(abc, 5), nullptr);
  EXPECT_EQ(NthElement(abc, -1), pool[2]);
  EXPECT_EQ(NthElement(abc, 1), pool[0]);
  // Too far from the end settles on the first element, whereas position 4 further down raises an
  // error.
  EXPECT_EQ(NthElement(abc, -7), pool[0]);
  EXPECT_EQ(RaisedBy([&] { NthElement(abc, 0); }), &RuntimeError::UnnamedError);
  EXPECT_EQ(RaisedBy([&] { NthElement(abc, 4); }), &RuntimeError::UnnamedError);
  EXPECT_EQ(RaisedBy([&] { NthElement(nullptr, 1); }), &RuntimeError::UnnamedError);
  EXPECT_EQ(Model(DRemove(pool[0], Make({0, 1, 0}))), (std::vector<int>{1, 0}));
  LIST aba = Make({0, 1, 0});
  EXPECT_EQ(Model(Subst(pool[5], pool[0], aba)), (std::vector<int>{5, 1, 5}));
  EXPECT_EQ(Model(aba), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(Subst(pool[5], pool[0], nullptr), nullptr);
  EXPECT_EQ(Model(LDiff(abc, NthTail(abc, 2))), (std::vector<int>{0, 1}));
  EXPECT_EQ(LDiff(abc, nullptr), abc);
  EXPECT_EQ(LDiff(abc, abc), nullptr);
  EXPECT_TRUE(EqLists(nullptr, nullptr));
  EXPECT_FALSE(EqLists(abc, nullptr));

  // DSubst reaches into elements that are lists.
  LIST inner = Make({0, 3});
  LIST outer = Cons(pool[0], Cons(inner, nullptr));
  // The second element of outer is the list inner, so the replacement of 0 by 4 must appear both
  // in outer and, in place, in inner.
  DSubst(pool[4], pool[0], outer);
  EXPECT_EQ(outer->first, pool[4]);
  EXPECT_EQ(Model(inner), (std::vector<int>{4, 3}));

  std::vector<int> seen;
  Map(abc, [&](REF e, LIST cell) {
    EXPECT_EQ(cell->first, e);
    seen.push_back(static_cast<int>(std::find(pool, pool + kPool, e) - pool));
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  LIST k = Make({1, 2});
  // Kept before Kill, which cuts the link from k; through it the test sees that clearing went on
  // past the first cell.
  LIST second = k->rest;
  Kill(k);
  EXPECT_EQ(k->first, nullptr);
  EXPECT_EQ(k->rest, nullptr);
  EXPECT_EQ(second->first, nullptr);
}

TEST_F(ListOps, TailNotFoundResumesWithTheAnswer) {
  LIST abc = Make({0, 1, 2});
  // It would not matter which element this holds: LDiff looks for the cell, and this cell is not
  // part of abc.
  LIST stranger = Make({7});
  LIST answer = Make({9});
  LIST got = nullptr;
  LIST seenTail = nullptr;
  ZM::Catch([&] { got = LDiff(abc, stranger); },
             [&](const ZM::Raised &r) {
               // ArgsOf gives null for a different signal, which is then rejected. For
               // TailNotFound the handler stores the answer first and then resumes, and LDiff
               // returns that stored value to its caller.
               if (TailNotFoundArgs *a = r.ArgsOf(TailNotFound)) {
                 seenTail = a->tail;
                 EXPECT_EQ(a->list, nullptr);
                 *r.Results<LIST>() = answer;
                 return ZM::Resume();
               }
               return ZM::Reject();
             });
  EXPECT_EQ(got, answer);
  EXPECT_EQ(seenTail, stranger);
}

TEST(ListCompare, RopesNumbersAtomsAndNil) {
  EXPECT_EQ(Compare(R("abc"), R("abd")), Comparison::less);
  EXPECT_EQ(Compare(R("b"), R("B")), Comparison::greater);
  EXPECT_EQ(Compare(NewInt(-5), NewInt(3)), Comparison::less);
  EXPECT_EQ(Compare(NewInt(7), NewInt(7)), Comparison::equal);
  EXPECT_EQ(Compare(Atom::MakeAtom(R("zeta")), Atom::MakeAtom(R("alpha"))), Comparison::greater);
  // NIL counts as the empty rope, so it equals "" and sorts before any rope with characters.
  EXPECT_EQ(Compare(nullptr, R("")), Comparison::equal);
  EXPECT_EQ(Compare(nullptr, R("a")), Comparison::less);
  // The first operand decides how the second is read, so a rope with a number fails in either
  // order, each time when the second is narrowed to the type of the first.
  EXPECT_EQ(RaisedBy([] { Compare(R("a"), NewInt(1)); }), &SafeStorage::NarrowFault);
  EXPECT_EQ(RaisedBy([] { Compare(NewInt(1), R("a")); }), &SafeStorage::NarrowFault);
  // A list cell is neither rope, number nor atom, so the call fails on its first operand without
  // looking at the second.
  EXPECT_EQ(RaisedBy([] { Compare(Cons(nullptr, nullptr), R("a")); }), &RuntimeError::UnnamedError);

  // Sort of (3 1 2) and UniqueSort of (b a b) as ropes.
  LIST nums = Cons(NewInt(3), Cons(NewInt(1), Cons(NewInt(2), nullptr)));
  std::vector<INT> got;
  for (LIST l = Sort(nums, Compare); l != nullptr; l = l->rest) got.push_back(*static_cast<INT *>(l->first));
  EXPECT_EQ(got, (std::vector<INT>{1, 2, 3}));
  // Keeps this object apart from the equal "b" at the end. Sorting gives a, firstB and then the
  // other b, since a tie stays with the list being taken from, and UniqueSort drops the later of
  // the two.
  ROPE firstB = R("b");
  LIST ropes = Cons(firstB, Cons(R("a"), Cons(R("b"), nullptr)));
  LIST u = UniqueSort(ropes, Compare);
  ASSERT_EQ(Length(u), 2);
  EXPECT_TRUE(Rope::Equal(static_cast<ROPE>(u->first), R("a")));
  EXPECT_EQ(u->rest->first, firstB);
}

}  // namespace
