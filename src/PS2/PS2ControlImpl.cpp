// The control operators: exec, eexec, cexec, if, ifelse, the loops (for, forall, repeat,
// loop) under the looping executor, exit, stop, stopped, the execution-stack
// operators and quit.

#include <cstring>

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
void Note(const char *where, const char *what) {
  PS2Debug::NoteEvent(Rope::FromCString(where), Rope::FromCString(what));
}

PS2Object Exec(PS2Root root, REF) { return PI::Pop(root); }

PS2Object If(PS2Root root, REF) {
  PS2Object proc = PI::PopProc(root);
  return PI::PopBool(root) ? proc : PS2Object{};
}

PS2Object IfElse(PS2Root root, REF) {
  PS2Object proc2 = PI::PopProc(root);
  PS2Object proc1 = PI::PopProc(root);
  return PI::PopBool(root) ? proc1 : proc2;
}

void For(PS2Root root) {
  const CARD loopSlot = root->execCount;  // this operator's own entry
  PS2Object proc = PI::PopProc(root);
  if (root->opCount < 3) PI::StackUnderflow();
  const PS2Object *s = root->opStack + root->opCount;
  CARD tl = TypeOf(s[-1]), ti = TypeOf(s[-2]), t0 = TypeOf(s[-3]);
  if (ti == integerType && t0 == integerType && (tl == integerType || tl == realType)) {
    // An integer control value, compared with an integer or a real limit.
    PS2Object limit = PI::Pop(root);
    INT inc = PI::PopInt(root);
    int64_t ctrl = PI::PopInt(root);
    bool realLimit = tl == realType;
    REAL rl = realLimit ? RealValue(limit) : 0.0f;
    int64_t il = realLimit ? 0 : IntValue(limit);
    ExecuteProtect(
        root,
        [&] {
          QuickExitLoop quick(root, loopSlot);
          for (;;) {
            if (ctrl < INT32_MIN || ctrl > INT32_MAX) return;  // past every 32-bit limit
            if (realLimit) {
              REAL c = static_cast<REAL>(static_cast<INT>(ctrl));
              if (inc > 0 ? c > rl : c < rl) return;
            } else if (inc > 0 ? ctrl > il : ctrl < il) {
              return;
            }
            PI::PushInt(root, static_cast<INT>(ctrl));
            ctrl += inc;
            if (quick.Run(proc)) return;
          }
        },
        true);
    return;
  }
  REAL limit = PI::PopReal(root);
  REAL inc = PI::PopReal(root);
  REAL ctrl = PI::PopReal(root);
  ExecuteProtect(
      root,
      [&] {
        QuickExitLoop quick(root, loopSlot);
        for (;;) {
          if (inc > 0.0f ? ctrl > limit : ctrl < limit) return;
          PI::PushReal(root, ctrl);
          ctrl = ctrl + inc;
          if (quick.Run(proc)) return;
        }
      },
      true);
}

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

void Repeat(PS2Root root) {
  const CARD loopSlot = root->execCount;  // this operator's own entry
  PS2Object proc = PI::PopProc(root);
  INT count = PI::PopInt(root);
  if (count < 0) PI::RangeCheck();
  ExecuteProtect(
      root,
      [&] {
        QuickExitLoop quick(root, loopSlot);
        while (count > 0) {
          count--;
          if (quick.Run(proc)) return;
        }
      },
      true);
}

void Loop(PS2Root root) {
  const CARD loopSlot = root->execCount;  // this operator's own entry
  PS2Object proc = PI::PopProc(root);
  ExecuteProtect(
      root,
      [&] {
        QuickExitLoop quick(root, loopSlot);
        for (;;)
          if (quick.Run(proc)) return;
      },
      true);
}

void ExitOp(PS2Root root) {
  // Without a loop to end, the signal would go to the uncaught-signal road
  // instead of coming back: it is an invalid exit at once.
  if (root->exitCatchers > 0) {
    if (TakeExitQuickly(root)) return;
    ZM::RaiseSignal(PI::Exit);
  }
  Note("exit primitive", "invalid exit");
  CommonError(invalidexit);
}

void StopOp(PS2Root) {
  Note("stop primitive", "executing");
  ZM::Raise(PI::Stop);
}

void Stopped(PS2Root root) {
  PS2Object any = PI::Pop(root);
  CARD saved = root->execCount;
  CARD savedVM = CurrentVMMode(root);
  Note("stopped primitive", "starting");
  // An exit may not leave the stopped context: only a loop started inside it
  // catches exit there, so an exit with none is an invalid exit, whose
  // handler's stop ends this stopped with true. (Passing the exit on outward
  // let a statement's exit end the loop of whoever ran it under stopped, the
  // interactive executive's among them.)
  CARD savedCatchers = root->exitCatchers;
  root->exitCatchers = 0;
  ZM::Cleanup catchers([&] { root->exitCatchers = savedCatchers; });
  bool result = false, exited = false, inOverflowHandler = false;
  PS2Object run = any;
  for (;;) {
    ZM::Outcome<void> o = ZM::Catch([&] { PI::Execute(root, run, false); },
                                    [&](const ZM::Raised &r) {
                                      if (r.Is(PI::Stop)) return ZM::UnwindWith(1);
                                      if (r.Is(PI::Exit)) return ZM::UnwindWith(2);
                                      if (r.Is(PI::ExecStackOverflow)) return ZM::UnwindWith(3);
                                      return ZM::Reject();
                                    });
    if (o.Completed()) break;
    if (o.Code() == 1) {
      Note("stopped primitive", "handling Stop");
      result = true;
      break;
    }
    if (o.Code() == 2) {
      Note("stopped primitive", "handling Exit");
      exited = true;
      break;
    }
    Note("stopped primitive", "handling ExecStackOverflow");
    if (root->execCount > saved) root->execCount = saved;
    PS2Private::CalcCurrentFile(root);
    if (inOverflowHandler) {
      // The handler of an execution-stack overflow overflowed again: retrying
      // it would not end.
      result = true;
      break;
    }
    inOverflowHandler = true;
    run = PI::Pop(root);
  }
  root->exitCatchers = savedCatchers;
  catchers.Dismiss();
  if (root->execCount > saved) root->execCount = saved;
  PS2Private::CalcCurrentFile(root);
  Note("stopped primitive", result ? "finishing (stopped)" : "finishing");
  if (CurrentVMMode(root) != savedVM) Note("stopped primitive", "self.vm # oldVM");
  if (exited) {
    ZM::RaiseSignal(PI::Exit);
    return;
  }
  PI::PushBool(root, result);
}

void CountExecStackOp(PS2Root root) { PI::PushInt(root, PI::CountExecStack(root)); }

void ExecStackOp(PS2Root root) {
  PS2Object a = PI::PopArray(root);
  if (Access(a) != unlimited) PI::AccessCheck();
  PI::Push(root, PI::ExecStack(root, a));
}

void QuitOp(PS2Root root) {
  Note("quit primitive", "executing");
  if (JobPhase(root) == 2) PI::AccessCheck();
  ZM::Raise(PI::Quit);
}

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
  CARD saved = root->execCount;
  if (root->opCount == 0) PI::StackUnderflow();
  PS2Object top = root->opStack[root->opCount - 1];
  PS2Object file;
  if (TypeOf(top) == stringType) {
    PI::Pop(root);
    if (Access(top) == noAccess) PI::AccessCheck();
    file = PI::FileFromString(root, top, false).file;
  } else if (TypeOf(top) == fileType) {
    file = PI::PopFile(root, 1);
  } else {
    PI::TypeCheck();
  }
  PS2Object wrapper{};
  bool ended = false;
  ZM::Catch([&] { wrapper = PI::FileFromEncryptedFile(root, file); },
            [&](const ZM::Raised &r) {
              if (r.Is(IO::EndOfStream) || r.Is(PI::EndOfFile)) {
                ended = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (!ended) PI::Execute(root, PI::CvX(wrapper), false);
  if (root->execCount > saved) root->execCount = saved;
  PS2Private::CalcCurrentFile(root);
}

void Cexec(PS2Root root) {
  if (PS2Private::EexecDepth(root) == 0) PI::AccessCheck();
  if (root->opCount == 0) PI::StackUnderflow();
  PS2Object top = root->opStack[root->opCount - 1];
  CARD count = 0;
  if (TypeOf(top) == stringType) {
    PI::Pop(root);
    if (Access(top) == noAccess) PI::AccessCheck();
    count = Length(top);
  } else if (TypeOf(top) == fileType) {
    PS2Object f = PI::PopFile(root, 1);
    ZM::Catches(PI::EndOfFile, [&] {
      for (;;) {
        PI::Read(f);
        count++;
      }
    });
  } else {
    PI::TypeCheck();
  }
  PS2Debug::NoteEvent(Rope::FromCString("cexec"), IO::PutFR1(Rope::FromCString("%g bytes ignored"), IO::card(count)));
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

void Initialize(PS2Root root) {
  PI::RegisterOperator(root, Text(".lock"), ZM::ProcOf<&LockOp>());
  PI::RegisterOperator(root, Text(".serverput"), ZM::ProcOf<&ServerPut>());
  PI::RegisterOperator(root, Text(".setjobtimeout"), ZM::ProcOf<&SetJobTimeout>());
  PI::RegisterOperPlus(root, Text("exec"), ZM::ProcOf<&Exec>(), nullptr);
  PI::RegisterOperator(root, Text("eexec"), ZM::ProcOf<&Eexec>());
  PI::RegisterOperator(root, Text("cexec"), ZM::ProcOf<&Cexec>());
  PI::RegisterOperPlus(root, Text("if"), ZM::ProcOf<&If>(), nullptr);
  PI::RegisterOperPlus(root, Text("ifelse"), ZM::ProcOf<&IfElse>(), nullptr);
  PI::RegisterOperator(root, Text("for"), ZM::ProcOf<&For>());
  PI::RegisterOperator(root, Text("forall"), ZM::ProcOf<&ForAll>());
  PI::RegisterOperator(root, Text("repeat"), ZM::ProcOf<&Repeat>());
  PI::RegisterOperator(root, Text("loop"), ZM::ProcOf<&Loop>());
  PI::RegisterOperator(root, Text("exit"), ZM::ProcOf<&ExitOp>());
  PI::RegisterOperator(root, Text("stop"), ZM::ProcOf<&StopOp>());
  PI::RegisterOperator(root, Text("stopped"), ZM::ProcOf<&Stopped>());
  PI::RegisterOperator(root, Text("countexecstack"), ZM::ProcOf<&CountExecStackOp>());
  PI::RegisterOperator(root, Text("execstack"), ZM::ProcOf<&ExecStackOp>());
  PI::RegisterOperator(root, Text("quit"), ZM::ProcOf<&QuitOp>());
}

void Start() { PI::NoteInitialization(ZM::ProcOf<&Initialize>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2Control

extern "C" void ZM_install_PS2ControlImpl() { ZM::DeclareProgram("PS2ControlImpl", {}); }
extern "C" void ZM_run_PS2ControlImpl() { PS2Control::start.Ensure(); }
