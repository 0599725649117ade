// Delivery of kernel signals to threads, their acceptance when a thread
// leaves the system critical section, and running their handlers.
#include "KRT_Base.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"

#define TSIG_PANIC(...) KRT_PANIC("KRT_ThSigImpl", __VA_ARGS__)

KRT_Res KRT_ThPvt_DeliverSigs(KRT_Th_Handle *t, KRT_sigset_t sent, KRT_sigset_t traps) {
  if (t == nullptr) TSIG_PANIC("deliver to nil thread");
  KRT_ThSlot *self = KRT_ThCurr_GetSlotData();
  if (self && self->sysDepth == 0) TSIG_PANIC("deliver outside the critical section");
  KRT_ThSlot *s = t->slot;
  if (s == nullptr) return -ESRCH;
  sent &= ~t->sigIgnored;
  if (sent == 0) return 0;
  t->sigPending |= sent;
  t->sigPendingTraps |= sent & traps;
  KRT_sigset_t forced = sent & traps & ~KRT_ThGlue_sigsResumable;
  if ((sent & ~t->sigMask) == 0 && forced == 0) return 0;
  KRT_ThPvt_SetCheckFlags(s);
  if (s != self) {
    if (s->state == KRT_ThPvt_stWaitML || s->state == KRT_ThPvt_stWaitCV) {
      KRT_ThPvt_SetRun(s, KRT_RES_INTR);
    } else if (s->vp && s->vp->current.load(std::memory_order_acquire) == s) {
      if (self) KRT_ThVP_RequestResched(s->vp, 0);
      else KRT_ThVP_RequestReschedFromHost(s->vp);
    }
  }
  return 0;
}

namespace {
void DefaultAction(int sig, void *, void *) { KRT_Th_Exit(sig, nullptr); }
}  // namespace

void KRT_ThPvt_AcceptSigs(KRT_ThSlot *s, KRT_ThPvt_Accepted *acc) {
  s->flags.fetch_and(~KRT_ThPvt_fCheckSigs);
  KRT_Th_Handle *h = s->handle;
  acc->n = 0;
  acc->restoreMask = h->sigMask;
  KRT_sigset_t m = h->sigMask;
  for (int sig = 1; sig <= 26; ++sig) {
    KRT_sigset_t bit = 1u << sig;
    if (!(h->sigPending & bit)) continue;
    bool trap = (h->sigPendingTraps & bit) != 0;
    bool forced = trap && !(KRT_ThGlue_sigsResumable & bit);
    if ((h->sigMask & bit) && !forced) continue;
    h->sigPending &= ~bit;
    h->sigPendingTraps &= ~bit;
    auto &e = acc->sigs[acc->n++];
    e.sig = sig;
    e.trap = trap;
    if (KRT_ThGlue_getSigAction) {
      KRT_ThGlue_getSigAction(sig, &e.action);
    } else {
      e.action = KRT_Sig_Action{DefaultAction, nullptr, 0, 0};
    }
    m |= (bit | e.action.mask) & KRT_ThGlue_sigsBlockable;
    e.handlerMask = m;
  }
}

namespace {
// Puts the mask from before the handlers back, also when a handler unwinds
// (an ERROR raised by a trap's handler, a thread's exit).
struct RestoreAfterHandlers {
  KRT_ThSlot *s;
  KRT_sigset_t mask;
  ~RestoreAfterHandlers() {
    KRT_Th_Handle *h = s->handle;
    KRT_ThCrSecPvt_Lock();
    h->sigMask = mask;
    if (KRT_ThPvt_Deliverable(h)) KRT_ThPvt_SetCheckFlags(s);
    KRT_ThCrSecPvt_Unlock();
  }
};
}  // namespace

void KRT_ThPvt_RunHandlers(KRT_ThSlot *s, KRT_ThPvt_Accepted *acc) {
  if (acc->n == 0) return;
  KRT_Th_Handle *h = s->handle;
  RestoreAfterHandlers restore{s, acc->restoreMask};
  for (int i = acc->n - 1; i >= 0; --i) {
    auto &e = acc->sigs[i];
    // The mask changes under the lock, but the deferred work waits until the
    // handlers have run.
    KRT_ThCrSecPvt_Lock();
    h->sigMask = e.handlerMask;
    KRT_ThCrSecPvt_Unlock();
    if (e.action.handler) e.action.handler(e.sig, nullptr, e.action.datum);
    if (e.trap && !(KRT_ThGlue_sigsResumable & (1u << e.sig))) {
      if (s->isIdle) TSIG_PANIC("trap %d in an idle thread", e.sig);
      KRT_Th_Exit(e.sig, nullptr);
    }
  }
}
