// Kernel signals: the signal map, per-thread actions and masks, sending and
// cancelling, external interrupts, host faults.
#include "KRT_Sig.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <csignal>
#include <cstring>

#include <gc/gc.h>

#include "KRT_Base.h"
#include "KRT_GC.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"

#define SIG_PANIC(...) KRT_PANIC("KRT_SigImpl", __VA_ARGS__)

const KRT_SigPvt_MapRow KRT_SigPvt_sigMap[] = {
    {1, SIGABRT, 2},   {2, SIGALRM, 1},    {3, SIGFPE, 2},     {4, SIGHUP, 1},    {5, SIGILL, 2},
    {6, SIGINT, 1},    {7, SIGKILL, 112},  {8, SIGPIPE, 3},    {9, SIGQUIT, 1},   {10, SIGSEGV, 2},
    {10, SIGBUS, 2},   {11, SIGTERM, 1},   {12, SIGUSR1, 1},   {13, SIGUSR2, 1},  {14, SIGCHLD, 5},
    {15, SIGCONT, 13}, {16, SIGSTOP, 121}, {17, SIGTSTP, 9},   {18, SIGTTIN, 11}, {19, SIGTTOU, 11},
    {20, 0, 3},        {21, SIGXCPU, 1},   {22, SIGXFSZ, 1},   {23, SIGWINCH, 5}, {24, SIGSYS, 5},
    {25, SIGTRAP, 3},  {26, 0, 3},  // the host has no SIGEMT
};
constexpr int kMapRows = sizeof(KRT_SigPvt_sigMap) / sizeof(KRT_SigPvt_sigMap[0]);

KRT_sigset_t KRT_Sig_sigsTrap, KRT_Sig_sigsInt, KRT_Sig_sigsResumable, KRT_Sig_sigsNotCatchable,
    KRT_Sig_sigsNotIgnorable, KRT_Sig_sigsBlockable, KRT_Sig_sigsDefaultExit, KRT_Sig_sigsDefaultIgnore,
    KRT_Sig_sigsDefaultPause, KRT_Sig_sigsDefaultContinue;
KRT_SigPvt_Counters KRT_SigPvt_counters;

namespace {
const KRT_SigPvt_MapRow *byKernel[27];
const KRT_SigPvt_MapRow *byHost[65];
}  // namespace

const KRT_SigPvt_MapRow *KRT_SigPvt_RowOfKernelSig(int sig) {
  return (sig >= 1 && sig <= 26) ? byKernel[sig] : nullptr;
}
const KRT_SigPvt_MapRow *KRT_SigPvt_RowOfHostSig(int hostSig) {
  return (hostSig >= 1 && hostSig <= 64) ? byHost[hostSig] : nullptr;
}

namespace {
void BuildSets() {
  KRT_Sig_sigsTrap = KRT_Sig_sigsInt = KRT_Sig_sigsResumable = 0;
  KRT_Sig_sigsNotCatchable = KRT_Sig_sigsNotIgnorable = 0;
  KRT_Sig_sigsBlockable = KRT_sigset_t_readonlyFull;
  KRT_Sig_sigsDefaultExit = KRT_Sig_sigsDefaultIgnore = KRT_Sig_sigsDefaultPause = KRT_Sig_sigsDefaultContinue = 0;
  for (int i = 0; i < kMapRows; ++i) {
    const KRT_SigPvt_MapRow *r = &KRT_SigPvt_sigMap[i];
    KRT_sigset_t bit = 1u << r->kernelSig;
    if (byKernel[r->kernelSig] == nullptr) byKernel[r->kernelSig] = r;
    if (r->hostSig > 0) byHost[r->hostSig] = r;
    if (r->flags & KRT_Sig_fTrap) KRT_Sig_sigsTrap |= bit;
    else KRT_Sig_sigsInt |= bit;
    if (r->flags & KRT_Sig_fResumable) KRT_Sig_sigsResumable |= bit;
    if (r->flags & KRT_Sig_fNotCatchable) KRT_Sig_sigsNotCatchable |= bit;
    if (r->flags & KRT_Sig_fNotIgnorable) KRT_Sig_sigsNotIgnorable |= bit;
    if (r->flags & KRT_Sig_fNotBlockable) KRT_Sig_sigsBlockable &= ~bit;
    switch (r->flags & KRT_Sig_fDefaultMask) {
      case 0: KRT_Sig_sigsDefaultExit |= bit; break;
      case 4: KRT_Sig_sigsDefaultIgnore |= bit; break;
      case 8: KRT_Sig_sigsDefaultPause |= bit; break;
      default: KRT_Sig_sigsDefaultContinue |= bit; break;
    }
  }
  KRT_ThGlue_sigsBlockable = KRT_Sig_sigsBlockable;
  KRT_ThGlue_sigsResumable = KRT_Sig_sigsResumable;
  KRT_ThGlue_sigsDefaultIgnored = KRT_Sig_sigsDefaultIgnore | KRT_Sig_sigsDefaultContinue;
  KRT_ThGlue_sigsNotCatchable = KRT_Sig_sigsNotCatchable;
}

// Per-thread signal-action record.  The signals of the shared set all have
// the shared action; the others use their own slot.
struct SigData {
  KRT_Th_CV pauseCV;
  KRT_sigset_t shared;
  KRT_Sig_Action sharedAction;
  KRT_Sig_Action own[27];
};

KRT_Res SigDataCreate(KRT_Th_Handle *h) {
  void *mem = GC_MALLOC(sizeof(SigData));
  if (mem == nullptr) return -ENOMEM;
  memset(mem, 0, sizeof(SigData));
  SigData *d = new (mem) SigData();
  d->shared = KRT_sigset_t_readonlyFull;
  d->sharedAction = KRT_Sig_Action{KRT_Sig_Handler_default, nullptr, 0, 0};
  h->sigData = d;
  return 0;
}
void SigDataDestroy(KRT_Th_Handle *) {
  // The record stays with the handle; the collector frees both together.
}

KRT_Th_Handle *Current() {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  return s ? s->handle : nullptr;
}

bool SameAction(const KRT_Sig_Action &a, const KRT_Sig_Action &b) {
  return a.handler == b.handler && a.datum == b.datum && a.mask == b.mask && a.extra == b.extra;
}
}  // namespace

void KRT_Sig_Handler_default(int sig, void *, void *) {
  const KRT_SigPvt_MapRow *r = KRT_SigPvt_RowOfKernelSig(sig);
  uint32_t def = r ? (r->flags & KRT_Sig_fDefaultMask) : 0;
  switch (def) {
    case 0:
      KRT_Th_Exit(sig, nullptr);
    case 4:
      KRT_Base_Msg("Default=ignore handler entered sig %d\n", sig);
      return;
    case 8: {
      KRT_Th_Handle *h = Current();
      SigData *d = static_cast<SigData *>(h->sigData);
      for (;;) KRT_Th_CV_Wait(&d->pauseCV, nullptr, &KRT_sigset_t_readonlyFull, -1);
    }
    default:
      KRT_Base_Msg("Default=continue handler entered sig %d\n", sig);
      return;
  }
}

void KRT_Sig_Handler_ignore(int sig, void *, void *datum) {
  SIG_PANIC("ignored handler called for sig %d data 0x%lx", sig, (unsigned long)(uintptr_t)datum);
}

void KRT_SigImpl_GetSigAction(int sig, KRT_Sig_Action *action) {
  if (sig < 1 || sig > 26) SIG_PANIC("bad sig");
  KRT_Th_Handle *h = Current();
  SigData *d = h ? static_cast<SigData *>(h->sigData) : nullptr;
  if (d == nullptr) SIG_PANIC("nil tsi");
  *action = (d->shared & (1u << sig)) ? d->sharedAction : d->own[sig];
}

KRT_Res KRT_Th_SetSigActions(const KRT_sigset_t *set, const KRT_Sig_Action *newAction) {
  if (set == nullptr || newAction == nullptr) return -EFAULT;
  KRT_sigset_t s = *set & KRT_sigset_t_readonlyFull;
  KRT_Sig_HandlerProc hp = newAction->handler;
  // Signals that cannot be caught keep their default; those that cannot be
  // ignored are never ignored.
  if (hp != KRT_Sig_Handler_default) s &= ~KRT_Sig_sigsNotCatchable;
  if (hp == KRT_Sig_Handler_ignore) s &= ~KRT_Sig_sigsNotIgnorable;
  if (s == 0) return 0;
  KRT_ThSlot *slot = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *h = slot->handle;
  SigData *d = static_cast<SigData *>(h->sigData);
  KRT_ThCrSec_TSDEnterSys(slot);
  KRT_sigset_t newShared;
  if (SameAction(*newAction, d->sharedAction)) {
    newShared = d->shared | s;
  } else {
    for (int sig = 1; sig <= 26; ++sig)
      if ((d->shared & (1u << sig)) && !(s & (1u << sig))) d->own[sig] = d->sharedAction;
    newShared = s;
  }
  if (hp == KRT_Sig_Handler_ignore) {
    h->sigIgnored |= s;
    h->sigPending &= ~s;
    h->sigPendingTraps &= ~s;
  } else if (hp == KRT_Sig_Handler_default) {
    KRT_sigset_t ign = s & (KRT_Sig_sigsDefaultIgnore | KRT_Sig_sigsDefaultContinue);
    if (h->sigIgnored & s & ~ign) KRT_ThPvt_SetCheckFlags(slot);
    h->sigIgnored = (h->sigIgnored & ~s) | ign;
    h->sigPending &= ~ign;
    h->sigPendingTraps &= ~ign;
  } else {
    if (h->sigIgnored & s) KRT_ThPvt_SetCheckFlags(slot);
    h->sigIgnored &= ~s;
  }
  d->sharedAction = *newAction;
  d->shared = newShared;
  KRT_ThCrSec_TSDExitSys(slot);
  return 0;
}

KRT_Res KRT_Th_SetSigAction(int sig, const KRT_Sig_Action *newAction, KRT_Sig_Action *oldAction) {
  if (sig < 1 || sig > 26) return -EINVAL;
  if (oldAction) KRT_SigImpl_GetSigAction(sig, oldAction);
  if (newAction == nullptr) return 0;
  KRT_sigset_t set = 1u << sig;
  return KRT_Th_SetSigActions(&set, newAction);
}

KRT_Res KRT_Th_SetSigMask(const KRT_sigset_t *newMask, KRT_sigset_t *oldMask) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *h = s->handle;
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_sigset_t old = h->sigMask;
  if (newMask) {
    h->sigMask = *newMask & KRT_Sig_sigsBlockable;
    if (KRT_ThPvt_Deliverable(h)) KRT_ThPvt_SetCheckFlags(s);
  }
  KRT_ThCrSec_TSDExitSys(s);
  if (oldMask) *oldMask = old;
  return 0;
}

KRT_Res KRT_Th_T_SendSigs(KRT_Th_T thread, const KRT_sigset_t *set) {
  if (set == nullptr) return -EFAULT;
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *t = thread ? thread : (s ? s->handle : nullptr);
  if (t == nullptr) return -ESRCH;
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_Res r = KRT_ThPvt_DeliverSigs(t, *set & KRT_sigset_t_readonlyFull, 0);
  KRT_ThCrSec_TSDExitSys(s);
  return r;
}

KRT_Res KRT_Th_T_SigsPending(KRT_Th_T thread, KRT_sigset_t *out) {
  if (out == nullptr) return -EFAULT;
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *t = thread ? thread : s->handle;
  // A thread asking about itself with nothing for the critical section's
  // exit to do (no check flag) only reads the word: a signal sent
  // meanwhile is seen by the next call, as it would be had this call taken
  // the critical section first.  (Polling for an abort calls this often.)
  if (s != nullptr && t == s->handle &&
      (s->sysDepth > 0 || (s->flags.load(std::memory_order_acquire) & KRT_ThPvt_fMustCheck) == 0)) {
    *out = __atomic_load_n(&t->sigPending, __ATOMIC_ACQUIRE);
    return 0;
  }
  KRT_ThCrSec_TSDEnterSys(s);
  *out = t->sigPending;
  KRT_ThCrSec_TSDExitSys(s);
  return 0;
}

KRT_Res KRT_Th_T_CancelSigs(KRT_Th_T thread, const KRT_sigset_t *set) {
  if (set == nullptr) return -EFAULT;
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_Th_Handle *t = thread ? thread : s->handle;
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_sigset_t c = *set & ~KRT_Sig_sigsNotCatchable;
  t->sigPending &= ~c;
  t->sigPendingTraps &= ~c;
  KRT_ThCrSec_TSDExitSys(s);
  return 0;
}

KRT_Res KRT_Th_CheckSigsPending(const KRT_sigset_t *mask) {
  KRT_Th_Handle *h = Current();
  KRT_sigset_t m = mask ? *mask : h->sigMask;
  return (h->sigPending & ~h->sigIgnored & ~m) ? KRT_RES_INTR : 0;
}

KRT_Res KRT_Th_CheckSigsPendingOrTimedOut(const KRT_sigset_t *mask, KRT_WakeTime wakeTime) {
  if (wakeTime != -1 && !KRT_Msec_Later(wakeTime, KRT_Th_MsecSinceBoot())) return KRT_RES_TIMEDOUT;
  return KRT_Th_CheckSigsPending(mask);
}

KRT_Res KRT_Th_Trap(int sig) {
  if (sig < 1 || sig > 26 || !(KRT_Sig_sigsTrap & (1u << sig))) return -EINVAL;
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_Res r = KRT_ThPvt_DeliverSigs(s->handle, 1u << sig, 1u << sig);
  KRT_ThCrSec_TSDExitSys(s);
  return r < 0 ? r : 0;
}

// ---- external interrupts ----
namespace {
KRT_sigset_t externalInterrupts = 0;
KRT_Th_CV gotExternalInterrupts;
KRT_sigset_t quitInterrupts = 0;         // atomic
KRT_sigset_t quitInterruptsArrived = 0;  // atomic; sticky
}  // namespace

void KRT_Sig_SetQuitInterrupts(KRT_sigset_t set) { __atomic_store_n(&quitInterrupts, set, __ATOMIC_SEQ_CST); }
KRT_sigset_t KRT_Sig_QuitInterruptsArrived() { return __atomic_load_n(&quitInterruptsArrived, __ATOMIC_SEQ_CST); }

// Called on the host-event thread, inside the system critical section.
void KRT_SigPvtImpl_AddExternalInterrupts(KRT_sigset_t set) {
  if (set == 0) return;
  KRT_sigset_t quit = set & __atomic_load_n(&quitInterrupts, __ATOMIC_SEQ_CST);
  if (quit != 0) __atomic_fetch_or(&quitInterruptsArrived, quit, __ATOMIC_SEQ_CST);
  externalInterrupts |= set;
  KRT_Th_CV_StickyNotify(&gotExternalInterrupts);
}

KRT_Res KRT_Sig_GetExternalInterrupts(KRT_sigset_t *out, const KRT_sigset_t *mask, KRT_WakeTime wakeTime) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  for (;;) {
    KRT_ThCrSec_TSDEnterSys(s);
    KRT_sigset_t got = externalInterrupts;
    if (got) externalInterrupts = 0;
    KRT_ThCrSec_TSDExitSys(s);
    if (got) {
      if (out) *out = got;
      return 0;
    }
    KRT_Res r = KRT_Th_CV_Wait(&gotExternalInterrupts, nullptr, mask, wakeTime);
    if (r < 0) return r;
  }
}

// ---- memory-fault record ----
namespace {
KRT_ThSlot *Slot() { return KRT_ThCurr_GetSlotData(); }
}
int KRT_Th_GetThreadMemFault() { return Slot()->faultKind; }
uintptr_t KRT_Th_GetThreadMemFaultAddress() { return Slot()->faultAddr; }
uintptr_t KRT_Th_GetThreadMemFaultPC() { return Slot()->faultPC; }
uintptr_t KRT_Th_GetThreadMemFaultNextPC() { return Slot()->faultNPC; }
void KRT_Th_ClearThreadMemFault() {
  KRT_ThSlot *s = Slot();
  s->faultKind = 0;
  s->faultAddr = s->faultPC = s->faultNPC = 0;
}

// ---- host faults ----
// A fault becomes a trap of the faulting thread.  The host handler runs on
// the thread's alternate stack, which the collector does not scan, so it only
// records the fault and redirects the thread: when the handler returns, the
// thread runs FaultTrampoline on its own stack as if the faulting instruction
// had called it, and there the trap is delivered as from a kernel call.  An
// ERROR raised by the trap's handler unwinds from the trampoline through the
// faulting frame.  A fault in the guard region opens the guard, so that the
// thread has room to run its handler and end.  The collector's own write
// faults (incremental mode) are told apart by address and passed on.

// The frame the redirection leaves at the thread's new stack pointer.
struct KRT_SigPvt_FaultFrame {
  uintptr_t pc;  // the faulting instruction
  uintptr_t sp;  // the interrupted stack pointer
  void (*proc)(intptr_t);
  intptr_t arg;
};
extern "C" void KRT_SigPvt_FaultEntry();

#if defined(__x86_64__)
// Calls frame->proc(frame->arg).  Its unwind rules describe the interrupted
// code: the canonical frame address is the interrupted stack pointer, the
// return address is the faulting instruction itself (a signal frame, so the
// unwinder looks it up without stepping back), and every callee-saved
// register still holds the interrupted code's value.
asm(R"(
  .text
  .globl KRT_SigPvt_FaultEntry
  .type KRT_SigPvt_FaultEntry, @function
KRT_SigPvt_FaultEntry:
  .cfi_startproc simple
  .cfi_signal_frame
  .cfi_escape 0x0f, 0x03, 0x77, 0x08, 0x06
  .cfi_escape 0x10, 0x10, 0x02, 0x77, 0x00
  movq 24(%rsp), %rdi
  callq *16(%rsp)
  ud2
  .cfi_endproc
  .size KRT_SigPvt_FaultEntry, . - KRT_SigPvt_FaultEntry
)");
#endif

bool KRT_Sig_RedirectFault(void *ctx, void (*proc)(intptr_t), intptr_t arg) {
#if defined(__x86_64__)
  ucontext_t *uc = static_cast<ucontext_t *>(ctx);
  uintptr_t sp = (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
  // Below the interrupted code's red zone.
  uintptr_t nsp = (sp - 128 - sizeof(KRT_SigPvt_FaultFrame)) & ~(uintptr_t)15;
  auto *f = reinterpret_cast<KRT_SigPvt_FaultFrame *>(nsp);
  f->pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
  f->sp = sp;
  f->proc = proc;
  f->arg = arg;
  uc->uc_mcontext.gregs[REG_RSP] = (greg_t)nsp;
  uc->uc_mcontext.gregs[REG_RIP] = (greg_t)(uintptr_t)&KRT_SigPvt_FaultEntry;
  return true;
#else
  (void)ctx;
  (void)proc;
  (void)arg;
  return false;
#endif
}

namespace {
uint32_t guardFaults = 0;
bool faultHandlersInstalled = false;
// The collector's write-fault handlers, once it has installed them.
struct sigaction collectorSegv, collectorBus;
bool haveCollectorSegv = false, haveCollectorBus = false;
thread_local int passingToCollector = 0;

[[noreturn]] void FaultTrampoline(intptr_t ksig) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  KRT_ThCrSec_TSDEnterSys(s);
  KRT_ThPvt_DeliverSigs(s->handle, 1u << ksig, 1u << ksig);
  KRT_ThCrSec_TSDExitSys(s);
  // The faulting instruction cannot be resumed.
  KRT_Th_Exit((int)ksig, nullptr);
}

[[noreturn]] void CrSecFaultTrampoline(intptr_t hostSig) {
  KRT_ThSlot *s = KRT_ThCurr_GetSlotData();
  // Held at depth 0 (leaving or re-entering the section): the report must
  // not take the lock again.
  if (s->sysDepth == 0) s->sysDepth = 1;
  // Nor may it flush the module world's output: that code may wait for
  // what this thread holds.  The report goes straight to the descriptor.
  KRT_BaseGlue_beforeStdout = nullptr;
  SIG_PANIC("host signal %d at pc 0x%lx address 0x%lx inside the system critical section", (int)hostSig,
            (unsigned long)s->faultPC, (unsigned long)s->faultAddr);
}

void FatalFault(int sig) {
  signal(sig, SIG_DFL);  // the fault repeats and the host ends the process
}

void FaultHandler(int sig, siginfo_t *info, void *ctx);

// A write fault on a page of the collected heap while the collector keeps
// dirty bits by page protection is the collector's.
bool PassToCollector(int sig, siginfo_t *info, void *ctx) {
  const struct sigaction *h = nullptr;
  if (sig == SIGSEGV && haveCollectorSegv && info->si_code == SEGV_ACCERR) h = &collectorSegv;
  if (sig == SIGBUS && haveCollectorBus) h = &collectorBus;
  if (h == nullptr || passingToCollector > 0 || !GC_is_heap_ptr(info->si_addr)) return false;
  ++passingToCollector;
  if (h->sa_flags & SA_SIGINFO) h->sa_sigaction(sig, info, ctx);
  else if (h->sa_handler != SIG_DFL && h->sa_handler != SIG_IGN) h->sa_handler(sig);
  --passingToCollector;
  return true;
}

void FaultHandler(int sig, siginfo_t *info, void *ctx) {
  int savedErrno = errno;
  if (KRT_ThLogger_log) KRT_ThLogger_log("RecordSignal", ctx, sig, info->si_code, (intptr_t)info->si_addr);
  if (KRT_SigGlue_protFaultProc &&
      ((sig == SIGSEGV && info->si_code == SEGV_ACCERR) || (sig == SIGBUS && info->si_code == BUS_OBJERR)) &&
      KRT_SigGlue_protFaultProc(info->si_addr, sig == SIGSEGV ? 1 : 0)) {
    errno = savedErrno;
    return;
  }
  if (PassToCollector(sig, info, ctx)) {
    errno = savedErrno;
    return;
  }
#if defined(__x86_64__)
  ucontext_t *uc = static_cast<ucontext_t *>(ctx);
  uintptr_t sp = (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
  uintptr_t pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
  KRT_ThSlot *s = KRT_ThCurr_GetSlotDataFromSP((void *)sp);
  if (s == nullptr || s->handle == nullptr || s->isDummy || s->isIdle) {
    FatalFault(sig);
    return;
  }
  uintptr_t addr = (uintptr_t)info->si_addr;
  uintptr_t guardLo = (uintptr_t)s->stackBase, guardHi = (uintptr_t)s->stackLimit;
  bool memFault = (sig == SIGSEGV || sig == SIGBUS);
  int kind = 0;
  if (memFault) {
    if (addr >= guardLo && addr < guardHi) {
      if (s->guardOpen) {
        ++guardFaults;
        errno = savedErrno;
        return;
      }
      uintptr_t lo = KRT_RoundUp(guardLo, 4095);
      mprotect((void *)lo, guardHi - lo, PROT_READ | PROT_WRITE);
      s->guardOpen = true;
      kind = 5;
    } else {
      kind = 1;
    }
  }
  if (sp < guardLo + 4096 || sp > (uintptr_t)(s->stackBase + s->stackSize)) {
    FatalFault(sig);  // no stack left to run on (or a fault on the alternate stack)
    return;
  }
  s->faultKind = kind;
  s->faultAddr = memFault ? addr : 0;
  s->faultPC = pc;
  s->faultNPC = 0;
  if (s->sysDepth > 0 || KRT_ThCrSecPvt_HoldsLock()) {
    // Kernel code holding the critical section: nothing can be delivered.
    KRT_Sig_RedirectFault(ctx, CrSecFaultTrampoline, sig);
  } else {
    const KRT_SigPvt_MapRow *row = KRT_SigPvt_RowOfHostSig(sig);
    KRT_Sig_RedirectFault(ctx, FaultTrampoline, row ? row->kernelSig : KRT_Sig_SEGV);
  }
  errno = savedErrno;
#else
  (void)info;
  (void)ctx;
  FatalFault(sig);
#endif
}

void InstallFaultHandler(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = FaultHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Nothing but a nested fault interrupts the handler: the collector's stop
  // signal in particular waits until the thread is back on its own stack.
  sigfillset(&sa.sa_mask);
  sigdelset(&sa.sa_mask, SIGSEGV);
  sigdelset(&sa.sa_mask, SIGBUS);
  sigaction(sig, &sa, nullptr);
}
}  // namespace

void KRT_SigPvtImpl_InstallFaultHandlers() {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) InstallFaultHandler(sig);
  faultHandlersInstalled = true;
}

int KRT_Sig_FaultHandlersInstalled() { return faultHandlersInstalled ? 1 : 0; }

void KRT_Sig_AdoptCollectorFaultHandlers() {
  if (!faultHandlersInstalled) return;
  struct sigaction cur;
  if (sigaction(SIGSEGV, nullptr, &cur) == 0 && cur.sa_sigaction != FaultHandler) {
    collectorSegv = cur;
    haveCollectorSegv = true;
    InstallFaultHandler(SIGSEGV);
  }
  if (sigaction(SIGBUS, nullptr, &cur) == 0 && cur.sa_sigaction != FaultHandler) {
    collectorBus = cur;
    haveCollectorBus = true;
    InstallFaultHandler(SIGBUS);
  }
}

void KRT_SigPvtImpl_DebugMemoryFaults() {
  signal(SIGSEGV, SIG_DFL);
  signal(SIGBUS, SIG_DFL);
}

void KRT_SigPvt_Abort() {
  signal(SIGABRT, SIG_DFL);
  abort();
}

void KRT_SigPvtImpl_InstallHostSigIgnorer(int hostSig) { signal(hostSig, SIG_IGN); }

// ---- set-up of the signal area's thread glue ----
void KRT_SigPvtImpl_SetupThreadGlue() {
  BuildSets();
  KRT_Th_CV_Init(&gotExternalInterrupts);
  KRT_ThDataGlue_sigDataCreate = SigDataCreate;
  KRT_ThDataGlue_sigDataDestroy = SigDataDestroy;
  KRT_ThGlue_getSigAction = KRT_SigImpl_GetSigAction;
  KRT_GCGlue_incrementalStarted = KRT_Sig_AdoptCollectorFaultHandlers;
  // The calling (start-up) thread gets its action record now.
  KRT_Th_Handle *h = Current();
  if (h && h->sigData == nullptr) {
    SigDataCreate(h);
    h->sigIgnored = KRT_ThGlue_sigsDefaultIgnored;
  }
}
