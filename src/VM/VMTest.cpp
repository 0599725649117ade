// The page allocator: first fit against a model, collector chunks, the
// supplier, alignment, merging and the address fault on bad frees.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <random>
#include <vector>

#include "CountedVM.h"
#include "SystemVM.h"
#include "VM.h"
#include "AtomPackage.h"
#include "RopePackage.h"
#include "VMPackage.h"


namespace {

struct FreeRun {
  VM::PageNumber start, end;
};

// The free runs as the allocator reports them, adjacent ones merged.
std::vector<FreeRun> FreeRuns() {
  std::vector<FreeRun> v;
  VMBackdoor::EnumerateState([&](VM::Interval iv, bool isFree) {
    if (!isFree) return false;
    if (!v.empty() && v.back().end == iv.page)
      v.back().end += iv.count;
    else
      v.push_back({iv.page, iv.page + iv.count});
    return false;
  });
  return v;
}

// A supplier over a reserved, inaccessible address range: the allocator never
// touches the pages, so addresses alone serve.
struct FakeSupplier {
  VM::PageNumber base = 0, next = 0, limit = 0;
  int calls = 0;
};
FakeSupplier fake;

VM::Interval FakeAllocate(VM::PageCount n) {
  fake.calls++;
  if (fake.next + n > fake.limit) return {0, 0};
  VM::Interval iv{fake.next, n};
  fake.next += n;
  return iv;
}

void ReserveFake(VM::PageCount pages) {
  size_t bytes = (size_t)pages << VM::LogBytesPerPage();
  void *a = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, a);
  fake.base = fake.next = (VM::PageNumber)((uintptr_t)a >> VM::LogBytesPerPage());
  fake.limit = fake.base + pages;
  fake.calls = 0;
}

class VMTest : public ::testing::Test {
 protected:
  void SetUp() override { VMBackdoor::RegisterVMSupplier(nullptr, nullptr); }
  void TearDown() override { VMBackdoor::RegisterVMSupplier(nullptr, nullptr); }
};

POINTER AddressFaultOf(VM::Interval iv) {
  POINTER seen = nullptr;
  ZM::Catch([&] { VM::Free(iv); },
             [&](const ZM::Raised &r) {
               if (auto *a = r.ArgsOf(VM::AddressFault)) {
                 seen = *a;
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  return seen;
}

std::vector<VM::PageCount> fakeRequests;
std::vector<VM::Interval> fakeFreed;
VM::Interval RecordingAllocate(VM::PageCount n) {
  fakeRequests.push_back(n);
  return FakeAllocate(n);
}
bool RecordingFree(VM::Interval iv) {
  fakeFreed.push_back(iv);
  return true;
}

// First in this file: it needs a page allocator that never took a collector
// chunk, so that free runs may go back to the supplier.
TEST_F(VMTest, SupplierRequestsAreRoundedAndLongFreeRunsGoBack) {
  bool chunks = false;
  VMBackdoor::EnumerateState([&](VM::Interval, bool isFree) { return chunks = !isFree; });
  if (chunks || !FreeRuns().empty()) GTEST_SKIP() << "the page allocator is not fresh";
  ReserveFake(1 << 14);
  fakeRequests.clear();
  fakeFreed.clear();
  VMBackdoor::RegisterVMSupplier(&RecordingAllocate, &RecordingFree);
  VM::Interval a = VM::SimpleAllocate(600);  // above the minimum request: as asked
  VM::Interval b = VM::SimpleAllocate(100);  // below it: 512 pages, 412 kept free
  ASSERT_EQ((std::vector<VM::PageCount>{600, 512}), fakeRequests);
  EXPECT_EQ(b.page + 100, FreeRuns().at(0).start);
  VM::Free(a);  // small enough for the free list
  ASSERT_EQ(2u, FreeRuns().size());
  VMBackdoor::Stats before = VMBackdoor::GetStats();
  // No run holds 700 pages: both runs (longer than 700 / 8) go back to the
  // supplier, and the request grows by half of what went back beyond 700.
  VM::Interval c = VM::SimpleAllocate(700);
  ASSERT_EQ(3u, fakeRequests.size());
  EXPECT_EQ(856, fakeRequests[2]);
  ASSERT_EQ(2u, fakeFreed.size());
  EXPECT_EQ(a, fakeFreed[0]);
  EXPECT_EQ(VM::Interval({b.page + 100, 412}), fakeFreed[1]);
  VMBackdoor::Stats after = VMBackdoor::GetStats();
  EXPECT_EQ(before.pagesGivenBack + 1012, after.pagesGivenBack);
  EXPECT_EQ(before.supplierFrees + 2, after.supplierFrees);
  EXPECT_EQ(before.freePages - 1012 + 156, after.freePages);
  std::vector<FreeRun> runs = FreeRuns();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(c.page + 700, runs[0].start);
  EXPECT_EQ(156, runs[0].end - runs[0].start);
  VM::Free(b);
  VM::Free(c);
}

// ---- the model: modified first fit over merged runs ----

struct Model {
  std::vector<FreeRun> runs;
  FakeSupplier supplier;
  int supplies = 0;  // requests to the supplier

  bool FirstFit(VM::PageCount n, VM::PageNumber *page) {
    int best = -1, improvements = 0;
    VM::PageCount bestSlack = 0;
    for (size_t i = 0; i < runs.size(); i++) {
      VM::PageCount len = runs[i].end - runs[i].start;
      if (len < n) continue;
      if (best < 0 || len - n < bestSlack) {
        best = (int)i;
        bestSlack = len - n;
        improvements++;
      }
      if (len == n || improvements >= 4) break;
    }
    if (best < 0) return false;
    *page = runs[best].start;
    runs[best].start += n;
    if (runs[best].start == runs[best].end) runs.erase(runs.begin() + best);
    return true;
  }
  void Return(VM::PageNumber page, VM::PageCount n) {
    if (n == 0) return;
    runs.push_back({page, page + n});
    std::sort(runs.begin(), runs.end(), [](const FreeRun &a, const FreeRun &b) { return a.start < b.start; });
    std::vector<FreeRun> merged;
    for (const FreeRun &r : runs) {
      if (!merged.empty() && merged.back().end == r.start)
        merged.back().end = r.end;
      else
        merged.push_back(r);
    }
    runs = merged;
  }
  VM::PageNumber Allocate(VM::PageCount n) {
    VM::PageNumber page;
    if (FirstFit(n, &page)) return page;
    VM::PageCount extra = n <= 512 ? 512 - n : n > 8224 ? 0 : ((n + 3) & ~3) - n;
    page = supplier.next;
    supplier.next += n + extra;
    supplies++;
    Return(page + n, extra);
    return page;
  }
};

TEST_F(VMTest, FirstFitRunsMatchTheModel) {
  ReserveFake(1 << 16);
  VMBackdoor::RegisterVMSupplier(&FakeAllocate, nullptr);
  Model model;
  model.runs = FreeRuns();
  model.supplier = fake;
  std::mt19937 rng(1234);
  std::vector<VM::Interval> held;
  for (int step = 0; step < 600; step++) {
    bool allocate = held.empty() || rng() % 3 != 0;
    if (allocate) {
      VM::PageCount n = 1 + rng() % (rng() % 8 == 0 ? 900 : 40);
      VM::PageNumber expected = model.Allocate(n);
      VM::Interval iv = VM::SimpleAllocate(n);
      ASSERT_EQ(n, iv.count);
      ASSERT_EQ(expected, iv.page) << "step " << step << " n " << n;
      held.push_back(iv);
    } else {
      size_t i = rng() % held.size();
      VM::Interval iv = held[i];
      held.erase(held.begin() + i);
      // Free the pieces separately now and then: any run of used pages may go back.
      if (iv.count > 2 && rng() % 2) {
        VM::Free({iv.page + 1, iv.count - 1});
        VM::Free({iv.page, 1});
      } else {
        VM::Free(iv);
      }
      model.Return(iv.page, iv.count);
    }
  }
  std::vector<FreeRun> actual = FreeRuns();
  ASSERT_EQ(model.runs.size(), actual.size());
  for (size_t i = 0; i < actual.size(); i++) {
    EXPECT_EQ(model.runs[i].start, actual[i].start) << i;
    EXPECT_EQ(model.runs[i].end, actual[i].end) << i;
  }
  // The supplier is asked when no run fits.  Runs freed by an earlier run of
  // this test (--gtest_repeat) may serve every request.
  EXPECT_EQ(model.supplies, fake.calls);
  static bool firstRun = true;
  if (firstRun) {
    EXPECT_GT(fake.calls, 1);
  }
  firstRun = false;
  for (VM::Interval iv : held) VM::Free(iv);
}

TEST_F(VMTest, BadFreesRaiseTheAddressFault) {
  VM::Interval iv = VM::SimpleAllocate(3);
  VM::Free(iv);
  EXPECT_EQ(VM::AddressOf(iv.page), AddressFaultOf(iv));               // twice
  EXPECT_EQ(VM::AddressOf(iv.page + 1), AddressFaultOf({iv.page + 1, 1}));  // a freed part
  VM::Interval a = VM::SimpleAllocate(4);
  EXPECT_NE(nullptr, AddressFaultOf({a.page, 5}));  // beyond what was handed out
  EXPECT_NE(nullptr, AddressFaultOf({1, 1}));       // never handed out
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { VM::Free({-1, 1}); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { VM::Free({a.page, -1}); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { VM::SimpleAllocate(-1); }));
  VM::Free({a.page, 0});  // nothing
  VM::Free(a);
  EXPECT_EQ(VM::Interval({0, 0}), VM::SimpleAllocate(0));
  EXPECT_TRUE(ZM::Catches(VM::CantAllocate, [&] { VM::SimpleAllocate(INT64_MAX / 2); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { VM::Allocate(1, 0, {0, 0}, 0, -1); }));
}

// Takes every free page, so that the allocator must look further.
std::vector<VM::Interval> Drain() {
  std::vector<VM::Interval> drained;
  for (const FreeRun &r : FreeRuns()) drained.push_back(VM::SimpleAllocate(r.end - r.start));
  EXPECT_TRUE(FreeRuns().empty());
  return drained;
}

TEST_F(VMTest, CollectorChunksWhenNoSupplier) {
  std::vector<VM::Interval> drained = Drain();
  VMBackdoor::Stats before = VMBackdoor::GetStats();
  VM::Interval one = VM::SimpleAllocate(1);
  VMBackdoor::Stats after = VMBackdoor::GetStats();
  WORD chunkPages = after.pagesFromCollector - before.pagesFromCollector;
  WORD perMB = 0x100000u >> VM::LogBytesPerPage();
  EXPECT_TRUE(chunkPages == perMB || chunkPages == perMB - 1) << chunkPages;
  EXPECT_EQ(before.freePages + chunkPages - 1, after.freePages);
  EXPECT_EQ(before.supplierAllocations, after.supplierAllocations);
  std::vector<FreeRun> runs = FreeRuns();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(one.page + 1, runs[0].start);
  bool chunkSeen = false;
  VMBackdoor::EnumerateState([&](VM::Interval iv, bool isFree) {
    if (!isFree && iv.page == one.page && (WORD)iv.count == chunkPages) chunkSeen = true;
    return false;
  });
  EXPECT_TRUE(chunkSeen);
  VM::Interval two = VM::SimpleAllocate(1);  // from the free list
  EXPECT_EQ(one.page + 1, two.page);
  EXPECT_EQ(after.pagesFromCollector, VMBackdoor::GetStats().pagesFromCollector);
  // The pages are usable memory.
  auto *bytes = static_cast<volatile char *>(VM::AddressOf(two.page));
  bytes[0] = 1;
  bytes[VM::BytesPerPage() - 1] = 2;
  VM::Free(one);
  VM::Free(two);
  for (VM::Interval iv : drained) VM::Free(iv);
}

TEST_F(VMTest, AlignmentAndMergingBothSides) {
  VM::Interval a = VM::Allocate(3, 0, {0, 0}, 0, 2);
  EXPECT_EQ(3, a.count);
  EXPECT_EQ(0, a.page % 4);
  VM::Interval b = VM::Allocate(5, 0, {0, 0}, 0, 4);
  EXPECT_EQ(5, b.count);
  EXPECT_EQ(0, b.page % 16);
  VM::Free(a);
  VM::Free(b);

  VM::Interval x = VM::SimpleAllocate(30);
  VM::Free({x.page, 10});
  VM::Free({x.page + 20, 10});
  auto covering = [&] {
    int n = 0;
    for (const FreeRun &r : FreeRuns())
      if (r.start <= x.page && x.page + 30 <= r.end) n++;
    return n;
  };
  EXPECT_EQ(0, covering());
  VM::Free({x.page + 10, 10});
  EXPECT_EQ(1, covering());
  VM::Touch(x);
  EXPECT_EQ(VM::BytesPerPage() / 4, VM::WordsPerPage());
  EXPECT_EQ(VM::LogBytesPerPage() - 2, VM::LogWordsPerPage());
  EXPECT_EQ(1 << VM::LogBytesPerPage(), VM::BytesPerPage());
  EXPECT_EQ(VM::BytesPerPage(), VM::UnitsPerPage());
}

TEST_F(VMTest, SystemSupplierMapsLargeRequestsAndTakesThemBack) {
  ZM_run_SystemVMImpl();
  ASSERT_EQ(2, SystemVM::Registered());
  std::vector<VM::Interval> drained = Drain();
  VMBackdoor::RegisterVMSupplier(&SystemVM::Allocate, &SystemVM::Free);
  VMBackdoor::Stats before = VMBackdoor::GetStats();
  VM::Interval big = VM::SimpleAllocate(9000);
  VMBackdoor::Stats mid = VMBackdoor::GetStats();
  EXPECT_EQ(before.supplierAllocations + 1, mid.supplierAllocations);
  EXPECT_EQ(before.pagesFromSupplier + 9000, mid.pagesFromSupplier);
  auto *bytes = static_cast<volatile char *>(VM::AddressOf(big.page));
  bytes[0] = 1;
  bytes[(size_t)9000 * VM::BytesPerPage() - 1] = 2;
  VM::Free(big);
  VMBackdoor::Stats after = VMBackdoor::GetStats();
  EXPECT_EQ(mid.pagesGivenBack + 9000, after.pagesGivenBack);
  EXPECT_EQ(VM::AddressOf(big.page), AddressFaultOf(big));  // not unmapped twice

  EXPECT_FALSE(SystemVM::Free({big.page, 0}));  // the host refuses an empty unmap
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { SystemVM::Free({-1, 1}); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] { SystemVM::Allocate(-1); }));
  VMBackdoor::RegisterVMSupplier(nullptr, nullptr);
  for (VM::Interval iv : drained) VM::Free(iv);
}

// ---- counted VM ----

INT Counter(const char *name) {
  List::LIST l = CountedVMSidedoor::GetStats();
  for (; l && l->rest; l = l->rest->rest)
    if (Rope::Equal(Atom::GetPName(static_cast<ATOM>(l->first)), Rope::FromCString(name)))
      return *static_cast<INT *>(l->rest->first);
  ADD_FAILURE() << name;
  return -1;
}

TEST_F(VMTest, CountedIntervalsAndTheirCounters) {
  EXPECT_EQ(10, List::Length(CountedVMSidedoor::GetStats()));
  EXPECT_EQ(nullptr, CountedVM::Allocate(0));
  EXPECT_EQ(nullptr, CountedVM::SimpleAllocate(-4));
  INT pages = Counter("allocatedPages"), objects = Counter("allocatedObjects");
  INT freedObjects = Counter("freedObjects"), freedPages = Counter("freedPages");
  CountedVM::Handle h = CountedVM::Allocate(1);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(1, h->count);
  EXPECT_EQ(1, h->words);
  EXPECT_EQ(VM::AddressOf(h->page), h->pointer);
  EXPECT_EQ(pages + 1, Counter("allocatedPages"));
  EXPECT_EQ(objects + 1, Counter("allocatedObjects"));
  CountedVM::Handle g = CountedVM::Allocate(VM::WordsPerPage() + 1, 0, {0, 0}, 0, 3);
  EXPECT_EQ(2, g->count);
  EXPECT_EQ(0, g->page % 8);
  CountedVM::Free(h);
  CountedVM::Free(h);  // freed once only
  CountedVM::Free(nullptr);
  EXPECT_EQ(nullptr, h->pointer);
  EXPECT_EQ(freedObjects + 1, Counter("freedObjects"));
  EXPECT_EQ(freedPages + 1, Counter("freedPages"));
  CountedVM::Free(g);
  EXPECT_EQ(freedPages + 3, Counter("freedPages"));
}

}  // namespace

#include "StorageTestUtil.h"
#include "WeakLinks.h"
#include "SafeStoragePackage.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(VMPackage));

namespace {

// Each interval is watched through a weak link, which tells independently
// that the collector reclaimed it.
WeakLinks::Link watched[1000];
// Intervals an earlier run of the test (--gtest_repeat) left reachable may be
// finalized during this one: they stay watched.
WeakLinks::Link earlier[1000];
int earlierCount = 0;

INT Pinned(const WeakLinks::Link *links, int n) {
  INT pinned = 0;
  for (int i = 0; i < n; i++)
    if (auto *iv = static_cast<CountedVM::Handle>(WeakLinks::GetLink(links[i])); iv && iv->pointer) pinned++;
  return pinned;
}

void AllocateAndDrop(int n, WeakLinks::Link *links) {
  StorageTest::InOwnProcess([n, links] {
    for (int i = 0; i < n; i++) {
      CountedVM::Handle h = CountedVM::SimpleAllocate(VM::WordsPerPage());
      if (links) links[i] = WeakLinks::MakeLink(h);
    }
  });
}

// Collects until count() reaches target or stops moving: three rounds in a
// row, each a collection and up to half a second for the finalization
// process, that change nothing.  At most about 30 s.
template <class C>
void CollectUntilSettled(C count, INT target) {
  int still = 0;
  for (int round = 0; round < 60 && still < 3; round++) {
    INT before = count();
    if (before >= target) return;
    GC_gcollect();
    for (int i = 0; i < 10 && count() == before; i++) Process::PauseMsec(50);
    still = count() == before ? still + 1 : 0;
  }
}

TEST_F(VMTest, DroppedCountedIntervalsAreFreedByFinalizationAlone) {
  INT allocatedObjects = Counter("allocatedObjects");
  INT freedObjects, freedPages, earlierPinned;
  INT nullFrees = Counter("nullFrees");
  WORD inUse;
  do {  // one snapshot, as below
    freedObjects = Counter("freedObjects");
    freedPages = Counter("freedPages");
    earlierPinned = Pinned(earlier, earlierCount);
    inUse = VMBackdoor::GetStats().pagesInUse;
  } while (freedObjects != Counter("freedObjects"));
  AllocateAndDrop(1000, watched);
  EXPECT_EQ(allocatedObjects + 1000, Counter("allocatedObjects"));
  auto freed = [&] { return Counter("freedObjects") - freedObjects; };
  CollectUntilSettled(freed, 1000);
  // The collector is conservative: a stale word on some process's stack can
  // keep an odd interval reachable, and so unfinalized, for a while; how many
  // depends on what the machine's other work left on the stacks.  Every
  // interval is either freed through its finalizer (no Free was called) or
  // still reachable and untouched; none is lost.  The counts are read as one
  // snapshot: again if a finalizer ran while they were read.
  INT freedNow, pinned, late;
  WORD pagesNow;
  do {
    freedNow = freed();
    pinned = Pinned(watched, 1000);
    late = earlierPinned - Pinned(earlier, earlierCount);  // an earlier run's, freed now
    pagesNow = VMBackdoor::GetStats().pagesInUse;
  } while (freedNow != freed());
  EXPECT_EQ(1000, freedNow - late + pinned);
  EXPECT_GE(freedNow - late, 950) << pinned << " of 1000 intervals still reachable";
  EXPECT_EQ(freedNow, Counter("freedPages") - freedPages);
  EXPECT_EQ(nullFrees, Counter("nullFrees"));
  EXPECT_EQ(inUse + pinned - late, pagesNow);
  // What is still reachable is watched by the next run.
  int kept = 0;
  for (int i = 0; i < earlierCount; i++)
    if (Pinned(&earlier[i], 1) == 1) earlier[kept++] = earlier[i];
  for (int i = 0; i < 1000 && kept < 1000; i++)
    if (Pinned(&watched[i], 1) == 1) earlier[kept++] = watched[i];
  earlierCount = kept;
}

}  // namespace
