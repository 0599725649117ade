// The memory-manager switch and the default allocator over the host heap.
#include "KRT_MM.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Every default block starts with this 16-byte header; blocks of one kind
// form a circular list so the collector's enumeration can still reach them.
struct BlockHeader {
  // Client bytes only; the header in front is not counted.
  uint32_t size;
  uint32_t pointerFree;
  BlockHeader *next;
  BlockHeader *prev;
};
// With 8-byte pointers the fields take 24 bytes; stepping 32 past malloc's 16-byte-aligned result
// keeps that alignment.
constexpr size_t kHeader = 32;  // keeps client blocks 16-byte aligned

// Each head is a sentinel linked to itself when empty, so linking and unlinking need no null
// checks.
BlockHeader objListHead = {0, 0, &objListHead, &objListHead};
BlockHeader ptrFreeListHead = {0, 1, &ptrFreeListHead, &ptrFreeListHead};
// Guards both lists.  The default allocator is the allocator of the
// single-threaded start-up and of "-nogc" runs.
std::mutex defaultAllocLock;
std::mutex installLock;
// Both hooks are written under defaultAllocLock and stay null until KRT_MM_SetRootHooks is called.
KRT_Res (*addRoot)(void *, size_t, void *) = nullptr;
void (*removeRoot)(void *, size_t) = nullptr;

// Valid only for the exact address DefaultAlloc returned; an interior pointer would yield a false
// header.
BlockHeader *HeaderOf(void *addr) {
  return reinterpret_cast<BlockHeader *>(static_cast<char *>(addr) - kHeader);
}

void *DefaultAlloc(size_t size, int pointerFree, int clear) {
  BlockHeader *h;
  {
    std::lock_guard<std::mutex> g(defaultAllocLock);
    h = static_cast<BlockHeader *>(malloc(size + kHeader));
    if (h == nullptr) return nullptr;
    h->size = (uint32_t)size;
    h->pointerFree = pointerFree ? 1 : 0;
    BlockHeader *head = pointerFree ? &ptrFreeListHead : &objListHead;
    h->next = head->next;
    h->prev = head;
    // Must precede the next line, which overwrites the head->next used here to reach the old first
    // block.
    head->next->prev = h;
    head->next = h;
  }
  void *addr = reinterpret_cast<char *>(h) + kHeader;
  if (clear || !pointerFree) memset(addr, 0, size);  // no stale words pose as pointers
  if (!pointerFree && addRoot) addRoot(addr, size, nullptr);
  return addr;
}

void DefaultFree(void *addr) {
  if (addr == nullptr) return;
  std::lock_guard<std::mutex> g(defaultAllocLock);
  BlockHeader *h = HeaderOf(addr);
  // The root goes before the memory does, so the collector is not left scanning a freed block. The
  // hook runs with the lock held and must not re-enter this allocator.
  if (!h->pointerFree && removeRoot) removeRoot(addr, h->size);
  h->prev->next = h->next;
  h->next->prev = h->prev;
  free(h);
}

// Growth adds a quarter of the old size as slack: a 100-byte block asked for 200 gets 225. The new
// block comes from the installed record, which may no longer be this allocator, while the old one
// is freed here. On failure the old block stays intact.
void *DefaultRealloc(void *addr, size_t size) {
  if (addr == nullptr) return KRT_MM_Alloc(size, 0, 1);
  BlockHeader *h = HeaderOf(addr);
  if (h->size >= size) return addr;  // blocks never shrink
  size_t oldSize = h->size;
  int ptrFree = (int)h->pointerFree;
  void *n = KRT_MM_Alloc(size + oldSize / 4, ptrFree, ptrFree ? 0 : 1);
  if (n == nullptr) return nullptr;
  memcpy(n, addr, oldSize);
  DefaultFree(addr);
  return n;
}

// Holds the non-recursive lock throughout, so proc must not allocate or free through this
// allocator. A nonzero result from proc stops the walk and is returned.
KRT_Res DefaultEnumerate(int pointerFree, KRT_Res (*proc)(void *, size_t, void *),
                         void *datum) {
  std::lock_guard<std::mutex> g(defaultAllocLock);
  BlockHeader *head = pointerFree ? &ptrFreeListHead : &objListHead;
  for (BlockHeader *h = head->next; h != head; h = h->next) {
    KRT_Res r = proc(reinterpret_cast<char *>(h) + kHeader, h->size, datum);
    if (r != 0) return r;
  }
  return 0;
}

// Existing blocks stay linked and usable after another record takes over.
void DefaultShutdown() {}

const char magicBuf[] = "KRT_MMImpl_default";

}  // namespace

const char *const KRT_MM_defaultMagic = magicBuf;
KRT_MM_Procs KRT_MMImpl_defaultProcs = {magicBuf,    DefaultAlloc,     DefaultRealloc,
                                        DefaultFree, DefaultFree,      DefaultEnumerate,
                                        DefaultShutdown};
KRT_MM_Procs *volatile KRT_MM_installedProcs = &KRT_MMImpl_defaultProcs;

// The record is kept by pointer, so it must outlive its installation. The outgoing record's
// shutdown runs after the lock is released, and may therefore call KRT_MM_Install itself.
void KRT_MM_Install(KRT_MM_Procs *procs, KRT_MM_Procs **previous) {
  void (*shutdown)() = nullptr;
  {
    std::lock_guard<std::mutex> g(installLock);
    if (previous) *previous = KRT_MM_installedProcs;
    shutdown = KRT_MM_installedProcs->shutdown;
    KRT_MM_installedProcs = procs;
  }
  if (shutdown) shutdown();
}

void KRT_MM_SetRootHooks(KRT_Res (*add)(void *, size_t, void *), void (*remove)(void *, size_t)) {
  std::lock_guard<std::mutex> g(defaultAllocLock);
  addRoot = add;
  removeRoot = remove;
  // Clearing the hooks does not withdraw roots already added.
  if (add == nullptr) return;
  for (BlockHeader *h = objListHead.next; h != &objListHead; h = h->next)
    add(reinterpret_cast<char *>(h) + kHeader, h->size, nullptr);
}

KRT_Res KRT_MM_Setup() { return 0; }
KRT_Res KRT_MM_Run() { return 0; }
