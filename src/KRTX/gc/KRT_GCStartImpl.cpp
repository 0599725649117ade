#include "KRT_GC.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <gc/gc.h>

namespace {
int suspendSig = 0;
int restartSig = 0;
bool started = false;
constexpr unsigned kMarkers = 2;
constexpr size_t kInitialHeap = size_t(16) << 20;
// The collected heap's cap under an address-space limit (0: none).
size_t heapCap = 0;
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
  // Marking is shared with one helper thread, not one per core: a
  // collection stops and restarts every thread, and each marker is one more
  // to wake, while the heaps of print jobs are small.  The collector's own
  // GC_MARKERS takes precedence.
  GC_set_markers_count(kMarkers);
  GC_set_abort_func(&CollectorAbort);
  // Under an address-space limit the host heap keeps to one arena: each
  // further arena (one per thread that allocates, up to eight per core)
  // reserves 64 MB of address space, most of it never used, which a limit of
  // a few hundred MB cannot spare.
  struct rlimit as{};
  const bool limited = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
  if (limited) mallopt(M_ARENA_MAX, 1);
  GC_INIT();
  GC_allow_register_threads();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The heap starts at kInitialHeap (unless the collector's own
  // GC_INITIAL_HEAP_SIZE says otherwise), so that a job's first megabytes
  // do not cost a collection each.
  size_t heap = GC_get_heap_size();
  if (getenv("GC_INITIAL_HEAP_SIZE") == nullptr && heap < kInitialHeap) GC_expand_hp(kInitialHeap - heap);
  // The collector never gives address space back to the host (a free block
  // it "unmaps" stays reserved), so a heap grown to an address-space limit
  // leaves the host's own allocations, thread stacks and mappings nothing,
  // even once the heap is collected.  Under such a limit the heap keeps a
  // quarter of it (at least 32 MB) for the host; when that leaves the heap
  // less than it has, the limit is too small for a share and the heap is
  // left uncapped.
  if (limited) {
    const size_t limit = static_cast<size_t>(as.rlim_cur);
    const size_t share = limit / 4 > (size_t(32) << 20) ? limit / 4 : size_t(32) << 20;
    if (limit > share && limit - share > GC_get_heap_size()) {
      heapCap = limit - share;
      GC_set_max_heap_size(heapCap);
    }
  }
}

size_t KRT_GC_HeapCap() { return heapCap; }

void KRT_GC_RaiseHeapCap(ptrdiff_t delta) {
  if (heapCap == 0) return;
  if (delta < 0 && static_cast<size_t>(-delta) >= heapCap) return;
  heapCap = static_cast<size_t>(static_cast<ptrdiff_t>(heapCap) + delta);
  GC_set_max_heap_size(heapCap);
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
