// VM accounting of a level 1 interpreter instance and the allocation of its
// bodies (interface PSVM).  VM is the collected heap; the account charges
// every body a program can make, refuses a charge that would pass the
// allocation limit or the heap limit (VMerror, after which the limit is 64 KiB
// higher), and remembers the figure per save level.  A NIL record allocates
// without accounting.
#pragma once

#include <cstdint>

#include "PSTypes.h"
#include "VMLedger.h"

namespace PSVM {

// The account steps and charges both levels share (VMdestroy, VMsave,
// VMrestore, GetAlloc, SetAlloc, SetAllocLimit, Used, the name charges).
using namespace VMLedger;

struct VMRep : Ledger {
  CARD heapLimit;  // 0: none
  INT objectsAtStart;
  uint64_t bytesAtStart;  // the collector's byte count when the record was made
  static constexpr const char *kTypeString = "PSVM.VMRep";
};

// The charges of the NEW procedures, in bytes.
constexpr CARD ArrayCharge(CARD n) { return 4 * n + 8; }
constexpr CARD PackedArrayCharge(CARD n) { return 4 * n + 4; }
constexpr CARD StringCharge(CARD n) { return (n + 7) & ~3u; }
constexpr CARD DictCharge(CARD n) { return 16 * n + 24; }
constexpr CARD kFileCharge = 28;
constexpr CARD kRestoreArrayCharge = 20;
constexpr CARD kRestoreDictCharge = 16;
constexpr CARD kRestoreFileCharge = 12;
constexpr CARD kRestoreStringCharge = 20;
constexpr CARD kMaxTextLength = 32767;
constexpr CARD kVMerrorStep = 65536;

VMrep VMcreate(CARD allocLimit, CARD heapLimit);
Used VMused(VMrep vm);
// The limit test for a charge of n bytes: VMerror, or used grows by n.
void VMcheck(VMrep vm, CARD n);

// Charges n bytes (the first step of every NEW).
void Charge(VMrep vm, CARD n);

// The bodies.  Counts are bounded before anything is charged: arrays and
// packed arrays 0..65535, strings and texts as their fields allow, dictionary
// tables 0..65535 entries; a larger count is limitcheck.
PSTypes::ArrayBody *NEWarray(VMrep vm, CARD n);              // n nil elements, count n
PSTypes::PackedArrayBody *NEWpackedArray(VMrep vm, CARD n);  // count n in bits 0-25
PSTypes::StringBody *NEWstring(VMrep vm, CARD n);            // n zero bytes, count n in bits 0-19
// A body with maxLength and tableSize n and a table of n empty entries.
PSTypes::DictBody NEWdict(VMrep vm, CARD n);
PSTypes::NameRep *NEWname(VMrep vm, const PSTypes::NameRep &name);
PSTypes::NameCacheEntryRep *NEWnameCacheEntry(VMrep vm, const PSTypes::NameCacheEntryRep &entry);
Rope::REFTEXT NEWtext(VMrep vm, CARD n);
PSTypes::FileRep *NEWfile(VMrep vm, const PSTypes::FileRep &file);
PSTypes::NameCache NEWnameCache(VMrep vm);
// Restore records: a copy of the caller's record with the kind set.
PSTypes::RestoreRecord NEWrestoreArray(VMrep vm, const PSTypes::RestoreRep &r);
PSTypes::RestoreRecord NEWrestoreDict(VMrep vm, const PSTypes::RestoreRep &r);
PSTypes::RestoreRecord NEWrestoreFile(VMrep vm, const PSTypes::RestoreRep &r);
PSTypes::RestoreRecord NEWrestoreString(VMrep vm, const PSTypes::RestoreRep &r);

// The collector's figures the account reads; tests may replace them (nullptr
// puts the collector's own back).
struct CollectorFigures {
  uint64_t (*heapSize)();
  uint64_t (*byteCount)();
  void (*collect)();
};
void SetCollectorForTest(const CollectorFigures *figures);

}  // namespace PSVM
