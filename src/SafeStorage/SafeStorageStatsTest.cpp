// Storage statistics, the backdoor's numbering and the host-level entries.
#include <gtest/gtest.h>

#include <gc.h>

#include "SafeStorageBackdoor.h"
#include "SafeStorageStats.h"

namespace {

// Checks the storage figures by comparing independent routes to the same quantity: numbered
// scalars and pointers, byte counts, the host-level calls and the collector's own functions. The
// expectations hold only in sequence, because a collection sets the baseline and linked blobs then
// grow the heap by a known minimum. Figures that move with allocation are compared by bounds, the
// others exactly. Settings that a test changes are put back for the tests after it.
TEST(SafeStorageBackdoor, NumberingAndDefaults) {
  EXPECT_EQ(4096u, SafeStorageBackdoor::GetScalar(1, 7));
  EXPECT_EQ(12u, SafeStorageBackdoor::GetScalar(0, 7));
  EXPECT_EQ(32u, SafeStorageBackdoor::GetScalar(44, 7));
  // Numbers that carry no scalar must give back the caller's default, here 7; -1 covers the
  // negative case.
  for (INT n : {23, 30, 34, 35, 36, 45, -1}) EXPECT_EQ(7u, SafeStorageBackdoor::GetScalar(n, 7)) << n;
  int dummy;
  for (INT n : {8, 16, 17, 22, 25, -1}) EXPECT_EQ(&dummy, SafeStorageBackdoor::GetPointer(n, &dummy)) << n;
  EXPECT_EQ(GC_get_heap_size(), SafeStorageBackdoor::GetScalar(12, 0));
  EXPECT_EQ(1u, SafeStorageBackdoor::GetScalar(37, 0));
  EXPECT_LT((WORD)SafeStorageBackdoor::GetPointer(23, nullptr),
            (WORD)SafeStorageBackdoor::GetPointer(24, nullptr));

  // Starting last at -1 and demanding a strictly greater n proves that the list is sorted and has
  // no duplicates.
  int count = 0;
  INT last = -1;
  for (auto *c = SafeStorageBackdoor::GetScalars(); c; c = c->next, count++) {
    EXPECT_GT(c->n, last);
    if (c->n < 12 || c->n > 20) {  // the counters move with every allocation
      // The odd default exposes a listed number that GetScalar does not answer, since the default
      // would come back instead of c->value.
      EXPECT_EQ(c->value, SafeStorageBackdoor::GetScalar(c->n, 0xBAD0BAD1)) << c->n;
    }
    last = c->n;
  }
  EXPECT_EQ(40, count);
  count = 0;
  last = -1;
  for (auto *c = SafeStorageBackdoor::GetPointers(); c; c = c->next, count++) {
    EXPECT_GT(c->n, last);
    last = c->n;
  }
  EXPECT_EQ(21, count);
  EXPECT_FALSE(SafeStorageBackdoor::BlackListed(&dummy, sizeof dummy));
}

struct Blob {
  static constexpr const char *kTypeString = "SafeStorageStatsTest.Blob";
  REF next;
  char bytes[1000];
};
Blob *keep;

TEST(SafeStorage, CurrentByteCountIsLiveBytesPlusAllocationsSince) {
  // Collecting first makes the live count fresh, so that current can exceed it only by what was
  // allocated since.
  GC_gcollect();
  uint64_t live = ZM_GCCurrentByteCount();
  uint64_t current = SafeStorage::CurrentByteCount();
  EXPECT_GT(live, 0u);
  // Right after a collection only what this thread allocated since counts.
  EXPECT_GE(current, live);
  EXPECT_LT(current - live, 64u * 1024);
  // The two scalars count units of four bytes, hence the factor.
  EXPECT_EQ(live, (SafeStorageBackdoor::GetScalar(19, 0) + SafeStorageBackdoor::GetScalar(20, 0)) * 4);
  uint64_t total = SafeStorage::TotalByteCount();
  for (int i = 0; i < 100; i++) {
    Blob *b = ZM::New<Blob>();
    // Chaining through the global keep holds every blob reachable, so the collection below cannot
    // reclaim them.
    b->next = keep;
    keep = b;
  }
  uint64_t grown = SafeStorage::CurrentByteCount();
  EXPECT_GE(grown, current + 100 * sizeof(Blob));
  EXPECT_GE(SafeStorage::TotalByteCount(), total + 100 * sizeof(Blob));
  EXPECT_EQ(SafeStorage::TotalByteCount(), ZM_GCTotalByteCount());
  // The blobs are still live at the next collection.
  GC_gcollect();
  // The 4096 bytes of slack allow for unrelated objects that died between the two collections.
  EXPECT_GE(ZM_GCCurrentByteCount() + 4096, live + 100 * sizeof(Blob));
  keep = nullptr;
  EXPECT_EQ(17, SafeStorage::CurrentObjectCount());
  EXPECT_EQ(17, SafeStorage::TotalObjectCount());
  EXPECT_EQ(17, ZM_GCCurrentObjectCount());
  EXPECT_EQ(17, ZM_GCTotalObjectCount());
  EXPECT_EQ(GC_get_heap_size(), ZM_GCHeapSize());
}

TEST(SafeStorage, HostLevelEntries) {
  EXPECT_EQ(17, ZM_GetBytesAfterWhichToCollect());
  // The setter answers the previous value, 17, and not the new one.
  EXPECT_EQ(17, ZM_SetBytesAfterWhichToCollect(4000));
  EXPECT_EQ(4000, ZM_GetBytesAfterWhichToCollect());
  // Restores the value that the first expectation of this test relies on.
  ZM_SetBytesAfterWhichToCollect(17);
  auto *p = static_cast<unsigned char *>(ZM_malloc(256));
  // ASSERT ends the test here on nullptr, before the loop reads through p.
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 256; i++) ASSERT_EQ(0, p[i]);
  ZM_free(p);
  GC_word gcs = GC_get_gc_no();
  ZM_GCollect();
  EXPECT_GT(GC_get_gc_no(), gcs);
}

}  // namespace
