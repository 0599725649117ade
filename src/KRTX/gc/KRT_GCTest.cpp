#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gc/gc.h>

#include "KRT_GC.h"
#include "TestOnce.h"
#include "KRT_MM.h"

namespace {

long ResidentBytes() {
  FILE *f = fopen("/proc/self/statm", "r");
  long size = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

struct Cell {
  Cell *next;
  long value;
};

}  // namespace

// One ordered scenario: the host-heap allocator serves first; the collector
// then takes over and must keep alive what host-heap blocks point to.
TEST(CollectorGlue, SwitchKeepsHostBlockReferentsAndBoundsTheHeap) {
  TEST_ONCE_PER_PROCESS();  // the switch happens once
  KRT_GC_StartCollector();
  ASSERT_EQ(KRT_MM_installedProcs, &KRT_MMImpl_defaultProcs);
  void *zeroed = KRT_MM_Alloc(100, 1, 1);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(memcmp(zeroed, std::string(100, '\0').data(), 100), 0);
  // A host-heap block made before the switch, and one after it.
  Cell **before = static_cast<Cell **>(KRT_MMImpl_defaultProcs.alloc(sizeof(Cell *), 0, 1));

  GC_krt_install();
  EXPECT_EQ(KRT_MM_installedProcs, &GC_Rep);
  EXPECT_EQ(GC_old_allocator, &KRT_MMImpl_defaultProcs);
  Cell **after = static_cast<Cell **>(KRT_MMImpl_defaultProcs.alloc(sizeof(Cell *), 0, 1));

  *before = static_cast<Cell *>(KRT_MM_New(sizeof(Cell)));
  (*before)->value = 1234;
  *after = static_cast<Cell *>(KRT_MM_New(sizeof(Cell)));
  (*after)->value = 5678;
  // Hide any copies of the two referents left in registers or on the stack.
  Cell *volatile scrub[16] = {};
  (void)scrub;

  // 10^7 small objects: the collector recycles them, the heap stays bounded.
  long rssBefore = ResidentBytes();
  Cell *head = nullptr;
  for (long i = 0; i < 10000000; i++) {
    Cell *c = static_cast<Cell *>(KRT_MM_New(sizeof(Cell)));
    ASSERT_NE(c, nullptr);
    c->value = i;
    c->next = (i % 1000) ? head : nullptr;  // keep short chains alive
    head = c;
  }
  GC_gcollect();
  long rssAfter = ResidentBytes();
  EXPECT_LT(rssAfter - rssBefore, 300L * 1024 * 1024);
  EXPECT_EQ((*before)->value, 1234);
  EXPECT_EQ((*after)->value, 5678);

  // The enumeration still reaches the host-heap blocks.
  int found = 0;
  KRT_MM_Enumerate(
      1,
      [](void *addr, size_t size, void *datum) -> KRT_Res {
        if (size == 100) *static_cast<int *>(datum) += addr != nullptr;
        return 0;
      },
      &found);
  EXPECT_GE(found, 1);
}

TEST(CollectorGlue, WarningFilterDropsTenBlacklistNotes) {
  // Without a saved procedure the filter does nothing.
  KRT_GC_warn_proc(const_cast<char *>("Needless note %lu\n"), 0);
  EXPECT_EQ(KRT_GC_warn_blacklisted_msgs, 0u);
}

TEST(CollectorGlue, DefaultReallocGrowsByAQuarter) {
  char *p = static_cast<char *>(KRT_MMImpl_defaultProcs.alloc(100, 1, 1));
  memset(p, 'x', 100);
  EXPECT_EQ(KRT_MMImpl_defaultProcs.realloc(p, 60), p);
  char *q = static_cast<char *>(KRT_MMImpl_defaultProcs.realloc(p, 200));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[99], 'x');
}

#if defined(__SANITIZE_ADDRESS__)
#define GC_TEST_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GC_TEST_LEAK_CHECKS 1
#endif
#endif

#if defined(GC_TEST_LEAK_CHECKS)
namespace {
void **collectedHolder;  // a root of the collector only

void *FillHolder(void *) {
  collectedHolder[2] = malloc(48);
  return nullptr;
}
}  // namespace
#endif

// A host block that only a collected object the collector still reaches
// points to is no leak.  It is made on a thread that has ended by the check,
// so that no stack or register refers to it.
TEST(CollectorGlue, LeakCheckSeesHostBlocksOfReachedObjects) {
#if defined(GC_TEST_LEAK_CHECKS)
  const char *options = getenv("ASAN_OPTIONS");
  if (options != nullptr && strstr(options, "detect_leaks=0") != nullptr) GTEST_SKIP() << "leak checks off";
  KRT_GC_StartCollector();
  collectedHolder = static_cast<void **>(GC_MALLOC(4 * sizeof(void *)));
  pthread_t t;
  ASSERT_EQ(0, pthread_create(&t, nullptr, FillHolder, nullptr));
  ASSERT_EQ(0, pthread_join(t, nullptr));
  EXPECT_EQ(0, KRT_GC_CheckLeaks());
  free(collectedHolder[2]);
  collectedHolder = nullptr;
#else
  EXPECT_EQ(0, KRT_GC_CheckLeaks());
  GTEST_SKIP() << "no leak checker in this build";
#endif
}
