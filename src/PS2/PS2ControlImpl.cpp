// The control operators: exec, eexec, cexec, if, ifelse, the loops (for, forall, repeat,
// loop) under the looping executor, exit, stop, stopped, the execution-stack
// operators and quit.

#include <cstring>

#include "ControlOperators.h"
#include "IO.h"
#include "LangBasics.h"
#include "PS2Debug.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Control {

using namespace PS2Prelude;
using PS2Private::ExecuteProtect;
using PS2Private::InnerExecute;
using PS2Private::QuickExitLoop;
using PS2Private::TakeExitQuickly;

namespace {

constexpr auto Text = &LangBasics::TextFromChars;
void ForAll(PS2Root root) {
  const CARD loopSlot = root->execCount;  // this operator's own entry
  PS2Object proc = PI::Pop(root);
  PS2Object c = PI::Pop(root);
  if (IsNil(c)) PI::TypeCheck();
  CARD index = 0;
  switch (TypeOf(c)) {
    case arrayType:
    case stringType: {
      if (Access(c) < readOnly) PI::AccessCheck();
      if (Length(c) == 0) return;
      bool string = TypeOf(c) == stringType;
      ExecuteProtect(
          root,
          [&] {
            QuickExitLoop quick(root, loopSlot);
            while (index < Length(c)) {
              CARD i = index++;
              PI::Push(root, string ? PI::ObjectFromInt(PI::StringBytes(c)[i]) : PI::ArrayElements(c)[i]);
              if (quick.Run(proc)) return;
            }
          },
          true);
      return;
    }
    case dictType: {
      // The walk keeps to the table the body had when it began: a put that grows the dictionary or copies
      // its body whole for undo (after a save) rehashes every key into a new table, where the index would
      // meet keys again or pass over others.  Once the body was replaced, values come from the current body.
      DictTable start = PI::DictBody(c);
      if (PI::DictAccess(c) < readOnly) PI::AccessCheck();
      ExecuteProtect(
          root,
          [&] {
            QuickExitLoop quick(root, loopSlot);
            for (;;) {
              if (index >= start->tableSize) return;
              DictEntry e = start->entries[index++];
              if (IsNil(e.key) || TypeOf(e.key) == nullType) continue;
              PS2Object value = e.value;
              if (PI::DictBody(c) != start) {
                value = PI::DictGetNoError(c, e.key);
                if (IsNil(value)) continue;  // removed since
              }
              PI::Push(root, e.key);
              PI::Push(root, value);
              if (quick.Run(proc)) return;
            }
          },
          true);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void ExecStackOp(PS2Root root) {
  PS2Object a = PI::PopArray(root);
  if (Access(a) != unlimited) PI::AccessCheck();
  PI::Push(root, PI::ExecStack(root, a));
}

void QuitOp(PS2Root root) {
  PS2Debug::NoteEvent(Rope::FromCString("quit primitive"), Rope::FromCString("executing"));
  if (JobPhase(root) == 2) PI::AccessCheck();
  ZM::Raise(PI::Quit);
}

void Eexec(PS2Root root);

// This level's side of the shared control operators.  A loop's body runs
// under QuickExitLoop, so that an exit in it may end the loop without a
// signal; an exit signal that reaches stopped passes on beyond it.
struct ControlLevel : PI::StackLevel {
  static PS2Object Pop(PS2Root root) { return PI::Pop(root); }
  static PS2Object PopProc(PS2Root root) { return PI::PopProc(root); }
  static bool PopBool(PS2Root root) { return PI::PopBool(root); }
  static INT PopInt(PS2Root root) { return PI::PopInt(root); }
  static REAL PopReal(PS2Root root) { return PI::PopReal(root); }
  static PS2Object PopFile(PS2Root root) { return PI::PopFile(root, 1); }
  static PS2Object PopEexecString(PS2Root root) {
    PS2Object s = PI::Pop(root);
    if (Access(s) == noAccess) PI::AccessCheck();
    return s;
  }
  static void PushInt(PS2Root root, INT v) { PI::PushInt(root, v); }
  static void PushReal(PS2Root root, REAL x) { PI::PushReal(root, x); }
  static void PushBool(PS2Root root, bool b) { PI::PushBool(root, b); }
  static void Execute(PS2Root root, PS2Object obj) { PI::Execute(root, obj, false); }
  static void Protect(PS2Root root, Rope::ProcRef<void()> body) { ExecuteProtect(root, body, true); }
  using Loop = QuickExitLoop;
  static bool TakeExitQuickly(PS2Root root) { return PS2Private::TakeExitQuickly(root); }
  static constexpr bool kStoppedCatchesExit = true;
  static CARD StoppedMark(PS2Root root) { return CurrentVMMode(root); }
  static void StoppedDone(PS2Root root, CARD savedVM) {
    if (CurrentVMMode(root) != savedVM) {
      NoteEvent(Rope::FromCString("stopped primitive"), Rope::FromCString("self.vm # oldVM"));
    }
  }
  static void CalcCurrentFile(PS2Root root) { PS2Private::CalcCurrentFile(root); }
  static void NoteEvent(ROPE where, ROPE what) { PS2Debug::NoteEvent(where, what); }
  static INT CountExecStack(PS2Root root) { return PI::CountExecStack(root); }
  static CARD EexecDepth(PS2Root root) { return PS2Private::EexecDepth(root); }
  static PS2Object StringFile(PS2Root root, PS2Object s) { return PI::FileFromString(root, s, false).file; }
  static PS2Object FileFromEncryptedFile(PS2Root root, PS2Object file) { return PI::FileFromEncryptedFile(root, file); }
  static PS2Object CvX(PS2Object o) { return PI::CvX(o); }
  // A source that ends before the encrypted text begins ends eexec at once.
  static bool EndsDecrypting(const ZM::Raised &r) { return r.Is(IO::EndOfStream) || r.Is(PI::EndOfFile); }
  static uint8_t Read(PS2Object file) { return PI::Read(file); }
  static void Operator(PS2Root root, const char *name, PS2Types::OperatorProc proc) {
    PI::RegisterOperator(root, Text(name), proc);
  }
  static void OperPlus(PS2Root root, const char *name, PS2Types::OperPlusProc proc) {
    PI::RegisterOperPlus(root, Text(name), proc, nullptr);
  }
  static constexpr ZM::Error &Stop = PI::Stop, &Exit = PI::Exit;
  static constexpr ZM::Error &ExecStackOverflow = PI::ExecStackOverflow, &EndOfFile = PI::EndOfFile;
  static constexpr auto ForAllOp = &ForAll, ExecStackOp = &PS2Control::ExecStackOp, QuitOp = &PS2Control::QuitOp;
  static constexpr auto EexecOp = &Eexec;
};

void Eexec(PS2Root root) {
  if (PS2Private::EexecDepth(root) == 255) PI::LimitCheck();
  PI::Begin(root, root->systemDict);
  root->flags.fetch_add(1, std::memory_order_relaxed);
  // However eexec ends: systemdict off the dictionary stack when it is still
  // on top, the depth back.
  ZM::Cleanup done([&] {
    if (root->dictCount > 3 && Same(root->currentDict, root->systemDict)) {
      root->dictCount--;
      root->currentDict = root->dictStack[root->dictCount - 1];
    }
    root->flags.fetch_sub(1, std::memory_order_relaxed);
  });
  ControlOperators::Operators<ControlLevel>::RunEexec(root);
}

// key value .serverput: the job procedures' one write into the read-only
// serverdict, the save object of a job's permanent state or the exitserver
// flag.  The start-up files bind it into their execute-only procedures and
// take it out of systemdict; should a job still get hold of it, it sets
// nothing else.
void ServerPut(PS2Root root) {
  PS2Object value = PI::Pop(root);
  PS2Object key = PI::PopName(root);
  PS2Object sd = root->serverDict;
  if (TypeOf(sd) != dictType || IsNil(sd)) sd = PI::DictGetText(root->userDict, Text("serverdict"));
  if (TypeOf(sd) != dictType) PI::TypeCheck();
  bool save = PI::EqText(key, Text("svlv0")) && TypeOf(value) == saveType;
  bool flag = PI::EqText(key, Text("fromexitserver")) && TypeOf(value) == booleanType;
  if (!save && !flag) PI::AccessCheck();
  PI::DictPut(root, sd, key, value);
}

// seconds .setjobtimeout: the job ends with timeout that many seconds from
// now (0: never).  Set by a job that may change the permanent state (save
// level 0), it is the time-out of the jobs that follow.
void SetJobTimeout(PS2Root root) {
  INT seconds = PI::PopInt(root);
  if (seconds < 0) PI::RangeCheck();
  if (root->saveLevel == 0) root->defaultJobTimeout = seconds;
  PS2Private::ArmJobTimeout(root, seconds);
}

// proc .lock proc': the procedure execute-only, and every procedure inside
// it, so that what the job procedures hold stays out of reach of a job's
// error handler reading the execution stack.  For the start-up files only:
// it writes into read-only procedures.
void LockInside(PS2Object proc, int depth) {
  if (depth > 64 || IsPacked(proc)) return;
  PS2Object *slots = PI::ArrayElements(proc);
  for (CARD i = 0; i < Length(proc); i++) {
    PS2Object &e = slots[i];
    if (TypeOf(e) != arrayType || !IsExec(e)) continue;
    LockInside(e, depth + 1);
    e = PI::ArraySetAccess(e, executeOnly);
  }
}
void LockOp(PS2Root root) {
  if (root->confined) PI::AccessCheck();
  PS2Object proc = PI::PopArray(root);
  LockInside(proc, 0);
  PI::Push(root, PI::ArraySetAccess(proc, executeOnly));
}

// .passwordrefused: the pause after a wrong password, for the statusdict
// procedures that check one.  The start-up files bind it in and take it
// out of systemdict.
void PasswordRefusedOp(PS2Root root) { PS2Private::PasswordRefused(root); }

void Initialize(PS2Root root) {
  PI::RegisterOperator(root, Text(".lock"), ZM::ProcOf<&LockOp>());
  PI::RegisterOperator(root, Text(".serverput"), ZM::ProcOf<&ServerPut>());
  PI::RegisterOperator(root, Text(".setjobtimeout"), ZM::ProcOf<&SetJobTimeout>());
  PI::RegisterOperator(root, Text(".passwordrefused"), ZM::ProcOf<&PasswordRefusedOp>());
  ControlOperators::Operators<ControlLevel>::Register(root);
}

void Start() { PI::NoteInitialization(ZM::ProcOf<&Initialize>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2Control

extern "C" void ZM_install_PS2ControlImpl() { ZM::DeclareProgram("PS2ControlImpl", {}); }
extern "C" void ZM_run_PS2ControlImpl() { PS2Control::start.Ensure(); }
