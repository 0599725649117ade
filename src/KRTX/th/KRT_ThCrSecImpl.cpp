// The system critical section and the library critical section.
#include <pthread.h>

#include <exception>

#include "KRT_Base.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"

#define CS_PANIC(...) KRT_PANIC("KRT_ThCrSecImpl", __VA_ARGS__)

namespace {
pthread_mutex_t metaLock = PTHREAD_MUTEX_INITIALIZER;
// Host threads that are not kernel threads (the host-event thread, the
// process before set-up) nest the critical section with a count of their own.
thread_local int hostDepth = 0;
// Whether this thread holds the lock, whatever its depth says: the depth
// drops to 0 before the unlock call, which may itself overflow the stack.
// Set once the lock is taken, cleared only once it is free again.
thread_local volatile bool holdsLock = false;
void Lock() {
  pthread_mutex_lock(&metaLock);
  holdsLock = true;
}
void Unlock() {
  pthread_mutex_unlock(&metaLock);
  holdsLock = false;
}
}  // namespace

void KRT_ThCrSecPvt_Lock() { Lock(); }
void KRT_ThCrSecPvt_Unlock() { Unlock(); }
int KRT_ThCrSecPvt_HoldsLock() { return holdsLock ? 1 : 0; }

void KRT_ThCrSec_TSDEnterSys(KRT_ThSlot *s) {
  if (s == nullptr) {
    if (hostDepth++ == 0) Lock();
    return;
  }
  if (s->sysDepth++ == 0) Lock();
}

namespace {
// Leaving the critical section: the deferred work, reschedules, collected
// host signals and deliverable kernel signals.  A handler or another thread
// may set the flags again.  Handlers wait (their signals stay pending for the
// next exit) where one that unwinds could not: while an exception or the
// thread's exit unwinds the stack, and where the caller asks for it.
void ExitSysInner(KRT_ThSlot *s, bool handlers) {
  if (s->sysDepth <= 0) CS_PANIC("sysCrSecNest botch %d", s->sysDepth);
  if (--s->sysDepth > 0) return;
  Unlock();
  if (s->isDummy) return;
  while (s->flags.load(std::memory_order_acquire) & KRT_ThPvt_fMustCheck) {
    s->flags.fetch_and(~KRT_ThPvt_fMustCheck);
    uint32_t f = s->flags.load(std::memory_order_acquire);
    if (f & (KRT_ThPvt_fMustResched | KRT_ThPvt_fCollectSigs)) {
      Lock();
      s->sysDepth = 1;
      KRT_ThPvt_Switch(s, nullptr);
      s->sysDepth = 0;
      Unlock();
    } else if (f & KRT_ThPvt_fCheckSigs) {
      if (s->handle == nullptr) {
        s->flags.fetch_and(~KRT_ThPvt_fCheckSigs);
        continue;
      }
      if (!handlers || s->exiting || std::uncaught_exceptions() > 0) {
        s->flags.fetch_or(KRT_ThPvt_fMustCheck);
        return;
      }
      KRT_ThPvt_Accepted acc;
      Lock();
      s->sysDepth = 1;
      KRT_ThPvt_AcceptSigs(s, &acc);
      s->sysDepth = 0;
      Unlock();
      KRT_ThPvt_RunHandlers(s, &acc);
    }
  }
}
}  // namespace

void KRT_ThCrSec_TSDExitSys(KRT_ThSlot *s) {
  if (s == nullptr) {
    if (hostDepth <= 0) CS_PANIC("exit of critical section not entered");
    if (--hostDepth == 0) Unlock();
    return;
  }
  ExitSysInner(s, true);
}

void KRT_ThCrSecPvt_ExitSysQuiet(KRT_ThSlot *s) {
  if (s == nullptr) {
    KRT_ThCrSec_TSDExitSys(s);
    return;
  }
  ExitSysInner(s, false);
}

void KRT_ThCrSec_EnterSys() { KRT_ThCrSec_TSDEnterSys(KRT_ThCurr_GetSlotData()); }
void KRT_ThCrSec_ExitSys() { KRT_ThCrSec_TSDExitSys(KRT_ThCurr_GetSlotData()); }

void KRT_ThCrSec__ExitSysBrieflyInner(KRT_ThSlot *s) {
  if (--s->sysDepth != 0) CS_PANIC("brief exit at depth %d", s->sysDepth + 1);
  Unlock();
}
void KRT_ThCrSec__ReenterSysBriefly(KRT_ThSlot *s) {
  Lock();
  s->sysDepth = 1;
}

int KRT_ThCrSec_TSDInSysCrSec(KRT_ThSlot *s) { return s && s->sysDepth > 0 ? 1 : 0; }
int KRT_ThCrSec_TSDInSysCrSecs(KRT_ThSlot *s) { return s && s->sysDepth > 1 ? 1 : 0; }
int KRT_ThCrSec_TSDMustCheckThreadSigs(KRT_ThSlot *s) {
  return s && (s->flags.load() & KRT_ThPvt_fCheckSigs) ? 1 : 0;
}
int KRT_ThCrSec_TSDMustResched(KRT_ThSlot *s) {
  return s && (s->flags.load() & KRT_ThPvt_fMustResched) ? 1 : 0;
}
int KRT_ThCrSec_InSysCrSec() { return KRT_ThCrSec_TSDInSysCrSec(KRT_ThCurr_GetSlotData()); }
int KRT_ThCrSec_InSysCrSecs() { return KRT_ThCrSec_TSDInSysCrSecs(KRT_ThCurr_GetSlotData()); }
int KRT_ThCrSec_MustCheckThreadSigs() { return KRT_ThCrSec_TSDMustCheckThreadSigs(KRT_ThCurr_GetSlotData()); }
int KRT_ThCrSec_MustResched() { return KRT_ThCrSec_TSDMustResched(KRT_ThCurr_GetSlotData()); }

// The critical-section data lives in ordinary host memory, which the
// collector never write-protects, so there is nothing to lift.
KRT_Res KRT_ThCrSec_Setup() {
  KRT_ThCrSecPvt_SetupLib();
  return 0;
}

// ---- the library critical section ----
namespace {
KRT_Th_ML libLock;
KRT_ThSlot *libOwner = nullptr;
int libNest = 0;
KRT_sigset_t libSavedMask = 0;
}  // namespace

void KRT_ThCrSecPvt_SetupLib() {
  KRT_Th_ML_Init(&libLock);
  libOwner = nullptr;
  libNest = 0;
}

void KRT_ThCrSec_EnterLibFor(void *, int kind) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  if (s == nullptr) return;
  if (kind == 0 || kind == 1) {
    if (__atomic_load_n(&libOwner, __ATOMIC_ACQUIRE) != s) {
      KRT_sigset_t full = KRT_sigset_t_readonlyFull, old;
      KRT_ThCrSec_TSDEnterSys(s);
      old = s->handle->sigMask;
      s->handle->sigMask = full & KRT_ThGlue_sigsBlockable;
      KRT_ThCrSec_TSDExitSys(s);
      KRT_Th_ML_Acquire(&libLock);
      __atomic_store_n(&libOwner, s, __ATOMIC_RELEASE);
      libSavedMask = old;
    }
    ++libNest;
  }
  // Read by the victim choice of other VPs without the critical section.
  int32_t deadline = KRT_Th_WakeMsec(1000);
  if (s->libDepth == 0 || KRT_Msec_Later(deadline, s->libDeadline))
    __atomic_store_n(&s->libDeadline, deadline, __ATOMIC_RELAXED);
  __atomic_store_n(&s->libDepth, s->libDepth + 1, __ATOMIC_RELEASE);
}

void KRT_ThCrSec_ExitLibFor(void *, int kind) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  if (s == nullptr) return;
  if (s->libDepth > 0) {
    __atomic_store_n(&s->libDepth, s->libDepth - 1, __ATOMIC_RELEASE);
    if (s->libDepth == 0) __atomic_store_n(&s->libDeadline, KRT_Th_MsecSinceBoot(), __ATOMIC_RELAXED);
  }
  if (kind == 0 || kind == 1) {
    if (libOwner != s || libNest <= 0) CS_PANIC("library lock exit by a non-owner");
    if (--libNest == 0) {
      KRT_sigset_t restore = libSavedMask;
      __atomic_store_n(&libOwner, nullptr, __ATOMIC_RELEASE);
      KRT_Th_ML_Release(&libLock);
      KRT_ThCrSec_TSDEnterSys(s);
      s->handle->sigMask = restore;
      if (KRT_ThPvt_Deliverable(s->handle)) KRT_ThPvt_SetCheckFlags(s);
      KRT_ThCrSec_TSDExitSys(s);
    }
  }
}

int KRT_ThCrSec_LibDepth() {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  return s ? s->libDepth : 0;
}
