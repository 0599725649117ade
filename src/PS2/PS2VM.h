// VM accounting and body allocation of an interpreter instance (interface
// PS2VM).  Bodies live on the collected heap; the account is a running byte
// total checked against a hard ceiling (maxHeap) and a soft threshold
// (limit), kept per save level so that restore gives the bytes back.  Every
// NEW operation accepts a NIL record and then allocates without accounting.
#pragma once

#include <cstddef>

#include "PS2Graphics.h"
#include "PS2Types.h"
#include "VMLedger.h"

namespace PS2VM {

// The account steps and charges both levels share (VMdestroy, VMsave,
// VMrestore, GetAlloc, SetAlloc, SetAllocLimit, Used, the name charges).
// allocLimit is the soft threshold, max the peak.
using namespace VMLedger;

struct VMRep : Ledger {
  CARD maxHeap;  // 0: none
  static constexpr const char *kTypeString = "PS2VM.VMRep";
};

// The charges of the NEW operations, in bytes.
constexpr CARD ArrayCharge(CARD n) { return n == 0 ? 0 : 4 * n + 8; }
constexpr CARD StringCharge(CARD n) { return n == 0 ? 0 : (n + 7) & ~3u; }
constexpr CARD DictCharge(CARD n) { return 16 * n + 28; }
constexpr CARD kFileCharge = 16;
constexpr CARD kGStateCharge = 268;
constexpr CARD kNameCacheBuckets = 2048;

VMrep VMcreate(CARD limit, CARD maxHeap);
Used VMused(VMrep vm);
// The bound check; raises VMerror.
void VMcheck(VMrep vm, CARD bytes);

// Charges c bytes to the account (the accounting step of every NEW).
void Charge(VMrep vm, CARD c);

// n NIL slots (the shared empty body for 0); header and count set, stamps 0.
PS2Types::ArrayBody *NEWarray(VMrep vm, CARD n);
// n zero bytes in pointer-free storage (the shared empty body for 0); the
// header holds n, stamps 0.
PS2Types::StringBody *NEWstring(VMrep vm, CARD n);
// A table body with maxlength and table size n, all entries zero.
PS2Types::DictTable NEWdict(VMrep vm, CARD n);
// A copy of a record on the collected heap, charged as given (names 12,
// name-cache entries 8, files 16).
template <class R>
R *NEWrecord(VMrep vm, const R &rec, CARD charge) {
  Charge(vm, charge);
  R *r = ZM::New<R>();
  *r = rec;
  return r;
}
// A graphics-state record with the scalar initial values of a new state.
PS2Graphics::GStateRep *NEWgstate(VMrep vm);
PS2Types::FileRep *NEWfile(VMrep vm);
// A name cache of 2048 NIL buckets.
REF *NEWnameCache(VMrep vm);

// Grows the collector's heap to at least kInstanceHeap bytes.  An instance
// makes many short-lived bodies (procedures and strings read by the scanner);
// in the small heap a process starts with, the collector ran after every
// megabyte or so, each run stopping every thread.  Called when an instance
// is made, after its VM maximum is set.
constexpr size_t kInstanceHeap = 16u << 20;
void ReserveHeap();

// The heap figure of the checks: bytes in use, or the heap size when that
// is 1024 or less.  Tests may replace the figure and the free space of the
// temporary directory.
CARD HeapFigure();
CARD TempFreeSpace();
void SetProbesForTest(CARD (*heapFigure)(), CARD (*tempFree)());

}  // namespace PS2VM
