// Host traps into the module world: the host signal handlers, the shared
// kernel-signal action, and the handler that turns traps into ERRORs.
#include <dlfcn.h>
#include <gc.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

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

// The panic names the library and the offset in it (and the nearest symbol
// the library exports), which place the fault whatever the load addresses.
[[noreturn]] void NotOwnCode(int ksig, uintptr_t pc, uintptr_t address) {
  Dl_info where{};
  if (dladdr(reinterpret_cast<void *>(pc), &where) == 0 || where.dli_fname == nullptr) where = Dl_info{};
  const char *file = where.dli_fname ? where.dli_fname : "?";
  if (const char *slash = strrchr(file, '/')) file = slash + 1;
  KRT_PANIC("PosixTrapToVaskErrorImpl", "host trap %d at pc 0x%lx (%s+0x%lx, %s) address 0x%lx outside the program",
            ksig, (unsigned long)pc, file, (unsigned long)(pc - reinterpret_cast<uintptr_t>(where.dli_fbase)),
            where.dli_sname ? where.dli_sname : "?", (unsigned long)address);
}

// Host threads outside the thread world (a process that never set the kernel
// up): the fault of the thread, recorded by its handler for the trampoline.
struct HostFault {
  int ksig;
  uintptr_t pc, address;
};
thread_local HostFault hostFault;

// Runs on the faulting thread's own stack, called as from the faulting
// instruction.
void HostThreadTrap(intptr_t) {
  HostFault f = hostFault;
  hostFault = HostFault{};
  if (!ZM_IsOwnCode(reinterpret_cast<const void *>(f.pc))) NotOwnCode(f.ksig, f.pc, f.address);
  ZM_HandleTrap(f.ksig, reinterpret_cast<void *>(f.address), false);
  // A trap of a thread the kernel does not know cannot end only that thread.
  KRT_PANIC("PosixTrapToVaskErrorImpl", "host trap %d returned", f.ksig);
}

// The host handler where no kernel handles faults: it only records the fault
// and redirects the thread to HostThreadTrap.
void HostTrap(int hostSig, siginfo_t *info, void *ctx) {
  int savedErrno = errno;
  if (hostSig == SIGSEGV || hostSig == SIGBUS) {
    int certain = -1;
    if (hostSig == SIGSEGV && info->si_code == SEGV_ACCERR) certain = 1;
    if (hostSig == SIGBUS && info->si_code == BUS_OBJERR) certain = 0;
    if (&KRT_SigGlue_protFaultProc && certain >= 0) {
      int (*proc)(void *, int) = KRT_SigGlue_protFaultProc;
      if (proc && proc(info->si_addr, certain)) return;
    }
  }
  int ksig = hostSig == SIGFPE ? ZM_KSIG_FPE : hostSig == SIGILL ? ZM_KSIG_ILL : ZM_KSIG_SEGV;
  hostFault = HostFault{ksig, (uintptr_t)FaultPC(ctx),
                        hostSig == SIGSEGV || hostSig == SIGBUS ? (uintptr_t)info->si_addr : 0};
  if (!KRT_Sig_RedirectFault(ctx, &HostThreadTrap, 0)) signal(hostSig, SIG_DFL);
  errno = savedErrno;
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
    // Without a terminal on standard input nobody can come to debug the
    // thread: the process ends as after a panic (status 70) instead of
    // parking it for ever.  Nothing here allocates: the overflow may have
    // come inside the collector, holding its lock.
    if (!isatty(0) && !ZM_debuggerAttached)
      KRT_PANIC("PosixTrapToVaskErrorImpl", "Thread stack overflow occurred in some thread.");
    // This runs in the few pages of the opened guard region: the fork's
    // allocations must not start a collection, whose marking needs more
    // stack than is left.
    PROCESS p = Process::GetCurrent();
    GC_disable();
    PROCESS notifier = ZM::Fork([p] { ZM::Raise(StackOverflow, p); });
    GC_enable();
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
  // A host fault of this thread: the kernel recorded where it happened and
  // runs this on the thread's own stack, called as from the faulting code.
  int kind = KRT_Th_GetThreadMemFault();
  uintptr_t pc = KRT_Th_GetThreadMemFaultPC();
  uintptr_t address = KRT_Th_GetThreadMemFaultAddress();
  bool hostFault = pc != 0 && (sig == ZM_KSIG_SEGV || sig == ZM_KSIG_FPE || sig == ZM_KSIG_ILL);
  if (hostFault) KRT_Th_ClearThreadMemFault();
  if (sig == ZM_KSIG_SEGV && kind == 5) {
    // The kernel caught the thread's stack in its guard region.
    Registered *r = registered;
    if (!r) ZM_CallDebugger2((uintptr_t)sig, 1);
    ZM_TrapRecord rec{sig, 0, 0, (void *)address};
    r->proc(Current(), 1023, &rec, r->datum);
    ZM_CallDebugger2((uintptr_t)sig, 3);
  }
  // Only the program's own code unwinds from a faulting instruction.  (Before
  // the trap handler is registered the trap parks the thread instead.)
  if (hostFault && registered != nullptr && !ZM_IsOwnCode(reinterpret_cast<const void *>(pc)))
    NotOwnCode(sig, pc, address);
  ZM_HandleTrap(sig, sig == ZM_KSIG_SEGV && hostFault ? (void *)address : nullptr, IsResumable(sig));
}

void ZM_InstallHostTraps() {
  ZM::MonitorGuard g(installLock);
  if (!trapsInstalled) {
    dl_iterate_phdr(&FindOwnCode, nullptr);
    // In the thread world the kernel's handlers deliver faults as traps of the
    // faulting thread; only a process without them needs its own.
    if (!KRT_Sig_FaultHandlersInstalled()) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_sigaction = &HostTrap;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigfillset(&sa.sa_mask);
      sigdelset(&sa.sa_mask, SIGSEGV);
      sigdelset(&sa.sa_mask, SIGBUS);
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
    }
    trapsInstalled = true;
  }
}

void ZM_run_PosixTrapToVaskErrorImpl() {
  ZM_InstallHostTraps();  // knows the program's own code before traps become ERRORs
  BulletproofVest::RegisterSystemSignal(&PosixSignal::SystemSignal);
  ZM_RegisterHandler(&PosixHandler, (void *)&PosixSignal::SystemSignal);
  PreDebug::RegisterErrorExplainer(&StackOverflow, nullptr, "Thread stack overflow occurred in some thread.");
  PreDebug::RegisterErrorExplainer(&PosixSignal::SystemSignal, nullptr, "SystemSignal");
  // The thread that starts the module world (the client run) runs module
  // code without being a forked process: its faults become ERRORs as well.
  if (KRT_ThCurr_GetSlotData() != nullptr) {
    KRT_sigset_t faults = 0;
    for (int sig : {ZM_KSIG_FPE, ZM_KSIG_ILL, ZM_KSIG_SEGV}) KRT_sigset_t_Add(&faults, sig);
    KRT_Sig_Action action{&ZM_SharedSigHandlerForEverything, nullptr, 0, 0};
    KRT_Th_SetSigActions(&faults, &action);
  }
}
