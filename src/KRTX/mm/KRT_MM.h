// The memory-manager switch: one record of seven words names the allocator in
// force.  A default allocator over the host's malloc serves until the
// collector installs its own record.
#pragma once

#include <cstddef>
#include "KRT_StdDefs.h"

struct KRT_MM_Procs {
  const void *identifier;
  void *(*alloc)(size_t size, int pointerFree, int clear);
  void *(*realloc)(void *addr, size_t size);
  void (*free)(void *addr);
  void (*unsafeFree)(void *addr);
  KRT_Res (*enumerate)(int pointerFree, KRT_Res (*proc)(void *addr, size_t size, void *datum),
                       void *datum);
  void (*shutdown)();
};

extern KRT_MM_Procs *volatile KRT_MM_installedProcs;
extern KRT_MM_Procs KRT_MMImpl_defaultProcs;
extern const char *const KRT_MM_defaultMagic;

void KRT_MM_Install(KRT_MM_Procs *procs, KRT_MM_Procs **previous);
inline void *KRT_MM_Alloc(size_t size, int pointerFree, int clear) {
  return KRT_MM_installedProcs->alloc(size, pointerFree, clear);
}
inline void *KRT_MM_New(size_t size) { return KRT_MM_Alloc(size, 0, 1); }
inline void *KRT_MM_Malloc(size_t size) { return KRT_MM_Alloc(size, 0, 0); }
inline void *KRT_MM_Realloc(void *addr, size_t size) {
  return KRT_MM_installedProcs->realloc(addr, size);
}
inline void KRT_MM_Free(void *addr) { KRT_MM_installedProcs->free(addr); }
inline void KRT_MM_UnsafeFree(void *addr) { KRT_MM_installedProcs->unsafeFree(addr); }
inline KRT_Res KRT_MM_Enumerate(int pointerFree,
                                KRT_Res (*proc)(void *addr, size_t size, void *datum),
                                void *datum) {
  return KRT_MM_installedProcs->enumerate(pointerFree, proc, datum);
}

// Hooks of the collector glue: every pointer-bearing block of the host-heap
// allocator becomes a root of the collector (the blocks that exist when the
// hooks are set, and later ones when they are made) and stops being one when
// it is freed.
void KRT_MM_SetRootHooks(KRT_Res (*add)(void *addr, size_t size, void *datum),
                         void (*remove)(void *addr, size_t size));

KRT_Res KRT_MM_Setup();
KRT_Res KRT_MM_Run();
