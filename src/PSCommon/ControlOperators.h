// The control operators both interpreters have alike (exec, if, ifelse, for,
// repeat, loop, exit, stop, stopped, countexecstack, cexec, eexec's run), over
// a traits struct L of the level, which extends the level's StackLevel (its
// types, error codes and their raiser) with:
//   L::Pop, PopProc, PopBool, PopInt, PopReal, PushInt, PushReal, PushBool
//   L::Execute(root, obj)
//   L::Protect(root, body)        runs a loop's body under the looping executor (exit ends it)
//   L::Loop                       a loop body's runner: Loop(root, slot), Run(proc) true when an exit took it
//   L::TakeExitQuickly(root)      true when exit ended the innermost loop without a signal
//   L::kStoppedCatchesExit        whether an exit signal coming back to stopped is re-raised past it
//   L::StoppedMark / StoppedDone  what stopped notes of the level's state before and after
//   L::CalcCurrentFile, NoteEvent, CountExecStack, EexecDepth
//   L::PopEexecString, PopFile, Read, StringFile, FileFromEncryptedFile, CvX
//   L::EndsDecrypting(raised)     whether what reading the encrypted text raised ends eexec quietly
//   L::Stop, Exit, ExecStackOverflow, EndOfFile   the level's signals
//   L::Operator, OperPlus         registers an operator by its name's characters
//   L::ForAllOp, ExecStackOp, QuitOp, EexecOp   the level's own operators registered among these
// Header-only, so that each level's loops inline their runner.
#pragma once

#include "IO.h"
#include "PSTypeCodes.h"
#include "ZMInterfaces.h"
#include "ZMMonitor.h"

namespace ControlOperators {

using namespace PSTypeCodes;

template <class L>
struct Operators {
  using Object = typename L::Object;
  using Root = typename L::Root;

  static void Note(const char *where, const char *what) {
    L::NoteEvent(Rope::FromCString(where), Rope::FromCString(what));
  }

  static Object Exec(Root root, REF) { return L::Pop(root); }
  static Object If(Root root, REF) {
    Object proc = L::PopProc(root);
    return L::PopBool(root) ? proc : Object{};
  }
  static Object IfElse(Root root, REF) {
    Object proc2 = L::PopProc(root);
    Object proc1 = L::PopProc(root);
    return L::PopBool(root) ? proc1 : proc2;
  }

  static void For(Root root) {
    const CARD loopSlot = root->execCount;  // this operator's own entry
    Object proc = L::PopProc(root);
    if (root->opCount < 3) L::Raise(L::Errors::stackunderflow);
    const Object *s = L::Items(root) + root->opCount;
    CARD tl = TypeOf(s[-1]), ti = TypeOf(s[-2]), t0 = TypeOf(s[-3]);
    if (ti == integerType && t0 == integerType && (tl == integerType || tl == realType)) {
      // An integer control value, compared with an integer or a real limit;
      // a value past the 32-bit range ends the loop (wrapping round would
      // never end it).
      bool realLimit = tl == realType;
      REAL rl = realLimit ? L::PopReal(root) : 0.0f;
      int64_t il = realLimit ? 0 : L::PopInt(root);
      INT inc = L::PopInt(root);
      int64_t ctrl = L::PopInt(root);
      L::Protect(root, [&] {
        typename L::Loop loop(root, loopSlot);
        for (;;) {
          if (ctrl < INT32_MIN || ctrl > INT32_MAX) return;
          if (realLimit) {
            REAL c = static_cast<REAL>(static_cast<INT>(ctrl));
            if (inc > 0 ? c > rl : c < rl) return;
          } else if (inc > 0 ? ctrl > il : ctrl < il) {
            return;
          }
          L::PushInt(root, static_cast<INT>(ctrl));
          ctrl += inc;
          if (loop.Run(proc)) return;
        }
      });
      return;
    }
    REAL limit = L::PopReal(root);
    REAL inc = L::PopReal(root);
    REAL ctrl = L::PopReal(root);
    L::Protect(root, [&] {
      typename L::Loop loop(root, loopSlot);
      for (;;) {
        if (inc > 0.0f ? ctrl > limit : ctrl < limit) return;
        L::PushReal(root, ctrl);
        ctrl = ctrl + inc;
        if (loop.Run(proc)) return;
      }
    });
  }

  static void Repeat(Root root) {
    const CARD loopSlot = root->execCount;
    Object proc = L::PopProc(root);
    INT count = L::PopInt(root);
    if (count < 0) L::Raise(L::Errors::rangecheck);
    L::Protect(root, [&] {
      typename L::Loop loop(root, loopSlot);
      while (count > 0) {
        count--;
        if (loop.Run(proc)) return;
      }
    });
  }

  static void Loop(Root root) {
    const CARD loopSlot = root->execCount;
    Object proc = L::PopProc(root);
    L::Protect(root, [&] {
      typename L::Loop loop(root, loopSlot);
      for (;;)
        if (loop.Run(proc)) return;
    });
  }

  static void Exit(Root root) {
    // With no loop to end, the signal would not come back to one: it is an
    // invalid exit at once.
    if (root->exitCatchers > 0) {
      if (L::TakeExitQuickly(root)) return;
      ZM::RaiseSignal(L::Exit);
    }
    Note("exit primitive", "invalid exit");
    L::Raise(L::Errors::invalidexit);
  }

  static void Stop(Root) {
    Note("stop primitive", "executing");
    ZM::Raise(L::Stop);
  }

  static void Stopped(Root root) {
    Object any = L::Pop(root);
    CARD base = root->execCount;
    auto mark = L::StoppedMark(root);
    Note("stopped primitive", "starting");
    // An exit may not leave the stopped context: only a loop started inside
    // it catches exit there, so an exit with none is an invalid exit, whose
    // handler's stop ends this stopped with true.
    CARD savedCatchers = root->exitCatchers;
    root->exitCatchers = 0;
    ZM::Cleanup catchers([&] { root->exitCatchers = savedCatchers; });
    bool stopped = false, exited = false, inOverflowHandler = false;
    Object run = any;
    for (;;) {
      ZM::Outcome<void> o = ZM::Catch([&] { L::Execute(root, run); },
                                      [&](const ZM::Raised &r) {
                                        if (r.Is(L::Stop)) return ZM::UnwindWith(1);
                                        if (L::kStoppedCatchesExit && r.Is(L::Exit)) return ZM::UnwindWith(2);
                                        if (r.Is(L::ExecStackOverflow)) return ZM::UnwindWith(3);
                                        return ZM::Reject();
                                      });
      if (o.Completed()) break;
      if (o.Code() == 1) {
        Note("stopped primitive", "handling Stop");
        stopped = true;
        break;
      }
      if (o.Code() == 2) {
        Note("stopped primitive", "handling Exit");
        exited = true;
        break;
      }
      Note("stopped primitive", "handling ExecStackOverflow");
      if (root->execCount > base) root->execCount = base;
      L::CalcCurrentFile(root);
      if (inOverflowHandler) {
        // The handler of an overflow overflowed again: running it once more
        // would not end.
        stopped = true;
        break;
      }
      inOverflowHandler = true;
      run = L::Pop(root);
    }
    root->exitCatchers = savedCatchers;
    catchers.Dismiss();
    if (root->execCount > base) root->execCount = base;
    L::CalcCurrentFile(root);
    Note("stopped primitive", stopped ? "finishing (stopped)" : "finishing");
    L::StoppedDone(root, mark);
    if (exited) {
      ZM::RaiseSignal(L::Exit);
      return;
    }
    L::PushBool(root, stopped);
  }

  static void CountExecStack(Root root) { L::PushInt(root, L::CountExecStack(root)); }

  // eexec's source (a string or a file, execute-only at the least) run
  // decrypted, the execution stack back to its depth at the start.
  static void RunEexec(Root root) {
    CARD base = root->execCount;
    if (root->opCount == 0) L::Raise(L::Errors::stackunderflow);
    CARD t = TypeOf(L::Items(root)[root->opCount - 1]);
    Object file;
    if (t == stringType) {
      file = L::StringFile(root, L::PopEexecString(root));
    } else if (t == fileType) {
      file = L::PopFile(root);
    } else {
      L::Raise(L::Errors::typecheck);
    }
    Object decrypting{};
    bool ended = false;
    (void)ZM::Catch([&] { decrypting = L::FileFromEncryptedFile(root, file); },
                    [&](const ZM::Raised &r) {
                      if (L::EndsDecrypting(r)) {
                        ended = true;
                        return ZM::UnwindWith(1);
                      }
                      return ZM::Reject();
                    });
    if (!ended) L::Execute(root, L::CvX(decrypting));
    if (root->execCount > base) root->execCount = base;
    L::CalcCurrentFile(root);
  }

  // cexec: reads its source to the end and notes how many bytes it passed
  // over; allowed only inside eexec.
  static void Cexec(Root root) {
    if (L::EexecDepth(root) == 0) L::Raise(L::Errors::invalidaccess);
    if (root->opCount == 0) L::Raise(L::Errors::stackunderflow);
    CARD t = TypeOf(L::Items(root)[root->opCount - 1]);
    CARD count = 0;
    if (t == stringType) {
      count = Length(L::PopEexecString(root));
    } else if (t == fileType) {
      Object f = L::PopFile(root);
      (void)ZM::Catches(L::EndOfFile, [&] {
        for (;;) {
          L::Read(f);
          count++;
        }
      });
    } else {
      L::Raise(L::Errors::typecheck);
    }
    L::NoteEvent(Rope::FromCString("cexec"), IO::PutFR1(Rope::FromCString("%g bytes ignored"), IO::card(count)));
  }

  // The control operators in the order the level's systemdict has them.
  static void Register(Root root) {
    L::OperPlus(root, "exec", ZM::ProcOf<&Exec>());
    L::Operator(root, "eexec", ZM::ProcOf<L::EexecOp>());
    L::Operator(root, "cexec", ZM::ProcOf<&Cexec>());
    L::OperPlus(root, "if", ZM::ProcOf<&If>());
    L::OperPlus(root, "ifelse", ZM::ProcOf<&IfElse>());
    L::Operator(root, "for", ZM::ProcOf<&For>());
    L::Operator(root, "forall", ZM::ProcOf<L::ForAllOp>());
    L::Operator(root, "repeat", ZM::ProcOf<&Repeat>());
    L::Operator(root, "loop", ZM::ProcOf<&Loop>());
    L::Operator(root, "exit", ZM::ProcOf<&Exit>());
    L::Operator(root, "stop", ZM::ProcOf<&Stop>());
    L::Operator(root, "stopped", ZM::ProcOf<&Stopped>());
    L::Operator(root, "countexecstack", ZM::ProcOf<&CountExecStack>());
    L::Operator(root, "execstack", ZM::ProcOf<L::ExecStackOp>());
    L::Operator(root, "quit", ZM::ProcOf<L::QuitOp>());
  }
};

}  // namespace ControlOperators
