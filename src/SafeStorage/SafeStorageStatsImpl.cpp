// Storage statistics from the collector's counters, the numbered backdoor
// and the host-level storage entries.
#include <gc.h>
#include <gc/gc_inline.h>
#include <gc/gc_mark.h>

#include <atomic>

#include "KRT_Base.h"
#include "KRT_GC.h"
#include "KRT_MM.h"
#include "SafeStorageBackdoor.h"
#include "SafeStorageStats.h"
#include "ZMDeclare.h"

namespace {

constexpr WORD kWordBytes = 4;
// Passed as the default by GetScalars, to tell a number without an item from an item whose value
// is 0.
constexpr WORD kNoItem = 0xBAD0BAD1;
std::atomic<INT> bytesAfterWhichToCollect{17};

struct Marked {
  WORD pointerBytes;  // in objects that may hold pointers
  WORD freeBytes;     // in pointer-free objects
  WORD sinceBytes;    // allocated since the last collection
};

// Called once for each marked object; the size comes from the enumeration, so only the kind is
// looked up.
void CountObject(void *obj, size_t bytes, void *datum) {
  auto *m = static_cast<Marked *>(datum);
  int kind = GC_get_kind_and_size(obj, nullptr);
  if (kind == GC_I_PTRFREE)
    m->freeBytes += bytes;
  else
    m->pointerBytes += bytes;
}

// Walks the objects marked by the last collection, under the collector's
// lock, and reads the bytes allocated since in the same state.
void *CountMarkedLocked(void *datum) {
  auto *m = static_cast<Marked *>(datum);
  // Before the first collection there are no marks to walk. Both sums then stay 0 and sinceBytes
  // alone accounts for the heap.
  if (GC_get_gc_no() != 0) GC_enumerate_reachable_objects_inner(&CountObject, m);
  m->sinceBytes = GC_get_bytes_since_gc();
  return nullptr;
}

Marked CountMarked() {
  Marked m{0, 0, 0};
  // Holding the allocation lock keeps other threads from allocating or collecting between the walk
  // and the counter read. The callbacks must not allocate collected memory, since they run with
  // that lock held.
  GC_call_with_alloc_lock(&CountMarkedLocked, &m);
  return m;
}

struct Fixed {
  INT n;
  WORD value;
};
constexpr Fixed kFixedScalars[] = {{0, 12},   {1, 4096}, {2, 64},  {3, 4096},  {4, 17},  {5, 4096},
                                   {6, 512},  {7, 32},   {8, 0},   {9, 10},    {10, 10}, {11, 4095},
                                   {21, 507}, {22, 2049}, {24, 6}, {25, 20},   {26, 16}, {27, 0},
                                   {28, 1},   {29, 2},   {31, 3},  {44, 32}};

// Numbers 8, 16, 17 and 22 are gaps within the range, so GetPointer answers the caller's default
// for them.
bool PointerExists(INT n) {
  return (n >= 0 && n <= 7) || (n >= 9 && n <= 15) || (n >= 18 && n <= 21) || n == 23 || n == 24;
}

GC_prof_stats_s ProfStats() {
  GC_prof_stats_s s{};
  GC_get_prof_stats(&s, sizeof s);
  return s;
}

// Lets the value-returning entries below do without a return statement. The panic does not come
// back, which the builtin tells the compiler.
[[noreturn]] void Unsupported(const char *what, int line) {
  KRT_Base__Panic("SafeStorageStatsImpl", line)("%s is not supported", what);
  __builtin_unreachable();
}

}  // namespace

namespace SafeStorage {
uint64_t CurrentByteCount() {
  Marked m = CountMarked();
  // Widening the first operand makes the whole addition 64-bit, so the sum of the three counts
  // cannot wrap at the width of WORD.
  return (uint64_t)m.sinceBytes + m.pointerBytes + m.freeBytes;
}
INT CurrentObjectCount() { return 17; }
INT TotalObjectCount() { return 17; }
uint64_t TotalByteCount() { return GC_get_total_bytes(); }
}  // namespace SafeStorage

namespace SafeStorageBackdoor {

// The fixed table is searched first and the switch handles the live items: 21 answers 507 from the
// table, 12 asks the collector, and 23 is in neither and answers dflt.
WORD GetScalar(INT n, WORD dflt) {
  for (const Fixed &f : kFixedScalars)
    if (f.n == n) return f.value;
  switch (n) {
    case 12: return GC_get_heap_size();
    case 13: return 0;
    // Counts are converted from bytes to 4-byte words, rounding down: 4098 bytes answer 1024.
    case 14: return GC_get_bytes_since_gc() / kWordBytes;
    case 15: return ProfStats().allocd_bytes_before_gc / kWordBytes;
    case 16: return ProfStats().bytes_reclaimed_since_gc / kWordBytes;
    case 17: return GC_get_non_gc_bytes() / kWordBytes;
    case 18: return GC_get_expl_freed_bytes_since_gc() / kWordBytes;
    // Each request for item 19 or 20 walks the marked objects anew, so the two values may describe
    // different collections.
    case 19: return CountMarked().pointerBytes / kWordBytes;
    case 20: return CountMarked().freeBytes / kWordBytes;
    case 32: return 0;
    case 33: return 0;
    case 37: return GC_is_init_called() ? 1 : 0;
    case 38: return GC_get_gc_no() != 0 ? 1 : 0;
    case 39: return GC_is_incremental_mode() ? 1 : 0;
    // Answered from incremental mode, just like item 39, so the two items agree as long as the
    // mode does not change.
    case 40: return GC_is_incremental_mode() ? 1 : 0;
    case 41: return 0;
    case 42: return 0;
    case 43: return GC_use_debug ? 1 : 0;
    default: return dflt;
  }
}

POINTER GetPointer(INT n, POINTER dflt) {
  // Keeps a missing item apart from one without a published value: 8 answers dflt, while 9 answers
  // null whatever the default is.
  if (!PointerExists(n)) return dflt;
  if (n == 23) return GC_least_plausible_heap_addr;
  if (n == 24) return GC_greatest_plausible_heap_addr;
  return nullptr;
}

void *ObjectBase(const void *address) { return address == nullptr ? nullptr : GC_base(const_cast<void *>(address)); }
size_t ObjectSize(const void *base) { return base == nullptr ? 0 : GC_size(base); }

PointerCell *GetPointers() {
  PointerCell *head = nullptr;
  // Counting down from the highest number and linking each cell in front leaves the list in
  // ascending order.
  for (INT n = 24; n >= 0; n--) {
    if (!PointerExists(n)) continue;
    auto *c = ZM::New<PointerCell>();
    c->n = n;
    c->address = GetPointer(n, nullptr);
    c->next = head;
    head = c;
  }
  return head;
}

ScalarCell *GetScalars() {
  ScalarCell *head = nullptr;
  for (INT n = 44; n >= 0; n--) {
    // Items are read one at a time while the cells themselves are being allocated, so the list is
    // not a snapshot; item 14, for one, can move during the loop.
    WORD v = GetScalar(n, kNoItem);
    if (v == kNoItem) continue;
    auto *c = ZM::New<ScalarCell>();
    c->n = n;
    c->value = v;
    c->next = head;
    head = c;
  }
  return head;
}

bool BlackListed(POINTER, size_t) { return false; }

}  // namespace SafeStorageBackdoor

uint64_t ZM_GCCurrentByteCount() {
  Marked m = CountMarked();
  // Leaves out the bytes allocated since the collection, unlike SafeStorage::CurrentByteCount, so
  // it answers 0 until a first collection has run.
  return (uint64_t)m.pointerBytes + m.freeBytes;
}
INT ZM_GCCurrentObjectCount() { return 17; }
INT ZM_GCTotalObjectCount() { return 17; }
uint64_t ZM_GCTotalByteCount() { return SafeStorage::TotalByteCount(); }
uint64_t ZM_GCHeapSize() { return GC_get_heap_size(); }
// Answers the value it replaces; the atomic exchange gives concurrent setters each a distinct
// predecessor in turn.
INT ZM_SetBytesAfterWhichToCollect(INT n) { return bytesAfterWhichToCollect.exchange(n); }
INT ZM_GetBytesAfterWhichToCollect() { return bytesAfterWhichToCollect.load(); }
void ZM_GCollect() { GC_gcollect(); }
void *ZM_malloc(size_t n) { return KRT_MM_Alloc(n, 0, 1); }
void ZM_free(void *) {}
// __LINE__ is expanded in each entry rather than in the helper, so the panic points at the entry
// that was called.
void *ZM_valloc(size_t) { Unsupported("ZM_valloc", __LINE__); }
void ZM_valloc_free(void *) { Unsupported("ZM_valloc_free", __LINE__); }
void ZM_make_uncollectable(void *) { Unsupported("ZM_make_uncollectable", __LINE__); }
void ZM_unmake_uncollectable(void *) { Unsupported("ZM_unmake_uncollectable", __LINE__); }
void *ZM_calloc(size_t, size_t) { Unsupported("ZM_calloc", __LINE__); }
void ZM_clear_new(void *) { Unsupported("ZM_clear_new", __LINE__); }
void *ZM_new(size_t) { Unsupported("ZM_new", __LINE__); }
void *ZM_pointerfree_new(size_t) { Unsupported("ZM_pointerfree_new", __LINE__); }
void *ZM_ralloc(size_t) { Unsupported("ZM_ralloc", __LINE__); }
void *ZM_ralloc_comp(size_t) { Unsupported("ZM_ralloc_comp", __LINE__); }
void *ZM_realloc(void *, size_t) { Unsupported("ZM_realloc", __LINE__); }
void ZM_unsafe_free(void *) { Unsupported("ZM_unsafe_free", __LINE__); }

void ZM_install_SafeStorageStatsImpl() {
  ZM::DeclareProgram("SafeStorageStatsImpl", {"SafeStorageStats", "SafeStorageBackdoor", "SafeStorage"});
}
// This module has nothing to start; the entry lets the package run its modules uniformly.
void ZM_run_SafeStorageStatsImpl() {}
