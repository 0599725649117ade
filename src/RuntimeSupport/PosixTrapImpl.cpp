// Host traps into the module world: the host signal handlers, the shared
// kernel-signal action, and the handler that turns traps into ERRORs.
#include <gc.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <cstring>

#include "KRT_Base.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "PosixTrap.h"
#include "PreDebug.h"
#include "Process.h"

// The kernel's dirty-bit fault procedure, where the kernel is linked in.
extern int (*KRT_SigGlue_protFaultProc)(void *address, int certain) __attribute__((weak));

namespace {

struct Registered {
  ZM_TrapHandlerProc proc;
  void *datum;
};
Registered *volatile registered;

// The program's own executable segments.
struct Range {
  uintptr_t lo, hi;
};
Range ownCode[8];
int nOwnCode;
bool trapsInstalled;
struct sigaction prevSegv, prevBus;
ZM::MonitorLock installLock;

int FindOwnCode(struct dl_phdr_info *info, size_t, void *) {
  // The first object is the program itself.
  for (int i = 0; i < info->dlpi_phnum && nOwnCode < 8; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
      uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
      ownCode[nOwnCode++] = {lo, lo + ph.p_memsz};
    }
  }
  return 1;
}

bool IsResumable(int ksig) {
  return KRT_sigset_t_IsMember(&KRT_Sig_sigsResumable, ksig) != 0;
}

uintptr_t FaultSP(void *ctx) {
  auto *uc = static_cast<ucontext_t *>(ctx);
#if defined(__x86_64__)
  return (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
#elif defined(__aarch64__)
  return (uintptr_t)uc->uc_mcontext.sp;
#endif
}

// A memory fault this close to the stack pointer is the stack running into
// its guard region.
bool NearStackPointer(const void *address, uintptr_t sp) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  return a + 65536 > sp && a < sp + 65536;
}

const void *FaultPC(void *ctx) {
  auto *uc = static_cast<ucontext_t *>(ctx);
#if defined(__x86_64__)
  return reinterpret_cast<const void *>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void *>(uc->uc_mcontext.pc);
#else
#error "host trap pc not known for this processor"
#endif
}

void HostTrap(int hostSig, siginfo_t *info, void *ctx) {
  if (hostSig == SIGSEGV || hostSig == SIGBUS) {
    int certain = -1;
    if (hostSig == SIGSEGV && info->si_code == SEGV_ACCERR) certain = 1;
    if (hostSig == SIGBUS && info->si_code == BUS_OBJERR) certain = 0;
    if (&KRT_SigGlue_protFaultProc && certain >= 0) {
      int (*proc)(void *, int) = KRT_SigGlue_protFaultProc;
      if (proc && proc(info->si_addr, certain)) return;
    }
  }
  const void *pc = FaultPC(ctx);
  if ((hostSig == SIGSEGV || hostSig == SIGBUS) && NearStackPointer(info->si_addr, FaultSP(ctx))) {
    // The kernel opens the guard and delivers the overflow to the thread.
    const struct sigaction &prev = hostSig == SIGSEGV ? prevSegv : prevBus;
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      prev.sa_sigaction(hostSig, info, ctx);
      return;
    }
  }
  KRT_ThSlot *slot = KRT_ThCurr_GetSlotData();
  if (slot && KRT_ThCrSec_TSDInSysCrSec(slot))
    KRT_PANIC("PosixTrapToVaskErrorImpl", "host signal %d at pc %p inside the system critical section",
              hostSig, pc);
  if (!ZM_IsOwnCode(pc))
    KRT_PANIC("PosixTrapToVaskErrorImpl", "host signal %d at pc %p address %p outside the program",
              hostSig, pc, info->si_addr);
  int ksig = hostSig == SIGFPE ? ZM_KSIG_FPE : hostSig == SIGILL ? ZM_KSIG_ILL : ZM_KSIG_SEGV;
  ZM_HandleTrap(ksig, info->si_addr, false);
}

// The trap handler of the module world.
void PosixHandler(void *, int32_t code, ZM_TrapRecord *rec, void *) {
  if (code == 2 || code == 3) {
    int32_t s = rec->signal;  // kernel signals 1..19 are their own numbers
    if (s == ZM_KSIG_SEGV) ZM::Raise(VMError::AddressFault, {rec->address});
    if (s == ZM_KSIG_INT) ZM::Raise(RuntimeError::Aborted);
    ZM::RaiseSignal(PosixSignal::SystemSignal, {s, rec->word1, {0, 0}});
    return;
  }
  if (code == 1023) {
    PROCESS p = Process::GetCurrent();
    PROCESS notifier = ZM::Fork([p] { ZM::Raise(StackOverflow, p); });
    Process::Detach(notifier);
    for (;;) ZM_CallDebugger(0);
  }
  ZM_RaiseUnnamedError();
}

void *Current() { return ZM_ThreadsGlue_current ? ZM_ThreadsGlue_current() : (void *)pthread_self(); }

}  // namespace

bool ZM_IsOwnCode(const void *pc) {
  uintptr_t a = reinterpret_cast<uintptr_t>(pc);
  for (int i = 0; i < nOwnCode; i++)
    if (a >= ownCode[i].lo && a < ownCode[i].hi) return true;
  return false;
}

void ZM_RegisterHandler(ZM_TrapHandlerProc proc, void *datum) {
  auto *r = static_cast<Registered *>(GC_MALLOC_UNCOLLECTABLE(sizeof(Registered)));
  if (!r) ZM_RaiseUnnamedError();
  r->proc = proc;
  r->datum = datum;
  registered = r;
}

void ZM_HandleTrap(int ksig, void *address, bool resumable) {
  if (ksig == ZM_KSIG_ABORT) return;
  Registered *r = registered;
  if (!r) ZM_CallDebugger2((uintptr_t)ksig, 1);
  ZM_TrapRecord rec{ksig, 0, 0, address};
  r->proc(Current(), resumable ? 2 : 3, &rec, r->datum);
  if (resumable) return;
  ZM_CallDebugger2((uintptr_t)ksig, 3);
}

void ZM_SharedSigHandlerForEverything(int sig, void *, void *) {
  if (sig == ZM_KSIG_SEGV && KRT_Th_GetThreadMemFault() == 5) {
    // The kernel caught the thread's stack in its guard region.
    Registered *r = registered;
    if (!r) ZM_CallDebugger2((uintptr_t)sig, 1);
    ZM_TrapRecord rec{sig, 0, 0, (void *)KRT_Th_GetThreadMemFaultAddress()};
    r->proc(Current(), 1023, &rec, r->datum);
    ZM_CallDebugger2((uintptr_t)sig, 3);
  }
  void *address = sig == ZM_KSIG_SEGV ? (void *)KRT_Th_GetThreadMemFaultAddress() : nullptr;
  ZM_HandleTrap(sig, address, IsResumable(sig));
}

void ZM_InstallHostTraps() {
  ZM::MonitorGuard g(installLock);
  if (!trapsInstalled) {
    dl_iterate_phdr(&FindOwnCode, nullptr);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = &HostTrap;
    // No deferral: a handler left by unwinding must not leave its signal blocked.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &prevSegv);
    sigaction(SIGBUS, &sa, &prevBus);
    sigaction(SIGFPE, &sa, nullptr);
    trapsInstalled = true;
  }
}

void ZM_run_PosixTrapToVaskErrorImpl() {
  BulletproofVest::RegisterSystemSignal(&PosixSignal::SystemSignal);
  ZM_RegisterHandler(&PosixHandler, (void *)&PosixSignal::SystemSignal);
  PreDebug::RegisterErrorExplainer(&StackOverflow, nullptr, "Thread stack overflow occurred in some thread.");
  PreDebug::RegisterErrorExplainer(&PosixSignal::SystemSignal, nullptr, "SystemSignal");
  ZM_InstallHostTraps();
}
