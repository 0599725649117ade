// VM accounting of a level 1 interpreter instance and the allocation of its
// bodies.

#include <cstring>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSVM.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "SafeStorageStats.h"
#include "ZMDeclare.h"

namespace PSVM {

using namespace PSPrelude;

namespace {

uint64_t RealHeapSize() { return SafeStorage::HeapSize(); }
uint64_t RealByteCount() { return SafeStorage::CurrentByteCount(); }
void RealCollect() { SafeStorage::ReclaimCollectibleObjects(); }

const CollectorFigures realFigures{&RealHeapSize, &RealByteCount, &RealCollect};
// Shared by every account in the process, so replacing it changes what all of them read.
const CollectorFigures *figures = &realFigures;

// Bytes the process holds now beyond those it held when the record was made.
CARD Recount(VMrep vm) {
  // Clamped at both ends: a process that has shrunk below its starting figure counts as 0, and a
  // difference too big for a CARD as 0xFFFFFFFF.
  uint64_t now = figures->byteCount();
  if (now <= vm->bytesAtStart) return 0;
  uint64_t d = now - vm->bytesAtStart;
  return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<CARD>(d);
}

// A limit of 0 switches the test off. The sum is made in 64 bits so that it cannot wrap, and a
// charge that lands exactly on the limit still passes.
bool HeapPassed(VMrep vm, CARD n) {
  return vm->heapLimit != 0 && static_cast<uint64_t>(vm->heapLimit) < figures->heapSize() + n;
}
bool AllocPassed(VMrep vm, CARD n) {
  return vm->allocLimit != 0 && static_cast<uint64_t>(vm->allocLimit) < static_cast<uint64_t>(vm->used) + n;
}
// Stricter than AllocPassed: after a recount an exact fit is refused too. It needs no test for 0,
// since VMcheck gets here only when AllocPassed has found a limit.
bool AllocNotAbove(VMrep vm, CARD n) {
  return static_cast<uint64_t>(vm->allocLimit) <= static_cast<uint64_t>(vm->used) + n;
}

CARD Add(CARD a, CARD b) {
  uint64_t s = static_cast<uint64_t>(a) + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<CARD>(s);
}

}  // namespace

// Keeps the pointer, not a copy, so the caller's table must outlive its use.
void SetCollectorForTest(const CollectorFigures *f) { figures = f != nullptr ? f : &realFigures; }

VMrep VMcreate(CARD allocLimit, CARD heapLimit) {
  VMrep vm = ZM::New<VMRep>();
  vm->allocLimit = allocLimit;
  vm->heapLimit = heapLimit;
  vm->objectsAtStart = SafeStorage::CurrentObjectCount();
  vm->bytesAtStart = figures->byteCount();
  return vm;
}

Used VMused(VMrep vm) {
  // The peak is brought up to date before it is reported, because charging raises only used.
  if (vm->max < vm->used) vm->max = vm->used;
  CARD maximum;
  if (vm->allocLimit != 0) {
    maximum = vm->allocLimit;
  } else if (vm->heapLimit != 0) {
    // The peak wins when it is already above the limit: limit 700 with 900 used reports 900.
    maximum = vm->heapLimit > vm->max ? vm->heapLimit : vm->max;
  } else {
    maximum = Add(vm->max, 1000000);
  }
  return {vm->used, maximum};
}

// The recount reads process-wide figures (other jobs' threads and buffers
// count too), so it may only lower what the account holds: used becomes the
// smaller of the two, and that figure is kept.
void VMcheck(VMrep vm, CARD n) {
  if (HeapPassed(vm, n)) {
    // The limit goes up before the error is raised, and used stays as it was, so the same request
    // may succeed when repeated.
    vm->heapLimit = Add(vm->heapLimit, kVMerrorStep);
    CommonError(VMerror);
  }
  if (AllocPassed(vm, n)) {
    // With limit 1000, used 808 and a charge of 408, a recount of 300 lowers used to 300; 708 then
    // fits and no collection is run.
    CARD r = Recount(vm);
    if (r < vm->used) vm->used = r;
    if (AllocNotAbove(vm, n)) {
      // Collecting is the last resort, tried only when the recount alone did not make room.
      figures->collect();
      r = Recount(vm);
      if (r < vm->used) vm->used = r;
      if (AllocNotAbove(vm, n)) {
        vm->allocLimit = Add(vm->allocLimit, kVMerrorStep);
        CommonError(VMerror);
      }
    }
  }
  vm->used = Add(vm->used, n);
}

void Charge(VMrep vm, CARD n) {
  // Without a record nothing is counted and no limit applies.
  if (vm == nullptr) return;
  if (HeapPassed(vm, n) || AllocPassed(vm, n)) {
    VMcheck(vm, n);
    return;
  }
  vm->used += n;
}

namespace {
// An array or packed array body of n elements, charged `charge`; its field
// Count holds n.
template <class Body, CARD Body::*Count>
inline Body *NewElements(VMrep vm, CARD n, CARD charge) {
  // Tested before charging, so a refused count leaves the account untouched; a charge that wrapped
  // for a huge n is never used.
  if (n > kMaxArrayLength) CommonError(limitcheck);
  Charge(vm, charge);
  Body *b = NewSlots<Body, PSObject>(n);
  // For a packed array this sets the whole header, which leaves madeLevel 0 above the count.
  b->*Count = n;
  return b;
}
}  // namespace

ArrayBody *NEWarray(VMrep vm, CARD n) { return NewElements<ArrayBody, &ArrayBody::count>(vm, n, ArrayCharge(n)); }

PackedArrayBody *NEWpackedArray(VMrep vm, CARD n) {
  return NewElements<PackedArrayBody, &PackedArrayBody::header>(vm, n, PackedArrayCharge(n));
}

StringBody *NEWstring(VMrep vm, CARD n) {
  if (n > kMaxStringLength) CommonError(limitcheck);
  // Five bytes are charged as 12: the 4-byte header plus the bytes rounded up to 8.
  Charge(vm, StringCharge(n));
  auto *b = NewBytes<StringBody>(n);
  b->header = n;
  return b;
}

DictBody NEWdict(VMrep vm, CARD n) {
  if (n > 65535) CommonError(limitcheck);
  Charge(vm, DictCharge(n));
  DictBody b = ZM::New<DictBodyRep>();
  auto *t = NewSlots<DictTableRep, DictEntry>(n);
  t->count = n;
  // The bound above lets n fit both halves: 20 gives 0x00140014.
  b->word2 = (n << 16) | (n & 0xFFFFu);
  b->table = t;
  return b;
}

NameRep *NEWname(VMrep vm, const NameRep &name) {
  Charge(vm, kNameCharge);
  return ZM::New<NameRep>(name);
}

NameCacheEntryRep *NEWnameCacheEntry(VMrep vm, const NameCacheEntryRep &entry) {
  Charge(vm, kNameCacheEntryCharge);
  return ZM::New<NameCacheEntryRep>(entry);
}

Rope::REFTEXT NEWtext(VMrep vm, CARD n) {
  if (n > kMaxTextLength) CommonError(limitcheck);
  Charge(vm, StringCharge(n));
  return RefText::New(static_cast<INT>(n));
}

FileRep *NEWfile(VMrep vm, const FileRep &file) {
  Charge(vm, kFileCharge);
  return ZM::New<FileRep>(file);
}

NameCache NEWnameCache(VMrep vm) {
  Charge(vm, kNameCacheCharge);
  return ZM::New<NameCacheRep>();
}

namespace {
// The caller's kind is overwritten, while its next pointer is copied as it stands; linking the
// record into a restore list is left to the caller.
RestoreRecord NewRestore(VMrep vm, const RestoreRep &r, CARD kind, CARD charge) {
  Charge(vm, charge);
  RestoreRecord x = ZM::New<RestoreRep>(r);
  x->kind = kind;
  return x;
}
}  // namespace

RestoreRecord NEWrestoreArray(VMrep vm, const RestoreRep &r) { return NewRestore(vm, r, restoreArray, kRestoreArrayCharge); }
RestoreRecord NEWrestoreDict(VMrep vm, const RestoreRep &r) { return NewRestore(vm, r, restoreDict, kRestoreDictCharge); }
RestoreRecord NEWrestoreFile(VMrep vm, const RestoreRep &r) { return NewRestore(vm, r, restoreFile, kRestoreFileCharge); }
RestoreRecord NEWrestoreString(VMrep vm, const RestoreRep &r) {
  return NewRestore(vm, r, restoreString, kRestoreStringCharge);
}

}  // namespace PSVM

extern "C" void ZM_install_PSVMImpl() { ZM::DeclareProgram("PSVMImpl", {"PSVM"}); }
extern "C" void ZM_run_PSVMImpl() {}
