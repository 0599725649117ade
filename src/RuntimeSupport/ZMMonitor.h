// The one lock family of the module world: a monitor lock, its guard, and a
// condition, over the kernel's monitor locks and condition variables; and the
// one lazy-start helper.
//
//     ZM::MonitorLock lock;                  // all-zero: free; static storage or a collected object
//     ZM::Condition ready;                   // all-zero: no timeout, aborts disabled
//
//     {
//       ZM::MonitorGuard g(lock);            // ENTRY; released however the block ends
//       while (!done) ready.Wait(lock);      // WAIT: lock released while waiting, held again after
//     }
//     { ZM::MonitorGuard g(lock); done = true; ready.Broadcast(); }
//
//     ready.SetTimeoutMsec(200);             // a wait returns after 200 ms at the latest
//     ready.EnableAborts();                  // a wait raises Aborted when the process is aborted
//
// On a kernel thread a waiter gives up its run permit, so it never stalls a
// virtual processor.  A host thread outside the thread world (a unit test, the
// start-up before the world runs) takes the same lock word by test-and-set and
// waits on a condition with the host's futex: neither polls.  Kernel threads
// and host threads are never mixed on one lock.
//
// The runtime's MONITORLOCK and CONDITION are these two types, so the
// runtime's entry points (ZM_MonitorEntry, ZM_Wait, ZM_Notify, Process.h)
// take them too.  No host mutex (pthread, std::mutex) in module code.
//
// Lazy start: a module whose entry points need its start work done uses one
// ZM::LazyStart; every such entry point, and the run step, call Ensure():
//
//     namespace { void Start() { notdef = Atom::MakeAtom("notdef"); }
//                 ZM::LazyStart start{&Start}; }
//     Ref Parse(...) { start.Ensure(); ... }
//     extern "C" void ZM_run_FooImpl() { start.Ensure(); }
//
// A module that exports nothing and whose run step only does its start work
// (a registration) has its install and run steps made by ZM_LAZY_PROGRAM:
//
//     namespace { void Start() { StartupFiles::Register(kTable); } }
//     ZM_LAZY_PROGRAM(FooDataFiles, &Start)
//
// The start runs once; other threads that call meanwhile wait until it is
// done; a call from inside the start itself (the same thread) goes on; a
// start that is unwound counts as not done, and the next call tries again.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "KRT_Th.h"
#include "ZMDeclare.h"

namespace ZM {

namespace detail {
inline bool OnKernelThread() { return KRT_ThCurr_GetSlotData() != nullptr; }
// Above 0 while the thread holds a lock over host allocations: a failed host
// allocation throws std::bad_alloc there instead of raising the storage
// error, whose catchers would run with the lock still held (and a catcher
// that takes it again panics).  The holder lets the lock go, then reports.
inline thread_local int hostNewThrows = 0;
// Who the caller is, for a monitor's owner word: its kernel slot, or a word of
// its own host thread.
// The caller as a monitor's holder: its slot, or on a host thread an address
// of the thread's own.
inline uintptr_t SelfOf(KRT_ThSlot *slot) {
  static thread_local char hostSelf;
  return reinterpret_cast<uintptr_t>(slot != nullptr ? static_cast<void *>(slot) : static_cast<void *>(&hostSelf));
}
inline uintptr_t Self() { return SelfOf(KRT_ThCurr_GetSlotData()); }
[[noreturn]] void ReenteredMonitor();
inline void HostFutexWait(std::atomic<uint32_t> *w, uint32_t expected, uint32_t timeoutMs) {
  struct timespec ts{(time_t)(timeoutMs / 1000), (long)(timeoutMs % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAIT_PRIVATE, expected,
          timeoutMs ? &ts : nullptr, nullptr, 0);
}
inline void HostFutexWake(std::atomic<uint32_t> *w, int n) {
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}
}  // namespace detail

// A monitor lock (MONITORLOCK): the kernel monitor lock and its holder.  A
// monitor is not re-entrant: entering it again from the thread that holds it
// is a panic ("monitor entered again by its holder"), not a hang.
struct MonitorLock {
  KRT_Th_ML ml{};
  std::atomic<uintptr_t> spare{0};  // the holder (detail::Self), or 0

  constexpr MonitorLock() = default;
  MonitorLock(const MonitorLock &) = delete;
  MonitorLock &operator=(const MonitorLock &) = delete;

  void Enter() {
    KRT_ThSlot *slot = KRT_ThCurr_GetSlotData();
    const uintptr_t self = detail::SelfOf(slot);
    if (spare.load(std::memory_order_relaxed) == self) detail::ReenteredMonitor();
    if (slot != nullptr) {
      KRT_Th_ML_AcquireAs(slot, &ml);
    } else {
      while (KRT_Th_ML_Try(&ml) != 0) sched_yield();
    }
    spare.store(self, std::memory_order_relaxed);
  }
  void Exit() {
    spare.store(0, std::memory_order_relaxed);
    if (KRT_ThSlot *slot = KRT_ThCurr_GetSlotData()) {
      KRT_Th_ML_ReleaseAs(slot, &ml);
      return;
    }
    ml.lockWord.store(0, std::memory_order_seq_cst);
  }
  KRT_Th_ML *Kernel() { return &ml; }
};

// Holds a monitor lock for its scope; released however the scope ends (an
// unwinding runs it too).
class MonitorGuard {
 public:
  explicit MonitorGuard(MonitorLock &l) : l_(&l) { l_->Enter(); }
  ~MonitorGuard() { Release(); }
  // Leaves the monitor before the scope ends (for example before raising an
  // ERROR whose handlers must not run inside it).
  void Release() {
    if (l_ != nullptr) l_->Exit();
    l_ = nullptr;
  }
  MonitorGuard(const MonitorGuard &) = delete;
  MonitorGuard &operator=(const MonitorGuard &) = delete;

 private:
  MonitorLock *l_;
};

// A condition (CONDITION) of a monitor: the kernel condition variable, the
// timeout in ms (0: none), the abort mask (the kernel's empty set when waits
// may be aborted, NIL when not), and two words for host-thread waiters.
struct Condition {
  KRT_Th_CV cv{};
  uint32_t timeoutMs = 0;
  const KRT_sigset_t *abortMask = nullptr;
  std::atomic<uint32_t> hostSeq{0}, hostWaiters{0};

  constexpr Condition() = default;
  Condition(const Condition &) = delete;
  Condition &operator=(const Condition &) = delete;

  // WAIT inside the monitor of l (held): returns on a notification or when
  // the timeout passed (the caller cannot tell which, and a wait may also end
  // early), with l held again; so callers wait in a loop on their predicate.
  // With aborts enabled, an abort of the waiting process raises Aborted (l
  // held again).
  void Wait(MonitorLock &l);
  void Notify() {
    if (detail::OnKernelThread()) {
      KRT_Th_CV_Notify(&cv);
    } else if (hostWaiters.load(std::memory_order_seq_cst) != 0) {
      hostSeq.fetch_add(1, std::memory_order_seq_cst);
      detail::HostFutexWake(&hostSeq, 1);
    }
  }
  void Broadcast() {
    if (detail::OnKernelThread()) {
      KRT_Th_CV_Broadcast(&cv);
    } else if (hostWaiters.load(std::memory_order_seq_cst) != 0) {
      hostSeq.fetch_add(1, std::memory_order_seq_cst);
      detail::HostFutexWake(&hostSeq, INT_MAX);
    }
  }
  void SetTimeoutMsec(uint32_t ms) { timeoutMs = ms; }
  void DisableTimeout() { timeoutMs = 0; }
  void EnableAborts() { abortMask = &KRT_sigset_t_readonlyEmpty; }
  void DisableAborts() { abortMask = nullptr; }

  // The host-thread wait (l held; released while waiting).
  void HostWait(MonitorLock &l) {
    hostWaiters.fetch_add(1, std::memory_order_seq_cst);
    uint32_t seen = hostSeq.load(std::memory_order_seq_cst);
    l.Exit();
    detail::HostFutexWait(&hostSeq, seen, timeoutMs);
    hostWaiters.fetch_sub(1, std::memory_order_seq_cst);
    l.Enter();
  }
};

// Runs a module's start work once (see the top of this file).  All-zero but
// the start procedure: constant-initialised, no start-up work.
class LazyStart {
 public:
  constexpr explicit LazyStart(void (*start)()) : start_(start) {}
  LazyStart(const LazyStart &) = delete;
  LazyStart &operator=(const LazyStart &) = delete;

  void Ensure() {
    if (state_.load(std::memory_order_acquire) != kDone) EnsureSlow();
  }
  bool Done() const { return state_.load(std::memory_order_acquire) == kDone; }

 private:
  enum : uint32_t { kIdle = 0, kRunning = 1, kDone = 2 };
  void EnsureSlow();
  void (*start_)();
  std::atomic<uint32_t> state_{kIdle};
  std::atomic<const void *> owner_{nullptr};
};

}  // namespace ZM

// The install step (the program NAME, no exports) and the run step (the
// lazy start of START) of such a module; see the top of this file.
#define ZM_LAZY_PROGRAM(NAME, START)                                      \
  namespace {                                                             \
  ZM::LazyStart NAME##Start{START};                                       \
  }                                                                       \
  extern "C" void ZM_install_##NAME() { ZM::DeclareProgram(#NAME, {}); } \
  extern "C" void ZM_run_##NAME() { NAME##Start.Ensure(); }

typedef ZM::MonitorLock MONITORLOCK;
typedef ZM::Condition CONDITION;
