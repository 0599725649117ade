// The part of a VM account that both levels keep alike: the bytes charged,
// the allocation limit, the most charged at a save, and the figure of each
// save level (a restore gives back what was charged since its save).  Each
// level's VM record is a Ledger with its own heap figures beside; the steps
// here only read and set these figures.  The charges of names and of the
// name cache are the same at both levels too, and so is the making of a
// body with its elements after the header.
#pragma once

#include "Morva.h"
#include "SafeStorage.h"

namespace VMLedger {

struct Ledger {
  CARD used;
  CARD allocLimit;  // 0: none
  CARD max;
  CARD usedAtLevel[64];
};

// What the account reports: the bytes in use and the most it may hold.
struct Used {
  CARD used;
  CARD maximum;
};

constexpr CARD kNameCharge = 12;
constexpr CARD kNameCacheEntryCharge = 8;
constexpr CARD kNameCacheCharge = 8192;

inline void VMdestroy(Ledger *) {}

inline void VMsave(Ledger *vm, CARD level) {
  vm->usedAtLevel[level & 63u] = vm->used;
  if (vm->used > vm->max) vm->max = vm->used;
}

inline void VMrestore(Ledger *vm, CARD level) { vm->used = vm->usedAtLevel[level & 63u]; }

inline CARD GetAlloc(const Ledger *vm) { return vm->used; }

inline void SetAlloc(Ledger *vm, CARD value) {
  vm->used = value;
  vm->max = value;
}

// Sets the allocation limit; the one it replaces.
inline CARD SetAllocLimit(Ledger *vm, CARD limit) {
  CARD previous = vm->allocLimit;
  vm->allocLimit = limit;
  return previous;
}

// A collected body of type B followed by n slots of type S (the count check
// and the charge are the caller's).
template <class B, class S>
inline B *NewSlots(CARD n) {
  return static_cast<B *>(ZM_NewObject(sizeof(B) + sizeof(S) * n, ZM::TypeOf<B>()));
}
// A pointer-free body of type B followed by n bytes, rounded up to whole
// words.
template <class B>
inline B *NewBytes(CARD n) {
  return static_cast<B *>(ZM_NewUntracedObject(sizeof(B) + ((n + 3) & ~3u), ZM::TypeOf<B>()));
}

}  // namespace VMLedger
