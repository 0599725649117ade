// Process exit.  The thread carrying out the exit sends kernel signal 11
// (terminate) to every thread it must wait for, joins each for a short while,
// and repeats until none is left or the deadline passes.  A later caller of
// KRT_Base_Exit takes the exit over; the displaced exit thread ends itself.
#include "KRT_BaseExit.h"

#include <unistd.h>

#include "KRT_Base.h"
#include "KRT_GC.h"
#include "KRT_IO.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_Th.h"
#include "KRT_ThCtl.h"

namespace {

struct AtExitNode {
  AtExitNode *next;
  void (*proc)(void *);
  void *datum;
};

AtExitNode *atExitList = nullptr;
KRT_Th_ML atExitLock;
constexpr int kMaxUntilExit = 64;
KRT_Th_T untilExit[kMaxUntilExit];
int nUntilExit = 0;
int checkedUntilExit = 0;  // registrations the exit thread has seen
KRT_Th_T exitThread = nullptr;
int exitStatus = 0;

// Kernel signals masked around the exit state.
struct MaskAll {
  KRT_sigset_t old;
  bool active;
  MaskAll() : active(KRT_Base_appSetupDone != 0) {
    if (active) KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, &old);
  }
  // Restoring the mask runs the handlers of signals that arrived meanwhile
  // (exit's own signal among them), and a handler may unwind.
  ~MaskAll() noexcept(false) {
    if (active) KRT_Th_SetSigMask(&old, nullptr);
  }
};

struct Locked {
  Locked() { KRT_Th_ML_Acquire(&atExitLock); }
  ~Locked() { KRT_Th_ML_Release(&atExitLock); }
};

void RunAtExitProcs() {
  // Each procedure runs once, even if one of them calls exit again.
  for (;;) {
    AtExitNode *n = atExitList;
    if (n == nullptr) break;
    atExitList = n->next;
    n->proc(n->datum);
  }
}

[[noreturn]] void EndProcess(int status, bool runAtExit) {
  if (runAtExit) RunAtExitProcs();
  KRT_Base_AcquireStdFD(0);
  KRT_Base_AcquireStdFD(1);
  KRT_Base_AcquireStdFD(2);
  // The standard descriptors share their open files with whoever started
  // the process (a shell's terminal): leave them blocking again.
  KRT_IOGblUFS_RestoreStdBlocking();
  // The leak check the host library would run at exit (sanitizer builds),
  // once the threads have ended.
  if (runAtExit && KRT_GC_CheckLeaks() && status == 0) status = 23;
  _exit(status);
}

bool RunsUntilExit(KRT_Th_T t, int upTo) {
  for (int i = 0; i < upTo; i++)
    if (untilExit[i] == t) return true;
  // Idle threads never end; exit does not wait for them.
  return KRT_Th_T_IsIdle(t) != 0;
}

}  // namespace

void KRT_Base_AtExit(void (*proc)(void *), void *datum) {
  AtExitNode *n = static_cast<AtExitNode *>(KRT_MM_Alloc(sizeof(AtExitNode), 0, 1));
  if (n == nullptr) KRT_PANIC("KRT_BaseImpl", "no memory for an at-exit procedure");
  n->proc = proc;
  n->datum = datum;
  if (!KRT_Base_appSetupDone) {
    n->next = atExitList;
    atExitList = n;
    return;
  }
  MaskAll m;
  Locked l;
  n->next = atExitList;
  atExitList = n;
}

void KRT_Base_WillRunUntilExit(KRT_Th_Handle *thread) {
  KRT_Th_T t = thread ? thread : KRT_Th_CurrThread();
  MaskAll m;
  Locked l;
  for (int i = 0; i < nUntilExit; i++)
    if (untilExit[i] == t) return;
  if (nUntilExit == kMaxUntilExit) KRT_PANIC("KRT_BaseImpl", "too many threads run until exit");
  untilExit[nUntilExit++] = t;
  if (exitThread != nullptr) {
    KRT_sigset_t s = 0;
    KRT_sigset_t_Add(&s, KRT_Sig_EXIT);
    KRT_Th_T_SendSigs(exitThread, &s);
  }
}

bool KRT_Base_Exiting() {
  if (!KRT_Base_appSetupDone) return false;
  MaskAll m;
  Locked l;
  return exitThread != nullptr;
}

void KRT_Base_Exit(int status, int32_t timeoutMs) {
  if (!KRT_Base_appSetupDone) EndProcess(status, true);
  KRT_WakeTime deadline = KRT_Th_WakeMsec(timeoutMs);
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, nullptr);
  KRT_Th_T self = KRT_Th_CurrThread();
  {
    Locked l;
    // A later caller takes the exit over but not its status: it is mostly a
    // thread that this exit's signal let go on (the initial thread, whose
    // applications ended).
    if (exitThread != nullptr) status = exitStatus;
    exitStatus = status;
    exitThread = self;
  }
  KRT_sigset_t joinMask = KRT_sigset_t_readonlyFull;
  KRT_sigset_t_Del(&joinMask, KRT_Sig_TERM);
  KRT_sigset_t_Del(&joinMask, KRT_Sig_EXIT);
  KRT_sigset_t all = KRT_sigset_t_readonlyFull;
  constexpr int kMaxThreads = 128;
  KRT_Th_T threads[kMaxThreads];
  for (;;) {
    int n = 0;
    bool displaced = false;
    {
      Locked l;
      displaced = exitThread != self;
    }
    // A later caller took the exit over: this thread ends.
    if (displaced) KRT_Th_Exit(0, nullptr);
    {
      Locked l;
      if (exitThread != self) continue;  // taken over meanwhile: ends at the top
      KRT_Th_T_CancelSigs(self, &all);
      KRT_Th_T found[kMaxThreads];
      KRT_Res got = KRT_ThCtl_GetThreads(found, kMaxThreads);
      if (got < 0) KRT_PANIC("KRT_BaseImpl", "thread list %d", got);
      checkedUntilExit = nUntilExit;
      KRT_sigset_t term = 0;
      KRT_sigset_t_Add(&term, KRT_Sig_TERM);
      for (int i = 0; i < got && i < kMaxThreads; i++) {
        KRT_Th_T t = found[i];
        if (t == self || RunsUntilExit(t, nUntilExit)) continue;
        if (KRT_Th_T_SendSigs(t, &term) < 0) continue;  // already ended
        threads[n++] = t;
      }
    }
    if (n == 0) EndProcess(status, true);
    bool restart = false;
    for (int i = 0; i < n && !restart; i++) {
      if (deadline != -1 && !KRT_Msec_Later(deadline, KRT_Th_MsecSinceBoot()))
        EndProcess(status, false);
      {
        Locked l;
        bool dropped = false;
        for (int k = checkedUntilExit; k < nUntilExit; k++)
          if (untilExit[k] == threads[i]) dropped = true;
        checkedUntilExit = nUntilExit;
        if (dropped) continue;
      }
      int code;
      void *result;
      KRT_Res r = KRT_Th_T_Join(threads[i], &code, &result, &joinMask, KRT_Th_WakeMsec(50));
      if (r == KRT_RES_INTR) restart = true;
    }
  }
}
