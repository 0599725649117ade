// Monitor locks, condition variables and the timeout list.
#include <atomic>

#include "KRT_Base.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"

#define SYNC_PANIC(...) KRT_PANIC("KRT_ThSyncImpl", __VA_ARGS__)

namespace {
inline bool TestAndSet(KRT_Th_ML *l) {
  // The exchange returns the previous value, so 0 means the lock was free and is now the caller's.
  return l->lockWord.exchange(1, std::memory_order_seq_cst) == 0;
}
constexpr int kLockSpins = 256;
// A wake time of -1 means wait forever and never passes; any other passes once it is no longer
// later than the clock.
inline bool Passed(KRT_WakeTime w) { return w != -1 && !KRT_Msec_Later(w, KRT_Th_MsecSinceBoot()); }

// Restores the caller's mask after a call that installed a temporary one.
void RestoreMask(KRT_ThSlot *s, KRT_sigset_t old) {
  KRT_Th_Handle *h = s->handle;
  h->sigMask = old;
  // The temporary mask may have held back a signal that the old one lets through, so the flags are
  // raised for the critical section exit that follows in both callers.
  if (KRT_ThPvt_Deliverable(h)) KRT_ThPvt_SetCheckFlags(s);
}

KRT_ThSlot *CurrentOrPanic() {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  if (s == nullptr || s->handle == nullptr) SYNC_PANIC("not a kernel thread");
  return s;
}
}  // namespace

// ---- monitor locks ----
void KRT_Th_ML_Init(KRT_Th_ML *l) {
  l->lockWord.store(0, std::memory_order_relaxed);
  l->waiters.tail.store(nullptr, std::memory_order_relaxed);
}

namespace {
// Returns 0 with the lock held, or KRT_RES_INTR or KRT_RES_TIMEDOUT without it. A null sigMask
// keeps the thread's own mask.
KRT_Res TestAndLock(KRT_ThSlot *s, KRT_Th_ML *l, const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime) {
  KRT_Th_Handle *h = s->handle;
  if (s->sysDepth == 0 && (s->flags.load(std::memory_order_relaxed) & KRT_ThPvt_fMustCheck)) {
    // The empty enter and exit lets pending work run now, while the thread does not yet own the
    // lock.
    KRT_ThCrSec_TSDEnterSys(s);
    KRT_ThCrSec_TSDExitSys(s);
  }
  // The short path needs a mask that unblocks nothing: with own mask 0x6 and sigMask 0x2, the AND
  // gives 0x2, not 0x6, and the critical section is used.
  if (sigMask == nullptr || (*sigMask & h->sigMask) == h->sigMask) {
    if (TestAndSet(l)) return 0;
    // With two VPs or more the holder may be running on another one, and
    // locks such as the library lock are held across one host call: free
    // again within microseconds, where a wait costs two host thread
    // switches.  A short look at the word comes first.
    if (s->sysDepth == 0 && KRT_ThVP_GetNumVPs() > 2) {
      for (int i = 0; i < kLockSpins; ++i) {
        __builtin_ia32_pause();
        // The plain load keeps the spin from writing to the lock word while it is still held.
        if (l->lockWord.load(std::memory_order_relaxed) == 0 && TestAndSet(l)) return 0;
      }
    }
  }
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_sigset_t old = h->sigMask;
  if (sigMask) h->sigMask = *sigMask;
  KRT_Res res;
  // The order of the tests decides ties: a free lock wins over a deliverable signal, and a signal
  // over a wake time that has passed.
  for (;;) {
    if (TestAndSet(l)) {
      res = 0;
      break;
    }
    if (KRT_ThPvt_Deliverable(h)) {
      KRT_ThPvt_SetCheckFlags(s);
      res = KRT_RES_INTR;
      break;
    }
    if (Passed(wakeTime)) {
      KRT_ThPvt_SetCheckFlags(s);
      res = KRT_RES_TIMEDOUT;
      break;
    }
    KRT_ThPvt_TQ_AddTail(&l->waiters, s);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Tried again once queued, because a holder that released before seeing this waiter wakes
    // nobody. With the fence, either the releaser sees the queue entry or this exchange sees the
    // lock free.
    if (TestAndSet(l)) {
      KRT_ThPvt_TQ_Remove(&l->waiters, s);
      res = 0;
      break;
    }
    s->wakeTime = wakeTime;
    if (wakeTime != -1) KRT_ThTimoPvt_AddTimeout(s);
    s->state = KRT_ThPvt_stWaitML;
    s->waitObj = l;
    int r = KRT_ThPvt_Switch(s, nullptr);
    // A wake-up does not hand over the lock. The thread competes for it again and queues anew if
    // another got there first.
    if (r >= 0) continue;
    if (r == KRT_RES_INTR) KRT_ThPvt_SetCheckFlags(s);
    res = r;
    break;
  }
  if (sigMask) RestoreMask(s, old);
  // Holding the lock, the caller has not yet recorded that it does: a handler
  // that unwound from here would leave the lock held by nobody.  Signals that
  // became deliverable stay pending for the next exit of the critical section.
  if (res == 0) {
    KRT_ThCrSecPvt_ExitSysQuiet(s);
  } else {
    KRT_ThCrSec_TSDExitSys(s);
  }
  return res;
}

}  // namespace

KRT_Res KRT_Th_ML_TestAndLock(KRT_Th_ML *l, const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime) {
  return TestAndLock(CurrentOrPanic(), l, sigMask, wakeTime);
}

// The result is dropped, so the full mask and the wake time -1 are there to keep signals and
// timeouts from ending the wait without the lock.
void KRT_Th_ML_Acquire(KRT_Th_ML *l) { TestAndLock(CurrentOrPanic(), l, &KRT_sigset_t_readonlyFull, -1); }

void KRT_Th_ML_AcquireAs(KRT_ThSlot *self, KRT_Th_ML *l) {
  if (self->handle == nullptr) SYNC_PANIC("not a kernel thread");
  TestAndLock(self, l, &KRT_sigset_t_readonlyFull, -1);
}

KRT_Res KRT_Th_ML_Try(KRT_Th_ML *l) { return TestAndSet(l) ? 0 : KRT_RES_TIMEDOUT; }

// The caller must already be in the system critical section; KRT_Th_CV_Wait uses this to release
// the lock and queue itself as one step.
void KRT_ThPvt_ReleaseInCrSec(KRT_Th_ML *l) {
  l->lockWord.store(0, std::memory_order_seq_cst);
  if (l->waiters.tail.load(std::memory_order_relaxed) == nullptr) return;
  KRT_ThSlot *w = KRT_ThPvt_TQ_RemHead(&l->waiters);
  KRT_ThPvt_SetRun(w, 0);
}

void KRT_Th_ML_Release(KRT_Th_ML *l) { KRT_Th_ML_ReleaseAs(KRT_ThCurr_GetSlotData(), l); }

void KRT_Th_ML_ReleaseAs(KRT_ThSlot *s, KRT_Th_ML *l) {
  // Both accesses sequentially consistent: the load of the waiters comes
  // after the store in every thread's view, no fence needed between them.
  l->lockWord.store(0, std::memory_order_seq_cst);
  if (l->waiters.tail.load(std::memory_order_seq_cst) != nullptr) {
    KRT_ThCrSec_TSDEnterSys(s);
    // Checked again inside the section: if another thread has taken the lock meanwhile, the waiter
    // stays queued and that thread's release wakes it.
    if (l->lockWord.load(std::memory_order_relaxed) == 0 && l->waiters.tail.load(std::memory_order_relaxed)) {
      KRT_ThSlot *w = KRT_ThPvt_TQ_RemHead(&l->waiters);
      KRT_ThPvt_SetRun(w, 0);
    }
    KRT_ThCrSecPvt_ExitSysQuiet(s);
  }
  // A preemption that waited for the lock to be free happens now.
  if (s && s->sysDepth == 0 && (s->flags.load(std::memory_order_relaxed) & KRT_ThPvt_fMustResched)) {
    KRT_ThCrSec_TSDEnterSys(s);
    KRT_ThCrSecPvt_ExitSysQuiet(s);
  }
}

int KRT_ThPvt_MLQIsEmpty(KRT_Th_ML *l) { return KRT_ThPvt_TQ_IsEmpty(&l->waiters); }

// ---- condition variables ----
void KRT_Th_CV_Init(KRT_Th_CV *cv) {
  cv->sticky.store(0, std::memory_order_relaxed);
  cv->waiters.tail.store(nullptr, std::memory_order_relaxed);
}

// Returns with the lock released whatever the result, so callers that need it must acquire it
// again and recheck their condition. A null lock is allowed.
KRT_Res KRT_Th_CV_Wait(KRT_Th_CV *cv, KRT_Th_ML *lock, const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime) {
  KRT_ThSlot *s = CurrentOrPanic();
  KRT_Th_Handle *h = s->handle;
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_sigset_t old = h->sigMask;
  if (sigMask) h->sigMask = *sigMask;
  if (lock) KRT_ThPvt_ReleaseInCrSec(lock);
  KRT_Res res;
  // A stored notification is used up by one wait, and counts before a pending signal or a passed
  // wake time.
  if (cv->sticky.load(std::memory_order_relaxed)) {
    cv->sticky.store(0, std::memory_order_relaxed);
    res = 0;
  } else if (KRT_ThPvt_Deliverable(h)) {
    KRT_ThPvt_SetCheckFlags(s);
    res = KRT_RES_INTR;
  } else if (Passed(wakeTime)) {
    KRT_ThPvt_SetCheckFlags(s);
    res = KRT_RES_TIMEDOUT;
  } else {
    s->wakeTime = wakeTime;
    if (wakeTime != -1) KRT_ThTimoPvt_AddTimeout(s);
    s->cvLock = lock;
    s->waitObj = cv;
    KRT_ThPvt_TQ_AddTail(&cv->waiters, s);
    s->state = KRT_ThPvt_stWaitCV;
    res = KRT_ThPvt_Switch(s, nullptr);
    if (res == KRT_RES_INTR) KRT_ThPvt_SetCheckFlags(s);
  }
  if (sigMask) RestoreMask(s, old);
  KRT_ThCrSec_TSDExitSys(s);
  return res;
}

namespace {
bool NotifyInCrSec(KRT_Th_CV *cv) {
  KRT_ThSlot *w = KRT_ThPvt_TQ_RemHead(&cv->waiters);
  if (w == nullptr) return false;
  KRT_ThPvt_SetRun(w, 0);
  return true;
}
}  // namespace

void KRT_Th_CV_Notify(KRT_Th_CV *cv) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec_TSDEnterSys(s);
  NotifyInCrSec(cv);
  KRT_ThCrSecPvt_ExitSysQuiet(s);
}

void KRT_Th_CV_StickyNotify(KRT_Th_CV *cv) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec_TSDEnterSys(s);
  // Stored only when nobody waits, and as a flag, not a count: two calls without a waiter satisfy
  // a single later wait.
  if (!NotifyInCrSec(cv)) cv->sticky.store(1, std::memory_order_relaxed);
  KRT_ThCrSecPvt_ExitSysQuiet(s);
}

void KRT_Th_CV_Broadcast(KRT_Th_CV *cv) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec_TSDEnterSys(s);
  while (NotifyInCrSec(cv)) {
  }
  KRT_ThCrSecPvt_ExitSysQuiet(s);
}

// Forgets a stored notification only; threads already waiting stay queued.
void KRT_Th_CV_Reset(KRT_Th_CV *cv) { cv->sticky.store(0, std::memory_order_seq_cst); }

int KRT_ThPvt_CVQIsEmpty(KRT_Th_CV *cv) { return KRT_ThPvt_TQ_IsEmpty(&cv->waiters); }

// ---- timeouts ----
namespace {
// Head of a circular list sorted by wake time, earliest first. Its links are null until
// KRT_ThTimoPvt_Init points them at itself.
KRT_ThSlot toSentinel;
}

void KRT_ThTimoPvt_Init() {
  toSentinel.toNext = toSentinel.toPrev = &toSentinel;
  KRT_ThGlue_checkTimeout = KRT_ThTimoImpl_CheckTimeout;
  KRT_SigGlue_tickProc = KRT_ThTimoImpl_TickProc;
}

// Needs s->wakeTime set beforehand. The search runs from the latest entry back and stops at an
// equal time, so equal times expire in waiting order: adding 150 to 100, 200 gives 100, 150, 200,
// and another 150 goes after the first.
void KRT_ThTimoPvt_AddTimeout(KRT_ThSlot *s) {
  s->wakeResult = -1024;
  KRT_ThSlot *p = toSentinel.toPrev;
  while (p != &toSentinel && KRT_Msec_Later(p->wakeTime, s->wakeTime)) p = p->toPrev;
  s->toPrev = p;
  s->toNext = p->toNext;
  p->toNext->toPrev = s;
  p->toNext = s;
}

void KRT_ThTimoPvt_RemTimeout(KRT_ThSlot *s) {
  // Null links mean the thread is not listed, so removing it twice, or without a timeout, does
  // nothing.
  if (s->toNext == nullptr) return;
  s->toPrev->toNext = s->toNext;
  s->toNext->toPrev = s->toPrev;
  s->toNext = s->toPrev = nullptr;
}

// The tick only raises a flag; the list itself is walked later, in KRT_ThTimoImpl_CheckTimeout.
int KRT_ThTimoImpl_TickProc() {
  KRT_ThGlue_doCheckTimeout.store(1, std::memory_order_relaxed);
  return 1;
}

void KRT_ThTimoImpl_CheckTimeout() {
  // Cleared before the walk, so that a tick arriving during it asks for another pass.
  KRT_ThGlue_doCheckTimeout.store(0, std::memory_order_relaxed);
  if (toSentinel.toNext == nullptr) return;
  int32_t now = KRT_Th_MsecSinceBoot();
  toSentinel.wakeTime = now + 1;
  KRT_ThSlot *p = toSentinel.toNext;
  while (p != &toSentinel && !KRT_Msec_Later(p->wakeTime, now)) {
    // Read before the wake-up, since taking p off the list clears its links.
    KRT_ThSlot *next = p->toNext;
    KRT_ThPvt_SetRun(p, KRT_RES_TIMEDOUT);
    p = next;
  }
}
