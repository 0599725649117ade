// Private to the kernel's thread and signal areas: the slot record, the thread
// handle, the VP record, the scheduler's internal calls and the glue between
// areas.  Nothing outside the kernel includes this.
#pragma once

#include <pthread.h>
#include <unwind.h>

#include <atomic>
#include <csetjmp>

#include "KRT_Th.h"
#include "KRT_ThData.h"

// Deferred-work flags of a slot record.  Other threads (and the host-event
// thread) set them; the owner acts on them when it leaves the system critical
// section.
enum : uint32_t {
  KRT_ThPvt_fMustCheck = 1,
  KRT_ThPvt_fCheckSigs = 2,
  KRT_ThPvt_fCollectSigs = 4,
  KRT_ThPvt_fMustResched = 8,
};

enum : int {
  KRT_ThPvt_stEnded = 0,
  KRT_ThPvt_stReady = 1,
  KRT_ThPvt_stWaitML = 2,
  KRT_ThPvt_stWaitCV = 3,
};


struct KRT_Th_Handle {
  KRT_ThSlot *slot;  // null once the thread has ended
  KRT_ThUWProt_Frame *uwHead;
  int errnoCell;
  uintptr_t reserved;
  void *sigData;       // signal-action record (signal area)
  void *ioData;        // I/O local data
  void *emuData[2];    // host-library emulation data
  void *specific[8];   // thread-specific values
  KRT_Th_ML joinLock;
  int exited;
  KRT_Th_CV joinCV;
  int exitCode;
  void *result;
  KRT_Th_Handle *parent;
  uintptr_t spare;
  KRT_sigset_t sigMask;
  KRT_sigset_t sigPending;
  KRT_sigset_t sigPendingTraps;
  KRT_sigset_t sigIgnored;
  KRT_Th_Proc proc;
  void *datum;
};

struct KRT_ThSlot {
  // host thread and its permit
  pthread_t host;
  bool hostStarted;
  std::atomic<uint32_t> permit;  // 1 = this thread may run (futex word)
  // An idle thread that is its VP's current thread while its host thread
  // stays parked: the VP has nothing to run.  Whoever takes the word from 1
  // to 0 either grants the permit (a kick) or gives the VP to a ready thread.
  std::atomic<uint32_t> idleAsleep;
  std::atomic<uint32_t> die;     // set for a cached thread that is to end
  jmp_buf exitJmp;               // where an ending thread returns to its host loop
  void *baseFrame;               // the host loop's frame: the base of the thread's stack
  // exit: code and result, and the unwinding that takes the thread's stack
  // down to its base
  bool exiting;
  int exitCode;
  void *exitResult;
  _Unwind_Exception exitUnwind;
  // stack: usable region [stackLimit, stackBase + stackSize)
  int stackNotOwned;
  char *stackBase;  // lowest address of the whole stack region (guard included)
  size_t stackSize;
  char *initialSP;
  char *stackLimit;
  char *mapBase;  // the mapping holding guard, alternate stack and stack (owned stacks)
  size_t mapSize;
  char *altBase;
  size_t altSize;
  bool guardOpen;  // guard pages made accessible after a stack overflow
  void *savedSP;   // stack pointer when it last gave up its VP
  // lists
  KRT_ThSlot *activeNext, *activePrev;
  KRT_ThSlot *cacheNext;
  KRT_Th_Handle *handle;
  int (*ioSwitchCallback)(KRT_ThSlot *slot);
  KRT_ThVP *vp;
  int state;
  bool isIdle;
  bool isDummy;
  // critical sections
  int sysDepth;
  std::atomic<uint32_t> flags;
  int32_t libDeadline;
  int libDepth;
  // queues
  KRT_ThSlot *qNext;
  int pri;
  KRT_ThPvt_TQ *onQ;
  KRT_Th_ML *cvLock;
  int wakeResult;
  int ignoreExclusive;
  // timeouts
  KRT_ThSlot *toNext, *toPrev;
  int32_t wakeTime;
  void *waitObj;  // lock or condition waited on (for thread information)
  // while it polls a descriptor before a descriptor wait: the host number,
  // poll events (0: not looking) and the wait's wake time
  int lookFd;
  int16_t lookEvents;
  int32_t lookWake;
  int64_t readyNs;  // host monotonic time it was last made ready (a look lets a fresh one be)
  // memory fault record
  int faultKind;
  uintptr_t faultAddr, faultPC, faultNPC;
};

struct KRT_ThVP {
  int index;
  std::atomic<KRT_ThSlot *> current;
  std::atomic<uint32_t> switches;
  std::atomic<uint32_t> kick;  // futex word an idle thread sleeps on
};

// ---- the system critical section (one host mutex for all VPs) ----
void KRT_ThCrSecPvt_Lock();
void KRT_ThCrSecPvt_Unlock();
// 1 while the calling host thread holds that lock (also where its depth is 0).
int KRT_ThCrSecPvt_HoldsLock();
// Leaves the critical section like KRT_ThCrSec_TSDExitSys but runs no signal
// handler: releases and notifications, which clean-up code calls from
// destructors, never unwind.  The signals stay pending for the next exit.
void KRT_ThCrSecPvt_ExitSysQuiet(KRT_ThSlot *s);

// ---- scheduler internals (inside the system critical section) ----
extern KRT_ThPvt_TQ KRT_ThPvt_runQ[KRT_Th_NPRI];
extern volatile int KRT_ThPvt_startupDone;
// A futex call on word (under the race detector a wait is a poll of a
// millisecond: callers wait again).
long KRT_ThPvt_Futex(std::atomic<uint32_t> *word, int op, uint32_t val, const struct timespec *ts);
int KRT_ThPvt_Switch(KRT_ThSlot *self, KRT_ThSlot *named);
void KRT_ThPvt_SetRun(KRT_ThSlot *slot, int wakeResult);
void KRT_ThPvt_AddTlRunQ(KRT_ThSlot *slot);
KRT_ThSlot *KRT_ThPvt_NextMostDeserving(KRT_ThSlot *self);
void KRT_ThVP_RecordSwitch(KRT_ThSlot *slot);
void KRT_ThPvt_Trace(int where, KRT_ThSlot *slot);
// Requests a reschedule of another VP from a thread that is not a kernel
// thread (the host-event thread), inside the system critical section.
void KRT_ThVP_RequestReschedFromHost(KRT_ThVP *vp);
// Marks slot as having signals to look at.
inline void KRT_ThPvt_SetCheckFlags(KRT_ThSlot *s) {
  s->flags.fetch_or(KRT_ThPvt_fCheckSigs | KRT_ThPvt_fMustCheck, std::memory_order_relaxed);
}
void KRT_ThPvt_TQ_AddTail(KRT_ThPvt_TQ *q, KRT_ThSlot *s);
void KRT_ThPvt_TQ_AddHead(KRT_ThPvt_TQ *q, KRT_ThSlot *s);
KRT_ThSlot *KRT_ThPvt_TQ_RemHead(KRT_ThPvt_TQ *q);
void KRT_ThPvt_TQ_Remove(KRT_ThPvt_TQ *q, KRT_ThSlot *s);
// Releases a monitor lock from inside the system critical section.
void KRT_ThPvt_ReleaseInCrSec(KRT_Th_ML *lock);

// The active list, walked by thread enumeration (inside the critical section).
extern KRT_ThSlot KRT_ThPvt_activeList;

// ---- kernel signals: delivery, acceptance and running handlers ----
KRT_Res KRT_ThPvt_DeliverSigs(KRT_Th_Handle *thread, KRT_sigset_t sent, KRT_sigset_t traps);
// Signals that can interrupt a blocking call of h now.
inline KRT_sigset_t KRT_ThPvt_Deliverable(KRT_Th_Handle *h) {
  return h->sigPending & ~h->sigMask & ~h->sigIgnored;
}
// Accepted signals and running their handlers (after leaving the critical
// section).
struct KRT_ThPvt_Accepted {
  int n;
  KRT_sigset_t restoreMask;
  struct {
    int sig;
    bool trap;
    KRT_Sig_Action action;
    KRT_sigset_t handlerMask;
  } sigs[27];
};
void KRT_ThPvt_AcceptSigs(KRT_ThSlot *s, KRT_ThPvt_Accepted *acc);
void KRT_ThPvt_RunHandlers(KRT_ThSlot *s, KRT_ThPvt_Accepted *acc);

// ---- glue between areas (procedure words; null = absent) ----
extern void (*KRT_ThGlue_collectSigs)(KRT_ThSlot *s);
extern void (*KRT_ThGlue_getSigAction)(int sig, KRT_Sig_Action *action);
extern std::atomic<int> KRT_ThGlue_doCheckTimeout;
extern void (*KRT_ThGlue_checkTimeout)();
extern std::atomic<int> KRT_ThGlue_doCheckIO;
extern void (*KRT_ThGlue_checkIO)();
extern void (*KRT_ThGlue_pauseUntilHostIOReady)();
extern volatile int KRT_ThGlue_runExclusive;
extern int (*KRT_ThGlue_checkRunExclusive)(KRT_ThSlot *s);
extern KRT_sigset_t KRT_ThGlue_sigsBlockable;   // filled by the signal area
extern KRT_sigset_t KRT_ThGlue_sigsResumable;
extern KRT_sigset_t KRT_ThGlue_sigsDefaultIgnored;  // default ignore or continue
extern KRT_sigset_t KRT_ThGlue_sigsNotCatchable;
// Per-thread data of other areas, created at fork and destroyed at exit.
extern KRT_Res (*KRT_ThDataGlue_sigDataCreate)(KRT_Th_Handle *h);
extern void (*KRT_ThDataGlue_sigDataDestroy)(KRT_Th_Handle *h);
extern KRT_Res (*KRT_ThDataGlue_ioDataCreate)(KRT_Th_Handle *h);
extern void (*KRT_ThDataGlue_ioDataDestroy)(KRT_Th_Handle *h);
extern KRT_Res (*KRT_ThDataGlue_emuDataCreate)(KRT_Th_Handle *h);
extern void (*KRT_ThDataGlue_emuDataDestroy)(KRT_Th_Handle *h);
extern KRT_Res (*KRT_ThDataGlue_propDataCreate)(KRT_Th_Handle *h);
extern void (*KRT_ThDataGlue_propDataDestroy)(KRT_Th_Handle *h);
void KRT_ThGlue_SetIOSwitchCallback(KRT_ThSlot *s, int (*cb)(KRT_ThSlot *));

// Clock glue: the tick procedure (returns 1 to ask for a reschedule), the
// child-done and I/O-done procedures with their polling periods, the
// protection-fault procedure.
extern int (*KRT_SigGlue_tickProc)();
extern int (*KRT_SigGlue_childDoneProc)();
extern int32_t KRT_SigGlue_childPollMsec;
extern int (*KRT_SigGlue_ioDoneProc)();
extern int32_t KRT_SigGlue_ioPollMsec;
extern int (*KRT_SigGlue_protFaultProc)(void *addr, int write);
extern int32_t KRT_SigGlue_msecPerTick;

// ---- timeouts ----
void KRT_ThTimoPvt_Init();
void KRT_ThTimoPvt_AddTimeout(KRT_ThSlot *s);
void KRT_ThTimoPvt_RemTimeout(KRT_ThSlot *s);
int KRT_ThTimoImpl_TickProc();
void KRT_ThTimoImpl_CheckTimeout();

// ---- host signal masks every kernel thread runs with ----
// Every asynchronous host signal is blocked (the host-event thread reads them
// through a descriptor); faults, the collector's signals and SIGTSTP stay open.
void KRT_ThPvt_HostAsyncSigs(sigset_t *set);
void KRT_ThPvt_BlockHostAsyncSigs();

// ---- current-thread table ----
// Enter (owner) or clear (null) the pages of a range.  Entering may need a
// new table: false when the host heap has none, and the range is left as it
// was.  Clearing always succeeds.
bool KRT_ThCurr_Update(KRT_ThSlot *slot, KRT_ThSlot *owner);
bool KRT_ThCurr_AltUpdate(void *base, size_t size, KRT_ThSlot *owner);
bool KRT_ThCurr_MapRange(const void *base, size_t size, KRT_ThSlot *owner);

// ---- thread data internals ----
void KRT_ThSpecificPvt_Setup();
void KRT_ThCrSecPvt_SetupLib();
void KRT_ThCtlPvt_Setup();
