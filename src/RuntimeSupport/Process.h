// Processes, monitors and conditions of the module world (interface Process
// and the ZM_ entry points), over the kernel's threads, monitor locks and
// condition variables.
//
// MONITORLOCK and CONDITION are ZM::MonitorLock and ZM::Condition
// (ZMMonitor.h, which shows their use); the entry points below are the
// runtime's names for the same operations:
//
//     Process::InitializeCondition(&ready, Process::MsecToTicks(200));
//     Process::EnableAborts(&ready);
//     { ZM::MonitorGuard g(lock); while (!done) ZM_Wait(&lock, &ready); }
//
//     PROCESS p = ZM::Fork([=] { return Work(arg); });   // returns a word or void
//     void *result = ZM_Join(p);          // Aborted when the joiner is aborted
//     Process::Abort(p);                  // the target raises Aborted at its next
//                                         // abortable wait, pause, join or check
//
// A fork's closure lives in collected memory, so it may capture REFs; its
// destructor never runs.  Every forked body runs under the bulletproof vest
// (once BulletproofVestImpl has started): Aborted and the system signal end
// it quietly with the result NIL; any other ERROR that leaves it is reported
// as uncaught and parks the process.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "KRT_Th.h"
#include "RuntimeError.h"
#include "ZMMonitor.h"

// {kernel thread, 1}: valid when the thread is not NIL and the word is 1.
typedef RuntimeError::ProcessArgs PROCESS;

// A fork closure: word 0 the stub that runs it, word 2 the procedure's
// descriptor (or NIL), the arguments from word 4 on.
struct ZM_ForkClosure {
  void *(*stub)(ZM_ForkClosure *self);
  uintptr_t zero1;
  const void *descriptor;
  uintptr_t zero3;
};
// A collected block of 4n bytes without a type header; no memory is
// SafeStorage::AllocationFailure.
void *ZM_ExtensionAlloc(size_t n);
int ZM_ExtensionFree(void *block);

constexpr int ZM_ABORT_SIGNAL = 20;
constexpr uint32_t ZM_MS_PER_TICK = 50;

// ---- ZM_ThreadsImpl ----
uint32_t ZM_TicksSinceBoot();
uint32_t ZM_MsecToTicks(uint32_t ms);
uint32_t ZM_TicksToMsec(uint32_t ticks);
bool ZM_TicksLater(uint32_t a, uint32_t b);
void ZM_InitializeMonitor(MONITORLOCK *lock);
void ZM_MonitorEntry(MONITORLOCK *lock);
void ZM_MonitorExit(MONITORLOCK *lock);
void ZM_InitializeCondition(CONDITION *cond, uint32_t ticks);
void ZM_SetTimeout(CONDITION *cond, uint32_t ticks);
void ZM_DisableTimeout(CONDITION *cond);
uint32_t ZM_GetTimeout(CONDITION *cond);
void ZM_EnableAborts(CONDITION *cond);
void ZM_DisableAborts(CONDITION *cond);
// The wait itself: 0, or -1 when interrupted (lock, when given, held again).
int ZM_WaitCV(CONDITION *cond, MONITORLOCK *lock);
void ZM_Notify(CONDITION *cond);
void ZM_Broadcast(CONDITION *cond);
PROCESS ZM_Fork(ZM_ForkClosure *closure);
KRT_Res ZM_TryJoinCT(PROCESS p, bool abortable, void **result);
int ZM_PauseAbortable(uint32_t ticks);
bool ZM_AbortPending();
int ZM_CancelAbort(const PROCESS *p);  // NIL: the current process
int ZM_AbortCT(const PROCESS *p);
int ZM_DetachCT(PROCESS p);
int ZM_ValidateCT(PROCESS p);
PROCESS ZM_GetCurrent();
int ZM_GetPriority();
void ZM_SetPriority(int p);
void ZM_Yield();
typedef void *(*ZM_ThreadStartProc)(ZM_ForkClosure *closure);
void ZM_RegisterThreadStartProc(ZM_ThreadStartProc proc);
[[noreturn]] void ZM_Exit();
[[noreturn]] void ZM_ExitWorld(int code);
int ZM_GetErrno();
void ZM_SetErrno(int e);
int *ZM_GetErrnoAddress();
uintptr_t ZM_GetThreadProperty();
void ZM_SetThreadProperty(uintptr_t w);
// Fills the runtime's thread hooks (record, masks, pause, exit); the start
// of ZM_ThreadsImpl.
extern "C" void ZM_run_ZM_ThreadsImpl();

// ---- ProcessImpl ----
// WAIT inside the monitor of lock: returns on notification or timeout (the
// caller cannot tell which); raises Aborted, with the lock held, when an
// abort interrupted it.
void ZM_Wait(MONITORLOCK *lock, CONDITION *cond);
void *ZM_Join(PROCESS p);

namespace Process {
void InitializeMonitor(MONITORLOCK *lock);
void InitializeCondition(CONDITION *cond, uint32_t ticks);
uint32_t MsecToTicks(uint32_t ms);
uint32_t SecondsToTicks(uint32_t s);
uint32_t TicksToMsec(uint32_t ticks);
void SetTimeout(CONDITION *cond, uint32_t ticks);  // at least 1 tick
void DisableTimeout(CONDITION *cond);
void Detach(PROCESS p);
PROCESS GetCurrent();
void SetPriority(int priority);
int GetPriority();
void Abort(PROCESS p);
void CancelAbort(PROCESS p);
bool AbortPending();
void CheckForAbort();
void DisableAborts(CONDITION *cond);
void EnableAborts(CONDITION *cond);
void Pause(uint32_t ticks);
void PauseMsec(uint32_t ms);
void Yield();
void ValidateProcess(PROCESS p);
inline const ZM::ErrorOf<PROCESS> &InvalidProcess = RuntimeError::InvalidProcess;
// The kernel result of the last JOIN that failed.
KRT_Res LastFailedJoinResult();
}  // namespace Process

namespace ProcessStackCheck {
bool StackPushTest(int64_t bytes);
}
extern "C" void ZM_install_ProcessStackCheckImpl();
extern "C" void ZM_run_ProcessStackCheckImpl();

// ---- the bulletproof vest ----
namespace BulletproofVest {
// Makes signal the system signal that, like Aborted, ends a body quietly.
void RegisterSystemSignal(ZM_Signal signal);
}
extern "C" void ZM_run_BulletproofVestImpl();

// Fork made no process: outside a thread world (a host thread of a test
// binary without one).  Inside one, a process whose record, stack or host
// thread cannot be had is the forker's SafeStorage::AllocationFailure.
namespace Process {
inline ZM::Error ForkFailed{"Process.ForkFailed"};
}

// The stack-overflow report: a process that tells of another's overflow.
inline ZM::ErrorOf<PROCESS> StackOverflow{"PosixTrap.StackOverflow"};

namespace ZM {


template <class F>
PROCESS Fork(F f) {
  struct Block {
    ZM_ForkClosure c;
    alignas(alignof(F) > 8 ? alignof(F) : 8) unsigned char fn[sizeof(F)];
  };
  auto *b = static_cast<Block *>(ZM_ExtensionAlloc((sizeof(Block) + 3) / 4));
  ::new (b->fn) F(std::move(f));
  b->c.stub = [](ZM_ForkClosure *c) -> void * {
    F *fn = reinterpret_cast<F *>(reinterpret_cast<Block *>(c)->fn);
    if constexpr (std::is_void_v<decltype((*fn)())>) {
      (*fn)();
      return nullptr;
    } else if constexpr (std::is_pointer_v<decltype((*fn)())>) {
      return (void *)(*fn)();
    } else {
      return (void *)(intptr_t)(*fn)();
    }
  };
  return ZM_Fork(&b->c);
}

}  // namespace ZM
