/*
 * Exercises a red-black tree table through small integer boxes, where a box serves both as key and
 * as stored data. Fixed cases cover empty, small, emptied and deliberately damaged tables, while a
 * long random run applies the same operations to a std::map and compares the answers. CheckTable
 * runs between steps, so that a broken tree shows up near the operation that broke it.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Random.h"
#include "RedBlackTree.h"
#include "AtomPackage.h"
#include "BasicPackages.h"
#include "RefTab.h"
#include "RopePackage.h"
#include "ZMEnviron.h"
#include "SymTab.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(BasicPackages));

namespace {

using namespace RedBlackTree;

struct Box {
  INT v;
  static constexpr const char *kTypeString = "RedBlackTreeTest.Box";
};
Box *B(INT v) {
  Box *b = ZM::New<Box>();
  b->v = v;
  return b;
}
// NIL reads as -1, so a missing neighbour can be written as a plain number. Stored boxes must
// therefore hold 0 or more.
INT V(REF r) { return r == nullptr ? -1 : static_cast<Box *>(r)->v; }
// The key comes first and the stored data second; less means that the key sorts before the data.
Comparison CompareBoxes(Key k, UserData d) {
  INT a = V(k), b = V(d);
  return a < b ? Comparison::less : a == b ? Comparison::equal : Comparison::greater;
}
Key KeyOf(UserData d) { return d; }

std::vector<INT> Increasing(Table t) {
  std::vector<INT> out;
  // Answering false lets the enumeration go on; true would end it early.
  EnumerateIncreasing(t, [&](UserData d) {
    out.push_back(V(d));
    return false;
  });
  return out;
}

TEST(RedBlackTree, EmptyTable) {
  Table t = Create(KeyOf, CompareBoxes);
  EXPECT_EQ(Size(t), 0);
  EXPECT_EQ(Size(nullptr), 0);
  EXPECT_EQ(LookupSmallest(t), nullptr);
  EXPECT_EQ(LookupLargest(t), nullptr);
  EXPECT_EQ(Delete(t, B(1)), nullptr);
  Lookup3Result r = Lookup3(t, B(1));
  EXPECT_EQ(r.leftData, nullptr);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.rightData, nullptr);
  CheckTable(t);
}

TEST(RedBlackTree, SmallTableQueries) {
  Table t = Create(KeyOf, CompareBoxes);
  for (INT v : {10, 20, 30}) Insert(t, B(v), B(v));
  CheckTable(t);
  // Without rebalancing, ascending inserts would leave 10 at the top of a chain. The root hangs
  // off the header's right link.
  EXPECT_EQ(V(t->header->right->data), 20);  // balanced
  EXPECT_EQ(Increasing(t), (std::vector<INT>{10, 20, 30}));
  std::vector<INT> dec;
  EnumerateDecreasing(t, [&](UserData d) {
    dec.push_back(V(d));
    return false;
  });
  EXPECT_EQ(dec, (std::vector<INT>{30, 20, 10}));
  int calls = 0;
  EnumerateIncreasing(t, [&](UserData) { return ++calls == 2; });
  EXPECT_EQ(calls, 2);

  // The refused insert must leave the table as it was, with three entries.
  EXPECT_TRUE(ZM::Catches(DuplicateKey, [&] { Insert(t, B(20), B(20)); }));
  EXPECT_EQ(Size(t), 3);
  CheckTable(t);

  // Neighbours are strict: key 20 finds itself between 10 and 30, while the absent key 25 has no
  // data and lies between 20 and 30.
  struct Case {
    INT key, left, data, right;
  } cases[] = {{20, 10, 20, 30}, {25, 20, -1, 30}, {5, -1, -1, 10}, {10, -1, 10, 20},
               {35, 30, -1, -1}};
  for (const Case &c : cases) {
    Lookup3Result r = Lookup3(t, B(c.key));
    EXPECT_EQ(V(r.leftData), c.left) << c.key;
    EXPECT_EQ(V(r.data), c.data) << c.key;
    EXPECT_EQ(V(r.rightData), c.right) << c.key;
  }
  EXPECT_EQ(V(LookupNextLarger(t, B(20))), 30);
  EXPECT_EQ(LookupNextLarger(t, B(30)), nullptr);
  EXPECT_EQ(LookupNextSmaller(t, B(10)), nullptr);
  EXPECT_EQ(V(LookupNextSmaller(t, B(25))), 20);
  EXPECT_EQ(V(LookupSmallest(t)), 10);
  EXPECT_EQ(V(LookupLargest(t)), 30);
  EXPECT_EQ(V(Lookup(t, B(30))), 30);
  EXPECT_EQ(Lookup(t, B(31)), nullptr);

  // 20 goes first because it is the root with two children, the harder case for a delete. The node
  // answered must still carry the deleted data.
  for (INT v : {20, 10, 30}) {
    Node n = Delete(t, B(v));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(V(n->data), v);
    CheckTable(t);
  }
  EXPECT_EQ(Size(t), 0);
}

TEST(RedBlackTree, DestroyAndDamage) {
  Table t = Create(KeyOf, CompareBoxes);
  for (INT v = 0; v < 50; v++) Insert(t, B(v), B(v));
  // Destroying empties the table but leaves it usable, as the next insert shows.
  DestroyTable(t);
  EXPECT_EQ(Size(t), 0);
  Insert(t, B(7), B(7));
  EXPECT_EQ(Size(t), 1);
  // A client node inserted with InsertNode is the node Delete answers.
  Node mine = ZM::New<NodeRec>();
  mine->data = B(9);
  InsertNode(t, mine, B(9));
  EXPECT_EQ(LookupNode(t, B(9)), mine);
  EXPECT_EQ(Delete(t, B(9)), mine);
  // Out-of-order data and a damaged header are found.
  Insert(t, B(8), B(8));
  // With 9 deleted, 7 was the lone node and so the root, and 8 became its right child. Raising 7
  // to 100 puts the root above its right child, which breaks the order.
  static_cast<Box *>(t->header->right->data)->v = 100;
  EXPECT_TRUE(ZM::Catches(BadTable, [&] { CheckTable(t); }));
  Node h = t->header;
  // The header is not repaired afterwards, so these checks have to come last.
  t->header->left = h;
  EXPECT_TRUE(ZM::Catches(BadTable, [&] { Size(t); }));
  t->header = nullptr;
  EXPECT_TRUE(ZM::Catches(BadTable, [&] { Lookup(t, B(1)); }));
}

TEST(RedBlackTree, BadComparisonIsAnError) {
  Table t = Create(KeyOf, [](Key, UserData) { return Comparison(7); });
  Insert(t, B(1), B(1));  // the first node needs no comparison
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] { Lookup(t, B(1)); }));
}

// 10^5 random inserts and deletes against std::map, checked every 1000 steps.
TEST(RedBlackTree, MatchesStdMapOverRandomOperations) {
  Table t = Create(KeyOf, CompareBoxes);
  std::map<INT, INT> m;
  Random::RandomStream rs = Random::Create(0, 977);
  for (int step = 1; step <= 100000; step++) {
    INT k = Random::ChooseInt(rs, 0, 4999);
    bool insert = Random::ChooseInt(rs, 0, 9) < 6;
    if (insert) {
      bool dup = ZM::Catches(DuplicateKey, [&] { Insert(t, B(k), B(k)); });
      // Compared before the map is updated, since m[k] = k would make the count 1 for a new key
      // too.
      ASSERT_EQ(dup, m.count(k) == 1) << step;
      m[k] = k;
    } else {
      Node n = Delete(t, B(k));
      // The erase also keeps the map in step with the table; it answers 1 exactly when the key was
      // present.
      ASSERT_EQ(n != nullptr, m.erase(k) == 1) << step;
      if (n != nullptr) {
        ASSERT_EQ(V(n->data), k);
      }
    }
    ASSERT_EQ(Size(t), INT(m.size())) << step;
    if (step <= 3000) CheckTable(t);  // every step while the tree grows
    if (step % 1000 == 0) {
      CheckTable(t);
      std::vector<INT> want;
      for (auto &kv : m) want.push_back(kv.first);
      ASSERT_EQ(Increasing(t), want) << step;
      INT q = Random::ChooseInt(rs, -1, 5000);
      // With keys 3, 5, 8 and q = 5, upper_bound gives 8 and lower_bound gives 5, whose
      // predecessor 3 is the next smaller key.
      auto hi = m.upper_bound(q);
      ASSERT_EQ(V(LookupNextLarger(t, B(q))), hi == m.end() ? -1 : hi->first);
      auto lo = m.lower_bound(q);
      ASSERT_EQ(V(LookupNextSmaller(t, B(q))), lo == m.begin() ? -1 : std::prev(lo)->first);
      Lookup3Result r = Lookup3(t, B(q));
      ASSERT_EQ(V(r.data), m.count(q) ? q : -1);
      ASSERT_EQ(V(r.rightData), hi == m.end() ? -1 : hi->first);
      ASSERT_EQ(V(r.leftData), lo == m.begin() ? -1 : std::prev(lo)->first);
    }
  }
  // Every remaining key deleted in turn keeps the table valid.
  std::vector<INT> keys;
  for (auto &kv : m) keys.push_back(kv.first);
  for (size_t i = 0; i < keys.size(); i++) {
    ASSERT_NE(Delete(t, B(keys[i])), nullptr);
    if (i % 97 == 0) CheckTable(t);
  }
  EXPECT_EQ(Size(t), 0);
  CheckTable(t);
}

}  // namespace
