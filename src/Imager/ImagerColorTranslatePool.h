// The pools of the colour accelerators: records (caches, tables) kept per
// colour operator and transform between translations, with the fields
// colorOperator, transform, stamp and computed. Both procedures run under the
// pool's lock; clock is the pool's count of hand-outs.
#pragma once

#include "ImagerColorCacheTranslate8.h"

namespace ImagerColorTranslatePool {

// The pooled record made for colorOperator and transform, taken out of the
// pool, stamped and its count cleared. Otherwise nullptr, and *recycled is the
// oldest record, taken out for its storage, when every slot is full (else
// nullptr).
template <typename T>
T Take(T *pool, INT slots, CARD clock, ImagerColor::ColorOperator colorOperator,
       ImagerColorPrivate::ColorTransform transform, T *recycled) {
  *recycled = nullptr;
  for (INT i = 0; i < slots; i++) {
    T r = pool[i];
    if (r != nullptr && r->colorOperator == colorOperator &&
        ImagerColorCacheTranslate8::SameTransform(r->transform, transform)) {
      r->stamp = clock;
      r->computed = 0;
      pool[i] = nullptr;
      return r;
    }
  }
  for (INT i = 0; i < slots; i++)
    if (pool[i] == nullptr) return nullptr;
  INT oldest = 0;
  for (INT i = 1; i < slots; i++)
    if (pool[i]->stamp < pool[oldest]->stamp) oldest = i;
  *recycled = pool[oldest];
  pool[oldest] = nullptr;
  return nullptr;
}

// The slot a record given back goes to: the first empty one, else the one
// whose record is the oldest not newer than it; -1 when every pooled record is
// newer (the record given back is dropped).
template <typename T>
INT GiveBackSlot(T *pool, INT slots, CARD stamp) {
  for (INT i = 0; i < slots; i++)
    if (pool[i] == nullptr) return i;
  INT slot = -1;
  for (INT i = 0; i < slots; i++)
    if (pool[i]->stamp <= stamp && (slot < 0 || pool[i]->stamp < pool[slot]->stamp)) slot = i;
  return slot;
}

}  // namespace ImagerColorTranslatePool
