// The page allocator: runs of whole pages for large buffers (page rasters,
// sample maps, form pages), which are not ordinary collected objects.
//
//     VM::Interval iv = VM::SimpleAllocate(16);          // 16 pages
//     auto *bytes = static_cast<uint8_t *>(VM::AddressOf(iv.page));
//     ...
//     VM::Free(iv);             // a second Free raises VM::AddressFault
//
// Pages come from a sorted free list first, then from the page supplier the
// host layer registers (mapped host pages), and otherwise from the collector
// as pointer-free blocks of at least 1 MB (kept for ever).  The pages are
// not scanned by the collector: keep no collected pointers in them.
//
// Page n covers the bytes n * BytesPerPage() .. (n + 1) * BytesPerPage() - 1;
// page numbers are 64-bit on this host.  A "word" here is 4 bytes.
#pragma once

#include "Morva.h"

namespace VM {

typedef int64_t PageNumber;
typedef int64_t PageCount;

struct Interval {
  PageNumber page;
  PageCount count;
};
inline bool operator==(const Interval &a, const Interval &b) {
  return a.page == b.page && a.count == b.count;
}

// No pages obtainable: raised with what was obtained (already freed again).
inline ZM::ErrorOf<Interval> CantAllocate{"VM.CantAllocate"};
// Freeing pages that are not in use (free already, never handed out, or out
// of range), or that the supplier refuses: the interval's first byte.
inline ZM::ErrorOf<POINTER> AddressFault{"VM.AddressFault"};
inline ZM::ErrorOf<POINTER> WriteProtectFault{"VM.WriteProtectFault"};

// count pages whose first page number is a multiple of 2^alignment; the
// other placement arguments are accepted and ignored.
Interval Allocate(PageCount count, INT partition = 0, Interval subRange = {0, 0}, PageNumber start = 0,
                  INT alignment = 0, bool in64K = false);
Interval SimpleAllocate(PageCount count);  // 0 pages: the empty interval
void Free(Interval interval);
void Touch(Interval interval);  // no effect

INT WordsPerPage();
INT LogWordsPerPage();
INT BytesPerPage();
INT LogBytesPerPage();
INT UnitsPerPage();  // the byte values again
INT LogUnitsPerPage();

inline POINTER AddressOf(PageNumber page) {
  return reinterpret_cast<POINTER>(static_cast<uintptr_t>(page) << LogBytesPerPage());
}

}  // namespace VM

namespace VMError {
inline constexpr const ZM::ErrorOf<POINTER> &AddressFault = VM::AddressFault;
inline constexpr const ZM::ErrorOf<POINTER> &WriteProtectFault = VM::WriteProtectFault;
}  // namespace VMError

namespace VMBackdoor {

struct Stats {
  WORD supplierAllocations;
  WORD pagesFromSupplier;
  WORD supplierFrees;
  WORD pagesGivenBack;
  WORD pagesFromCollector;
  WORD freePages;
  WORD pagesInUse;  // beyond the six published words: pages handed out now
};
Stats GetStats();

// Calls proc(datum, interval, isFree) for the whole pages of every collector
// chunk (isFree FALSE) and then every free run, until proc answers TRUE.
// proc must not call the page allocator.
typedef bool (*EnumerateProc)(void *datum, VM::Interval interval, bool isFree);
void EnumerateState(EnumerateProc proc, void *datum);
template <class F>
void EnumerateState(F &&f) {
  EnumerateState([](void *d, VM::Interval iv, bool isFree) { return (*static_cast<F *>(d))(iv, isFree); },
                 &f);
}

// The page supplier: allocate answers the pages it mapped ({0, 0} for none);
// free answers FALSE when it refuses the interval.  free may be NIL.
typedef VM::Interval (*SupplierAllocateProc)(VM::PageCount count);
typedef bool (*SupplierFreeProc)(VM::Interval interval);
void RegisterVMSupplier(SupplierAllocateProc allocate, SupplierFreeProc free);

}  // namespace VMBackdoor

void ZM_install_VMImpl();
void ZM_run_VMImpl();
