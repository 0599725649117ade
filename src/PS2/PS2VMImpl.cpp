// VM accounting of an interpreter instance and the allocation of its bodies.

#include <cstring>

#include <gc/gc.h>

#include "IO.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2VM.h"
#include "PosixSysCalls.h"
#include "Real.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

namespace PS2VM {

using namespace PS2Prelude;

namespace {

constexpr uint64_t kUnbounded = 1u << 30;
constexpr CARD kMinFree = 2097152;
constexpr CARD kErrorStep = 65536;
constexpr CARD kExpandStep = 1048576;
constexpr uint64_t kReportClamp = 2145483647;

// The shared empty bodies: zero header, zero length.
alignas(16) unsigned char emptyArrayStorage[sizeof(ArrayBody)];
alignas(16) unsigned char emptyStringStorage[sizeof(StringBody) + 4];

// The collector's bytes in use (heap size less its free blocks): one read
// under its lock, where a walk of the marked objects would cost a pass over
// the heap at every allocation.
CARD RealHeapFigure() {
  GC_word heap = 0, free = 0, unmapped = 0, since = 0, total = 0;
  GC_get_heap_usage_safe(&heap, &free, &unmapped, &since, &total);
  // (The heap and free figures both leave the unmapped bytes out.)
  uint64_t inUse = heap > free ? heap - free : 0;
  if (inUse <= 1024) inUse = SafeStorage::HeapSize();
  return inUse > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<CARD>(inUse);
}

CARD RealTempFree() {
  StatFS::Statistics st = StatFS::Get("/tmp/");
  if (st.result != 0) return 0;
  REAL product = static_cast<REAL>(st.fragmentSize) * static_cast<REAL>(st.availableBlocks);
  if (product >= static_cast<REAL>(kUnbounded)) return static_cast<CARD>(kUnbounded);
  return static_cast<CARD>(Real::Floor(product));
}

CARD (*heapProbe)() = &RealHeapFigure;
CARD (*freeProbe)() = &RealTempFree;

CARD Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<CARD>(v); }

void Note(const char *label, uint64_t total, CARD bytes, VMrep vm, CARD free) {
  if (PS2Debug::GetWarningSpy() == nullptr) return;
  ROPE text = IO::PutFLR(Rope::FromCString("new %g bytes %g limit %g maxHeap %g free %g"),
                         {IO::dcard(total), IO::card(bytes), IO::card(vm->allocLimit), IO::card(vm->maxHeap),
                          IO::card(free)});
  PS2Debug::NoteEvent(Rope::FromCString(label), text);
}

}  // namespace

void ReserveHeap() {
  size_t heap = GC_get_heap_size();
  if (heap < kInstanceHeap) GC_expand_hp(kInstanceHeap - heap);
}

CARD HeapFigure() { return heapProbe(); }
CARD TempFreeSpace() { return freeProbe(); }
void SetProbesForTest(CARD (*heapFigure)(), CARD (*tempFree)()) {
  heapProbe = heapFigure != nullptr ? heapFigure : &RealHeapFigure;
  freeProbe = tempFree != nullptr ? tempFree : &RealTempFree;
}

VMrep VMcreate(CARD limit, CARD maxHeap) {
  VMrep vm = ZM::New<VMRep>();
  vm->allocLimit = limit;
  vm->maxHeap = maxHeap;
  return vm;
}

Used VMused(VMrep vm) {
  static const VMRep none{};
  if (vm == nullptr) vm = const_cast<VMrep>(&none);  // an instance without an account
  uint64_t s = SafeStorage::HeapSize();
  uint64_t used = vm->used < s ? vm->used : s;
  uint64_t maximum = s;
  const uint64_t others[4] = {used + 2000000, vm->allocLimit, vm->maxHeap, vm->max};
  for (uint64_t o : others)
    if (o > maximum) maximum = o;
  if (used > kReportClamp) used = kReportClamp;
  if (maximum > kReportClamp) maximum = kReportClamp;
  return {static_cast<CARD>(used), static_cast<CARD>(maximum)};
}

void VMcheck(VMrep vm, CARD bytes) {
  CARD h = HeapFigure();
  uint64_t total = static_cast<uint64_t>(bytes) + (vm->used < h ? vm->used : h);
  uint64_t m = vm->maxHeap != 0 ? vm->maxHeap : kUnbounded;
  uint64_t l = vm->allocLimit != 0 ? vm->allocLimit : kUnbounded;
  if (total <= m && total <= l) {
    vm->used = Clamp32(total);
    return;
  }
  CARD free = TempFreeSpace();
  if (free < kMinFree || total > m) {
    Note("VMcheck.error", total, bytes, vm, free);
    if (vm->maxHeap != 0) vm->maxHeap += kErrorStep;
    if (vm->allocLimit != 0) vm->allocLimit += kErrorStep;
    PS2InternalErrors::CommonError(VMerror);
  }
  vm->allocLimit += kExpandStep;
  Note("VMcheck.expand", total, bytes, vm, free);
  vm->used = Clamp32(total);
}

void Charge(VMrep vm, CARD c) {
  if (vm == nullptr) return;
  CARD h = HeapFigure();
  uint64_t total = static_cast<uint64_t>(vm->used < h ? vm->used : h) + c;
  CARD bound = vm->maxHeap > vm->allocLimit ? vm->maxHeap : vm->allocLimit;
  if (bound != 0 && total > bound) {
    VMcheck(vm, c);
    return;
  }
  vm->used = Clamp32(total);
}

ArrayBody *NEWarray(VMrep vm, CARD n) {
  if (n == 0) return reinterpret_cast<ArrayBody *>(emptyArrayStorage);
  if (n > kMaxArrayLength) PS2Interpreter::LimitCheck();
  Charge(vm, ArrayCharge(n));
  auto *body = NewSlots<ArrayBody, PS2Object>(n);
  body->count = n;
  return body;
}

StringBody *NEWstring(VMrep vm, CARD n) {
  if (n == 0) return reinterpret_cast<StringBody *>(emptyStringStorage);
  if (n > kMaxStringLength) PS2Interpreter::LimitCheck();
  Charge(vm, StringCharge(n));
  auto *body = NewBytes<StringBody>(n);
  body->header = n;
  return body;
}

DictTable NEWdict(VMrep vm, CARD n) {
  if (n > 65536) PS2Interpreter::LimitCheck();
  Charge(vm, DictCharge(n));
  DictTable t = NewSlots<DictTableRep, DictEntry>(n);
  t->maxLength = n;
  t->tableSize = n;
  t->count = n;
  return t;
}

FileRep *NEWfile(VMrep vm) {
  Charge(vm, kFileCharge);
  return static_cast<FileRep *>(ZM_NewObject(sizeof(FileRep), ZM::TypeOf<FileRep>()));
}

PS2Graphics::GStateRep *NEWgstate(VMrep vm) {
  Charge(vm, kGStateCharge);
  PS2Graphics::GStateRep *g = ZM::New<PS2Graphics::GStateRep>();
  g->lineCap = 1;
  g->lineWidth = 1.0f;
  g->flatness = 1.0f;
  g->miterLimit = 10.0f;
  g->dashOffset = 0.0f;
  g->gsaveDepthLimit = 31;
  g->pathLimit = 1500;
  return g;
}

REF *NEWnameCache(VMrep vm) {
  Charge(vm, kNameCacheCharge);
  return static_cast<REF *>(ZM_NewObject(sizeof(REF) * kNameCacheBuckets, ZM::TypeOf<REF>()));
}

}  // namespace PS2VM

extern "C" void ZM_install_PS2VMImpl() { ZM::DeclareProgram("PS2VMImpl", {"PS2VM"}); }
extern "C" void ZM_run_PS2VMImpl() {}
