// The read-eval-print loop of every commander: prompt, read a line, execute
// it, keep the history, and recover from aborts and from errors that nobody
// catches by asking the user; and the commander backdoor procedures.

#include "AsynchronousEventsPrivate.h"
#include "CommanderOpsPrivate.h"
#include "CommanderSys.h"
#include "PXIO.h"
#include "PreDebug.h"
#include "ProcessProps.h"
#include "ZMMonitor.h"

namespace CommanderBackdoor {

namespace {
// One lock for all commanders, not one per handle: a nested commander shares its parent's cell, so
// two handles can reach the same one.
ZM::MonitorLock lock;  // the process cells
}

// The cell is shared along the parent chain, so this also changes which thread AbortCommander and
// AlreadyProtected see for the parents. A null thread marks the cell as idle.
void SetProcess(CommanderHandle cmd, PROCESS process) {
  PrivateData td = GetCommandToolData(cmd);
  if (td == nullptr) return;
  ZM::MonitorGuard g(lock);
  td->process->process = process;
}

// Climbs the parent links to the top commander: from C, nested in B, nested in A, it answers A. A
// handle or parent without tool data ends the climb and is itself the answer. The step limit turns
// a cycle of parents into a failure instead of an endless loop.
CommanderHandle AdamOrEve(CommanderHandle cmd) {
  CommanderHandle c = cmd;
  for (INT steps = 0;; steps++) {
    PrivateData td = GetCommandToolData(c);
    if (td == nullptr || td->parent == nullptr) return c;
    if (GetCommandToolData(td->parent) == nullptr) return td->parent;
    if (steps > 999) CommanderOps::Fail(Rope::FromCString("Commander parent chain too long"));
    c = td->parent;
  }
}

void AbortCommander(CommanderHandle cmd) {
  PrivateData td = GetCommandToolData(cmd);
  if (td == nullptr) return;
  PROCESS p;
  {
    // The process is copied under the lock and aborted after it is released, so the lock is not
    // held during the call.
    ZM::MonitorGuard g(lock);
    p = td->process->process;
  }
  if (p.thread != nullptr) CommanderSys::AbortProcess(p);
}

void DefaultPrompter(CommanderHandle cmd) {
  REF v = CommanderOps::GetProp(cmd, CommanderOps::A("Prompt"));
  // A Prompt that is not a rope is ignored. A custom one is a format as well: it gets the same two
  // ropes for its %l, and a literal percent sign must be written twice.
  ROPE format = v != nullptr && Rope::IsRope(v) ? static_cast<ROPE>(v)
                                                : Rope::FromCString("Commander %l%% %l");
  IO::PutF(cmd->err, format, IO::rope(Rope::FromCString("b")), IO::rope(Rope::FromCString("B")));
}

// TRUE when the calling thread is the one in the cell, that is, when a loop of this commander or
// of one sharing its cell already runs further up this stack.
BOOL AlreadyProtected(CommanderHandle cmd) {
  PrivateData td = GetCommandToolData(cmd);
  if (td == nullptr) return false;
  PROCESS self = CommanderSys::CurrentProcess();
  ZM::MonitorGuard g(lock);
  return td->process->process.thread != nullptr && td->process->process.thread == self.thread;
}

}  // namespace CommanderBackdoor

namespace CommanderOps {

using CommanderBackdoor::Event;
using CommanderBackdoor::EventRep;
using CommanderBackdoor::PrivateData;

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

void PutItalics(IO::STREAM s, const char *text) {
  // A capital ends the look that its small letter begins, as with "b" and "B" in the prompt. The
  // long rope thus ends every look but i, which it begins; the last one ends i again.
  IO::PutF(s, R("%l%g%l\n"), IO::rope(R("ABCDEFGHiJKLMNOPQRSTUVWXYZ")), IO::rope(R(text)),
           IO::rope(R("I")));
}

void BeforeProcessing(CommanderHandle cmd, PrivateData td, BasicTime::ExtendedGMT start, ROPE line) {
  if (td->event == nullptr) td->event = ZM::New<EventRep>();
  Event e = td->event;
  // The record is reused from line to line and wiped here, so the number is saved first; it is the
  // only thing that carries over.
  INT number = e->number;
  *e = EventRep{};
  e->number = number + 1;
  e->line = line;
  e->start = start.seconds;
  e->elapsed = 0.0f;
  if (td->before) td->before(cmd);
}

// The history keeps the last kHistoryLines lines of a commander (History and
// Redo reach back that far); older cells are cut off every kHistoryTrim lines,
// so a long run of commands keeps its memory flat.
constexpr INT kHistoryLines = 1000;
constexpr INT kHistoryTrim = 64;

void TrimHistory(List::LIST history) {
  List::LIST p = history;
  // The list is newest first. Starting at 1, the loop stops on cell 1000, whose rest is cut; a
  // shorter list ends in NIL and stays whole. The cut is made in place, so other holders of these
  // cells see it too.
  for (INT i = 1; p != nullptr && i < kHistoryLines; i++) p = p->rest;
  if (p != nullptr) p->rest = nullptr;
}

void AfterProcessing(CommanderHandle cmd, PrivateData td, BasicTime::ExtendedGMT start,
                     REF result, ROPE msg) {
  BasicTime::ExtendedGMT now = CommanderSys::ExtendedNow();
  // The microsecond part may be negative and corrects the whole seconds: from 10 s 900000 to 12 s
  // 100000 gives 2 - 0.8 = 1.2 seconds.
  REAL elapsed = REAL(BasicTime::Period(start.seconds, now.seconds)) +
                 REAL(now.microseconds - start.microseconds) / 1000000.0f;
  if (td->event == nullptr) td->event = ZM::New<EventRep>();
  Event e = td->event;
  e->result = result;
  e->msg = msg;
  e->elapsed = elapsed;
  // What nested loops logged while this line ran becomes the line's sub-events.
  e->subEvents = td->subHistory;
  if (td->historyLog) {
    // The history needs a copy, because the next BeforeProcessing overwrites the event itself.
    auto *copy = ZM::New<EventRep>(*e);
    td->history = List::Cons(copy, td->history);
    if (copy->number % kHistoryTrim == 0) TrimHistory(td->history);
    td->subHistory = nullptr;
    // Passed up after each logged line, so that the parent finds it as sub-events when its own
    // command ends, even if this loop is then aborted.
    if (td->parent != nullptr)
      if (PrivateData p = CommanderBackdoor::GetCommandToolData(td->parent)) p->subHistory = td->history;
  }
  if (td->after) td->after(cmd);
}

// The state of one ReadEvalPrintLoop call. It outlives the restarts that REPBase makes, so a
// failure before an abort still counts. The tool data must not be NIL.
struct Loop {
  CommanderHandle cmd;
  PrivateData td;
  BOOL hadFailure = false;

  void REPLoop() {
    // A second nested loop under the same parent command continues the list that the first one
    // left there, rather than replacing it.
    if (td->parent != nullptr)
      if (PrivateData p = CommanderBackdoor::GetCommandToolData(td->parent)) td->history = p->subHistory;
    for (;;) {
      // Set anew every round: a child's loop on another thread writes itself into the shared cell
      // and clears it at its end.
      CommanderBackdoor::SetProcess(cmd, CommanderSys::CurrentProcess());
      if (td->prompter) td->prompter(cmd);
      PXIO::FlushStandardOutput();
      ROPE line = nullptr;
      ZM::Outcome<void> o = ZM::Catch([&] { line = IO::GetLineRope(cmd->in); },
                                      [&](const ZM::Raised &r) {
                                        // Only the end of the input and a rubout are settled here;
                                        // other errors go on to REPBase, which ends the loop if
                                        // the input stream itself failed.
                                        if (r.Is(IO::EndOfStream)) return ZM::UnwindWith(1);
                                        if (r.Is(IO::Rubout)) return ZM::UnwindWith(2);
                                        return ZM::Reject();
                                      });
      if (o.Unwound() && o.Code() == 1) return;
      if (o.Unwound()) {
        // A rubout drops the line before an event is made, so the line number does not advance.
        PutItalics(cmd->err, " -- <DEL>");
        IO::Reset(cmd->in);
        continue;
      }
      AsynchronousEventsPrivate::HoldIfQuitting();
      BasicTime::ExtendedGMT start = CommanderSys::ExtendedNow();
      BeforeProcessing(cmd, td, start, line);
      // The before hook may have put another line into the event; that one is run.
      line = td->event->line;
      CommandResult r;
      {
        // An abort or a return to the top unwinds through here.
        ZM::Cleanup aborted([&] {
          // hadFailure stays unset on this path, so the flag is what tells the standard-streams
          // shell that a line failed.
          td->lineAbandoned = true;
          AfterProcessing(cmd, td, start, Commander::Failure(), R("Aborted"));
        });
        r = ExecuteCommand(cmd, line);
        // Without this, AfterProcessing would run twice and log a finished line as aborted too.
        aborted.Dismiss();
      }
      AfterProcessing(cmd, td, start, r.result, r.msg);
      // Must follow AfterProcessing, which fills in the elapsed time.
      if (td->statistics)
        IO::PutF(cmd->out, R(" %l{ %6.2f sec }%l\n"), IO::rope(R("i")), IO::real(td->event->elapsed),
                 IO::rope(R("I")));
      if (r.result == Commander::Failure()) {
        hadFailure = true;
        if (td->stopOnFailure != 0) return;
      }
    }
  }

  // 0: back to the top of the loop; 1: on to the system's handling; 2: run
  // the line and ask again.
  struct Answer {
    INT code;
    ROPE line;
  };
  // Asks on the root commander's streams. The code starts at 0, so a path that sets nothing means
  // back to the top of the loop.
  Answer ErrorPrompt(CommanderHandle root, ROPE explanation) {
    Answer a{0, nullptr};
    ZM::Catch(
        [&] {
          IO::PutRope(root->err, R("\n*** Uncaught ERROR or SIGNAL: "));
          IO::PutRope(root->err, explanation);
          // GetProp falls back on the environment, so a variable of this name can decide too. Case
          // is ignored; a value other than n or y leads on to the question.
          REF v = GetProp(root, A("DebugUNCAUGHT"));
          if (v != nullptr && Rope::IsRope(v)) {
            ROPE s = static_cast<ROPE>(v);
            if (Rope::Equal(s, R("n"), false)) {
              IO::PutChar(root->err, '\n');
              return;
            }
            if (Rope::Equal(s, R("y"), false)) {
              a.code = 1;
              return;
            }
          }
          // Only a person at a terminal answers; a script's next line is
          // not an answer: the line fails and the loop goes on.
          if (!PXIO::IsTerminal(root->in)) {
            IO::PutChar(root->err, '\n');
            return;
          }
          IO::PutRope(root->err, R("\n*** Do you want to try to debug this? (y, n, s <flags>, ! "
                                   "<command>, or ?) "));
          // A flush that the stream cannot do (a pipe) is no reason to give up.
          ZM::Catch([&] { IO::Flush(root->err); },
                    [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
          // A line end still waiting in the input would be read as an empty answer. The end test
          // comes first because there may be no character to peek at.
          if (!IO::EndOf(root->in)) {
            CHAR c = IO::PeekChar(root->in);
            if (c == '\r' || c == '\n') IO::GetChar(root->in);
          }
          for (;;) {
            ROPE l = IO::GetLineRope(root->in);
            // Only the first character counts; an empty line becomes '?', which prints the help
            // and reads again.
            CHAR c = Rope::Size(l) > 0 ? Rope::Fetch(l, 0) : '?';
            if (c == 'n' || c == 'N') return;
            if (c == 'y' || c == 'Y') {
              a.code = 1;
              return;
            }
            if (c == 's' || c == 'S') {
              // The rest is appended as typed: "s -a" becomes "StackTrace -a".
              a = {2, Rope::Concat(R("StackTrace"), Rope::Substr(l, 1))};
              return;
            }
            if (c == '!') {
              a = {2, Rope::Substr(l, 1)};
              return;
            }
            IO::PutRope(root->err,
                        R("\n*** Type 'y' to REJECT the signal and land in the system debugger, "
                          "'n' to get back to top level, 's <flags>' to invoke the StackTrace "
                          "command, '! <command>' to execute a commander command and return to "
                          "the error prompt: "));
          }
        },
        [&](const ZM::Raised &r) {
          // If the question cannot be asked or answered, that counts as 'n'.
          if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(IO::Rubout)) {
            a.code = 0;
            return ZM::UnwindWith(0);
          }
          return ZM::Reject();
        });
    return a;
  }

  // The question goes to the top commander, but a command given as the answer runs in the
  // commander where the error arose. Its result is ignored and the question comes again.
  BOOL ProcessUNCAUGHT(ROPE explanation) {
    for (;;) {
      Answer a = ErrorPrompt(CommanderBackdoor::AdamOrEve(cmd), explanation);
      if (a.code == 0) {
        // The line ends here: the error is logged as the debugger would.
        DebuggerFixup::UncaughtSettled();
        return false;
      }
      if (a.code == 1) return true;
      ExecuteCommand(cmd, a.line);
    }
  }

  // Runs REPLoop again until it is done or its streams fail; an abort costs the current line, not
  // the loop.
  void REPBase() {
    for (;;) {
      BOOL done = true;
      ZM::Outcome<void> o = ZM::Catch(
          [&] {
            done = CommanderSys::UNCAUGHTProtect([&] { REPLoop(); },
                                                 [&](ROPE e) { return ProcessUNCAUGHT(e); });
          },
          [&](const ZM::Raised &r) {
            // Prompts go to err and lines come from in, so the loop cannot go on without them.
            // Where err was defaulted to out, this covers the output as well.
            if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error))
              if (a->stream == cmd->in || a->stream == cmd->err) return ZM::UnwindWith(1);
            if (r.Is(RuntimeError::Aborted)) return ZM::UnwindWith(2);
            return ZM::Reject();
          });
      if (o.Unwound() && o.Code() == 1) {
        done = true;
        td->streamsBroke = true;
      }
      if (o.Unwound() && o.Code() == 2) {
        // Until REPLoop records the thread again, a further AbortCommander finds no process and
        // does nothing.
        CommanderBackdoor::SetProcess(cmd, PROCESS{nullptr, 0});
        done = false;
        PutItalics(cmd->err, " -- Aborted");
        IO::Reset(cmd->in);
        continue;
      }
      if (done) break;
    }
    // The thread lives on after the loop; left in the cell, it could be aborted while doing other
    // work.
    CommanderBackdoor::SetProcess(cmd, PROCESS{nullptr, 0});
  }
};

}  // namespace

BOOL ReadEvalPrintLoop(CommanderHandle cmd) {
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  if (td == nullptr) return false;
  Loop loop{cmd, td};
  // Both flags describe the latest run and are read from the tool data after it; the result covers
  // only lines that returned a failure.
  td->streamsBroke = false;
  td->lineAbandoned = false;
  // Tested before the loop records its own thread. A nested loop on the same thread runs bare, so
  // its aborts and uncaught errors unwind to the outer REPBase and end the outer line too.
  BOOL nested = CommanderBackdoor::AlreadyProtected(cmd);
  auto body = [&] {
    if (nested) {
      loop.REPLoop();
    } else {
      loop.REPBase();
    }
  };
  Atom::PropList list = ProcessPropsDiffer(cmd);
  if (list != nullptr) {
    ProcessProps::AddPropList(list, body);
  } else {
    body();
  }
  return loop.hadFailure;
}

}  // namespace CommanderOps

// Runs the lines of text in a new top-level commander. With no output stream given, output and
// messages are discarded; only the result tells whether a line failed.
extern "C" BOOL ZM_DoCommanderCommands(const char *text) {
  using namespace CommanderOps;
  return ReadEvalPrintLoop(
      CreateFromStreams(IO::RIS(Rope::FromCString(text)), nullptr, nullptr, nullptr));
}
