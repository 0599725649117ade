// Kernel signals and the tick clock.
//
// Kernel signals (1..26) are per-thread software signals: each thread has its
// own mask, pending set and actions, and a handler runs in the receiving
// thread when it leaves the system critical section (at a safe point).  Host
// asynchronous signals are blocked in every thread and read by one host-event
// thread: interrupts (SIGINT, SIGHUP, SIGTERM, ...) become process-wide
// external interrupts a thread can wait for.  Host faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL) become trap signals of the faulting thread.  The tick is a
// monotonic timer on the host-event thread; it advances
// KRT_SigGlue_msecSinceBoot and drives timeouts and time slicing.
#pragma once

#include "KRT_Th.h"

// The kernel signals with a fixed meaning.
enum : int {
  KRT_Sig_ABRT = 1, KRT_Sig_ALRM = 2, KRT_Sig_FPE = 3, KRT_Sig_HUP = 4, KRT_Sig_ILL = 5,
  KRT_Sig_INT = 6, KRT_Sig_KILL = 7, KRT_Sig_PIPE = 8, KRT_Sig_QUIT = 9, KRT_Sig_SEGV = 10,
  KRT_Sig_TERM = 11, KRT_Sig_USR1 = 12, KRT_Sig_USR2 = 13, KRT_Sig_CHLD = 14, KRT_Sig_CONT = 15,
  KRT_Sig_STOP = 16, KRT_Sig_TSTP = 17, KRT_Sig_TTIN = 18, KRT_Sig_TTOU = 19, KRT_Sig_EXIT = 20,
  KRT_Sig_XCPU = 21, KRT_Sig_XFSZ = 22, KRT_Sig_WINCH = 23, KRT_Sig_SYS = 24, KRT_Sig_TRAP = 25,
  KRT_Sig_EMT = 26,
};

// Signal map flags.
enum : uint32_t {
  KRT_Sig_fResumable = 1,
  KRT_Sig_fTrap = 2,
  KRT_Sig_fDefaultMask = 12,  // 0 end the thread, 4 ignore, 8 pause, 12 continue
  KRT_Sig_fNotCatchable = 16,
  KRT_Sig_fNotIgnorable = 32,
  KRT_Sig_fNotBlockable = 64,
};
struct KRT_SigPvt_MapRow {
  int kernelSig;
  int hostSig;  // 0: none
  uint32_t flags;
};
extern const KRT_SigPvt_MapRow KRT_SigPvt_sigMap[];  // 27 rows: SIGBUS shares row 10
const KRT_SigPvt_MapRow *KRT_SigPvt_RowOfKernelSig(int sig);
const KRT_SigPvt_MapRow *KRT_SigPvt_RowOfHostSig(int hostSig);

// Sets built from the map at set-up.
extern KRT_sigset_t KRT_Sig_sigsTrap, KRT_Sig_sigsInt, KRT_Sig_sigsResumable, KRT_Sig_sigsNotCatchable,
    KRT_Sig_sigsNotIgnorable, KRT_Sig_sigsBlockable, KRT_Sig_sigsDefaultExit, KRT_Sig_sigsDefaultIgnore,
    KRT_Sig_sigsDefaultPause, KRT_Sig_sigsDefaultContinue;

// The two special handler values.
void KRT_Sig_Handler_default(int sig, void *code, void *datum);
void KRT_Sig_Handler_ignore(int sig, void *code, void *datum);

// ---- actions, masks, sending ----
KRT_Res KRT_Th_SetSigActions(const KRT_sigset_t *set, const KRT_Sig_Action *newAction);
KRT_Res KRT_Th_SetSigAction(int sig, const KRT_Sig_Action *newAction, KRT_Sig_Action *oldAction);
void KRT_SigImpl_GetSigAction(int sig, KRT_Sig_Action *action);
KRT_Res KRT_Th_SetSigMask(const KRT_sigset_t *newMask, KRT_sigset_t *oldMask);
KRT_Res KRT_Th_T_SendSigs(KRT_Th_T thread, const KRT_sigset_t *set);
KRT_Res KRT_Th_T_SigsPending(KRT_Th_T thread, KRT_sigset_t *out);
KRT_Res KRT_Th_T_CancelSigs(KRT_Th_T thread, const KRT_sigset_t *set);
KRT_Res KRT_Th_CheckSigsPending(const KRT_sigset_t *mask);
KRT_Res KRT_Th_CheckSigsPendingOrTimedOut(const KRT_sigset_t *mask, KRT_WakeTime wakeTime);
KRT_Res KRT_Th_Trap(int sig);
KRT_Res KRT_Sig_GetExternalInterrupts(KRT_sigset_t *out, const KRT_sigset_t *mask, KRT_WakeTime wakeTime);
// The external interrupts that end the program: from the moment one of set
// arrives (recorded on the host-event thread, before any thread takes it),
// KRT_Sig_QuitInterruptsArrived answers it, so that a command loop runs no
// further line while the program is being ended.
void KRT_Sig_SetQuitInterrupts(KRT_sigset_t set);
KRT_sigset_t KRT_Sig_QuitInterruptsArrived();

// ---- host faults ----
// Makes the thread interrupted by a host fault call proc(arg) on its own stack
// once the handler returns, as if the faulting instruction had called it: an
// exception thrown by proc unwinds through the faulting frame.  ctx is the
// handler's context.  False where the host's processor is not supported.
bool KRT_Sig_RedirectFault(void *ctx, void (*proc)(intptr_t arg), intptr_t arg);
// 1 once the kernel's fault handlers are in place (KRT_Sig_Setup).
int KRT_Sig_FaultHandlersInstalled();
// Takes the handlers the collector installed for its write faults, passes
// those faults on to them from now on and puts the kernel's handlers back.
void KRT_Sig_AdoptCollectorFaultHandlers();

// ---- memory-fault record of the calling thread ----
// Kind: 1 memory fault, 5 stack overflow, 0 none.
int KRT_Th_GetThreadMemFault();
uintptr_t KRT_Th_GetThreadMemFaultAddress();
uintptr_t KRT_Th_GetThreadMemFaultPC();
uintptr_t KRT_Th_GetThreadMemFaultNextPC();
void KRT_Th_ClearThreadMemFault();

// ---- clock and set-up ----
// tickSwitch is the "-tick" value (<= 0 gives 50).  Installs the fault
// handlers, the signal glue of the thread area and the action record of the
// calling (start-up) thread.
KRT_Res KRT_Sig_Setup(int tickSwitch);
// Starts the host-event thread (the tick and host signals).
KRT_Res KRT_Sig_Run();
void KRT_SigGlue_StartClock(int32_t msPerTick);
void KRT_SigGlue_SetHostSigsEnabled(int on);
void KRT_SigPvtImpl_DebugMemoryFaults();
[[noreturn]] void KRT_SigPvt_Abort();
void KRT_SigPvtImpl_InstallHostSigIgnorer(int hostSig);
void KRT_SigPvtImpl_RestartClock();

// Counters of host signal kinds (for debugging).
struct KRT_SigPvt_Counters {
  uint32_t pipe, child, alarm, io, recorded, bad, ticks;
};
extern KRT_SigPvt_Counters KRT_SigPvt_counters;
