/*
 * Serves small requests by bumping a pointer through the newest block and gives large ones their
 * own allocation, tracked by a list cell. Both lists grow at the head, so a mark needs just two
 * addresses, and a revert pops entries until it meets them. Allocating, marking and popping run
 * under the zone's lock with signals masked.
 */
#include "KRT_ILZone.h"

#include <cstring>

#include <gc/gc.h>

#include "KRT_ILPvt.h"
#include "KRT_MM.h"

void KRT_ILPvt_Free(void *p) {
  if (p == nullptr) return;
  // With other procedures installed, a pointer outside the collector's heap goes back to the
  // default procedures.
  if (KRT_MM_installedProcs != &KRT_MMImpl_defaultProcs && !GC_is_heap_ptr(p)) {
    KRT_MMImpl_defaultProcs.unsafeFree(p);
    return;
  }
  KRT_MM_UnsafeFree(p);
}

const KRT_ILZone_RevertInfo KRT_ILZone_RevertInfo_freeEverything = {nullptr, nullptr};
const KRT_ILZone_RevertInfo KRT_ILZone_RevertInfo_freeNothing = {(void *)-1, (char *)-1};

KRT_ILZone *KRT_ILZone_Create(int pointerFree) {
  // The list heads are not set below; they rely on this memory arriving cleared.
  KRT_ILZone *z = static_cast<KRT_ILZone *>(KRT_MM_Alloc(sizeof(KRT_ILZone), 0, 1));
  if (z == nullptr) return nullptr;
  KRT_Th_ML_Init(&z->lock);
  z->blockSize = KRT_ILZonePvt_smallBlockSize;
  z->maxSmallObjSize = KRT_ILZonePvt_maxSmallObjSize;
  z->pointerFree = pointerFree;
  return z;
}

void *KRT_ILZone_Alloc(KRT_ILZone *z, size_t bytes) {
  if (z == nullptr) return KRT_MM_Alloc(bytes, 0, 1);
  KRT_ILPvt_MaskAll masked;
  KRT_ILPvt_Locked held(&z->lock);
  if (bytes > z->maxSmallObjSize) {
    // The cell comes first, so either failure leaves the list untouched. It holds pointers, so it
    // ignores the zone's pointerFree setting.
    auto *cell = static_cast<KRT_ILZonePvt_Large *>(KRT_MM_Alloc(sizeof(KRT_ILZonePvt_Large), 0, 1));
    if (cell == nullptr) return nullptr;
    void *obj = KRT_MM_Alloc(bytes, z->pointerFree, 1);
    if (obj == nullptr) {
      KRT_ILPvt_Free(cell);
      return nullptr;
    }
    cell->object = obj;
    cell->next = z->large;
    z->large = cell;
    return obj;
  }
  // 13 bytes take 16; 0 takes 8, so successive results differ.
  size_t n = (bytes + 7) & ~(size_t)7;
  if (n == 0) n = 8;
  KRT_ILZonePvt_Block *b = z->blocks;
  // Only the newest block is tried; an older block's tail stays unused until a revert makes it
  // newest again.
  if (b == nullptr || b->left < n) {
    b = static_cast<KRT_ILZonePvt_Block *>(KRT_MM_Alloc(sizeof(KRT_ILZonePvt_Block), 0, 1));
    if (b == nullptr) return nullptr;
    b->base = static_cast<char *>(KRT_MM_Alloc(z->blockSize, z->pointerFree, 1));
    if (b->base == nullptr) {
      KRT_ILPvt_Free(b);
      return nullptr;
    }
    b->nextFree = b->base;
    b->left = z->blockSize;
    b->next = z->blocks;
    z->blocks = b;
  }
  char *p = b->nextFree;
  b->nextFree += n;
  b->left -= n;
  memset(p, 0, n);  // bytes given back by a revert may hold old contents
  return p;
}

void KRT_ILZone_Remember(KRT_ILZone *z, KRT_ILZone_RevertInfo *mark) {
  KRT_ILPvt_MaskAll masked;
  KRT_ILPvt_Locked held(&z->lock);
  mark->large = z->large ? z->large->object : nullptr;
  mark->nextFree = z->blocks ? z->blocks->nextFree : nullptr;
}

void KRT_ILZone_Revert(KRT_ILZone *z, const KRT_ILZone_RevertInfo *mark) {
  if (mark->large == KRT_ILZone_RevertInfo_freeNothing.large &&
      mark->nextFree == KRT_ILZone_RevertInfo_freeNothing.nextFree)
    return;
  KRT_ILPvt_MaskAll masked;
  KRT_ILPvt_Locked held(&z->lock);
  // The marked object itself stays; a null mark empties the list.
  while (z->large != nullptr && (mark->large == nullptr || z->large->object != mark->large)) {
    KRT_ILZonePvt_Large *c = z->large;
    z->large = c->next;
    KRT_ILPvt_Free(c->object);
    KRT_ILPvt_Free(c);
  }
  while (z->blocks != nullptr) {
    KRT_ILZonePvt_Block *b = z->blocks;
    // Both ends count: a mark at base keeps the block, emptied. With nextFree at base+64 and the
    // mark at base+24, left grows by 40.
    if (mark->nextFree != nullptr && b->base <= mark->nextFree && mark->nextFree <= b->nextFree) {
      b->left += (size_t)(b->nextFree - mark->nextFree);
      b->nextFree = mark->nextFree;
      break;
    }
    z->blocks = b->next;
    KRT_ILPvt_Free(b->base);
    KRT_ILPvt_Free(b);
  }
}
