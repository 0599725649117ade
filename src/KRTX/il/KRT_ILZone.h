// Loader zones: memory that a failed attempt, an abort or a commit gives back
// in one step by reverting to a mark.  Small objects are carved in 8-byte
// units from 16384-byte blocks; larger ones are allocated one by one.  All of
// it comes from the memory-manager switch.
#pragma once

#include <cstddef>

#include "KRT_Th.h"

struct KRT_ILZonePvt_Block {
  KRT_ILZonePvt_Block *next;
  char *base;
  char *nextFree;
  size_t left;
};
struct KRT_ILZonePvt_Large {
  KRT_ILZonePvt_Large *next;
  void *object;
};
struct KRT_ILZone {
  KRT_Th_ML lock;
  KRT_ILZonePvt_Block *blocks;  // newest first
  KRT_ILZonePvt_Large *large;   // newest first
  size_t blockSize;
  size_t maxSmallObjSize;
  int pointerFree;
};
constexpr size_t KRT_ILZonePvt_smallBlockSize = 16384;
constexpr size_t KRT_ILZonePvt_maxSmallObjSize = 2048;

// A mark: the newest large object and the newest block's next free byte.
struct KRT_ILZone_RevertInfo {
  void *large;
  char *nextFree;
};
extern const KRT_ILZone_RevertInfo KRT_ILZone_RevertInfo_freeEverything;
extern const KRT_ILZone_RevertInfo KRT_ILZone_RevertInfo_freeNothing;

KRT_ILZone *KRT_ILZone_Create(int pointerFree);
// Cleared memory, or null; a null zone allocates from the switch directly.
void *KRT_ILZone_Alloc(KRT_ILZone *z, size_t bytes);
void KRT_ILZone_Remember(KRT_ILZone *z, KRT_ILZone_RevertInfo *mark);
void KRT_ILZone_Revert(KRT_ILZone *z, const KRT_ILZone_RevertInfo *mark);
