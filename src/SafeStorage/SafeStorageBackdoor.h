// A numbered backdoor into the collector's configuration values and state,
// for debugging.  GetScalar(n, dflt) and GetPointer(n, dflt) answer item n,
// or dflt when the number has no item.
//
// Scalars: 0..11, 21, 22, 24..29, 31 and 44 are fixed configuration values;
// the live ones are 12 heap size, 13 maximum heap size (0: no limit set
// through this backdoor's host), 14 words allocated since the last
// collection, 15 words allocated before it, 16 words reclaimed by it, 17
// words of uncollectable objects, 18 words freed explicitly since it, 19 and
// 20 the words marked in pointer-containing and pointer-free objects, 32
// object kinds, 33 heap sections, 37 collector initialised, 38 objects are
// marked, 39 incremental collection on, 40 dirty bits maintained, 41 size of
// the registered roots, 42 mark state, 43 debugging allocator started.
// Words are 4 bytes.  Where the collector keeps a value that it does not
// publish (32, 33, 41, 42), the item answers 0.
//
// Pointers: 0..7, 9..15, 18..21, 23 and 24.  23 and 24 are the least and
// greatest plausible heap addresses; the collector publishes none of the
// others (its lock and internal tables), so they answer NIL.
#pragma once

#include "Morva.h"

namespace SafeStorageBackdoor {

struct PointerCell {
  static constexpr const char *kTypeString = "SafeStorageBackdoor.PointerCell";
  INT n;
  POINTER address;
  PointerCell *next;
};
struct ScalarCell {
  static constexpr const char *kTypeString = "SafeStorageBackdoor.ScalarCell";
  INT n;
  WORD value;
  ScalarCell *next;
};

POINTER GetPointer(INT n, POINTER dflt);
WORD GetScalar(INT n, WORD dflt);
// The items that exist, in ascending order of n.
PointerCell *GetPointers();
ScalarCell *GetScalars();
// The collector's black-list test for the range: the collector does not
// publish its black lists, so this answers FALSE.
bool BlackListed(POINTER address, size_t length);

// The collector's view of an address: the start of the heap object that
// holds it (NIL when it lies in none), and the size of the object that
// starts at base, its header included.
void *ObjectBase(const void *address);
size_t ObjectSize(const void *base);

}  // namespace SafeStorageBackdoor

// ---- host-level storage entries ----
uint64_t ZM_GCCurrentByteCount();   // bytes marked at the last collection
INT ZM_GCCurrentObjectCount();      // 17
INT ZM_GCTotalObjectCount();        // 17
uint64_t ZM_GCTotalByteCount();
uint64_t ZM_GCHeapSize();
// The stored value (initially 17) has no other effect.
INT ZM_SetBytesAfterWhichToCollect(INT n);
INT ZM_GetBytesAfterWhichToCollect();
void ZM_GCollect();
// n bytes of cleared collected memory that may hold pointers.
void *ZM_malloc(size_t n);
void ZM_free(void *p);  // no effect
// Not supported: each stops the process with a panic.
void *ZM_valloc(size_t n);
void ZM_valloc_free(void *p);
void ZM_make_uncollectable(void *p);
void ZM_unmake_uncollectable(void *p);
void *ZM_calloc(size_t n, size_t size);
void ZM_clear_new(void *p);
void *ZM_new(size_t n);
void *ZM_pointerfree_new(size_t n);
void *ZM_ralloc(size_t n);
void *ZM_ralloc_comp(size_t n);
void *ZM_realloc(void *p, size_t n);
void ZM_unsafe_free(void *p);

void ZM_install_SafeStorageStatsImpl();
void ZM_run_SafeStorageStatsImpl();
