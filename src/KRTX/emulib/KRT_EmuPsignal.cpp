// The calling thread's kernel signals in the host's POSIX form.
#include "KRT_EmuPosix.h"
#include "KRT_Sig.h"
#include "KRT_ThData.h"

namespace {
// Puts POSIX-style calls on top of the thread's kernel signals, where signal n is bit n of a
// KRT_sigset_t. The kernel's handlers take three arguments and a client's only the number, so
// KRT_sigaction installs IndirectHandler with the client's procedure as its datum and unwraps that
// datum when it reports the old action. Errors leave through Fail, which sets the thread's errno
// and gives -1.
int Fail(int e) {
  KRT_ThErrno_Set(e);
  return -1;
}

// Calls the client's procedure with the signal number.
void IndirectHandler(int sig, void *, void *datum) { reinterpret_cast<void (*)(int)>(datum)(sig); }
}  // namespace

int KRT_sigaction(int sig, const KRT_sigaction_t *act, KRT_sigaction_t *old) {
  if (sig < 1 || sig > 26) return Fail(EINVAL);
  KRT_Sig_Action na{}, oa{};
  if (act != nullptr) {
    KRT_sigset_t bit = 1u << sig;
    if (act->handler == KRT_SIG_IGN) {
      if (KRT_Sig_sigsNotIgnorable & bit) return Fail(EINVAL);
      na.handler = KRT_Sig_Handler_ignore;
    } else if (act->handler == KRT_SIG_DFL) {
      na.handler = KRT_Sig_Handler_default;
    } else {
      if (KRT_Sig_sigsNotCatchable & bit) return Fail(EINVAL);
      na.handler = IndirectHandler;
      na.datum = reinterpret_cast<void *>(act->handler);
    }
    na.mask = act->mask;
    na.extra = (uintptr_t)act->flags;
  }
  if (KRT_Th_SetSigAction(sig, act ? &na : nullptr, &oa) < 0) return Fail(EINVAL);
  if (old != nullptr) {
    // An action whose handler is none of those set above has no form here and is reported as
    // KRT_SIG_DFL.
    if (oa.handler == KRT_Sig_Handler_ignore)
      old->handler = KRT_SIG_IGN;
    else if (oa.handler == IndirectHandler)
      old->handler = reinterpret_cast<void (*)(int)>(oa.datum);
    else
      old->handler = KRT_SIG_DFL;
    old->mask = oa.mask;
    old->flags = (int)oa.extra;
  }
  return 0;
}

int KRT_sigprocmask(int how, const KRT_sigset_t *set, KRT_sigset_t *old) {
  if (how < 0 || how > 2) return Fail(EINVAL);
  if (set == nullptr) return Fail(EFAULT);
  KRT_sigset_t cur;
  KRT_Th_SetSigMask(nullptr, &cur);
  // With cur 0b0100 and *set 0b1000, SETMASK gives 0b1000, BLOCK 0b1100 and UNBLOCK 0b0100.
  KRT_sigset_t next = how == KRT_SIG_SETMASK ? *set : how == KRT_SIG_BLOCK ? (cur | *set) : (cur & ~*set);
  KRT_Th_SetSigMask(&next, old);
  return 0;
}

int KRT_sigpending(KRT_sigset_t *set) {
  if (set == nullptr) return Fail(EFAULT);
  KRT_Res r = KRT_Th_T_SigsPending(KRT_Th_CurrThread(), set);
  return r < 0 ? Fail(-r) : 0;
}

int KRT_sigsuspend(const KRT_sigset_t *mask) {
  KRT_Res r = KRT_Th_Pause(mask ? mask : &KRT_sigset_t_readonlyEmpty, KRT_WAKE_FOREVER);
  // There is no success value: a pause that ends normally is reported as -1 with EINTR.
  return Fail(r < 0 ? -r : EINTR);
}

int KRT_raise(int sig) {
  // Signal 0 sends nothing and succeeds, as a mere check.
  if (sig == 0) return 0;
  if (sig < 1 || sig > 26) return Fail(EINVAL);
  KRT_sigset_t set = 1u << sig;
  KRT_Res r = KRT_Th_T_SendSigs(KRT_Th_CurrThread(), &set);
  return r < 0 ? Fail(-r) : 0;
}

int KRT_pause() {
  KRT_Res r = KRT_Th_Pause(&KRT_sigset_t_readonlyEmpty, KRT_WAKE_FOREVER);
  return Fail(r < 0 ? -r : EINTR);
}
