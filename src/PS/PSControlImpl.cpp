// The control operators of the level 1 interpreter (in the executor's
// program): exec, if, ifelse, the loops under the looping executor, exit,
// stop, stopped, quit, the execution-stack operators, eexec, cexec and
// filter.

#include "ControlOperators.h"
#include "IO.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSPrivate.h"

namespace PSControl {

using namespace PSPrelude;
using PSPrivate::ExecuteProtect;
using PSPrivate::InnerExecute;

namespace {

// The procedure is on top of the stack and comes off first. index lives outside the protected
// bodies and is stepped before the procedure runs, so a body entered again would go on with the
// next element rather than repeat one.
void ForAll(Root root) {
  PSObject proc = PI::Pop(root);
  PSObject c = PI::Pop(root);
  if (IsNil(c)) PI::TypeCheck();
  CARD index = 0;
  switch (TypeOf(c)) {
    case arrayType:
    case packedArrayType:
    case stringType: {
      if (Access(c) < readOnly) PI::AccessCheck();
      // Nothing to visit: the procedure never runs and no protected execution is started.
      if (Length(c) == 0) return;
      CARD t = TypeOf(c);
      ExecuteProtect(
          root,
          [&] {
            // Each element is read just before its turn, so the procedure sees what it has itself
            // stored in later elements.
            while (index < Length(c)) {
              CARD i = index++;
              PI::Push(root, t == stringType  ? PI::ObjectFromInt(PI::StringBytes(c)[i])
                             : t == arrayType ? PI::ArrayElements(c)[i]
                                              : PI::PackedElements(c)[i]);
              InnerExecute(root, proc, false);
            }
          },
          true);
      return;
    }
    case dictType: {
      PI::DictBodyOf(c);
      if (PI::DictAccess(c) < readOnly) PI::AccessCheck();
      ExecuteProtect(
          root,
          [&] {
            for (;;) {
              // The table is fetched anew on each turn because the procedure may change the
              // dictionary. The entry is copied before the pushes for the same reason.
              DictTableRep *t = PI::DictBodyOf(c)->table;
              if (index >= t->count) return;
              DictEntry e = t->entries[index++];
              // Slots with a nil key or a null key hold no entry to show and are passed over;
              // index has already moved on.
              if (IsNil(e.key) || TypeOf(e.key) == nullType) continue;
              PI::Push(root, e.key);
              PI::Push(root, e.value);
              InnerExecute(root, proc, false);
            }
          },
          true);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void QuitOp(Root) {
  // The event is noted first, since nothing after the raise is reached.
  PSDebug::NoteEvent(Rope::FromCString("quit primitive"), Rope::FromCString("executing"));
  ZM::Raise(PI::Quit);
}

void ExecStackOp(Root root) {
  PSObject a = PI::PopArray(root, unlimited);
  PI::Push(root, PI::ExecStack(root, a));
}

// Declared ahead because ControlLevel takes its address, while its body needs ControlLevel
// complete.
void Eexec(Root root);

// This level's side of the shared control operators.  A loop's body runs
// plainly: exit always comes back as a signal.
struct ControlLevel : PI::StackLevel {
  static PSObject Pop(Root root) { return PI::Pop(root); }
  static PSObject PopProc(Root root) { return PI::PopProc(root); }
  static bool PopBool(Root root) { return PI::PopBool(root); }
  static INT PopInt(Root root) { return PI::PopInt(root); }
  static REAL PopReal(Root root) { return PI::PopReal(root); }
  static PSObject PopFile(Root root) { return PI::PopFile(root, executeOnly); }
  static PSObject PopEexecString(Root root) { return PI::PopString(root, executeOnly); }
  static void PushInt(Root root, INT v) { PI::PushInt(root, v); }
  static void PushReal(Root root, REAL x) { PI::PushReal(root, x); }
  static void PushBool(Root root, bool b) { PI::PushBool(root, b); }
  static void Execute(Root root, PSObject obj) { PI::Execute(root, obj, false); }
  static void Protect(Root root, Rope::ProcRef<void()> body) { ExecuteProtect(root, body, true); }
  // Run answers false each time: an exit leaves the body as a raised signal and not as a return
  // value. The CARD is not used at this level.
  struct Loop {
    Root root;
    Loop(Root r, CARD) : root(r) {}
    bool Run(PSObject proc) {
      InnerExecute(root, proc, false);
      return false;
    }
  };
  static bool TakeExitQuickly(Root) { return false; }
  static constexpr bool kStoppedCatchesExit = false;
  // A stopped context keeps no state here, so the mark is a constant and StoppedDone has nothing
  // to undo.
  static int StoppedMark(Root) { return 0; }
  static void StoppedDone(Root, int) {}
  static void CalcCurrentFile(Root root) { PSPrivate::CalcCurrentFile(root); }
  static void NoteEvent(ROPE where, ROPE what) { PSDebug::NoteEvent(where, what); }
  static INT CountExecStack(Root root) { return PI::CountExecStack(root); }
  static CARD EexecDepth(Root root) { return PSPrivate::EexecDepth(root); }
  static PSObject StringFile(Root root, PSObject s) { return PI::FileFromString(root, 0, s).file; }
  static PSObject FileFromEncryptedFile(Root root, PSObject file) { return PI::FileFromEncryptedFile(root, file); }
  static PSObject CvX(PSObject o) { return PI::CvX(o); }
  // Running out of input, raised as EndOfFile, is what ends the decrypting.
  static bool EndsDecrypting(const ZM::Raised &r) { return r.Is(PI::EndOfFile); }
  static CARD Read(PSObject file) { return PI::Read(file); }
  static void Operator(Root root, const char *name, PSTypes::OperatorProc proc) {
    PI::RegisterOperator(root, PI::TextFromChars(name), proc);
  }
  static void OperPlus(Root root, const char *name, PSTypes::OperPlusProc proc) {
    PI::RegisterOperPlus(root, PI::TextFromChars(name), proc, nullptr);
  }
  // References, not copies, so the shared operators raise and catch the very same error objects as
  // the interpreter.
  static constexpr ZM::Error &Stop = PI::Stop, &Exit = PI::Exit;
  static constexpr ZM::Error &ExecStackOverflow = PI::ExecStackOverflow, &EndOfFile = PI::EndOfFile;
  // The qualified names are needed: inside the struct a plain ExecStackOp or QuitOp would name the
  // member being declared.
  static constexpr auto ForAllOp = &ForAll, ExecStackOp = &PSControl::ExecStackOp, QuitOp = &PSControl::QuitOp;
  static constexpr auto EexecOp = &Eexec;
};

// Drops systemdict only while it is the current dictionary and more than two are on the stack. If
// the executed text has already ended it, or left another dictionary on top, the stack is left
// alone.
void EndSystemDict(Root root) {
  if (root->dictCount > 2 && Same(root->currentDict, root->systemDict)) PI::End(root);
}

void Eexec(Root root) {
  PI::Begin(root, root->systemDict);
  if (PSPrivate::EexecDepth(root) >= 255) CommonError(limitcheck);
  root->flags.fetch_add(1, std::memory_order_relaxed);
  bool finished = false;
  // Covers the way out by a raised error, so that the count in flags is lowered again there too.
  ZM::Cleanup done([&] {
    if (finished) return;
    EndSystemDict(root);
    root->flags.fetch_sub(1, std::memory_order_relaxed);
  });
  ControlOperators::Operators<ControlLevel>::RunEexec(root);
  // Set before the two steps below, so that the cleanup at the end of the scope does not end the
  // dictionary and lower the count a second time.
  finished = true;
  EndSystemDict(root);
  root->flags.fetch_sub(1, std::memory_order_relaxed);
}

// Only the filter's name is popped; whatever lies below it stays on the stack for the procedure
// found in FilterDict. A missing dictionary, an unknown name or an entry that is not executable
// all end in undefined.
void Filter(Root root) {
  PSObject name = PI::Pop(root);
  PSObject filters = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars("FilterDict"));
  if (TypeOf(filters) == dictType && !IsNil(filters)) {
    PSObject proc = PI::DictGetNoError(filters, name);
    if (!IsNil(proc) && IsExec(proc)) {
      PI::Execute(root, proc, false);
      return;
    }
  }
  CommonError(undefined);
}

// The shared table registers the common operators with this level's versions behind them; filter
// is added separately.
void Init(Root root) {
  ControlOperators::Operators<ControlLevel>::Register(root);
  PI::RegisterOperator(root, PI::TextFromChars("filter"), ZM::ProcOf<&Filter>());
}

}  // namespace
}  // namespace PSControl

// Only hands Init over. The operators are registered when Init is called with a root.
void PSControlStart() { PSInterpreter::NoteInitialization(ZM::ProcOf<&PSControl::Init>()); }
