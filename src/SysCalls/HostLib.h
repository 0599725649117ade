// Two guards around calls into the host library.
//
// HostLib holds the kernel's library critical section: for quick calls that
// keep static state or are not thread-safe.  The caller keeps its run permit,
// so the call must not block.
//
// HostWait gives up the caller's run permit for a call that may block (name
// lookups that may ask the network, file systems that may hang): the thread's
// processor runs other threads meanwhile.  Between construction and
// destruction the thread runs host code only: no kernel calls, no collected
// memory, no raising.  A host thread outside the thread world just calls.
#pragma once

#include "KRT_IO.h"
#include "KRT_Th.h"
#include "KRT_ThCrSec.h"

class HostLib {
 public:
  HostLib() { KRT_ThCrSec_EnterLib(this); }
  // Leaving gives back the caller's signal mask: handlers of signals that
  // arrived meanwhile run, and may unwind.
  ~HostLib() noexcept(false) { KRT_ThCrSec_ExitLib(this); }
  HostLib(const HostLib &) = delete;
  HostLib &operator=(const HostLib &) = delete;
};

class HostWait {
 public:
  HostWait() : kernel_(KRT_ThCurr_GetSlotData() != nullptr) {
    if (kernel_) KRT_IOThPvt_BeginHostWait();
  }
  // Coming back gives the caller its processor again: handlers of signals
  // that arrived meanwhile run, and may unwind.
  ~HostWait() noexcept(false) {
    if (kernel_) KRT_IOThPvt_EndHostWait();
  }
  HostWait(const HostWait &) = delete;
  HostWait &operator=(const HostWait &) = delete;

 private:
  bool kernel_;
};
