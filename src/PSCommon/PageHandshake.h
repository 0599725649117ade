// The page handshake of the PostScript job handlers (header only, both
// levels): the page loop asks for a page and waits for it; the job's own
// process runs the document and, at each page eject, says which page it
// finished and waits for the next request.  A request of -1 ends the run.
// Every field is guarded by the handler's one lock, which each call takes
// (callbacks named "under the lock" run while it is held).
//
//     PageHandshake::State hs;   // in the job record
//     PageHandshake::NoteRequest(lock, hs, page, true, [&] { return ZM::Fork(...); });
//     PageHandshake::WaitForFinish(lock, hs, false, [&] { CheckLimits(); }, [&] { Interrupt(); });
//     // in the job process, at a page eject:
//     PageHandshake::NoteFinish(lock, hs, page, [&] { status |= kNoMorePages; });
//     PageHandshake::WaitForRequest(lock, hs, [&] { MarkPageStart(); });
#pragma once

#include "Morva.h"
#include "Process.h"
#include "ProcessProps.h"
#include "RuntimeError.h"
#include "ZMMonitor.h"

namespace PageHandshake {

struct State {
  ZM::Condition cond;
  INT requested = 0;          // the page asked for; -1: end the run
  INT finished = 0;           // the page the run finished last; 0 while a request waits
  BOOL hasProcess = false;    // the job process of this run
  PROCESS process{};
  BOOL hasOldProcess = false;  // an ended run's process, not yet joined
  PROCESS oldProcess{};
  BOOL waiting = false;        // the job process waits for the next request
};

// Joins the process of an ended run (outside the lock).
inline void JoinOld(ZM::MonitorLock &lock, State &s) {
  PROCESS p{};
  {
    ZM::MonitorGuard g(lock);
    if (!s.hasOldProcess) return;
    p = s.oldProcess;
    s.hasOldProcess = false;
  }
  (void)ZM::Catch([&] { (void)ZM_Join(p); },
                  [](const ZM::Raised &r) { return r.Is(RuntimeError::InvalidProcess) ? ZM::UnwindWith(1) : ZM::Reject(); });
}

// Asks for page.  With start, an ended run is joined first and, when no run
// is going, fork() (under the lock) starts one and answers its process.
template <class Fork>
void NoteRequest(ZM::MonitorLock &lock, State &s, INT page, BOOL start, Fork fork) {
  if (start) JoinOld(lock, s);
  ZM::MonitorGuard g(lock);
  if (start && !s.hasProcess) {
    s.process = fork();
    s.hasProcess = true;
  }
  s.requested = page;
  s.finished = 0;
  s.cond.Broadcast();
}

// Waits until the run finished the page asked for (page 0 counts when
// zeroFinishes) or ended.  From the second wake on, check() runs under the
// lock at every wake (the time limits); an aborted wait calls onAbort()
// under the lock and goes on raising.
template <class Check, class OnAbort>
void WaitForFinish(ZM::MonitorLock &lock, State &s, BOOL zeroFinishes, Check check, OnAbort onAbort) {
  ZM::MonitorGuard g(lock);
  INT wakes = 0;
  (void)ZM::Catch(
      [&] {
        for (;;) {
          if (!s.hasProcess || (s.finished == s.requested && (zeroFinishes || s.finished != 0))) return;
          s.cond.Wait(lock);
          if (++wakes >= 2) check();
        }
      },
      [&](const ZM::Raised &r) {
        if (r.Is(RuntimeError::Aborted)) onAbort();
        return ZM::Reject();
      });
}

// The body of a run's process: run() with the process properties of the
// page loop that started it (a forked process starts with none).  An
// aborted process calls aborted(), which tells the page loop the run ended,
// and ends.
template <class Run, class Aborted>
void RunWithProps(Atom::PropList props, Run run, Aborted aborted) {
  (void)ZM::Catch([&] { ProcessProps::AddPropList(props, [&] { run(); }); },
                  [&](const ZM::Raised &r) {
                    if (r.IsUnwind()) return ZM::Reject();
                    if (r.Is(RuntimeError::Aborted)) {
                      aborted();
                      return ZM::UnwindWith(1);
                    }
                    return ZM::Reject();
                  });
}

// The job process finished page; -1: the run ended, and ended() runs under
// the lock (the run's status).
template <class Ended>
void NoteFinish(ZM::MonitorLock &lock, State &s, INT page, Ended ended) {
  ZM::MonitorGuard g(lock);
  if (page == -1) {
    ended();
    if (s.hasProcess) {
      s.oldProcess = s.process;
      s.hasOldProcess = true;
      s.hasProcess = false;
    }
    s.cond.Broadcast();
  } else if (page == s.requested) {
    s.finished = page;
    s.cond.Broadcast();
  }
}

// The job process waits for the next request; then started() runs under
// the lock (the page's clock).
template <class Started>
void WaitForRequest(ZM::MonitorLock &lock, State &s, Started started) {
  ZM::MonitorGuard g(lock);
  s.waiting = true;
  ZM::Cleanup back([&] { s.waiting = false; });
  while (s.finished != 0) s.cond.Wait(lock);
  started();
}

// Ends the run, if any, and joins its process.  When running() (under the
// lock) says a run is going, -1 is asked for, asked() runs under the lock
// (to interrupt a run busy in the interpreter) and wait() waits for the run
// to see it (WaitForFinish); then the process is aborted and joined.
template <class Running, class Asked, class Wait>
void EndRun(ZM::MonitorLock &lock, State &s, Running running, Asked asked, Wait wait) {
  BOOL going;
  {
    ZM::MonitorGuard g(lock);
    going = running();
  }
  if (going) {
    NoteRequest(lock, s, -1, false, [] { return PROCESS{}; });
    {
      ZM::MonitorGuard g(lock);
      asked();
    }
    wait();
  }
  PROCESS p{};
  BOOL had = false;
  {
    ZM::MonitorGuard g(lock);
    if (s.hasProcess) {
      p = s.process;
      had = true;
      s.hasProcess = false;
      s.oldProcess = p;
      s.hasOldProcess = true;
    }
  }
  if (had)
    (void)ZM::Catch([&] { Process::Abort(p); },
                    [](const ZM::Raised &r) { return r.Is(RuntimeError::InvalidProcess) ? ZM::UnwindWith(1) : ZM::Reject(); });
  JoinOld(lock, s);
}

}  // namespace PageHandshake
