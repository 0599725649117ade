// The part of a VM account that both levels keep alike: the bytes charged,
// the allocation limit, the most charged at a save, and the figure of each
// save level (a restore gives back what was charged since its save).  Each
// level's VM record is a Ledger with its own heap figures beside; the steps
// here only read and set these figures.  The charges of names and of the
// name cache are the same at both levels too.
#pragma once

#include "Morva.h"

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

}  // namespace VMLedger
