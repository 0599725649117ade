#include "KRT_GC.h"

#include <pthread.h>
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
  GC_INIT();
  GC_allow_register_threads();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The heap starts at kInitialHeap (unless the collector's own
  // GC_INITIAL_HEAP_SIZE says otherwise), so that a job's first megabytes
  // do not cost a collection each.
  size_t heap = GC_get_heap_size();
  if (getenv("GC_INITIAL_HEAP_SIZE") == nullptr && heap < kInitialHeap) GC_expand_hp(kInitialHeap - heap);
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
