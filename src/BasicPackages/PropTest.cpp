/*
 * Checks that updates return the expected cells, by comparing list pointers as well as values, and
 * that Map stops when its action answers TRUE.
 */
#include <gtest/gtest.h>

#include "Prop.h"

namespace {

using Prop::PropList;

struct Box {
  INT v;
  static constexpr const char *kTypeString = "PropTest.Box";
};
REF B(INT v) {
  Box *b = ZM::New<Box>();
  b->v = v;
  return b;
}

TEST(Prop, PutGetShareAndDelete) {
  REF k = B(0), v = B(1);
  PropList one = Prop::Put(nullptr, k, v);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->next, nullptr);
  // Storing the value already present must give back the same list, not an equal copy.
  EXPECT_EQ(Prop::Put(one, k, v), one);
  EXPECT_EQ(Prop::Put(one, B(9), nullptr), one);
  EXPECT_EQ(Prop::Get(one, B(0)), nullptr);  // keys by identity only

  REF a = B(10), b = B(20), c = B(30), v1 = B(1), v2 = B(2), v3 = B(3), v5 = B(5);
  // The innermost Put runs first and each new key goes to the front, so c ends up last.
  PropList list = Prop::Put(Prop::Put(Prop::Put(nullptr, c, v3), b, v2), a, v1);  // a, b, c
  PropList cellA = list, cellC = list->next->next;
  PropList upd = Prop::Put(list, b, v5);
  ASSERT_EQ(upd->key, b);
  EXPECT_EQ(upd->val, v5);
  EXPECT_EQ(upd->next->key, a);
  EXPECT_NE(upd->next, cellA);        // the cell before b is copied
  EXPECT_EQ(upd->next->next, cellC);  // the cells after it are shared
  EXPECT_EQ(Prop::Get(list, b), v2);  // the old list is unchanged
  // No cells precede a, so nothing is copied and the result is the old tail itself.
  EXPECT_EQ(Prop::Rem(list, a), list->next);
  EXPECT_EQ(Prop::Rem(list, B(7)), list);
  PropList noB = Prop::Put(list, b, nullptr);
  EXPECT_EQ(Prop::Get(noB, b), nullptr);
  EXPECT_EQ(Prop::Get(noB, c), v3);
}

TEST(Prop, MapStopsOnTrue) {
  int calls = 0;
  EXPECT_FALSE(Prop::Map(nullptr, [&](REF, REF) {
    calls++;
    return false;
  }));
  EXPECT_EQ(calls, 0);
  PropList l = Prop::Put(Prop::Put(nullptr, B(1), B(1)), B(2), B(2));
  // The first call makes calls 1 and answers TRUE; a visit to the second cell would leave it at 2.
  EXPECT_TRUE(Prop::Map(l, [&](REF, REF) { return ++calls == 1; }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
