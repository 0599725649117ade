// The one lock wrapper of the installation world and of the boot tables.
//
// A monitor is a kernel monitor lock and a condition a kernel condition
// variable: on a kernel thread, waiting gives up the thread's run permit, so a
// waiter never stalls a virtual processor.  A host thread outside the
// kernel's thread world (unit tests, start-up before the world runs) takes
// the same lock word by test-and-set with host yields, and waits on a
// condition by polling.  The two kinds of callers are never mixed on one
// lock: module code runs on kernel threads once the world has started.
//
// Both are all-zero when free (no start-up work), hold no collected pointers
// and need no destruction, so they may sit in static storage or inside
// collected objects.
#pragma once

#include <sched.h>
#include <time.h>

#include "KRT_Th.h"
#include "ZMLock.h"

namespace ZM {

namespace detail {
inline bool OnKernelThread() { return KRT_ThCurr_GetSlotData() != nullptr; }
}  // namespace detail

// The runtime's table lock, under the names module code uses.
using MonitorLock = ::ZM_TableLock;
using MonitorGuard = ::ZM_TableGuard;

// A condition of a monitor.  Wait is called with the monitor held and
// returns with it held again; like every monitor wait it may return before
// anybody notified, so callers wait in a loop on their predicate.
class Condition {
 public:
  constexpr Condition() = default;
  void Wait(MonitorLock &l) {
    if (detail::OnKernelThread()) {
      KRT_Th_CV_Wait(&cv_, l.Kernel(), nullptr, -1);  // releases the lock
      l.Enter();
      return;
    }
    l.Exit();
    struct timespec ts{0, 1000 * 1000};
    nanosleep(&ts, nullptr);
    l.Enter();
  }
  void Broadcast() {
    if (detail::OnKernelThread()) KRT_Th_CV_Broadcast(&cv_);
  }
  void Notify() {
    if (detail::OnKernelThread()) KRT_Th_CV_Notify(&cv_);
  }

 private:
  KRT_Th_CV cv_{};
};

}  // namespace ZM
