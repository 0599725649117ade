// The page allocator: a sorted free list of page runs served by modified
// first fit, the page supplier, and collector chunks as the last resort.
#include "VM.h"

#include <gc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "Process.h"
#include "ZMDeclare.h"

namespace {

using VM::Interval;
using VM::PageCount;
using VM::PageNumber;

// A free run [start, end); start == end is an empty run, removed lazily.
struct Run {
  static constexpr const char *kTypeString = "VM.Run";
  PageNumber start;
  PageNumber end;
  Run *next;
};

// A block obtained from the collector; the list keeps the blocks alive.
struct Chunk {
  static constexpr const char *kTypeString = "VM.Chunk";
  void *address;
  size_t bytes;
  Chunk *next;
};

constexpr PageCount kMinSupplierRequest = 512;
constexpr PageCount kLargeRequest = 8224;
constexpr size_t kMinChunkBytes = 0x100000;

ZM::MonitorLock vmLock;
INT bytesPerPage, logBytesPerPage;
PageNumber lowestPage, highestPage;
Run *runs;        // sorted by start, disjoint
Chunk *chunks;
VMBackdoor::SupplierAllocateProc supplierAllocate;
VMBackdoor::SupplierFreeProc supplierFree;
VMBackdoor::Stats stats;
// The pages handed out and not freed yet, [start, end) by start, adjacent
// runs merged.  Page numbers only, so a host container may hold them.
std::map<PageNumber, PageNumber> *inUse;

void StartModule() {
  long p = sysconf(_SC_PAGESIZE);
  if (p <= 0) ZM_RaiseArithmeticFault();
  bytesPerPage = (INT)p;
  logBytesPerPage = 0;
  while ((1L << logBytesPerPage) < p) logBytesPerPage++;
  lowestPage = 1;
  highestPage = (PageNumber)(UINT64_MAX >> 1 >> logBytesPerPage);
  inUse = new std::map<PageNumber, PageNumber>;
}
ZM::LazyStart moduleStart{&StartModule};
void Start() { moduleStart.Ensure(); }

// ---- the in-use set (vmLock held) ----

void MarkInUse(PageNumber page, PageCount count) {
  if (count <= 0) return;
  PageNumber start = page, end = page + count;
  auto next = inUse->lower_bound(start);
  if (next != inUse->begin()) {
    auto prev = std::prev(next);
    if (prev->second == start) {
      start = prev->first;
      inUse->erase(prev);
    }
  }
  next = inUse->find(end);
  if (next != inUse->end()) {
    end = next->second;
    inUse->erase(next);
  }
  (*inUse)[start] = end;
}

bool IsInUse(PageNumber page, PageCount count) {
  auto it = inUse->upper_bound(page);
  if (it == inUse->begin()) return false;
  --it;
  return it->first <= page && page + count <= it->second;
}

void MarkFree(PageNumber page, PageCount count) {
  auto it = std::prev(inUse->upper_bound(page));
  PageNumber start = it->first, end = it->second;
  inUse->erase(it);
  if (start < page) (*inUse)[start] = page;
  if (page + count < end) (*inUse)[page + count] = end;
}

// ---- the free list (vmLock held) ----

Run *NewRun(PageNumber start, PageNumber end, Run *next, Run **spare) {
  Run *r = *spare;
  if (r)
    *spare = nullptr;
  else
    r = ZM::New<Run>();
  r->start = start;
  r->end = end;
  r->next = next;
  return r;
}

// Merges into r every following run that starts exactly at its end.
void MergeFollowing(Run *r) {
  while (r->next && r->next->start == r->end) {
    r->end = r->next->end;
    r->next = r->next->next;
  }
}

// Modified first fit: the fitting run with the least slack, stopping at an
// exact fit or at the fourth improvement.  Takes the pages from its start.
bool TakeFirstFit(PageCount n, PageNumber *page) {
  if (n > highestPage) return false;
  Run *best = nullptr;
  PageCount bestSlack = 0;
  int improvements = 0;
  for (Run *r = runs; r; r = r->next) {
    MergeFollowing(r);
    PageCount len = r->end - r->start;
    if (len < n) continue;
    PageCount slack = len - n;
    if (best == nullptr || slack < bestSlack) {
      best = r;
      bestSlack = slack;
      improvements++;
    }
    if (slack == 0 || improvements >= 4) break;
  }
  if (best == nullptr) return false;
  *page = best->start;
  best->start += n;
  return true;
}

// Puts [start, start + count) on the free list: 0, 1 (out of range) or 2
// (overlaps free pages; nothing changed).
int ReturnPages(PageNumber start, PageCount count) {
  if (count == 0) return 0;
  if (start < lowestPage || start > highestPage || count > highestPage - start) return 1;
  PageNumber end = start + count;
  Run *spare = nullptr;
  Run *prev = nullptr;
  Run *r = runs;
  while (r) {
    if (r->start == r->end) {  // empty: unlink, keep for reuse
      Run *next = r->next;
      if (prev)
        prev->next = next;
      else
        runs = next;
      spare = r;
      r = next;
      continue;
    }
    if (start == r->end) {
      // Extends r; the runs it reaches into must all be empty.
      for (Run *n = r->next; n && n->start < end; n = n->next)
        if (n->start != n->end) return 2;
      r->end = end;
      while (r->next && r->next->start < end) r->next = r->next->next;
      return 0;
    }
    if (end < r->start) {
      Run *n = NewRun(start, end, r, &spare);
      if (prev)
        prev->next = n;
      else
        runs = n;
      return 0;
    }
    if (end == r->start) {
      r->start = start;
      return 0;
    }
    if (start < r->end) return 2;  // overlaps r
    prev = r;
    r = r->next;
  }
  Run *n = NewRun(start, end, nullptr, &spare);
  if (prev)
    prev->next = n;
  else
    runs = n;
  return 0;
}

bool TouchesChunk(Interval iv) {
  uintptr_t lo = (uintptr_t)iv.page << logBytesPerPage;
  uintptr_t hi = (uintptr_t)(iv.page + iv.count) << logBytesPerPage;
  for (Chunk *c = chunks; c; c = c->next) {
    uintptr_t a = (uintptr_t)c->address;
    if (lo < a + c->bytes && a < hi) return true;
  }
  return false;
}

// The pages beyond n asked of the supplier; first gives long free runs back
// to it when all free pages came from it.
PageCount ExtraForSupplier(PageCount n) {
  PageCount sum = 0;
  if (supplierFree && chunks == nullptr && runs != nullptr) {
    for (Run *r = runs; r && sum < n; r = r->next) {
      MergeFollowing(r);
      PageCount len = r->end - r->start;
      if (len > n / 8 && supplierFree(Interval{r->start, len})) {
        stats.supplierFrees++;
        stats.pagesGivenBack += len;
        stats.freePages -= len;
        sum += len;
        r->start = r->end;
      }
    }
  }
  if (n <= kMinSupplierRequest) return kMinSupplierRequest - n;
  if (n > kLargeRequest) return 0;
  PageCount want = n + (std::max(sum, n) - n) / 2;
  return ((want + 3) & ~(PageCount)3) - n;
}

// Pages from the free list, else from the supplier; {0, 0} when neither has
// n.  vmLock held.
Interval TryFreeList(PageCount n) {
  PageNumber page;
  if (TakeFirstFit(n, &page)) {
    stats.freePages -= n;
    stats.pagesInUse += n;
    MarkInUse(page, n);
    return Interval{page, n};
  }
  if (supplierAllocate == nullptr) return Interval{0, 0};
  PageCount extra = ExtraForSupplier(n);
  Interval got = supplierAllocate(n + extra);
  stats.supplierAllocations++;
  if (got.count <= 0) return Interval{0, 0};
  stats.pagesFromSupplier += got.count;
  // Whatever is not handed out goes on the free list, so that nothing the
  // supplier mapped is lost.
  PageCount handed = got.count >= n ? n : 0;
  if (ReturnPages(got.page + handed, got.count - handed) == 0) stats.freePages += got.count - handed;
  if (handed == 0) return Interval{0, 0};
  stats.pagesInUse += n;
  MarkInUse(got.page, n);
  return Interval{got.page, n};
}

// Frees an interval known to be in use (vmLock held); false when the free
// list or the supplier refuses it.
bool FreeLocked(Interval iv, bool mayUseSupplier) {
  if (iv.count == 0) return true;
  if (!IsInUse(iv.page, iv.count)) return false;
  bool ok;
  if (mayUseSupplier && supplierFree && iv.count > kLargeRequest && !TouchesChunk(iv)) {
    ok = supplierFree(iv);
    if (ok) {
      stats.supplierFrees++;
      stats.pagesGivenBack += iv.count;
    }
  } else {
    ok = ReturnPages(iv.page, iv.count) == 0;
    if (ok) stats.freePages += iv.count;
  }
  if (ok) {
    stats.pagesInUse -= iv.count;
    MarkFree(iv.page, iv.count);
  }
  return ok;
}

[[noreturn]] void RaiseCantAllocate(Interval iv) { ZM::Raise(VM::CantAllocate, iv); }

}  // namespace

namespace VM {

Interval SimpleAllocate(PageCount n) {
  Start();
  if (n < 0) ZM_RaiseArithmeticFault();
  if (n == 0) return Interval{0, 0};
  if (n >= highestPage) RaiseCantAllocate(Interval{0, 0});
  Interval result;
  {
    ZM::MonitorGuard m(vmLock);
    result = TryFreeList(n);
  }
  if (result.count != n) {
    size_t bytes = std::max((size_t)(n + 1) << logBytesPerPage, kMinChunkBytes);
    void *block = GC_MALLOC_ATOMIC_IGNORE_OFF_PAGE(bytes);
    if (block != nullptr) {
      ZM::MonitorGuard m(vmLock);
      uintptr_t a = (uintptr_t)block;
      PageNumber first = (PageNumber)((a + bytesPerPage - 1) >> logBytesPerPage);
      PageNumber last = (PageNumber)((a + bytes) >> logBytesPerPage);
      PageCount count = last - first;
      if (count >= n) {
        Chunk *c = ZM::New<Chunk>();
        c->address = block;
        c->bytes = bytes;
        c->next = chunks;
        chunks = c;
        stats.pagesFromCollector += count;
        if (ReturnPages(first + n, count - n) == 0) stats.freePages += count - n;
        stats.pagesInUse += n;
        MarkInUse(first, n);
        result = Interval{first, n};
      }
    }
  }
  if (result.count != n) {
    if (result.count > 0) Free(result);
    RaiseCantAllocate(result);
  }
  return result;
}

Interval Allocate(PageCount count, INT, Interval, PageNumber, INT alignment, bool) {
  Start();
  if (count < 0) ZM_RaiseArithmeticFault();
  if (alignment < 0 || alignment > 40) ZM_RaiseBoundsFault();
  PageCount c = (PageCount)1 << alignment;
  if (count > highestPage - c) RaiseCantAllocate(Interval{0, 0});
  Interval r = SimpleAllocate(count + c - 1);
  if (alignment > 0) {
    ZM::MonitorGuard m(vmLock);
    PageCount front = (c - r.page % c) % c;
    if (front > r.count) front = r.count;
    FreeLocked(Interval{r.page, front}, false);
    r.page += front;
    r.count -= front;
    if (r.count > count) {
      FreeLocked(Interval{r.page + count, r.count - count}, false);
      r.count = count;
    }
  }
  if (r.count != count) RaiseCantAllocate(r);
  return r;
}

void Free(Interval iv) {
  Start();
  if (iv.page < 0 || iv.count < 0) ZM_RaiseArithmeticFault();
  bool ok;
  {
    ZM::MonitorGuard m(vmLock);
    ok = FreeLocked(iv, true);
  }
  if (!ok) ZM::Raise(VM::AddressFault, AddressOf(iv.page));
}

void Touch(Interval) {}

INT WordsPerPage() { return (Start(), bytesPerPage / 4); }
INT LogWordsPerPage() { return (Start(), logBytesPerPage - 2); }
INT BytesPerPage() { return (Start(), bytesPerPage); }
INT LogBytesPerPage() { return (Start(), logBytesPerPage); }
INT UnitsPerPage() { return (Start(), bytesPerPage); }
INT LogUnitsPerPage() { return (Start(), logBytesPerPage); }

}  // namespace VM

namespace VMBackdoor {

Stats GetStats() {
  Start();
  ZM::MonitorGuard m(vmLock);
  return stats;
}

void EnumerateState(EnumerateProc proc, void *datum) {
  Start();
  ZM::MonitorGuard m(vmLock);
  for (Chunk *c = chunks; c; c = c->next) {
    uintptr_t a = (uintptr_t)c->address;
    PageNumber first = (PageNumber)((a + bytesPerPage - 1) >> logBytesPerPage);
    PageNumber last = (PageNumber)((a + c->bytes) >> logBytesPerPage);
    if (proc(datum, Interval{first, last - first}, false)) return;
  }
  for (Run *r = runs; r; r = r->next) {
    MergeFollowing(r);
    if (r->start == r->end) continue;
    if (proc(datum, Interval{r->start, r->end - r->start}, true)) return;
  }
}

void RegisterVMSupplier(SupplierAllocateProc allocate, SupplierFreeProc free) {
  Start();
  ZM::MonitorGuard m(vmLock);
  supplierAllocate = allocate;
  supplierFree = free;
}

}  // namespace VMBackdoor

void ZM_install_VMImpl() { ZM::DeclareProgram("VMImpl", {"VM", "VMError", "VMBackdoor"}); }
void ZM_run_VMImpl() { Start(); }
