// The executor's procedures for the other modules of the level 1 interpreter
// (interface PSPrivate): the inner loop, the looping executor of the control
// operators, the execution stack, the error road, the inline codes, bind and
// the clock readings of the time operators.
#pragma once

#include "PSInterpreter.h"
#include "Rope.h"

namespace PSPrivate {

using PSTypes::PSObject;
using PSTypes::Root;

// The executor's loop: runs the object; direct is TRUE for an element of a
// procedure or a token of a string or file being executed.
void InnerExecute(Root root, PSObject obj, bool direct);
// Runs a loop body with the executor's error handling: after an error whose
// handler returns, the body runs again (its state is in its own frame); an
// exit ends it when catchExit.
void ExecuteProtect(Root root, Rope::ProcRef<void()> body, bool catchExit);

// ---- the execution stack ----
void ExecPushHard(Root root, const PSObject &o, INT word);
inline void ExecPush(Root root, const PSObject &o, INT word) {
  CARD n = root->execCount + 1;
  if (n > 50 || n >= root->execLimit) {
    ExecPushHard(root, o, word);
    return;
  }
  // Field by field: o is often an object just stored by halves (a lookup's
  // answer), which a copy in one wide move would read back slowly.
  PSObject &e = root->execItems[n];
  e.header = o.header;
  e.word = o.word;
  e.ref = o.ref;
  root->execAux[n] = word;
  root->execCount = n;
}
inline void ExecPop(Root root) { root->execCount--; }
PSObject ExecStackElem(Root root, CARD position);
void CalcCurrentFile(Root root);

// Runs the errordict procedure of the error (file: where it was met, or
// NIL for the current file).
void ExecError(Root root, PSTypes::ErrorCode code, PSObject file);

// Gives the frequent operators their inline codes (post-initialisation).
void SetCodes(Root root, REF data);

// The procedure with its executable operator names replaced by operators.
PSObject Bind(Root root, PSObject object);

// Milliseconds of processor time of the process; milliseconds of real time
// since the time operators' module started.
INT UserTime();
INT RealTime();

// Runs every module's initialisation procedure on the instance, in the
// order they were noted.
void DoInitialization(Root root);

// The eexec nesting depth (bits 0-27 of the flags).
inline CARD EexecDepth(Root root) { return root->flags.load(std::memory_order_relaxed) & PSTypes::kEexecMask; }

// A monitor procedure record: its procedure sees every object before the
// executor runs it and answers the object to run; data is its client's.
struct MonitorProcsRep {
  ZM::Proc<PSObject(Root root, PSObject obj)> proc;
  REF data;
  static constexpr const char *kTypeString = "PSPrivate.MonitorProcsRep";
};

}  // namespace PSPrivate
