#include "KRT_GC.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <gc/gc.h>
#include <gc/gc_mark.h>

#include "KRT_Base.h"

namespace {
int suspendSig = 0;
int restartSig = 0;
bool started = false;
constexpr unsigned kMarkers = 2;
constexpr size_t kInitialHeap = size_t(16) << 20;
}  // namespace

pid_t KRT_GC_startPid = 0;

namespace {
// A fatal collector failure (no memory for its own mark stacks, say) ends
// the process as a panic does, with its text and status 70, instead of the
// collector's abort.  Its last call before an exit of its own has no text.
void GC_CALLBACK CollectorAbort(const char *msg) {
  if (msg == nullptr) return;
  static const char head[] = "PANIC (collector): ";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, msg, strlen(msg));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(70);
}

// ---- the heap's cap under an address-space limit ----
// The collector never gives address space back to the host (a free block it
// "unmaps" stays reserved), so a heap grown to an address-space limit would
// leave the host's own allocations, thread stacks and mappings nothing for
// good, even once the heap is collected.  Under such a limit the heap is
// capped at the limit less what the host needs: what it holds (the address
// space in use outside the heap, measured again at every collection and
// every change of the heap: program and libraries, thread stacks and
// records, the host heap's arena, mapped files, page buffers, the
// collector's own tables) and room for what it may still take once the heap
// is at its cap (kHostRoom).  The heap never shrinks: a cap below it only
// stops its growth.
size_t asLimit = 0;  // RLIMIT_AS's soft limit; 0: none
std::atomic<size_t> heapCap{0};
// The room, in parts:
//  - the pages of the next job, drawn while those of the last one may still
//    be mapped until their finalization: a gray letter page at 300 dpi, 8 MB;
//  - stacks of threads still to start: 32 threads of the default stack with
//    its alternate stack and guard pages (about 160 KB each), 5 MB;
//  - the host heap's growth (its one arena grows in 128 KB steps; the image
//    decoders and host libraries allocate there), 6 MB;
//  - the collector's own tables and mark stack for the heap it adds between
//    two measures (one growth step of at most 16 MB and its headers), 2 MB;
//  - what a failed allocation's report and a job's clean-up take before the
//    next measure, beyond the reserves the interpreter keeps, 3 MB.
constexpr size_t kHostRoom = size_t(8 + 5 + 6 + 2 + 3) << 20;

// The process's address space in use (0 when it cannot be read): no
// allocation and no lock, as the collector's callbacks need.
size_t AddressSpaceInUse() {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  size_t pages = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; i++) pages = pages * 10 + size_t(text[i] - '0');
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Called with the collector's lock held.
void MeasureCap(size_t heap) {
  const size_t inUse = AddressSpaceInUse();
  if (inUse == 0) return;  // the last cap stays
  const size_t need = (inUse > heap ? inUse - heap : 0) + kHostRoom;
  size_t cap = asLimit > need ? asLimit - need : 0;
  if (cap < heap) cap = heap;
  heapCap.store(cap, std::memory_order_relaxed);
  GC_set_max_heap_size(cap);
}

void GC_CALLBACK HeapResized(GC_word heap) { MeasureCap(static_cast<size_t>(heap)); }
void GC_CALLBACK CollectionStarts() { MeasureCap(GC_get_heap_size()); }

}  // namespace

void KRT_GC_StartCollector() {
  if (started) return;
  started = true;
  KRT_GC_startPid = getpid();
  // The collector's defaults (SIGPWR, SIGXCPU) would clash with host signals
  // the kernel maps to its own; real-time signals clash with nothing.
  suspendSig = SIGRTMIN + 6;
  restartSig = SIGRTMIN + 7;
  GC_set_suspend_signal(suspendSig);
  GC_set_thr_restart_signal(restartSig);
  // Threads the collector starts for itself (parallel markers) inherit a
  // mask that blocks every asynchronous signal, so that host signals always
  // reach the host-event thread's descriptor, whoever starts first.
  sigset_t all, old;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  GC_set_abort_func(&CollectorAbort);
  // Under an address-space limit the host heap keeps to one arena: each
  // further arena (one per thread that allocates, up to eight per processor)
  // reserves 64 MB of address space, most of it never used, which a limit of
  // a few hundred MB cannot spare.  Without a limit the arenas follow the
  // processor count the runtime assumes, as the host's own default does.
  struct rlimit as{};
  const bool limited = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
  const int processors = KRT_Base_Processors();
  mallopt(M_ARENA_MAX, limited ? 1 : 8 * processors);
  // The collector counts the processors itself: an assumed count is handed
  // to it through its own GC_NPROCS (unless that is set), for its start only.
  const bool toldProcessors = getenv("RASTELLE_PROCESSORS") != nullptr && getenv("GC_NPROCS") == nullptr;
  if (toldProcessors) {
    char count[16];
    snprintf(count, sizeof count, "%d", processors);
    setenv("GC_NPROCS", count, 0);
  }
  // Marking is shared with one helper thread, not one per processor (none
  // on one processor): a collection stops and restarts every thread, and
  // each marker is one more to wake, while the heaps of print jobs are
  // small.  The collector's own GC_MARKERS takes precedence.
  GC_set_markers_count(processors > 1 ? kMarkers : 1);
  GC_INIT();
  if (toldProcessors) unsetenv("GC_NPROCS");
  GC_allow_register_threads();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The heap starts at kInitialHeap (unless the collector's own
  // GC_INITIAL_HEAP_SIZE says otherwise), so that a job's first megabytes
  // do not cost a collection each.
  size_t heap = GC_get_heap_size();
  if (getenv("GC_INITIAL_HEAP_SIZE") == nullptr && heap < kInitialHeap) GC_expand_hp(kInitialHeap - heap);
  if (limited) {
    asLimit = static_cast<size_t>(as.rlim_cur);
    MeasureCap(GC_get_heap_size());
    GC_set_on_heap_resize(&HeapResized);
    GC_set_start_callback(&CollectionStarts);
  }
}

size_t KRT_GC_HeapCap() { return heapCap.load(std::memory_order_relaxed); }

void KRT_GC_MeasureHeapCap() {
  if (asLimit == 0) return;
  GC_call_with_alloc_lock([](void *) -> void * {
    MeasureCap(GC_get_heap_size());
    return nullptr;
  }, nullptr);
}

int KRT_GC_SuspendSignal() { return suspendSig; }
int KRT_GC_RestartSignal() { return restartSig; }

int KRT_GC_IsReservedHostSignal(int hostSig) {
  if (hostSig == suspendSig || hostSig == restartSig) return 1;
  // The host thread library keeps the signals below SIGRTMIN for itself
  // (cancellation, set-id broadcast).
  if (hostSig > 31 && hostSig < SIGRTMIN) return 1;
  return 0;
}
