// Exclusive mode, thread information and thread enumeration.
#include "KRT_Base.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThCtl.h"
#include "KRT_ThPvt.h"

// Lets one thread at a time keep others from running, and reports on or walks the existing
// threads. The mode and its holder change under both xLock and the system critical section, and
// the hook that the first request installs reads them to decide whether a thread may run. xLock is
// held just for the change itself; after that xMode and xHolder carry the exclusion, and other
// requesters wait on xLockFree. Thread queries and walks rely on the system critical section
// alone.
#define CTL_PANIC(...) KRT_PANIC("KRT_ThCtlImpl", __VA_ARGS__)

volatile int KRT_ThGlue_runExclusive = 0;
int KRT_ThPvtImpl_NullCheckRunExclusive(KRT_ThSlot *) { return 1; }
int (*KRT_ThGlue_checkRunExclusive)(KRT_ThSlot *s) = KRT_ThPvtImpl_NullCheckRunExclusive;

namespace {
KRT_Th_ML xLock;
KRT_Th_CV xLockFree;
KRT_ThSlot *xHolder = nullptr;
int xMode = 0;
}  // namespace

// Mode 0 ends in the panic unless s is the holder, so runExclusive must be set only while a mode
// is in force.
int KRT_ThCtlImpl_CheckRunExclusive(KRT_ThSlot *s) {
  if (s == xHolder) return 1;
  switch (xMode) {
    case 1:
    case 2:
      return s->ignoreExclusive ? 1 : 0;
    case 3:
      return 0;
    default:
      CTL_PANIC("CheckRunExclusive botch\n");
  }
}

void KRT_ThCtlPvt_Setup() {
  KRT_Th_ML_Init(&xLock);
  KRT_Th_CV_Init(&xLockFree);
}

KRT_Res KRT_ThCtl_SetExclusiveMode(int mode, const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *h = s->handle;
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_sigset_t old = h->sigMask;
  h->sigMask = KRT_sigset_t_readonlyFull & KRT_ThGlue_sigsBlockable;
  // The signals the wait would let through. With 0x5 pending, none ignored and *sigMask 0x4, 0x1
  // is left over and the call returns KRT_RES_INTR without touching xLock.
  KRT_sigset_t outside = sigMask ? ~*sigMask : ~old;
  bool pending = (h->sigPending & outside & ~h->sigIgnored) != 0;
  KRT_ThCrSec_TSDExitSys(s);
  KRT_Res res = 0;
  if (pending) {
    res = KRT_RES_INTR;
  } else {
    res = KRT_Th_ML_TestAndLock(&xLock, sigMask, wakeTime);
    // The holder passes at once and may change or end its own mode; another thread waits here even
    // to set mode 0.
    while (res == 0 && xMode != 0 && xHolder != s) {
      res = KRT_Th_CV_Wait(&xLockFree, &xLock, sigMask, wakeTime);
      // The wait returns without xLock, which must be held again before xMode and xHolder are
      // read.
      if (res == 0) res = KRT_Th_ML_TestAndLock(&xLock, sigMask, wakeTime);
    }
    if (res == 0) {
      KRT_ThCrSec_TSDEnterSys(s);
      if (mode != 0) {
        KRT_ThGlue_checkRunExclusive = KRT_ThCtlImpl_CheckRunExclusive;
        xMode = mode;
        xHolder = s;
        // Set after the hook, mode and holder, so that whoever sees the flag finds them ready.
        KRT_ThGlue_runExclusive = 1;
        KRT_ThVP_RequestResched(nullptr, 1);
      } else {
        // Cleared before xMode drops to 0, the value on which the check panics.
        KRT_ThGlue_runExclusive = 0;
        xHolder = nullptr;
        xMode = 0;
        KRT_Th_CV_Broadcast(&xLockFree);
      }
      KRT_ThCrSec_TSDExitSys(s);
      KRT_Th_ML_Release(&xLock);
    }
  }
  KRT_ThCrSec_TSDEnterSys(s);
  h->sigMask = old;
  // Signals that arrived while masked are picked up by the exit below.
  if (KRT_ThPvt_Deliverable(h)) KRT_ThPvt_SetCheckFlags(s);
  KRT_ThCrSec_TSDExitSys(s);
  return res;
}

int KRT_ThCtl_GetExclusiveMode() {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  // Threads other than the holder get 0 even while a mode is in force.
  return (s != nullptr && xHolder == s) ? xMode : 0;
}

void KRT_ThCtl_SetIgnoreRunExclusive(int flag) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec_TSDEnterSys(s);
  s->ignoreExclusive = flag;
  KRT_ThCrSec_TSDExitSys(s);
}

int KRT_ThCtl_GetIgnoreRunExclusive() {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  return s ? s->ignoreExclusive : 0;
}

KRT_Res KRT_ThCtl_GetInfo(KRT_Th_T thread, KRT_ThCtl_Info *info) {
  KRT_ThSlot *self = KRT_ThCurr_GetSlotData();
  if (thread == nullptr) thread = self->handle;
  if (thread == self->handle) KRT_Th_Yield();
  KRT_ThCrSec_TSDEnterSys(self);
  KRT_ThSlot *s = thread->slot;
  if (s == nullptr) {
    // For an ended thread the other fields are left as the caller had them.
    info->state = 4;
  } else {
    *info = KRT_ThCtl_Info{};
    info->state = s->state;
    if (s->state == KRT_ThPvt_stWaitML || s->state == KRT_ThPvt_stWaitCV) {
      info->waitingOn = (intptr_t)s->waitObj;
      info->sigMask = (intptr_t)thread->sigMask;
      info->wakeTime = s->wakeTime;
    }
    info->pri = s->pri;
    info->ignoreExclusive = s->ignoreExclusive;
    intptr_t sp = (intptr_t)s->savedSP;
    info->sp = sp;
    info->stackTop = (intptr_t)(s->stackBase + s->stackSize);
    info->sp2 = sp;
    info->sp3 = sp;
    info->zero = 0;
    info->resumeAddress = 0;
    info->slot = (intptr_t)s;
    info->eight = 8;
  }
  KRT_ThCrSec_TSDExitSys(self);
  return 0;
}

KRT_Res KRT_ThCtl_ApplyToAllOtherThreads(KRT_ThCtl_ApplyProc proc, void *datum) {
  KRT_ThSlot *self = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec_TSDEnterSys(self);
  KRT_Res res = 0;
  // The ring is walked from the caller if it is linked, else from the list head. proc runs inside
  // the critical section, and its first nonzero result ends the walk.
  KRT_ThSlot *start = (self && self->activeNext) ? self : &KRT_ThPvt_activeList;
  for (KRT_ThSlot *s = start->activeNext; s != start; s = s->activeNext) {
    if (s == &KRT_ThPvt_activeList || s == self || s->handle == nullptr) continue;
    // A thread that has ended (its joiners may already have been told) is
    // still linked until its host loop lets go of the record.
    if (s->handle->slot == nullptr) continue;
    res = proc(s->handle, datum);
    if (res != 0) break;
  }
  KRT_ThCrSec_TSDExitSys(self);
  return res;
}

namespace {
struct Collect {
  KRT_Th_T *buf;
  int max;
  int n;
};
KRT_Res CollectOne(KRT_Th_T t, void *d) {
  Collect *c = static_cast<Collect *>(d);
  if (c->n < c->max) c->buf[c->n] = t;
  // Counts past max too: with 5 other threads and max 2, two are stored and 5 is returned.
  ++c->n;
  return 0;
}
}  // namespace

KRT_Res KRT_ThCtl_GetThreads(KRT_Th_T *buf, int max) {
  if (buf == nullptr) return -EFAULT;
  Collect c{buf, max, 0};
  KRT_ThCtl_ApplyToAllOtherThreads(CollectOne, &c);
  return c.n;
}
