// A short-term lock for the runtime's own tables that is safe on kernel
// threads (a kernel monitor lock: a waiter gives up its run permit) and on
// host threads outside the thread world (test-and-set with host yields).
// All-zero is free; no start-up work, no destruction.
#pragma once

#include <sched.h>

#include "KRT_Th.h"

class ZM_TableLock {
 public:
  constexpr ZM_TableLock() = default;
  void Enter() {
    if (KRT_ThCurr_GetSlotData() != nullptr) {
      KRT_Th_ML_Acquire(&ml_);
      return;
    }
    while (KRT_Th_ML_Try(&ml_) != 0) sched_yield();
  }
  void Exit() {
    if (KRT_ThCurr_GetSlotData() != nullptr) {
      KRT_Th_ML_Release(&ml_);
      return;
    }
    ml_.lockWord.store(0, std::memory_order_seq_cst);
  }
  KRT_Th_ML *Kernel() { return &ml_; }

 private:
  KRT_Th_ML ml_{};
};

// Holds a table lock for a scope (released by unwinding too).
class ZM_TableGuard {
 public:
  explicit ZM_TableGuard(ZM_TableLock &l) : l_(l) { l_.Enter(); }
  ~ZM_TableGuard() { l_.Exit(); }
  ZM_TableGuard(const ZM_TableGuard &) = delete;
  ZM_TableGuard &operator=(const ZM_TableGuard &) = delete;

 private:
  ZM_TableLock &l_;
};
