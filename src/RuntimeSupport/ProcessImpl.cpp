// Processes, monitors and conditions over kernel threads; the thread hooks
// of the runtime; the bulletproof vest of process bodies.
#include <gc.h>

#include <atomic>
#include <cstdlib>

#include "KRT_Base.h"
#include "KRT_BaseExit.h"
#include "KRT_Sig.h"
#include "KRT_ThData.h"
#include "PosixTrap.h"
#include "PreDebug.h"
#include "Process.h"
#include "ZMDeclare.h"

namespace {

constexpr KRT_sigset_t kAbortSet = 1u << ZM_ABORT_SIGNAL;

const int kPriorityTranslator[8] = {1, 2, 4, 5, 6, 6, 6, 7};
const int kPriorityUnTranslator[8] = {0, 0, 1, 1, 2, 3, 4, 7};

ZM_ThreadStartProc threadStartProc;
KRT_Res lastFailedJoin;
ZM_Signal volatile systemSignal;

// ---- the per-thread record in the kernel's thread-specific data ----
constexpr uint32_t kGuard1 = 0x5a4d5448u, kGuard2 = 0x7e1f0c33u;
// Made by the first thread that asks; threads that ask at once get the same
// key (it is registered under its identity).
std::atomic<int> recordKey{-1};
char recordKeyIdentity;

constexpr int kSpareRecords = 32;
ZM_ThreadRecord spareRecords[kSpareRecords];
std::atomic<int> sparesTaken{0};

int RecordKey() {
  int key = recordKey.load(std::memory_order_relaxed);
  if (key < 0) {
    if (KRT_ThSpecific_CreateKey(&recordKeyIdentity, &key, nullptr) < 0)
      KRT_PANIC("ZM_ThreadsImpl", "cannot create the thread record key");
    recordKey.store(key, std::memory_order_relaxed);
  }
  return key;
}

void InitRecord(ZM_ThreadRecord *r, uint32_t sigMask) {
  r->guard1 = kGuard1;
  r->guard2 = kGuard2;
  r->sigMask = sigMask;
}

ZM_ThreadRecord *KernelRecord() {
  if (KRT_ThCurr_GetSlotData() == nullptr) return nullptr;  // not a kernel thread
  int key = RecordKey();
  void *v = nullptr;
  if (KRT_ThSpecific_Get(key, &v) < 0) KRT_PANIC("ZM_ThreadsImpl", "cannot fetch the thread record");
  if (v == nullptr) {
    // A kernel thread the runtime did not fork (those get theirs from the
    // forker), at its first use of the runtime: collected memory, kept alive
    // by the thread handle that holds it.  With no memory left it takes one
    // of the records kept aside (static data, a root of the collector): a
    // thread needs its record to raise anything, the storage error too.
    auto *r = static_cast<ZM_ThreadRecord *>(GC_MALLOC(sizeof(ZM_ThreadRecord)));
    if (!r) {
      const int i = sparesTaken.fetch_add(1, std::memory_order_relaxed);
      if (i >= kSpareRecords) KRT_PANIC("ZM_ThreadsImpl", "cannot allocate the thread record");
      r = &spareRecords[i];
    }
    KRT_sigset_t m = 0;
    KRT_Th_SetSigMask(nullptr, &m);
    InitRecord(r, m);
    if (KRT_ThSpecific_Set(key, r) < 0) KRT_PANIC("ZM_ThreadsImpl", "cannot store the thread record");
    v = r;
  }
  auto *r = static_cast<ZM_ThreadRecord *>(v);
  if (r->guard1 != kGuard1 || r->guard2 != kGuard2)
    KRT_PANIC("ZM_ThreadsImpl", "thread record guard words damaged");
  return r;
}

// A forked process's start: its closure and its record, both made by the
// forker, so that memory that cannot be had is the forker's storage error
// and never a failure in a thread that nobody hears from.
struct ForkStart {
  ZM_ThreadRecord record;  // first: the record's address keeps the block
  ZM_ForkClosure *closure;
};

uint32_t GetMask() {
  KRT_sigset_t m = 0;
  KRT_Th_SetSigMask(nullptr, &m);
  return m;
}
void SetMask(uint32_t m) {
  KRT_sigset_t s = m;
  KRT_Th_SetSigMask(&s, nullptr);
}

void PauseMsecHook(int32_t ms) { Process::PauseMsec((uint32_t)ms); }
void *CurrentHook() { return KRT_Th_CurrThread(); }
void ExitHook() { KRT_Th_Exit(0, nullptr); }
void ParkHook() {
  KRT_sigset_t all = KRT_sigset_t_readonlyFull;
  KRT_Th_Pause(&all, KRT_WAKE_FOREVER);
}

// Runs the closure's procedure with the process's own signal mask.
void *RunBody(ZM_ForkClosure *closure) {
  ZM_RestoreSigMask();
  return closure->stub(closure);
}

void *Forkee(void *datum) {
  auto *start = static_cast<ForkStart *>(datum);
  ZM_ForkClosure *closure = start->closure;
  // Until the body runs, every signal waits: one that arrives while the
  // process starts (exit's terminate signal above all) is taken in the body,
  // inside the vest's catch phrase, and not raised where nothing catches it.
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, nullptr);
  if (KRT_ThSpecific_Set(RecordKey(), &start->record) < 0)
    KRT_PANIC("ZM_ThreadsImpl", "cannot store the thread record");
  KRT_Sig_Action action{&ZM_SharedSigHandlerForEverything, nullptr, 0, 0};
  KRT_sigset_t all = KRT_sigset_t_readonlyFull;
  KRT_Th_SetSigActions(&all, &action);
  void *result = threadStartProc ? threadStartProc(closure) : RunBody(closure);
  // The body has returned and this frame holds nothing to clean up.
  KRT_Th_ExitAtBase(0, result);
}

// Runs a closure so that Aborted and the system signal end it quietly.
void *VaskStartProc(ZM_ForkClosure *closure) {
  bool unwound = false;
  void *result = nullptr;
  ZM::Catch([&] { result = RunBody(closure); },
             [&](const ZM::Raised &r) {
               if (r.signal == ZM_Aborted || (r.signal && r.signal == systemSignal)) {
                 unwound = true;
                 // The process ends: no further signal is taken on the way
                 // out, where no catch phrase is left to take it.
                 ZM_GetThreadSpecificData()->sigMask = KRT_sigset_t_readonlyFull;
                 return ZM::UnwindWith(2);
               }
               return ZM::Reject();
             });
  return unwound ? nullptr : result;
}

KRT_Th_T ThreadOf(const PROCESS *p) { return static_cast<KRT_Th_T>(p->thread); }

}  // namespace

void *ZM_ExtensionAlloc(size_t n) {
  void *b = GC_MALLOC(4 * n);
  if (!b) ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
  return b;
}
int ZM_ExtensionFree(void *) { return 0; }

uint32_t ZM_TicksSinceBoot() { return (uint32_t)KRT_Th_MsecSinceBoot() / ZM_MS_PER_TICK; }
uint32_t ZM_MsecToTicks(uint32_t ms) { return (uint32_t)(((uint64_t)ms + 49) / 50); }
uint32_t ZM_TicksToMsec(uint32_t ticks) { return ticks * ZM_MS_PER_TICK; }
bool ZM_TicksLater(uint32_t a, uint32_t b) { return (int32_t)(a - b) > 0; }

void ZM_InitializeMonitor(MONITORLOCK *lock) {
  KRT_Th_ML_Init(&lock->ml);
  lock->spare.store(0);
}

void ZM::detail::ReenteredMonitor() { KRT_PANIC("ZM_ThreadsImpl", "monitor entered again by its holder"); }
void ZM_MonitorEntry(MONITORLOCK *lock) { lock->Enter(); }
void ZM_MonitorExit(MONITORLOCK *lock) { lock->Exit(); }

void ZM_InitializeCondition(CONDITION *cond, uint32_t ticks) {
  KRT_Th_CV_Init(&cond->cv);
  cond->abortMask = nullptr;
  cond->hostSeq.store(0);
  cond->hostWaiters.store(0);
  cond->timeoutMs = ticks * ZM_MS_PER_TICK;
}
void ZM_SetTimeout(CONDITION *cond, uint32_t ticks) { cond->timeoutMs = ticks * ZM_MS_PER_TICK; }
void ZM_DisableTimeout(CONDITION *cond) { cond->timeoutMs = 0; }
uint32_t ZM_GetTimeout(CONDITION *cond) { return cond->timeoutMs / ZM_MS_PER_TICK; }
void ZM_EnableAborts(CONDITION *cond) { cond->abortMask = &KRT_sigset_t_readonlyEmpty; }
void ZM_DisableAborts(CONDITION *cond) { cond->abortMask = nullptr; }

namespace {
KRT_Res WaitResult(CONDITION *cond, MONITORLOCK *lock) {
  KRT_WakeTime wake = KRT_Th_WakeMsec((int32_t)cond->timeoutMs - 1);
  uintptr_t self = ZM::detail::Self();
  if (lock == nullptr) return KRT_Th_CV_Wait(&cond->cv, nullptr, cond->abortMask, wake);
  // The caller's guard holds the monitor across the wait, so a signal handler
  // that unwinds must find it held again: signals that arrive while waiting
  // are taken only once the monitor is re-entered.  They still end the wait.
  KRT_sigset_t own = 0;
  KRT_Th_SetSigMask(&KRT_sigset_t_readonlyFull, &own);
  lock->spare.store(0, std::memory_order_relaxed);  // the wait releases it
  KRT_Res r = KRT_Th_CV_Wait(&cond->cv, &lock->ml, cond->abortMask ? cond->abortMask : &own, wake);
  KRT_Th_ML_Acquire(&lock->ml);
  lock->spare.store(self, std::memory_order_relaxed);
  KRT_Th_SetSigMask(&own, nullptr);
  return r;
}
}  // namespace

int ZM_WaitCV(CONDITION *cond, MONITORLOCK *lock) {
  KRT_Res r = WaitResult(cond, lock);
  return (r >= 0 || r == KRT_RES_TIMEDOUT) ? 0 : -1;
}

void ZM_Notify(CONDITION *cond) { cond->Notify(); }
void ZM_Broadcast(CONDITION *cond) { cond->Broadcast(); }

PROCESS ZM_Fork(ZM_ForkClosure *closure) {
  auto *start = static_cast<ForkStart *>(GC_MALLOC(sizeof(ForkStart)));
  if (!start) ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
  // The process's mask, restored after every unwinding: aborts blocked.
  InitRecord(&start->record, kAbortSet);
  start->closure = closure;
  KRT_Th_T t = KRT_Th_Fork(&Forkee, start);
  if (t == nullptr) {
    // Outside a thread world (a host thread of a test binary) no process
    // can be made at all; inside one, the thread's record, stack or host
    // thread could not be had: the storage error of the forker.
    if (KRT_ThCurr_GetSlotData() == nullptr) ZM_RaiseError(&Process::ForkFailed, nullptr);
    ZM_RaiseError(&SafeStorage::AllocationFailure, nullptr);
  }
  return PROCESS{t, 1};
}

KRT_Res ZM_TryJoinCT(PROCESS p, bool abortable, void **result) {
  void *r = nullptr;
  KRT_Res res = KRT_Th_T_Join(ThreadOf(&p), nullptr, &r, abortable ? &KRT_sigset_t_readonlyEmpty : nullptr,
                              KRT_WAKE_FOREVER);
  if (res >= 0 && result) *result = r;
  return res;
}

int ZM_PauseAbortable(uint32_t ticks) {
  KRT_Res r = KRT_Th_Pause(&KRT_sigset_t_readonlyEmpty, KRT_Th_WakeMsec((int32_t)(ticks * ZM_MS_PER_TICK)));
  return r == KRT_RES_TIMEDOUT ? 0 : -1;
}

bool ZM_AbortPending() {
  KRT_Th_T t = KRT_Th_CurrThread();
  if (t == nullptr) return false;  // a host thread outside the thread world: nothing to abort
  KRT_sigset_t s = 0;
  if (KRT_Th_T_SigsPending(t, &s) < 0) return false;
  return KRT_sigset_t_IsMember(&s, ZM_ABORT_SIGNAL) != 0;
}

int ZM_CancelAbort(const PROCESS *p) {
  KRT_Th_T t = p ? ThreadOf(p) : KRT_Th_CurrThread();
  return KRT_Th_T_CancelSigs(t, &kAbortSet) < 0 ? -1 : 0;
}

int ZM_AbortCT(const PROCESS *p) {
  if (!p || !p->thread) return -1;
  return KRT_Th_T_SendSigs(ThreadOf(p), &kAbortSet) < 0 ? -1 : 0;
}

int ZM_DetachCT(PROCESS) { return 0; }
int ZM_ValidateCT(PROCESS p) { return (p.thread != nullptr && p.valid == 1) ? 0 : -1; }
PROCESS ZM_GetCurrent() { return PROCESS{KRT_Th_CurrThread(), 1}; }

int ZM_GetPriority() {
  int old = 0;
  KRT_Th_SetPri(nullptr, &old);
  return (old >= 0 && old < 8) ? kPriorityUnTranslator[old] : 0;
}
void ZM_SetPriority(int p) {
  if (p < 0 || p > 7) return;
  int k = kPriorityTranslator[p];
  KRT_Th_SetPri(&k, nullptr);
}
void ZM_Yield() { KRT_Th_T_YieldTo(nullptr); }
void ZM_RegisterThreadStartProc(ZM_ThreadStartProc proc) { threadStartProc = proc; }
void ZM_Exit() { KRT_Th_Exit(0, nullptr); }
void ZM_ExitWorld(int code) { KRT_Base_Exit(code, 5000); }
int ZM_GetErrno() { return KRT_ThErrno_Get(); }
void ZM_SetErrno(int e) { KRT_ThErrno_Set(e); }
int *ZM_GetErrnoAddress() { return KRT_GetErrnoAddress(); }
uintptr_t ZM_GetThreadProperty() { return ZM_GetThreadSpecificData()->property; }
void ZM_SetThreadProperty(uintptr_t w) { ZM_GetThreadSpecificData()->property = w; }

void ZM_run_ZM_ThreadsImpl() {
  ZM_ThreadsGlue_record = &KernelRecord;
  ZM_ThreadsGlue_getSigMask = &GetMask;
  ZM_ThreadsGlue_setSigMask = &SetMask;
  ZM_ThreadsGlue_pauseMsec = &PauseMsecHook;
  ZM_ThreadsGlue_current = &CurrentHook;
  ZM_ThreadsGlue_exitThread = &ExitHook;
  ZM_ThreadsGlue_park = &ParkHook;
}

void ZM_Wait(MONITORLOCK *lock, CONDITION *cond) {
  if (!ZM::detail::OnKernelThread()) {
    cond->HostWait(*lock);
    return;
  }
  KRT_Res r = WaitResult(cond, lock);
  if (r >= 0 || r == KRT_RES_TIMEDOUT) return;
  if (r == KRT_RES_INTR) ZM_CancelAbort(nullptr);
  ZM_RaiseError(ZM_Aborted, nullptr);
}

void ZM::Condition::Wait(MonitorLock &l) { ZM_Wait(&l, this); }

void (*ZM_InstallGlue_declareProgram)(const char *program, const char *const *exports, size_t n);

// ---- the lazy-start helper ----
namespace {
// One lock and condition for every lazy start: held only to change a start's
// state, never while a start runs.
ZM::MonitorLock startLock;
ZM::Condition startDone;
thread_local char hostThreadIdentity;
const void *CurrentIdentity() {
  if (ZM::detail::OnKernelThread()) return KRT_Th_CurrThread();
  return &hostThreadIdentity;
}
}  // namespace

void ZM::LazyStart::EnsureSlow() {
  const void *me = CurrentIdentity();
  {
    ZM::MonitorGuard g(startLock);
    for (;;) {
      uint32_t s = state_.load(std::memory_order_acquire);
      if (s == kDone) return;
      if (s == kIdle) break;
      if (owner_.load(std::memory_order_relaxed) == me) return;  // called from inside the start
      startDone.Wait(startLock);
    }
    owner_.store(me, std::memory_order_relaxed);
    state_.store(kRunning, std::memory_order_release);
  }
  // Marks the start done, or idle again when it was unwound, and wakes the
  // threads that wait for it.
  struct Finish {
    LazyStart *self;
    bool done = false;
    ~Finish() noexcept(false) {  // entering the monitor is a point where signals arrive
      ZM::MonitorGuard g(startLock);
      self->owner_.store(nullptr, std::memory_order_relaxed);
      self->state_.store(done ? kDone : kIdle, std::memory_order_release);
      startDone.Broadcast();
    }
  } finish{this};
  start_();
  finish.done = true;
}

void *ZM_Join(PROCESS p) {
  void *result = nullptr;
  KRT_Res r = ZM_TryJoinCT(p, true, &result);
  if (r == 0) return result;
  if (r == KRT_RES_INTR) ZM_RaiseError(ZM_Aborted, nullptr);
  lastFailedJoin = r;
  ZM::Raise(RuntimeError::InvalidProcess, p);
}

namespace Process {
void InitializeMonitor(MONITORLOCK *lock) { ZM_InitializeMonitor(lock); }
void InitializeCondition(CONDITION *cond, uint32_t ticks) { ZM_InitializeCondition(cond, ticks); }
uint32_t MsecToTicks(uint32_t ms) { return ZM_MsecToTicks(ms); }
uint32_t SecondsToTicks(uint32_t s) { return ZM_MsecToTicks(s * 1000); }
uint32_t TicksToMsec(uint32_t ticks) { return ZM_TicksToMsec(ticks); }
void SetTimeout(CONDITION *cond, uint32_t ticks) { ZM_SetTimeout(cond, ticks < 1 ? 1 : ticks); }
void DisableTimeout(CONDITION *cond) { ZM_DisableTimeout(cond); }
void Detach(PROCESS) {}
PROCESS GetCurrent() { return ZM_GetCurrent(); }
void SetPriority(int priority) { ZM_SetPriority(priority); }
int GetPriority() { return ZM_GetPriority(); }
void Abort(PROCESS p) {
  if (ZM_AbortCT(&p) < 0) ZM::Raise(RuntimeError::InvalidProcess, p);
}
void CancelAbort(PROCESS p) {
  if (ZM_CancelAbort(&p) < 0) ZM::Raise(RuntimeError::InvalidProcess, p);
}
bool AbortPending() { return ZM_AbortPending(); }
void CheckForAbort() {
  if (ZM_AbortPending()) {
    ZM_CancelAbort(nullptr);
    ZM_RaiseError(ZM_Aborted, nullptr);
  }
}
void DisableAborts(CONDITION *cond) { ZM_DisableAborts(cond); }
void EnableAborts(CONDITION *cond) { ZM_EnableAborts(cond); }
void Pause(uint32_t ticks) {
  if (ZM_PauseAbortable(ticks) < 0) ZM_RaiseError(ZM_Aborted, nullptr);
}
void PauseMsec(uint32_t ms) { Pause(MsecToTicks(ms)); }
void Yield() { ZM_Yield(); }
void ValidateProcess(PROCESS p) {
  if (ZM_ValidateCT(p) < 0) ZM::Raise(RuntimeError::InvalidProcess, p);
}
KRT_Res LastFailedJoinResult() { return lastFailedJoin; }
}  // namespace Process

namespace ProcessStackCheck {
bool StackPushTest(int64_t bytes) { return bytes < 1 || KRT_Th_EnoughStackBytes((size_t)bytes) != 0; }
}  // namespace ProcessStackCheck

namespace BulletproofVest {
void RegisterSystemSignal(ZM_Signal signal) { systemSignal = signal; }
}  // namespace BulletproofVest

void ZM_run_BulletproofVestImpl() { ZM_RegisterThreadStartProc(&VaskStartProc); }
