// The collector glue: the collector as the kernel's memory manager, its
// command-line switches and its warning filter.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <gc/gc.h>
#include <gc/gc_mark.h>

#if defined(__SANITIZE_ADDRESS__)
#define KRT_GC_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRT_GC_LEAK_CHECKS 1
#endif
#endif
#if defined(KRT_GC_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
#endif

#include "KRT_BaseArgs.h"
#include "KRT_GC.h"
#include "KRT_MM.h"
#include "KRT_Stdio.h"

namespace {

#if defined(KRT_GC_LEAK_CHECKS)
// The leak checker does not scan the collector's heap.  A copy of every
// object the collector still reaches, in one host block that a global
// points to, shows it what those objects point to (a root region per
// object would make it read the address map once per object).
struct ReachableCopy {
  char *bytes = nullptr;
  size_t size = 0;
  size_t used = 0;
};
void *volatile leakCheckRoots = nullptr;

void SumReachable(void *, size_t bytes, void *data) { static_cast<ReachableCopy *>(data)->size += bytes; }

void CopyReachable(void *obj, size_t bytes, void *data) {
  ReachableCopy *c = static_cast<ReachableCopy *>(data);
  if (bytes > c->size - c->used) return;
  memcpy(c->bytes + c->used, obj, bytes);
  c->used += bytes;
}

void *CopyReachableObjects(void *data) {
  ReachableCopy *c = static_cast<ReachableCopy *>(data);
  GC_enumerate_reachable_objects_inner(SumReachable, c);
  c->bytes = static_cast<char *>(malloc(c->size + 1));
  if (c->bytes == nullptr) return nullptr;
  GC_enumerate_reachable_objects_inner(CopyReachable, c);
  leakCheckRoots = c->bytes;
  return nullptr;
}

// The checker's own switch (on unless ASAN_OPTIONS turns it off): with it
// off the process is not collected once more on its way out.
bool LeakChecksOn() {
  const char *options = getenv("ASAN_OPTIONS");
  const char *last = nullptr;
  for (const char *p = options; p != nullptr && (p = strstr(p, "detect_leaks=")) != nullptr; p++) last = p;
  return last == nullptr || last[strlen("detect_leaks=")] != '0';
}
#endif

void *AllocProc(size_t size, int pointerFree, int clear) {
  if (pointerFree) {
    void *p = GC_MALLOC_ATOMIC(size);
    if (p && clear) memset(p, 0, size);
    return p;
  }
  return GC_MALLOC(size);  // cleared by the collector
}

void *AllocIgnoreOffPageProc(size_t size, int pointerFree, int clear) {
  if (pointerFree) {
    void *p = GC_MALLOC_ATOMIC_IGNORE_OFF_PAGE(size);
    if (p && clear) memset(p, 0, size);
    return p;
  }
  return GC_MALLOC_IGNORE_OFF_PAGE(size);
}

void *DebugAllocProc(size_t size, int pointerFree, int clear) {
  void *p = pointerFree ? GC_debug_malloc_atomic(size, "krt_interface", __LINE__)
                        : GC_debug_malloc(size, "krt_interface", __LINE__);
  if (p && pointerFree && clear) memset(p, 0, size);
  return p;
}

void *ReallocProc(void *addr, size_t size) { return GC_REALLOC(addr, size); }
void *DebugReallocProc(void *addr, size_t size) {
  return GC_debug_realloc(addr, size, "krt_interface", __LINE__);
}
void FreeProc(void *addr) { GC_FREE(addr); }
void DebugFreeProc(void *addr) { GC_debug_free(addr); }
void DummyFreeProc(void *) {}
void DummyShutdownProc() {}

// The collector exports no iteration over its heap blocks, so only blocks of
// the allocator that served before it are visited.
KRT_Res EnumerateProc(int pointerFree, KRT_Res (*proc)(void *, size_t, void *), void *datum) {
  if (GC_old_allocator == nullptr) return 0;
  return GC_old_allocator->enumerate(pointerFree, proc, datum);
}

KRT_Res AddRoot(void *addr, size_t size, void *) {
  GC_add_roots(addr, static_cast<char *>(addr) + size);
  return 0;
}

void RemoveRoot(void *addr, size_t size) {
  GC_remove_roots(addr, static_cast<char *>(addr) + size);
}

GC_warn_proc savedWarnProc = nullptr;
bool quiet = true;

// Trace lines for "-gctrace", written straight to descriptor 1: the world may
// be stopped, so nothing here may take a lock or allocate.
unsigned long traceNo = 0;
void TraceEvent(GC_EventType e) {
  if (e != GC_EVENT_START && e != GC_EVENT_END) return;
  char buf[160];
  if (e == GC_EVENT_START) traceNo++;
  int n = e == GC_EVENT_START
              ? KRT_snprintf(buf, sizeof buf, "GC: collection %lu start, heap %lu bytes\n",
                             traceNo, (unsigned long)GC_get_heap_size())
              : KRT_snprintf(buf, sizeof buf,
                             "GC: collection %lu end, heap %lu bytes, free %lu bytes\n",
                             traceNo, (unsigned long)GC_get_heap_size(),
                             (unsigned long)GC_get_free_bytes());
  if (n > 0) {
    ssize_t w = write(1, buf, n < (int)sizeof buf ? (size_t)n : sizeof buf - 1);
    (void)w;
  }
}

}  // namespace

KRT_MM_Procs GC_Rep = {reinterpret_cast<const void *>(17), AllocProc, ReallocProc,
                       DummyFreeProc, FreeProc, EnumerateProc, DummyShutdownProc};
KRT_MM_Procs GC_DebugRep = {reinterpret_cast<const void *>(42), DebugAllocProc,
                            DebugReallocProc, DummyFreeProc, DebugFreeProc, EnumerateProc,
                            DummyShutdownProc};
KRT_MM_Procs *GC_old_allocator = nullptr;
int GC_use_debug = 0;
unsigned KRT_GC_warn_blacklisted_msgs = 0;
void (*KRT_GCGlue_incrementalStarted)() = nullptr;
void (*KRT_GCGlue_collectorStarted)() = nullptr;

void GC_krt_install() {
  KRT_MM_Procs *rep = GC_use_debug ? &GC_DebugRep : &GC_Rep;
  KRT_MM_Procs *old = nullptr;
  // Pointer-bearing blocks of the host-heap allocator lie outside the
  // collected heap; they become roots, now and whenever one is made later.
  KRT_MM_SetRootHooks(AddRoot, RemoveRoot);
  KRT_MM_Install(rep, &old);
  GC_old_allocator = old;
}

void KRT_GC_warn_proc(char *message, unsigned long argument) {
  if (message == nullptr || savedWarnProc == nullptr) return;
  if (quiet && message[0] == 'N') {
    if (++KRT_GC_warn_blacklisted_msgs <= 10) return;
  }
  savedWarnProc(message, argument);
}

KRT_Res KRT_GC_Setup() { return 0; }

KRT_Res KRT_GC_Run() {
  if (KRT_Base_TestKRTArg("-nogc")) {
    // The collector stays out: the host-heap allocator serves the kernel and
    // the collected heap only grows.
    GC_disable();
    return 0;
  }
  quiet = !KRT_Base_TestKRTArg("-gctrace");
  GC_use_debug = KRT_Base_TestKRTArg("-debug_alloc");
  savedWarnProc = GC_get_warn_proc();
  GC_set_warn_proc(KRT_GC_warn_proc);
  if (KRT_Base_TestKRTArg("-gc_ignore_off_page")) GC_Rep.alloc = AllocIgnoreOffPageProc;
  KRT_GC_StartCollector();
  GC_krt_install();
  if (KRT_GCGlue_collectorStarted) KRT_GCGlue_collectorStarted();
  if (!quiet) {
    GC_set_on_collection_event(TraceEvent);
    GC_gcollect();  // reports the heap the process starts with
  }
  // Incremental collection runs on the collector's own dirty bits.
  if (KRT_Base_TestKRTArg("-gc_incremental")) {
    GC_enable_incremental();
    if (KRT_GCGlue_incrementalStarted) KRT_GCGlue_incrementalStarted();
  }
  return 0;
}

int KRT_GC_CheckLeaks() {
#if defined(KRT_GC_LEAK_CHECKS)
  if (!LeakChecksOn() || (KRT_GC_startPid != 0 && KRT_GC_startPid != getpid())) return 0;
  if (GC_is_init_called()) {
    GC_gcollect();
    ReachableCopy copy;
    GC_call_with_alloc_lock(CopyReachableObjects, &copy);
  }
  return __lsan_do_recoverable_leak_check();
#else
  return 0;
#endif
}
