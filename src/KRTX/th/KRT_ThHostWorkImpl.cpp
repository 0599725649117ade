// A host helper for pure computation: one host thread, made at the first
// call and parked on a futex between works, that runs a caller's work while
// the caller goes on.  It is no kernel thread: it holds no permit, is not
// registered with the collector, has every signal blocked, and runs only the
// work's procedure, which touches no collected memory and no kernel lock.

#include "KRT_Th.h"
#include "KRT_ThPvt.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

struct KRT_Th_HostWork {
  // kIdle, kQueued (proc and datum set by the caller), kDone (by the helper)
  std::atomic<uint32_t> state{0};
  std::atomic<bool> taken{false};  // a caller owns it, from its start to its finish
  KRT_Th_HostProc proc = nullptr;
  void *datum = nullptr;
  bool made = false;
};

namespace {

enum : uint32_t { kIdle, kQueued, kDone };

long Futex(std::atomic<uint32_t> *word, int op, uint32_t val) { return KRT_ThPvt_Futex(word, op, val, nullptr); }

KRT_Th_HostWork helper;
std::once_flag helperStart;

void *HelperMain(void *) {
  for (;;) {
    for (uint32_t s; (s = helper.state.load(std::memory_order_acquire)) != kQueued;)
      Futex(&helper.state, FUTEX_WAIT_PRIVATE, s);
    helper.proc(helper.datum);
    helper.state.store(kDone, std::memory_order_release);
    Futex(&helper.state, FUTEX_WAKE_PRIVATE, INT_MAX);
  }
  return nullptr;
}

void StartHelper() {
  // Made with every signal blocked (the mask is inherited).
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  helper.made = pthread_create(&t, &attr, HelperMain, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

KRT_Th_HostWork *KRT_Th_HostStart(KRT_Th_HostProc proc, void *datum) {
  std::call_once(helperStart, StartHelper);
  bool free = false;
  if (!helper.made || !helper.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) return nullptr;
  helper.proc = proc;
  helper.datum = datum;
  helper.state.store(kQueued, std::memory_order_release);
  Futex(&helper.state, FUTEX_WAKE_PRIVATE, INT_MAX);
  return &helper;
}

void KRT_Th_HostFinish(KRT_Th_HostWork *work) {
  if (work == nullptr) return;
  // A short spin, then the futex.
  for (int spins = 0;; spins++) {
    const uint32_t s = work->state.load(std::memory_order_acquire);
    if (s == kDone) break;
    if (spins < 2000) {
#if defined(__x86_64__)
      _mm_pause();
#endif
    } else {
      Futex(&work->state, FUTEX_WAIT_PRIVATE, s);
    }
  }
  work->state.store(kIdle, std::memory_order_relaxed);
  work->taken.store(false, std::memory_order_release);
}
