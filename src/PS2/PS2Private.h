// The executor's own procedures that the control operators, the job phases
// and the operator modules of the language core share (interface
// PS2Private): the execution stack, the unprotected and the looping
// executors, the current file and the error road.
#pragma once

#include "PS2Interpreter.h"

namespace PS2Private {

using PS2Types::PS2Object;
using PS2Types::PS2Root;

// Pushes an execution-stack entry; execstackoverflow when the stack is full
// or (beyond 50 entries) the native stack runs short.
void ExecPushHard(PS2Root root, const PS2Object &o, INT aux);
inline void ExecPush(PS2Root root, const PS2Object &o, INT aux) {
  CARD n = root->execCount + 1;
  if (n <= 50 && n < root->execStackSize) {
    root->execStack[n] = o;
    root->execAux[n] = aux;
    root->execCount = n;
    return;
  }
  ExecPushHard(root, o, aux);
}
inline void ExecPop(PS2Root root) { root->execCount--; }

// Runs obj without catching anything: errors unwind to the nearest protected
// executor, which resumes what the execution stack still holds.
void InnerExecute(PS2Root root, PS2Object obj, bool fromProc);
// The value of a name on the dictionary stack as the executor looks it up
// (through its cache), nil when it is nowhere: LoadNoError's answer.
PS2Object LookupNoError(PS2Root root, const PS2Object &name);
// Runs closure under the executor's catcher: after a PostScript error whose
// handler returns, the interrupted entries above the closure's are resumed
// and the closure is called again (it keeps its own state); with exitEnds,
// the exit signal ends it.
void ExecuteProtect(PS2Root root, Rope::ProcRef<void()> closure, bool exitEnds);
// A loop operator's bodies under ExecuteProtect (exitEnds), the operator's
// execution-stack entry being slot: Run is true when an exit ran in the body
// under nothing but procedures, files and strings, which ends the loop
// without the exit signal (the entries above slot are dropped).
struct QuickExitLoop {
  PS2Root root;
  CARD slot, outer;
  QuickExitLoop(PS2Root r, CARD s) : root(r), slot(s), outer(r->fastExitSlot) { r->fastExitSlot = s; }
  ~QuickExitLoop() { root->fastExitSlot = outer; }
  QuickExitLoop(const QuickExitLoop &) = delete;
  QuickExitLoop &operator=(const QuickExitLoop &) = delete;
  bool Run(const PS2Object &proc) {
    InnerExecute(root, proc, false);
    return root->exitPending && Ended();
  }
  bool Ended();
};
// The exit operator's quick road: true when the innermost running loop
// takes the exit as RunLoopBody describes (the executor then unwinds to it).
bool TakeExitQuickly(PS2Root root);
// currentFile = the topmost file entry of the execution stack, else stdin.
void CalcCurrentFile(PS2Root root);
// Entry i as the language sees it (an array entry from its next element).
PS2Object ExecStackElem(PS2Root root, CARD i);
// The error road: $error, errordict's handler, the operand stack cut back,
// the offending command pushed and the handler run.
void ExecError(PS2Root root, PS2Types::PS2ErrorCode code, PS2Object file);

// The job time-out: the executor raises timeout once the tick clock passes
// seconds from now while a job runs (0: disarmed).
void ArmJobTimeout(PS2Root root, INT seconds);
void DisarmJobTimeout(PS2Root root);
// After a wrong password (every password check of the instance): the pause
// of PasswordPause.h, ended early by the job's time-out or an interrupt.
void PasswordRefused(PS2Root root);

// A reserve of heap held while jobs run and let go when one exhausts the
// heap, so that its error report and clean-up find room; made anew after the
// clean-up's collection.
void RefillHeapReserve();
void ReleaseHeapReserve();

// The object the attention check runs before each object while monitorProcs
// holds such a record.
struct MonitorProcsRep {
  ZM::Proc<PS2Object(PS2Root root, PS2Object obj)> proc;
  static constexpr const char *kTypeString = "PS2Private.MonitorProcsRep";
};

// The value of the process property PS2ErrorBreak: called with the instance
// on every PostScript error, on the raiser's stack.
struct ErrorBreakRep {
  ZM::Proc<void(PS2Root root)> proc;
  static constexpr const char *kTypeString = "PS2Private.ErrorBreakRep";
};

// Sets the executor's inline codes in the operator records of systemdict
// (a post-initialisation step; a missing operator is an InternalFailure).
void SetCodes(PS2Root root, REF data);
// Clears them again (the test of the inline codes runs with and without).
void ClearCodes(PS2Root root);

// The eexec nesting depth kept in flags.
inline CARD EexecDepth(PS2Root root) { return root->flags.load(std::memory_order_relaxed) & PS2Types::kEexecMask; }

}  // namespace PS2Private
