// The type registry, NEW on the collector with the object header, NARROW,
// the zones and the REF assignment entries.
#include <gc.h>

#include <new>
#include <string>
#include <unordered_map>
#include <deque>

#include "Checksum.h"
#include "KRT_GC.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

// Registered strings and their extra data.  Type strings are plain bytes,
// never collected pointers, so host containers may hold them.
struct Registry {
  ZM::MonitorLock lock;
  std::unordered_map<std::string, ZM_TypeIndex> byString;
  std::deque<std::string> strings;  // index - 4; a deque keeps their addresses
  std::deque<std::string> extras;
};

Registry &TheRegistry() {
  static Registry *r = new Registry;  // made on first use, never destroyed
  return *r;
}

constexpr ZM_TypeIndex kFirstIndex = 4;

std::atomic<bool> displacementRegistered{false};

void RegisterDisplacement() {
  if (!displacementRegistered.load(std::memory_order_acquire)) {
    GC_register_displacement(ZM_REF_HEADER_BYTES);
    displacementRegistered.store(true, std::memory_order_release);
  }
}

SafeStorage::AllocationHook allocationHook;
void *allocationHookDatum;
INT collectionInterval = 17;

REF Finish(void *block, void *site, size_t size, ZM_TypeIndex type, bool untraced) {
  if (!block) ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
  auto *h = static_cast<ZM_RefHeader *>(block);
  h->site = site;
  h->type = static_cast<uintptr_t>(static_cast<CARD>(type));
  if (SafeStorage::AllocationHook hook = allocationHook)
    hook(type, size, untraced, allocationHookDatum);
  return h + 1;
}

// A zero-sized referent still gets one byte, so that the REF (which points
// past the header) stays inside its own block.
size_t BlockBytes(size_t size) { return ZM_REF_HEADER_BYTES + (size == 0 ? 1 : size); }

}  // namespace

void ZM_StartCollector() {
  KRT_GC_StartCollector();
  RegisterDisplacement();
}

CARD ZM_TypeStringHash(const char *bytes, size_t n) {
  if (n == 0) return 0;
  CARD h = 0;
  for (size_t i = 0; i < n; i += 2) {
    CARD u = (CARD)(uint8_t)bytes[i] << 8;
    if (i + 1 < n) u |= (uint8_t)bytes[i + 1];
    h = Checksum::Step(h, u);
  }
  return h == 0xFFFF ? 0 : h;
}

ZM_TypeIndex ZM_GetTypeIndexN(const char *bytes, size_t n, CARD options) {
  if (options != 0) {
    SafeStorage::TypeOptionArgs a{0, bytes};
    ZM::Raise(SafeStorage::UnsupportedTypeOption, a);
  }
  Registry &r = TheRegistry();
  std::string key(bytes, n);
  // The registry's host allocations fail inside the lock as std::bad_alloc;
  // the failure is reported (the new handler: the storage error, or room
  // given back and another try) once the lock is let go.
  for (;;) {
    {
      ZM::MonitorGuard g(r.lock);
      auto it = r.byString.find(key);
      if (it != r.byString.end()) return it->second;
      ZM_TypeIndex t = kFirstIndex + (ZM_TypeIndex)r.strings.size();
      size_t added = 0;
      ZM::detail::hostNewThrows++;
      try {
        r.strings.push_back(key);
        added = 1;
        r.extras.emplace_back();
        added = 2;
        r.byString.emplace(key, t);
        ZM::detail::hostNewThrows--;
        return t;
      } catch (const std::bad_alloc &) {
        ZM::detail::hostNewThrows--;
        if (added == 2) r.extras.pop_back();
        if (added >= 1) r.strings.pop_back();
      }
    }
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

ZM_TypeIndex ZM_GetTypeIndex(const ZM_CountedString *typeString, CARD options,
                             const ZM_CountedString *extra) {
  const char *b = typeString ? typeString->bytes : "";
  size_t n = typeString ? typeString->length : 0;
  ZM_TypeIndex t = ZM_GetTypeIndexN(b, n, options);
  if (extra) {
    Registry &r = TheRegistry();
    ZM::MonitorGuard g(r.lock);
    std::string &e = r.extras[t - kFirstIndex];
    if (e.empty()) e.assign(extra->bytes, extra->length);
  }
  return t;
}

ZM_TypeIndex ZM_GetTypeIndexS(const ZM_CountedString *typeString) {
  return ZM_GetTypeIndex(typeString, 0, nullptr);
}

const char *ZM_TypeStringFromType(ZM_TypeIndex type, size_t *n) {
  Registry &r = TheRegistry();
  ZM::MonitorGuard g(r.lock);
  if (type < kFirstIndex || (size_t)(type - kFirstIndex) >= r.strings.size()) return nullptr;
  const std::string &s = r.strings[type - kFirstIndex];
  if (n) *n = s.size();
  return s.c_str();
}

bool ZM_FindTypeFromTypeString(const char *bytes, size_t n, ZM_TypeIndex *type) {
  Registry &r = TheRegistry();
  ZM::MonitorGuard g(r.lock);
  auto it = r.byString.find(std::string(bytes, n));
  if (it == r.byString.end()) return false;
  if (type) *type = it->second;
  return true;
}

__attribute__((noinline)) REF ZM_NewObject(size_t size, ZM_TypeIndex type) {
  RegisterDisplacement();
  void *site = __builtin_return_address(0);
  return Finish(GC_MALLOC(BlockBytes(size)), site, size, type, false);
}

__attribute__((noinline)) REF ZM_NewUntracedObject(size_t size, ZM_TypeIndex type) {
  RegisterDisplacement();
  void *site = __builtin_return_address(0);
  void *block = GC_MALLOC_ATOMIC(BlockBytes(size));
  if (block) std::memset(block, 0, BlockBytes(size));
  return Finish(block, site, size, type, true);
}

__attribute__((noinline)) REF ZM_NewUntracedObjectUncleared(size_t size, ZM_TypeIndex type) {
  RegisterDisplacement();
  void *site = __builtin_return_address(0);
  return Finish(GC_MALLOC_ATOMIC(BlockBytes(size)), site, size, type, true);
}

ZM_TypeIndex ZM_GetReferentType(REF ref) {
  return ref ? (ZM_TypeIndex)(CARD)ZM_HeaderOf(ref)->type : 0;
}

REF ZM_Narrow(REF ref, ZM_TypeIndex type) {
  if (ref == nullptr || ZM_GetReferentType(ref) == type) return ref;
  ZM::Raise(SafeStorage::NarrowFault, SafeStorage::NarrowArgs{ref, type});
}

const void *ZM_CheckProc(const void *p) {
  if (p && static_cast<const WORD *>(p)[1] == 1) {
    const void *arg = p;
    ZM_RaiseSignal(&SafeStorage::UnsafeProcedure, nullptr, &arg);
  }
  return p;
}

REF *ZM_AssignRef(REF *field, REF value) {
  *field = value;
  return field;
}
REF *ZM_AssignRefInit(REF *field, REF value) {
  *field = value;
  return field;
}
void *ZM_AssignRefComposite(void *dst, const void *src, WORD, size_t nWords) {
  std::memmove(dst, src, nWords * sizeof(WORD));
  return dst;
}
void *ZM_AssignRefCompositeInit(void *dst, const void *src, WORD ignored, size_t nWords) {
  return ZM_AssignRefComposite(dst, src, ignored, nWords);
}

namespace {

REF SystemZoneNew(ZM_Zone *, INT size, ZM_TypeIndex type) {
  if (size < 0) ZM_RaiseArithmeticFault();
  return ZM_NewObject((size_t)size, type);
}
REF UntracedZoneNew(ZM_Zone *, INT size, ZM_TypeIndex type) {
  if (size < 0) ZM_RaiseArithmeticFault();
  return ZM_NewUntracedObject((size_t)size, type);
}
void ZoneFreeNothing(ZM_Zone *, REF) {}

REF UZoneNew(ZM_Zone *, INT size, ZM_TypeIndex) {
  if (size < 0) ZM_RaiseArithmeticFault();
  return UnsafeStorage::NewUObject((size_t)size, nullptr);
}
void UZoneFree(ZM_Zone *, REF object) {
  if (object) GC_FREE(static_cast<char *>(object) - ZM_REF_HEADER_BYTES);
}

// A zone record is allocated through its own new procedure with a NIL zone.
ZM_Zone *MakeZone(ZM_ZoneNewProc n, ZM_ZoneFreeProc f) {
  auto *z = static_cast<ZM_Zone *>(n(nullptr, sizeof(ZM_Zone), 0));
  z->newProc = n;
  z->freeProc = f;
  return z;
}

// Zones are collected objects: their roots are these words, registered with
// the collector once.
struct Zones {
  ZM_Zone *system;
  ZM_Zone *untraced;
  ZM_Zone *uzone;
};
Zones *zones;
ZM::MonitorLock zonesLock;

Zones *TheZones() {
  ZM::MonitorGuard g(zonesLock);
  if (!zones) {
    zones = static_cast<Zones *>(GC_MALLOC_UNCOLLECTABLE(sizeof(Zones)));
    zones->system = MakeZone(&SystemZoneNew, &ZoneFreeNothing);
    zones->uzone = MakeZone(&UZoneNew, &UZoneFree);
  }
  return zones;
}

}  // namespace

namespace SafeStorage {
ZM_Zone *GetSystemZone() { return TheZones()->system; }
ZM_Zone *GetPermanentZone() { return TheZones()->system; }
ZM_Zone *GetUntracedZone() {
  Zones *z = TheZones();
  ZM::MonitorGuard g(zonesLock);
  if (!z->untraced) z->untraced = MakeZone(&UntracedZoneNew, &ZoneFreeNothing);
  return z->untraced;
}
INT SetCollectionInterval(INT interval) {
  INT prev = collectionInterval;
  collectionInterval = interval;
  return prev;
}
void ReclaimCollectibleObjects() { GC_gcollect(); }
size_t HeapSize() { return GC_get_heap_size(); }
ZM_TypeIndex GetReferentType(REF ref) { return ZM_GetReferentType(ref); }
ZM_TypeIndex GetCanonicalReferentType(REF ref) { return ZM_GetReferentType(ref); }
bool EquivalentTypes(ZM_TypeIndex a, ZM_TypeIndex b) { return a == b; }
ZM_TypeIndex GetCanonicalType(ZM_TypeIndex t) { return t; }
bool IsReferentType(REF ref, ZM_TypeIndex type) {
  return ref == nullptr || ZM_GetReferentType(ref) == type;
}
REF NarrowRef(REF ref, ZM_TypeIndex type) { return ZM_Narrow(ref, type); }
void SetAllocationHook(AllocationHook hook, void *datum) {
  allocationHookDatum = datum;
  allocationHook = hook;
}
}  // namespace SafeStorage

namespace UnsafeStorage {
void *NewUObject(size_t size, ZM_Zone *) {
  RegisterDisplacement();
  void *block = GC_MALLOC(BlockBytes(size));
  if (!block) ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
  return static_cast<char *>(block) + ZM_REF_HEADER_BYTES;
}
ZM_Zone *GetSystemUZone() { return TheZones()->uzone; }
}  // namespace UnsafeStorage

void ZM_install_SafeStorageImpl() { ZM::DeclareProgram("SafeStorageImpl", {"SafeStorage", "UnsafeStorage"}); }
void ZM_install_UnsafeStorageImpl() { ZM::DeclareProgram("UnsafeStorageImpl", {"UnsafeStorage"}); }
