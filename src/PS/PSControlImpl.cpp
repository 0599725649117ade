// The control operators of the level 1 interpreter (in the executor's
// program): exec, if, ifelse, the loops under the looping executor, exit,
// stop, stopped, quit, the execution-stack operators, eexec, cexec and
// filter.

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

void Note(const char *where, const char *what) { PSDebug::NoteEvent(Rope::FromCString(where), Rope::FromCString(what)); }

PSObject Exec(Root root, REF) { return PI::Pop(root); }

PSObject If(Root root, REF) {
  PSObject proc = PI::PopProc(root);
  return PI::PopBool(root) ? proc : PSObject{};
}

PSObject IfElse(Root root, REF) {
  PSObject proc2 = PI::PopProc(root);
  PSObject proc1 = PI::PopProc(root);
  return PI::PopBool(root) ? proc1 : proc2;
}

void For(Root root) {
  PSObject proc = PI::PopProc(root);
  CARD tl = PI::TypeIndexHard(root, 0), ti = PI::TypeIndexHard(root, 1), t0 = PI::TypeIndexHard(root, 2);
  if (ti == integerType && t0 == integerType && (tl == integerType || tl == realType)) {
    // An integer control value, compared with an integer or a real limit;
    // a value that would pass the 32-bit range ends the loop (wrapping
    // round would never end it).
    bool realLimit = tl == realType;
    REAL rl = 0.0f;
    INT il = 0;
    if (realLimit) {
      rl = PI::PopReal(root);
    } else {
      il = PI::PopInt(root);
    }
    INT inc = PI::PopInt(root);
    INT ctrl = PI::PopInt(root);
    bool ended = false;
    ExecuteProtect(
        root,
        [&] {
          for (;;) {
            if (realLimit) {
              REAL c = static_cast<REAL>(ctrl);
              if (inc > 0 ? c > rl : c < rl) return;
            } else if (inc > 0 ? ctrl > il : ctrl < il) {
              return;
            }
            if (ended) return;
            PI::PushInt(root, ctrl);
            int64_t next = int64_t{ctrl} + inc;
            ended = next < INT32_MIN || next > INT32_MAX;
            ctrl = static_cast<INT>(next);
            InnerExecute(root, proc, false);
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
        for (;;) {
          if (inc > 0.0f ? ctrl > limit : ctrl < limit) return;
          PI::PushReal(root, ctrl);
          ctrl = ctrl + inc;
          InnerExecute(root, proc, false);
        }
      },
      true);
}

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
      if (Length(c) == 0) return;
      CARD t = TypeOf(c);
      ExecuteProtect(
          root,
          [&] {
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
              DictTableRep *t = PI::DictBodyOf(c)->table;
              if (index >= t->count) return;
              DictEntry e = t->entries[index++];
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

void Repeat(Root root) {
  PSObject proc = PI::PopProc(root);
  INT count = PI::PopInt(root);
  if (count < 0) PI::RangeCheck();
  ExecuteProtect(
      root,
      [&] {
        while (count > 0) {
          count--;
          InnerExecute(root, proc, false);
        }
      },
      true);
}

void Loop(Root root) {
  PSObject proc = PI::PopProc(root);
  ExecuteProtect(
      root,
      [&] {
        for (;;) InnerExecute(root, proc, false);
      },
      true);
}

void ExitOp(Root root) {
  // With no loop to end, the signal would come back from stopped (or reach
  // the uncaught-signal road): it is an invalid exit at once.
  if (root->exitCatchers > 0) ZM::RaiseSignal(PI::Exit);
  Note("exit primitive", "invalid exit");
  CommonError(invalidexit);
}

void StopOp(Root) {
  Note("stop primitive", "executing");
  ZM::Raise(PI::Stop);
}

void QuitOp(Root) {
  Note("quit primitive", "executing");
  ZM::Raise(PI::Quit);
}

void Stopped(Root root) {
  PSObject any = PI::Pop(root);
  CARD base = root->execCount;
  Note("stopped primitive", "starting");
  // An exit inside does not end a loop outside: it comes back as an invalid
  // exit, whose handler's stop ends this stopped with true.
  CARD savedCatchers = root->exitCatchers;
  root->exitCatchers = 0;
  ZM::Cleanup catchers([&] { root->exitCatchers = savedCatchers; });
  bool stopped = false, inOverflowHandler = false;
  PSObject run = any;
  for (;;) {
    ZM::Outcome<void> o = ZM::Catch([&] { PI::Execute(root, run, false); },
                                    [&](const ZM::Raised &r) {
                                      if (r.Is(PI::Stop)) return ZM::UnwindWith(1);
                                      if (r.Is(PI::ExecStackOverflow)) return ZM::UnwindWith(3);
                                      return ZM::Reject();
                                    });
    if (o.Completed()) break;
    if (o.Code() == 1) {
      Note("stopped primitive", "handling Stop");
      stopped = true;
      break;
    }
    Note("stopped primitive", "handling ExecStackOverflow");
    if (root->execCount > base) root->execCount = base;
    PSPrivate::CalcCurrentFile(root);
    if (inOverflowHandler) {
      // The handler of an overflow overflowed again: running it once more
      // would not end.
      stopped = true;
      break;
    }
    inOverflowHandler = true;
    run = PI::Pop(root);
  }
  if (root->execCount > base) root->execCount = base;
  PSPrivate::CalcCurrentFile(root);
  Note("stopped primitive", stopped ? "finishing (stopped)" : "finishing");
  PI::PushBool(root, stopped);
}

void CountExecStackOp(Root root) { PI::PushInt(root, PI::CountExecStack(root)); }

void ExecStackOp(Root root) {
  PSObject a = PI::PopArray(root, unlimited);
  PI::Push(root, PI::ExecStack(root, a));
}

void EndSystemDict(Root root) {
  if (root->dictCount > 2 && Same(root->currentDict, root->systemDict)) PI::End(root);
}

void Eexec(Root root) {
  PI::Begin(root, root->systemDict);
  if (PSPrivate::EexecDepth(root) >= 255) CommonError(limitcheck);
  root->flags.fetch_add(1, std::memory_order_relaxed);
  bool finished = false;
  ZM::Cleanup done([&] {
    if (finished) return;
    EndSystemDict(root);
    root->flags.fetch_sub(1, std::memory_order_relaxed);
  });
  CARD base = root->execCount;
  CARD t = PI::TypeIndexHard(root, 0);
  PSObject file;
  if (t == stringType) {
    file = PI::FileFromString(root, 0, PI::PopString(root, executeOnly)).file;
  } else if (t == fileType) {
    file = PI::PopFile(root, executeOnly);
  } else {
    PI::TypeCheck();
  }
  PSObject decrypting{};
  bool ended = false;
  (void)ZM::Catch([&] { decrypting = PI::FileFromEncryptedFile(root, file); },
                  [&](const ZM::Raised &r) {
                    if (r.Is(PI::EndOfFile)) {
                      ended = true;
                      return ZM::UnwindWith(1);
                    }
                    return ZM::Reject();
                  });
  if (!ended) PI::Execute(root, PI::CvX(decrypting), false);
  if (root->execCount > base) root->execCount = base;
  PSPrivate::CalcCurrentFile(root);
  finished = true;
  EndSystemDict(root);
  root->flags.fetch_sub(1, std::memory_order_relaxed);
}

void Cexec(Root root) {
  if (PSPrivate::EexecDepth(root) == 0) PI::AccessCheck();
  CARD t = PI::TypeIndexHard(root, 0);
  CARD count = 0;
  if (t == stringType) {
    count = Length(PI::PopString(root, executeOnly));
  } else if (t == fileType) {
    PSObject f = PI::PopFile(root, executeOnly);
    (void)ZM::Catches(PI::EndOfFile, [&] {
      for (;;) {
        PI::Read(f);
        count++;
      }
    });
  } else {
    PI::TypeCheck();
  }
  PSDebug::NoteEvent(Rope::FromCString("cexec"), IO::PutFR1(Rope::FromCString("%g bytes ignored"), IO::card(count)));
}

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

void Init(Root root) {
  auto T = PI::TextFromChars;
  PI::RegisterOperPlus(root, T("exec"), ZM::ProcOf<&Exec>(), nullptr);
  PI::RegisterOperator(root, T("eexec"), ZM::ProcOf<&Eexec>());
  PI::RegisterOperator(root, T("cexec"), ZM::ProcOf<&Cexec>());
  PI::RegisterOperPlus(root, T("if"), ZM::ProcOf<&If>(), nullptr);
  PI::RegisterOperPlus(root, T("ifelse"), ZM::ProcOf<&IfElse>(), nullptr);
  PI::RegisterOperator(root, T("for"), ZM::ProcOf<&For>());
  PI::RegisterOperator(root, T("forall"), ZM::ProcOf<&ForAll>());
  PI::RegisterOperator(root, T("repeat"), ZM::ProcOf<&Repeat>());
  PI::RegisterOperator(root, T("loop"), ZM::ProcOf<&Loop>());
  PI::RegisterOperator(root, T("exit"), ZM::ProcOf<&ExitOp>());
  PI::RegisterOperator(root, T("stop"), ZM::ProcOf<&StopOp>());
  PI::RegisterOperator(root, T("stopped"), ZM::ProcOf<&Stopped>());
  PI::RegisterOperator(root, T("countexecstack"), ZM::ProcOf<&CountExecStackOp>());
  PI::RegisterOperator(root, T("execstack"), ZM::ProcOf<&ExecStackOp>());
  PI::RegisterOperator(root, T("quit"), ZM::ProcOf<&QuitOp>());
  PI::RegisterOperator(root, T("filter"), ZM::ProcOf<&Filter>());
}

}  // namespace
}  // namespace PSControl

void PSControlStart() { PSInterpreter::NoteInitialization(ZM::ProcOf<&PSControl::Init>()); }
