// Kernel threads on virtual processors, monitor locks and condition
// variables.
//
// Every kernel thread is one host thread (registered with the collector) on a
// stack of its own with real guard pages and an alternate signal stack.  A
// virtual processor (VP) is a run permit: only permit holders run, and the
// scheduler (eight priorities, round-robin within a priority, preemption at
// safe points) decides who holds the permits.  A thread that gives up its
// permit parks on its own futex until the scheduler hands it a permit again.
//
// Blocking calls take a signal mask (null = keep the caller's) and a wake time
// as their last two arguments and return -4 when a kernel signal outside the
// mask is or becomes deliverable, -1025 when the wake time passes first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "KRT_StdDefs.h"

struct KRT_ThSlot;        // slot record: scheduler data of a live thread
struct KRT_Th_Handle;     // thread handle, valid for ever
typedef KRT_Th_Handle *KRT_Th_T;
struct KRT_ThVP;          // virtual processor record

typedef void *(*KRT_Th_Proc)(void *datum);

// Kernel signal action (four words): handler, the datum given to it, the mask
// added to the thread's mask while it runs, and a word kept with the action.
typedef void (*KRT_Sig_HandlerProc)(int sig, void *code, void *datum);
struct KRT_Sig_Action {
  KRT_Sig_HandlerProc handler;
  void *datum;
  KRT_sigset_t mask;
  uintptr_t extra;
};

// ---- priorities ----
extern const int KRT_Th_Pri_readonlyStopped;         // 0
extern const int KRT_Th_Pri_readonlyIdle;            // 1
extern const int KRT_Th_Pri_readonlyUserBackground;  // 2
extern const int KRT_Th_Pri_readonlyUserNormal;      // 4
extern const int KRT_Th_Pri_readonlyUserForeground;  // 6
constexpr int KRT_Th_NPRI = 8;

// ---- thread queues, monitor locks, condition variables ----
// A thread queue: circular singly linked list of slot records kept through
// its tail.  All-zero is empty.
struct KRT_ThPvt_TQ {
  std::atomic<KRT_ThSlot *> tail;
};

// All-zero is a free lock without waiters.
struct KRT_Th_ML {
  std::atomic<uint32_t> lockWord;
  KRT_ThPvt_TQ waiters;
};

// All-zero is a condition without waiters or sticky notification.
struct KRT_Th_CV {
  std::atomic<uint32_t> sticky;
  KRT_ThPvt_TQ waiters;
};

void KRT_Th_ML_Init(KRT_Th_ML *lock);
void KRT_Th_ML_Acquire(KRT_Th_ML *lock);
KRT_Res KRT_Th_ML_Try(KRT_Th_ML *lock);
KRT_Res KRT_Th_ML_TestAndLock(KRT_Th_ML *lock, const KRT_sigset_t *sigMask,
                              KRT_WakeTime wakeTime);
void KRT_Th_ML_Release(KRT_Th_ML *lock);
// The same for a caller that has its slot (KRT_ThCurr_GetSlotData(), not
// nullptr) at hand: the slot is not looked up again.
void KRT_Th_ML_AcquireAs(KRT_ThSlot *self, KRT_Th_ML *lock);
void KRT_Th_ML_ReleaseAs(KRT_ThSlot *self, KRT_Th_ML *lock);

void KRT_Th_CV_Init(KRT_Th_CV *cv);
KRT_Res KRT_Th_CV_Wait(KRT_Th_CV *cv, KRT_Th_ML *lock, const KRT_sigset_t *sigMask,
                       KRT_WakeTime wakeTime);
void KRT_Th_CV_Notify(KRT_Th_CV *cv);
void KRT_Th_CV_StickyNotify(KRT_Th_CV *cv);
void KRT_Th_CV_Broadcast(KRT_Th_CV *cv);
void KRT_Th_CV_Reset(KRT_Th_CV *cv);

int KRT_ThPvt_MLQIsEmpty(KRT_Th_ML *lock);
int KRT_ThPvt_CVQIsEmpty(KRT_Th_CV *cv);
int KRT_ThPvt_TQ_IsEmpty(KRT_ThPvt_TQ *q);

// ---- start-up ----
// Makes the start-up flow a thread (the dummy initial thread of VP 0) and
// enters the system critical section.  vpSwitch is the "-vp" value (0 = one
// extra VP), stackBytes the "-stack" value (0 = 102400), both checked by
// KRT_Th_Start.
KRT_Res KRT_Th_Setup(int vpSwitch, int stackBytes);
// Starts the thread world: the idle thread of VP 0 creates the extra VPs and
// forks startProc(startDatum) as the initial thread.  Without
// KRT_Th_START_RETURN the call never returns; with it, the call returns 0 once
// the initial thread's procedure has returned (the other threads stay where
// they are and the caller is no longer a kernel thread: it should end the
// process).  Returns -EINVAL when the world cannot start.
constexpr int KRT_Th_START_RETURN = 1;
KRT_Res KRT_Th_Start(KRT_Th_Proc startProc, void *startDatum, int flags = 0);
// The VP count "-vp" asks for: 0 gives 1; above 30 prints the warning and
// gives 30; a negative value panics.
int KRT_ThPvt_CheckVPSwitch(int vpSwitch);

// Filled by the exit area: tells exit not to wait for a thread.  The idle
// threads register themselves through it when they start.
extern void (*KRT_ThGlue_willRunUntilExit)(KRT_Th_T thread);

// ---- threads ----
constexpr int KRT_Th_MIN_STACK = 32768;
constexpr int KRT_Th_MAX_STACK = 1048576;
constexpr int KRT_Th_DEFAULT_STACK = 102400;
// Size of the guard region below every stack: real inaccessible pages.
constexpr int KRT_Th_GUARD_BYTES = 16416;

KRT_Th_T KRT_Th_Fork(KRT_Th_Proc proc, void *datum);
// stack, when given, is a region of stackBytes (32768..1048576) the forker
// owns; its lowest pages become the guard region.
KRT_Th_T KRT_Th_ForkS(KRT_Th_Proc proc, void *datum, int stackBytes, void *stack);
[[noreturn]] void KRT_Th_Exit(int exitCode, void *result);
// KRT_Th_Exit for a thread's procedure as it returns, whose frame holds
// nothing to clean up: the stack is left without unwinding it.
[[noreturn]] void KRT_Th_ExitAtBase(int exitCode, void *result);
// Nonzero while the calling thread's exit unwinds its stack (the clean-ups
// KRT_Th_Exit runs); 0 on a host thread the kernel did not fork.
int KRT_Th_Exiting();
KRT_Res KRT_Th_T_Join(KRT_Th_T thread, int *exitCode, void **result,
                      const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime);
KRT_Res KRT_Th_Pause(const KRT_sigset_t *sigMask, KRT_WakeTime wakeTime);
KRT_Res KRT_Th_SetPri(const int *newPri, int *oldPri);
void KRT_Th_T_YieldTo(KRT_Th_T thread);
inline void KRT_Th_Yield() { KRT_Th_T_YieldTo(nullptr); }
// A safe point: acts on a pending preemption request or deliverable kernel
// signal of the calling thread.  Long computations call it now and then;
// kernel entries, lock and condition operations and yields include it.
void KRT_Th_SafePoint();

KRT_Th_T KRT_Th_CurrThread();
KRT_Th_T KRT_ThData_Get();
KRT_ThSlot *KRT_ThCurr_GetSlotData();
KRT_ThSlot *KRT_ThCurr_GetSlotDataFromSP(const void *address);
// For a profiling signal's handler (no lock, no allocation): the kernel
// thread whose stack holds address, with that stack's usable range
// [*lo, *hi) as noted when the thread started (up to the host loop's frame
// record, where the kernel's part of the stack ends); null (and *lo = *hi = 0)
// when no kernel thread's stack holds it.
KRT_Th_T KRT_ThCurr_StackOf(const void *address, uintptr_t *lo, uintptr_t *hi);
// The slot record of a thread, null once it has ended.
KRT_ThSlot *KRT_Th_T_GetSlot(KRT_Th_T thread);
// The thread's priority (-1 once it has ended) and the VP index it runs or
// last ran on.
int KRT_Th_T_GetPri(KRT_Th_T thread);
int KRT_Th_T_GetVPIndex(KRT_Th_T thread);
// 1 for the idle thread of a VP (it never ends).
int KRT_Th_T_IsIdle(KRT_Th_T thread);

int KRT_Th_EnoughStackBytes(size_t n);
size_t KRT_Th_GuessRemainingStackBytes(KRT_Th_T thread);
ptrdiff_t KRT_Th_GuessFrameBytes(const void *address);

// ---- virtual processors ----
int KRT_ThVP_GetNumVPs();
KRT_ThVP *KRT_ThVP_Get(int index);
int KRT_ThVP_Index(KRT_ThVP *vp);
uint32_t KRT_ThVP_SwitchCount(KRT_ThVP *vp);
void KRT_ThVP_RequestResched(KRT_ThVP *vp, int wait);
KRT_ThVP *KRT_ThVP_GetVictim();

// ---- a host helper for pure computation ----
// KRT_Th_HostStart runs proc(datum, 0) on a host helper thread (made at the
// first call, parked between works) while the caller goes on, and
// KRT_Th_HostFinish waits for it to end.  The helper is no kernel thread:
// proc must touch no collected memory (read-only data that the caller keeps
// alive until the finish excepted), take no kernel lock, make no kernel call
// and raise nothing.  The caller keeps its permit while it waits.  nullptr:
// the helper runs another work (one at a time) or could not be made;
// nothing was started.
typedef void (*KRT_Th_HostProc)(void *datum);
struct KRT_Th_HostWork;
KRT_Th_HostWork *KRT_Th_HostStart(KRT_Th_HostProc proc, void *datum);
void KRT_Th_HostFinish(KRT_Th_HostWork *work);
