// The pause after a wrong password, the one every password check of both
// interpreters makes (startjob, exitserver, checkpassword, setpassword,
// setsystemparams, setdevparams), so that a job cannot try passwords at
// speed; the right password answers at once.
//
// The pause is a second of the kernel's clock, waited in the kernel: the
// job's thread holds no run permit meanwhile and uses no processor.  A
// kernel signal that the thread's mask lets through runs its handler as at
// any safe point.  The job's time limits and a cancel reach the interpreter
// by raising its attention flag; that ends the pause, and the executor acts
// on it at the next object.
#pragma once

#include <atomic>
#include <cstdint>

#include "KRT_Th.h"

namespace PasswordPause {

constexpr int32_t kPauseMsec = 1000;
// The flag is looked at between waits of at most this long.
constexpr int32_t kSliceMsec = 50;

// poll runs before each wait: the level 2 job time-out, which its executor
// only notes now and then, raises the flag from there.  A flag raised
// before the pause began (a monitor) does not end it.
template <class Poll>
void AfterWrongPassword(const std::atomic<bool> &attention, Poll poll) {
  const bool raised = attention.load(std::memory_order_relaxed);
  const int32_t end = KRT_Th_MsecSinceBoot() + kPauseMsec;
  for (;;) {
    poll();
    if (!raised && attention.load(std::memory_order_relaxed)) return;
    const int32_t left = KRT_Msec_Between(KRT_Th_MsecSinceBoot(), end);
    if (left <= 0) return;
    KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(left < kSliceMsec ? left : kSliceMsec));
  }
}

inline void AfterWrongPassword(const std::atomic<bool> &attention) {
  AfterWrongPassword(attention, [] {});
}

}  // namespace PasswordPause
