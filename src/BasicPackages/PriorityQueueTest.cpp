/*
 * Exercises the queue through small boxed integers ordered by value. The tests cover order and
 * errors on an empty queue, the exact capacities reached while growing, the independence of
 * copies, and a randomized comparison with a sorted vector. Some of them look directly at the
 * queue's slot array.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PriorityQueue.h"
#include "Random.h"

namespace {

using namespace PriorityQueue;

struct Box {
  INT v;
  INT serial;
  static constexpr const char *kTypeString = "PriorityQueueTest.Box";
};
Box *B(INT v, INT serial = 0) {
  Box *b = ZM::New<Box>();
  b->v = v;
  b->serial = serial;
  return b;
}
INT V(REF r) { return static_cast<Box *>(r)->v; }
// The smaller value belongs nearer the top, so Remove yields values in ascending order.
BOOL Less(Item x, Item y, REF) { return V(x) < V(y); }

TEST(PriorityQueue, OrderAndEmptyErrors) {
  Ref q = Create(Less, nullptr);
  EXPECT_EQ(Size(q), 0);
  EXPECT_TRUE(Empty(q));
  EXPECT_TRUE(ZM::Catches(QueueEmpty, [&] { Top(q); }));
  EXPECT_TRUE(ZM::Catches(QueueEmpty, [&] { Remove(q); }));
  for (INT v : {5, 1, 3}) Insert(q, B(v));
  EXPECT_EQ(V(Remove(q)), 1);
  EXPECT_EQ(V(Top(q)), 3);
  EXPECT_EQ(V(Remove(q)), 3);
  EXPECT_EQ(V(Remove(q)), 5);
  EXPECT_TRUE(Empty(q));
  EXPECT_TRUE(ZM::Catches(QueueEmpty, [&] { Remove(q); }));
  // The monitor was released before raising: the queue is usable.
  Insert(q, B(2));
  EXPECT_EQ(Size(q), 1);
}

TEST(PriorityQueue, GrowthSteps) {
  Ref q = Create(Less, nullptr);
  EXPECT_EQ(q->seq, nullptr);
  Insert(q, B(1));
  EXPECT_EQ(q->seq->count, 2);
  Insert(q, B(2));
  EXPECT_EQ(q->seq->count, 4);
  // Brings the queue to 2047 items, which with slot 0 fill all 2048 slots; the next insertion must
  // grow it.
  for (INT i = 3; i < 2048; i++) Insert(q, B(i));
  EXPECT_EQ(q->seq->count, 2048);
  Insert(q, B(2048));
  EXPECT_EQ(q->seq->count, 3072);
  // Vacated slots are cleared for the collector.
  Remove(q);
  // There were 2048 items, so the last one sat in slot 2048 before Remove moved it.
  EXPECT_EQ(q->seq->slots[2048], nullptr);

  Ref p = Predict(10, Less, nullptr);
  Seq *before = p->seq;
  // Predict(10) gives 11 slots; the tenth item lands in slot 10 and the array is not replaced.
  for (INT i = 0; i < 10; i++) Insert(p, B(i));
  EXPECT_EQ(p->seq, before);
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { Predict(0x4000000, Less, nullptr); }));
}

TEST(PriorityQueue, CopyIsIndependent) {
  Ref q = Create(Less, nullptr);
  Insert(q, B(4));
  Ref c = Copy(q);
  EXPECT_EQ(V(Top(c)), 4);
  Remove(c);
  EXPECT_EQ(Size(q), 1);
  EXPECT_EQ(Size(c), 0);
}

// A heap sort of random numbers against std::sort, with duplicates.
TEST(PriorityQueue, RandomItemsComeOutSorted) {
  Random::RandomStream rs = Random::Create(0, 31);
  Ref q = Create(Less, nullptr);
  std::vector<INT> all;
  // Each round adds 300 items and takes out 150, so new items mix with leftovers; the last round
  // peaks at 3150 items.
  for (int round = 0; round < 20; round++) {
    for (int i = 0; i < 300; i++) {
      INT v = Random::ChooseInt(rs, 0, 200);
      all.push_back(v);
      Insert(q, B(v));
    }
    std::sort(all.begin(), all.end());
    for (int i = 0; i < 150; i++) {
      // Only values are compared, because the order among equal items is not fixed.
      ASSERT_EQ(V(Remove(q)), all.front());
      all.erase(all.begin());
    }
    ASSERT_EQ(Size(q), INT(all.size()));
  }
}

}  // namespace
