// Typed objects on the collected heap: the type registry, the object header,
// NEW, NARROW and the zones (interfaces SafeStorage and UnsafeStorage).
//
// Every object made by NEW carries a two-word header in front of its referent:
// the allocating call site and the TypeIndex.  A REF points just past it.
//
//     struct Node { REF left, right; INT depth; };
//     Node *n = ZM::New<Node>();                 // traced, cleared, typed
//     n->depth = 3;
//     Node *m = ZM::Narrow<Node>(someRef);       // NIL passes; a wrong type raises
//                                                // SafeStorage::NarrowFault {ref, type}
//     if (ZM::IsType<Node>(someRef)) ...
//     char *buf = ZM::NewUntraced<char>(n);      // pointer-free memory, cleared, n bytes
//     REF v = ZM_NewObject(16 + len, ZM::TypeOf<Text>());   // variable-sized objects
//
// A type is named by its type string; ZM::TypeOf<T>() registers T's (T's own
// `static constexpr const char *kTypeString` when it has one, else its C++
// type name) on first use.  Objects are never freed and their destructors never
// run: keep collected types trivially destructible and put outside resources
// under finalization.
//
// Programs call ZM_StartCollector() once before the first NEW (tests too); the
// kernel's collector set-up does the same steps.
#pragma once

#include <cstring>
#include <new>
#include <typeinfo>
#include <atomic>
#include <type_traits>

#include "MorvaTypes.h"
#include "RuntimeError.h"

typedef INT ZM_TypeIndex;

struct ZM_RefHeader {
  void *site;       // return address of the call to NEW
  uintptr_t type;   // TypeIndex of the referent
};
constexpr size_t ZM_REF_HEADER_BYTES = sizeof(ZM_RefHeader);
static_assert(ZM_REF_HEADER_BYTES == 16, "two pointer-sized words");

inline ZM_RefHeader *ZM_HeaderOf(REF r) {
  return reinterpret_cast<ZM_RefHeader *>(static_cast<char *>(r) - ZM_REF_HEADER_BYTES);
}

// A counted string as the registry takes it: length, maximum length, bytes.
struct ZM_CountedString {
  uint16_t length;
  uint16_t maxLength;
  char bytes[1];  // really `maxLength` bytes
};

// Starts the collector when nobody did yet (the kernel's collector start:
// stop signals on two real-time signals, GC_INIT, thread registration) and
// registers the header displacement.  Idempotent.
void ZM_StartCollector();
// The install steps of the storage modules (declarations only).
extern "C" void ZM_install_SafeStorageImpl();
extern "C" void ZM_install_UnsafeStorageImpl();

// The registry.  Indexes start at 4 in the order of first registration;
// 0 means no type.  options must be 0.
ZM_TypeIndex ZM_GetTypeIndex(const ZM_CountedString *typeString, CARD options,
                             const ZM_CountedString *extra);
ZM_TypeIndex ZM_GetTypeIndexS(const ZM_CountedString *typeString);
// The same for a plain byte string.
ZM_TypeIndex ZM_GetTypeIndexN(const char *bytes, size_t n, CARD options = 0);
// Registered string of an index (nullptr when unknown), its length in *n.
const char *ZM_TypeStringFromType(ZM_TypeIndex type, size_t *n);
// Lookup only: false when the string was never registered.
bool ZM_FindTypeFromTypeString(const char *bytes, size_t n, ZM_TypeIndex *type);
// The 16-bit end-around-carry hash of a type string (0 for the empty string).
CARD ZM_TypeStringHash(const char *bytes, size_t n);

// NEW of a traced object (cleared); raises SafeStorage::AllocationFailure.
REF ZM_NewObject(size_t size, ZM_TypeIndex type);
// NEW of a pointer-free object, cleared.
REF ZM_NewUntracedObject(size_t size, ZM_TypeIndex type);
// NEW of a pointer-free object whose bytes are left as the heap has them:
// only for a block that is never read (a reserve held to be given back),
// where clearing would touch every page of memory the system may never
// have to supply, or one its caller fills whole before anything reads it.
REF ZM_NewUntracedObjectUncleared(size_t size, ZM_TypeIndex type);
// NIL passes; a REF of exactly that type passes; otherwise raises
// SafeStorage::NarrowFault with {ref, type}.
REF ZM_Narrow(REF ref, ZM_TypeIndex type);
ZM_TypeIndex ZM_GetReferentType(REF ref);
// Raises SafeStorage::UnsafeProcedure with p when p is a nested procedure
// (descriptor word 1 is 1); answers p (also when a handler resumes).
const void *ZM_CheckProc(const void *p);
REF *ZM_AssignRef(REF *field, REF value);
REF *ZM_AssignRefInit(REF *field, REF value);
void *ZM_AssignRefComposite(void *dst, const void *src, WORD ignored, size_t nWords);
void *ZM_AssignRefCompositeInit(void *dst, const void *src, WORD ignored, size_t nWords);

struct ZM_Zone;
typedef REF (*ZM_ZoneNewProc)(ZM_Zone *zone, INT size, ZM_TypeIndex type);
typedef void (*ZM_ZoneFreeProc)(ZM_Zone *zone, REF object);
struct ZM_Zone {
  ZM_ZoneNewProc newProc;
  ZM_ZoneFreeProc freeProc;
};

namespace SafeStorage {
// AllocationFailure, the storage error, is declared in RuntimeError.h.
struct NarrowArgs {
  REF ref;
  ZM_TypeIndex type;
};
inline ZM::ErrorOf<NarrowArgs> NarrowFault{"SafeStorage.NarrowFault"};
inline ZM::SignalOf<const void *> UnsafeProcedure{"SafeStorage.UnsafeProcedure"};
struct TypeOptionArgs {
  WORD zero;
  const void *typeString;
};
inline ZM::ErrorOf<TypeOptionArgs> UnsupportedTypeOption{"SafeStorage.UnsupportedTypeOption"};

ZM_Zone *GetSystemZone();
ZM_Zone *GetPermanentZone();
ZM_Zone *GetUntracedZone();
INT SetCollectionInterval(INT interval);
void ReclaimCollectibleObjects();
size_t HeapSize();
ZM_TypeIndex GetReferentType(REF ref);
ZM_TypeIndex GetCanonicalReferentType(REF ref);
bool EquivalentTypes(ZM_TypeIndex a, ZM_TypeIndex b);
ZM_TypeIndex GetCanonicalType(ZM_TypeIndex t);
bool IsReferentType(REF ref, ZM_TypeIndex type);
REF NarrowRef(REF ref, ZM_TypeIndex type);

// The allocation hook: called as hook(type, size, untraced, hookDatum).
typedef void (*AllocationHook)(ZM_TypeIndex type, size_t size, bool untraced, void *datum);
void SetAllocationHook(AllocationHook hook, void *datum);
}  // namespace SafeStorage

namespace UnsafeStorage {
// size bytes of collected memory (traced, not typed) behind a header of zeros.
void *NewUObject(size_t size, ZM_Zone *zone);
ZM_Zone *GetSystemUZone();
}  // namespace UnsafeStorage

namespace ZM {

namespace detail {
template <class T, class = void>
struct TypeName {
  static const char *Get() { return typeid(T).name(); }
};
template <class T>
struct TypeName<T, std::void_t<decltype(T::kTypeString)>> {
  static const char *Get() { return T::kTypeString; }
};
}  // namespace detail

template <class T>
ZM_TypeIndex TypeOf() {
  static std::atomic<ZM_TypeIndex> cached{0};
  ZM_TypeIndex t = cached.load(std::memory_order_acquire);
  if (t == 0) {
    const char *name = detail::TypeName<T>::Get();
    t = ZM_GetTypeIndexN(name, std::strlen(name));
    cached.store(t, std::memory_order_release);
  }
  return t;
}

template <class T, class... A>
T *New(A &&...args) {
  void *p = ZM_NewObject(sizeof(T), TypeOf<T>());
  return ::new (p) T(std::forward<A>(args)...);
}
// n objects of T in pointer-free memory (cleared).
template <class T>
T *NewUntraced(size_t n = 1) {
  static_assert(std::is_trivially_default_constructible_v<T>);
  return static_cast<T *>(ZM_NewUntracedObject(sizeof(T) * n, TypeOf<T>()));
}
template <class T>
T *Narrow(REF ref) {
  return static_cast<T *>(ZM_Narrow(ref, TypeOf<T>()));
}
template <class T>
bool IsType(REF ref) {
  return ref != nullptr && ZM_GetReferentType(ref) == TypeOf<T>();
}

}  // namespace ZM
