// The outside PCL interpreter: starting, reusing, assigning and stopping the
// program, its three copy threads, the line queues and the notes.
#include <chrono>
#include <string>

#include "KRTXSysCalls.h"
#include "KRT_Exec.h"
#include "PCLNubPrivate.h"
#include "PosixSysCalls.h"
#include "RefText.h"
#include "StreamFromPosixFD.h"
#include "SystemSwitch.h"

namespace PCLNub {

// Runs the PCL interpreter as a child process and moves text lines between it and the jobs.
// Requests wait in a line queue that one copy thread drains into the program's standard input; a
// second thread queues the output lines that start with '$' as replies, and a third sends standard
// error to the job's log. The module lock guards the queues, the busy flag and the notes. A job
// calls AssignInterpreter, then StartInterpreter, exchanges lines and ends with
// UnassignInterpreter. The program outlives the job, and the next one reuses it when key,
// initialisation name and NVM values match.
ZM::MonitorLock moduleLock;

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

struct State {
  // Null until a program has been started and again after StopInterpreter; set as soon as the copy
  // threads run, before the Start request goes out.
  PCLInterpreter current;
  BOOL busy;
  ZM::Condition notBusy;  // abortable, no time-out
  // Read through the pointer at each use, so a value changed in place counts from the next
  // RemoveLine on.
  INT *replyTimeout;      // the system switch's value
  static constexpr const char *kTypeString = "PCLNub.State";
};
State *state = nullptr;

constexpr INT kKeptErrorLines = 100;
constexpr INT kJoinMsec = 5000;

// Copies by count and not up to a terminator, so a NUL byte in the program's output does not cut
// the line.
ROPE FromBytes(const std::string &s) {
  REFTEXT t = RefText::New(INT(s.size()));
  for (size_t i = 0; i < s.size(); i++) t->text[i] = s[i];
  t->length = INT(s.size());
  return Rope::FromRefText(t);
}

// Ends body early at a stream error or the end of the stream without telling the caller, so a body
// that must report success sets a flag as its last step, as ReadLine does. Other exceptions, an
// abort among them, pass through.
template <class F>
void IgnoringStreamErrors(F body) {
  ZM::Catch(body, [](const ZM::Raised &r) {
    if (r.Is(IO::Error) || r.Is(IO::EndOfStream)) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
}

// A steady clock, so that setting the system time neither shortens nor stretches a reply deadline.
int64_t NowMsec() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads one line (CR or LF ends it); FALSE at the end of the stream.
BOOL ReadLine(IO::STREAM s, std::string &line) {
  line.clear();
  BOOL ok = false;
  IgnoringStreamErrors([&] {
    for (;;) {
      CHAR c = IO::GetChar(s);
      // CR LF gives the text and then an empty line, which the copy loops skip.
      if (c == '\r' || c == '\n') break;
      line += c;
    }
    ok = true;
  });
  // A last line without a line end still counts: "abc" and then the end gives TRUE, and the next
  // call FALSE.
  return ok || !line.empty();
}

// Both callers hold moduleLock, so lines from CopyErr cannot mix with the kept ones that
// AssignInterpreter writes.
void WriteLog(PCLJob job, ROPE line) {
  if (job->log == nullptr) job->log = IO::ROS();
  IO::PutF(job->log, R("from PCL: %g\n"), IO::rope(line));
}

// ---- the copy threads ----
void CopyIn(PCLInterpreter ip) {
  NoteLine(ip->job, R("CopyIn started"));
  // Runs however the thread leaves, by abort too: StopInterpreter sees the flag clear, and AddLine
  // drops further requests instead of piling them up for a thread that is gone.
  ZM::Cleanup done([ip] {
    ip->inRunning = false;
    MarkEnd(ip->requests);
  });
  IgnoringStreamErrors([&] {
    // The request queue is not timed, so null means that it was marked ended and is drained. Lines
    // added before MarkEnd, such as the Stop request, are still written.
    for (ROPE line; (line = RemoveLine(ip->requests, true)) != nullptr;) {
      // Read anew for each line, as the interpreter passes from job to job while this thread runs
      // on.
      PCLJob job = ip->job;
      if (job != nullptr && job->debugNotes) NoteLine(job, R("to stdin: "), line);
      IO::PutRope(ip->toInterpreter, line);
      IO::PutChar(ip->toInterpreter, '\n');
      // Without the flush a request could stay in the buffer while its sender waits for the
      // answer.
      IO::Flush(ip->toInterpreter);
    }
  });
}

void CopyOut(PCLInterpreter ip) {
  NoteLine(ip->job, R("CopyOut started"));
  ZM::Cleanup done([ip] {
    ip->outRunning = false;
    NoteLine(ip->job, R("CopyOut stopped"));
    // Wakes a job that waits for a reply when the program dies, instead of letting it sit out the
    // time-out.
    MarkEnd(ip->replies);
  });
  std::string line;
  line.reserve(200);
  while (ReadLine(ip->fromInterpreter, line)) {
    if (line.empty()) continue;
    ROPE r = FromBytes(line);
    PCLJob job = ip->job;
    if (job != nullptr && job->debugNotes) NoteLine(job, R("from stdout: "), r);
    // "$Ack #1" is queued, while "loading fonts" is noted at most, so ordinary output is not taken
    // for a reply.
    if (line[0] == '$') AddLine(ip->replies, r);
  }
}

void CopyErr(PCLInterpreter ip) {
  NoteLine(ip->job, R("CopyErr started"));
  ZM::Cleanup done([ip] {
    ip->errRunning = false;
    NoteLine(ip->job, R("CopyErr stopped"));
  });
  std::string line;
  while (ReadLine(ip->errorsFromInterpreter, line)) {
    if (line.empty()) continue;
    ROPE r = FromBytes(line);
    PCLJob job = ip->job;
    if (job != nullptr && job->debugNotes) NoteLine(job, R("from stderr: "), r);
    ZM::MonitorGuard g(moduleLock);
    // Read again under the lock: UnassignInterpreter may have cleared it since the note above, and
    // the line then belongs in the kept list.
    job = ip->job;
    if (job != nullptr) {
      WriteLog(job, r);
    } else {
      // Kept for the next document, the newest kKeptErrorLines.
      ip->pendingErrors = List::Cons(r, ip->pendingErrors);
      // The newest line is at the front, so the tail is cut: with 101 cells, 99 steps lead to the
      // 100th, and what follows it is dropped.
      if (++ip->pendingCount > kKeptErrorLines) {
        List::LIST l = ip->pendingErrors;
        for (INT i = 1; i < kKeptErrorLines; i++) l = l->rest;
        l->rest = nullptr;
        ip->pendingCount = kKeptErrorLines;
      }
    }
  }
}

// An abort (the stop of a copy thread that did not end in time) ends the
// thread quietly, whether or not the process vest is in place.
PROCESS ForkDetached(void (*body)(PCLInterpreter), PCLInterpreter ip) {
  PROCESS p = ZM::Fork([body, ip] {
    ZM::Catch([&] { body(ip); }, [](const ZM::Raised &r) {
      if (r.Is(RuntimeError::Aborted)) return ZM::UnwindWith(1);
      return ZM::Reject();
    });
  });
  // Nobody joins these threads; their end is seen through the running flags.
  Process::Detach(p);
  return p;
}

// A copy thread may end between the test of its flag and this call. Its PROCESS is then invalid,
// which serves as well as an abort.
void AbortQuietly(PROCESS p) {
  ZM::Catch([&] { Process::Abort(p); }, [](const ZM::Raised &r) {
    if (r.Is(Process::InvalidProcess)) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
}

// Waits until the flag clears, at most ms.
BOOL AwaitEnd(const BOOL &running, INT ms) {
  // The flag comes by reference so that the loop sees the thread clear it; with 1000 ms there are
  // at most 100 pauses.
  for (INT waited = 0; running && waited < ms; waited += 10) Process::PauseMsec(10);
  return !running;
}

// Ends a copy thread: on its own within ms, else by abort.
void EndCopyThread(const BOOL &running, PROCESS p, INT ms) {
  if (AwaitEnd(running, ms)) return;
  AbortQuietly(p);
  // Up to one more second for the aborted thread's Cleanup to clear the flag; the stop goes on
  // even if it does not.
  AwaitEnd(running, 1000);
}

void CloseQuietly(IO::STREAM s) {
  if (s != nullptr) IgnoringStreamErrors([&] { IO::Close(s, true); });
}

}  // namespace

INT ReplyTimeoutMsec() {
  // state is null until the module start has run, hence this call in the entry points that use it.
  Start();
  return state->replyTimeout != nullptr ? *state->replyTimeout : 60000;
}

PCLInterpreter CurrentInterpreter() {
  Start();
  return state->current;
}

PCLJob NewJob() {
  PCLJob j = ZM::New<PCLJobRep>();
  j->pageCount = -1;
  // With 1 and 1 a first page that reports neither plex nor side comes out as plex 1, side 1;
  // ResetPageState sets both again at the job's start.
  j->prevPlex = 1;
  j->prevSide = 1;
  j->log = IO::ROS();
  return j;
}

// ---- line queues ----
LineQueue NewLineQueue() {
  LineQueue q = ZM::New<LineQueueRep>();
  // Lets an abort wake a thread that sleeps in RemoveLine; EndCopyThread relies on this for
  // CopyIn.
  q->changed.EnableAborts();
  return q;
}

// Appends through last, which is null exactly when first is. A null line is refused because
// RemoveLine returns null for "nothing came", and lines after the end are dropped silently.
void AddLine(LineQueue q, ROPE line) {
  if (q == nullptr || line == nullptr) return;
  ZM::MonitorGuard g(moduleLock);
  if (q->ended) return;
  List::LIST cell = List::Cons(line, nullptr);
  if (q->last == nullptr) {
    q->first = cell;
  } else {
    q->last->rest = cell;
  }
  q->last = cell;
  q->changed.Broadcast();
}

// Shuts the queue to writers at once but lets readers drain it. Repeating it changes nothing,
// which matters as both StopInterpreter and the copy threads call it.
void MarkEnd(LineQueue q) {
  if (q == nullptr) return;
  ZM::MonitorGuard g(moduleLock);
  q->ended = true;
  q->changed.Broadcast();
}

// Null has three causes: no line yet and wait is FALSE, the queue ended and is drained, or a timed
// queue reached its deadline.
ROPE RemoveLine(LineQueue q, BOOL wait) {
  if (q == nullptr) return nullptr;
  INT limit = q->timed ? ReplyTimeoutMsec() : 0;
  // One deadline for the whole call, so a wake-up without a line does not restart it: with a limit
  // of 60000, a wake-up after 20000 leaves 40000.
  int64_t deadline = NowMsec() + limit;
  ZM::MonitorGuard g(moduleLock);
  for (;;) {
    if (q->first != nullptr) {
      ROPE line = static_cast<ROPE>(q->first->first);
      q->first = q->first->rest;
      // Else AddLine would append to the cell just removed, and the new line would be lost.
      if (q->first == nullptr) q->last = nullptr;
      return line;
    }
    if (!wait || q->ended) return nullptr;
    if (limit > 0) {
      int64_t left = deadline - NowMsec();
      if (left <= 0) {
        // No reply in time: the interpreter counts as gone.
        q->ended = true;
        // The end is final: AddLine drops a late answer, so it cannot pass for the reply to a
        // later request.
        q->changed.Broadcast();
        return nullptr;
      }
      q->changed.SetTimeoutMsec(uint32_t(left));
    } else {
      q->changed.DisableTimeout();
    }
    // Gives up the lock while asleep, which lets AddLine in. The return may mean a line, the end
    // or the time-out, so the loop tests them all afresh.
    q->changed.Wait(moduleLock);
  }
}

// ---- notes ----
void Feedback(PCLJob job, CARD severity, ROPE text) {
  // A job from NewJob has no document yet, as in KillPCL; its messages are dropped here.
  if (job == nullptr || job->document == nullptr || job->document->procs == nullptr ||
      !job->document->procs->feedback)
    return;
  job->document->procs->feedback(job->instance, job->interpreterKey, severity, text);
}

void NoteLine(PCLJob job, ROPE text, ROPE more) {
  // The copy threads pass ip->job, which is null between jobs.
  if (job == nullptr) return;
  ZM::MonitorGuard g(moduleLock);
  if (!job->debugNotes && !job->note) return;
  ROPE all = Rope::Concat(text, more);
  if (job->debugNotes) Feedback(job, DecomposerRegistry::kNote, all);
  if (job->note && job->document != nullptr && job->document->out != nullptr)
    IO::PutF(job->document->out, R("[PCL] %g\n"), IO::rope(all));
}

// ---- assignment ----
void AssignInterpreter(PCLJob job) {
  Start();
  ZM::MonitorGuard g(moduleLock);
  while (state->busy) state->notBusy.Wait(moduleLock);
  // Set even when no program runs, so that the holder can start one without a rival.
  // UnassignInterpreter must follow in either case.
  state->busy = true;
  PCLInterpreter ip = state->current;
  job->interpreter = ip;
  if (ip == nullptr) return;
  // From here on CopyErr writes to this job's log. The lock is held until the kept lines are
  // written, so no newer line gets ahead of them.
  ip->job = job;
  List::LIST kept = nullptr;
  // The kept list is newest first; this pass turns it round, and the log gets the lines in the
  // order they came.
  for (List::LIST l = ip->pendingErrors; l != nullptr; l = l->rest) kept = List::Cons(l->first, kept);
  ip->pendingErrors = nullptr;
  ip->pendingCount = 0;
  for (; kept != nullptr; kept = kept->rest) WriteLog(job, static_cast<ROPE>(kept->first));
}

// Does not test who holds the busy flag, so only the holder may call it.
void UnassignInterpreter(PCLJob job) {
  Start();
  ZM::MonitorGuard g(moduleLock);
  if (!state->busy) return;
  state->busy = false;
  // Error lines go to the kept list from now on; the comparison leaves a link to another job
  // alone.
  if (job->interpreter != nullptr && job->interpreter->job == job) job->interpreter->job = nullptr;
  job->interpreter = nullptr;
  state->notBusy.Broadcast();
}

// ---- starting and stopping ----
ROPE ShellQuote(ROPE word) {
  IO::STREAM s = IO::ROS();
  IO::PutChar(s, '\'');
  for (INT i = 0, n = Rope::Length(word); i < n; i++) {
    CHAR c = Rope::Fetch(word, i);
    if (c == '\'') {
      // Inside single quotes nothing can be escaped, so the quotes are closed, an escaped one is
      // added and they are opened again: it's becomes 'it'\''s'.
      IO::PutRope(s, R("'\\''"));
    } else {
      IO::PutChar(s, c);
    }
  }
  IO::PutChar(s, '\'');
  return IO::RopeFromROS(s);
}

// With root /p/ and trans "./pcl -x" this gives cd '/p/'; exec ./pcl -x and a blank. trans is not
// quoted, since it may carry arguments that the shell must split.
ROPE InterpreterCommand(PCLJob job) {
  ROPE cmd = Rope::Cat(R("cd "), ShellQuote(job->root), R("; "));
  if (!Rope::IsEmpty(job->nlspath))
    cmd = Rope::Cat(cmd, R("NLSPATH="), ShellQuote(job->nlspath), R(" export NLSPATH; "));
  // exec puts the program in the shell's place, so the process that StopInterpreter joins is the
  // interpreter itself.
  return Rope::Cat(cmd, R("exec "), job->trans, R(" "));
}

char *CString(ROPE r) {
  INT n = Rope::Length(r);
  char *c = ZM::NewUntraced<char>(size_t(n) + 1);
  for (INT i = 0; i < n; i++) c[i] = Rope::Fetch(r, i);
  c[n] = 0;
  return c;
}

// Gives result 0 with three descriptors and the handle, or -1 throughout and a null handle when
// the exec fails. in is the end we write to, out and err are those we read.
PPPResult PPPOpen(ROPE command) {
  PPPResult r{-1, -1, -1, -1, nullptr};
  char *c = CString(command);
  char sh[] = "/bin/sh", dashC[] = "-c";
  char *argv[] = {sh, dashC, c, nullptr};
  KRT_Exec_Handle *h = KRTXSysCallsExtras2::GoodExecve(nullptr, "/bin/sh", nullptr, nullptr, nullptr, true,
                                                       nullptr, argv);
  if (h == nullptr) return r;
  KRTXSysCallsExtras2::ExecFDs fds = KRTXSysCallsExtras2::FDsFromExecHandle(h);
  r = {fds.in, fds.out, fds.err, 0, h};
  return r;
}

// Reuses, replaces or starts a program for the job. FALSE means no map file, no program at the
// path, or a process that runs none; a failed launch raises IO::Failure. TRUE does not promise
// that a new program answered Start: job->failed tells.
BOOL StartInterpreter(PCLJob job) {
  Start();
  job->highlightColor = nullptr;
  if (job->context != nullptr && ImagerBackdoor::GetBufferColorOperator(job->context) != nullptr) {
    REF c = Imager::GetProp(job->context, Atom::MakeAtom(R("HighlightColor")));
    ImagerColor::RGB rgb{};
    // Black counts as no highlight colour. It then stays null, and SendDoPage works with a -bps of
    // 1 instead of 2.
    if (RGBOf(c, rgb) && (rgb.r > 0.0f || rgb.g > 0.0f || rgb.b > 0.0f)) job->highlightColor = c;
  }
  if (!job->hcEnable) job->highlightColor = nullptr;
  job->mapName = AddDefaultDirectoryPrefix(job, job->map);
  job->autoTab = job->autoTabOption;
  if (job->document != nullptr && job->document->procs != nullptr && job->document->procs->getAttr) {
    // The document's AutoTabShift beats the option, but only when its first value is a boolean.
    DecomposerRegistry::ValSeq t = job->document->procs->getAttr(job->document, Atom::MakeAtom(R("AutoTabShift")));
    if (t != nullptr && t->count > 0 && t->elements[0] != nullptr &&
        t->elements[0]->tag == DecomposerRegistry::ValTag::bool_)
      job->autoTab = t->elements[0]->bool_;
  }
  if (!AcquireMapFile(job)) return false;
  ReadIConf(job);
  NoteLine(job, IO::PutFR1(R("Ensuring %g Interpreter Started."), IO::atom(job->interpreterKey)));
  PCLInterpreter cur = state->current;
  // The highlight colour is not compared, because SendJobStart passes it anew with each job.
  BOOL reuse = cur != nullptr && cur->key == job->interpreterKey && SameParms(cur->nvm, job->nvm) &&
               Rope::Equal(cur->initName, job->initName);
  if (!reuse) WriteIConf(job);
  if (cur != nullptr && !reuse) {
    IO::STREAM s = IO::ROS();
    IO::PutRope(s, R("Can't use existing interpreter, shutting it down."));
    IO::PutRope(s, R("\n  running: HC = "));
    PutColor(s, cur->highlightColor);
    IO::PutF(s, R(", key = %g"), IO::atom(cur->key));
    IO::PutF(s, R(", initialization file = %g"), IO::rope(cur->initName));
    IO::PutRope(s, R("\n  needed:  HC = "));
    PutColor(s, job->highlightColor);
    IO::PutF(s, R(", key = %g"), IO::atom(job->interpreterKey));
    IO::PutF(s, R(", initialization file = %g"), IO::rope(job->initName));
    if (cur->key == job->interpreterKey && Rope::Equal(cur->initName, job->initName))
      IO::PutRope(s, R(SameParms(cur->nvm, job->nvm) ? "\n  ...so why do we need a new interpreter?"
                                                   : "\n  ...but NVM values are different."));
    NoteLine(job, IO::RopeFromROS(s));
    // The running program belongs to this document while it is stopped.
    if (job->interpreter == nullptr) job->interpreter = cur;
    // Leaves state->current null, which leads into the starting branch below.
    StopInterpreter(job);
  }
  if (state->current != nullptr) {
    NoteLine(job, R("Using existing PCL interpreter."));
    if (job->interpreter == nullptr) job->interpreter = state->current;
    state->current->job = job;
  } else {
    ROPE trans = job->trans;
    // Only the part before the first blank is a file name. With root /p/, "./pcl -x" is cut to
    // ./pcl and then looked up as /p//pcl, the same file as /p/pcl.
    INT blank = Rope::Find(trans, R(" "));
    ROPE path = blank >= 0 ? Rope::Substr(trans, 0, blank) : trans;
    if (Rope::Match(R("./*"), path)) path = Rope::Concat(job->root, Rope::Substr(path, 1));
    // Opened just to see that it is there: the shell itself would start without it, and the
    // mistake would show only as a missing reply.
    INT fd = Rope::IsEmpty(path) ? -1 : PosixSysCalls::Open(CString(path), 0, 0);
    if (fd < 0) {
      NoteLine(job, R("Selected PCL Interpreter not found!"));
      return false;
    }
    PosixSysCalls::Close(fd);
    ROPE command = InterpreterCommand(job);
    NoteLine(job, R("Starting new PCL interpreter with: "), command);
    if (!KRT_Exec_Available()) {
      job->cannotStart = R("the PCL interpreter cannot be started: this process runs no programs (-noexec)");
      return false;
    }
    PPPResult p = PPPOpen(command);
    if (p.result < 0 || p.out < 0 || p.err < 0) {
      // No interpreter record owns these yet, so they are closed and the child joined before the
      // error is raised.
      if (p.in >= 0) PosixSysCalls::Close(p.in);
      if (p.out >= 0) PosixSysCalls::Close(p.out);
      if (p.err >= 0) PosixSysCalls::Close(p.err);
      if (p.handle != nullptr) KRTXSysCalls::ExecJoin(p.handle, nullptr, nullptr, kJoinMsec);
      IO::RaiseError(IO::Failure, nullptr, IO::PutFR1(R("PCL fork error: %g"), IO::int_(-p.result)));
    }
    PCLInterpreter ip = ZM::New<PCLInterpreterRep>();
    // Makes the first AcceptAck work out the protocol version.
    ip->version = -1;
    ip->requests = NewLineQueue();
    ip->replies = NewLineQueue();
    ip->replies->timed = true;
    ip->highlightColor = job->highlightColor;
    ip->key = job->interpreterKey;
    ip->initName = job->initName;
    ip->nvm = job->nvm;
    ip->exec = p.handle;
    // Set before the threads start, as each begins with a note to ip->job.
    ip->job = job;
    job->interpreter = ip;
    ip->toInterpreter = StreamFromPosixFD::OutputToFD(p.in);
    ip->fromInterpreter = StreamFromPosixFD::InputFromFD(p.out);
    ip->errorsFromInterpreter = StreamFromPosixFD::InputFromFD(p.err);
    // Set here and not by the threads: a stop before a thread's first step would take it for
    // finished and close its stream.
    ip->inRunning = ip->outRunning = ip->errRunning = true;
    ip->copyIn = ForkDetached(&CopyIn, ip);
    ip->copyOut = ForkDetached(&CopyOut, ip);
    ip->copyErr = ForkDetached(&CopyErr, ip);
    state->current = ip;
    job->failed = true;
    if (SendRequest(job, R("Start"), nullptr) && AcceptAck(job)) {
      job->failed = false;
      ROPE initDir = GetRope(kInit, 0);
      ROPE initFile = Rope::Concat(initDir, job->initName);
      INT ifd = Rope::IsEmpty(job->initName)
                    ? -1
                    : PosixSysCalls::Open(CString(initFile), 0, 0);
      if (ifd >= 0) {
        PosixSysCalls::Close(ifd);
        // Run once for each new program and not for each document, which is why another initName
        // calls for a restart.
        DoInitJob(job, initFile);
      } else {
        NoteLine(job, R("No init file named "), initFile);
      }
    }
  }
  // No JobStart is open for this document yet, so CheckAndStopJob sends no JobStop until one is.
  job->jobStarted = false;
  return true;
}

// Callers fill job->interpreter first; with null there, only state->current is cleared and no
// program is stopped.
void StopInterpreter(PCLJob job) {
  Start();
  PCLInterpreter ip = job->interpreter;
  if (ip != nullptr) {
    CheckAndStopJob(job);
    if (SendRequest(job, R("Stop"), nullptr)) AcceptAck(job);
    // Not earlier, since SendRequest and AcceptAck reach the queues through it.
    job->interpreter = nullptr;
    // CopyIn writes what is still queued and then ends by itself.
    MarkEnd(ip->requests);
    MarkEnd(ip->replies);
    // The threads end before their streams close, so that no read or write
    // is left on a closed stream: standard input first (the program then
    // sees its end), then the two outputs, which end when the program does.
    EndCopyThread(ip->inRunning, ip->copyIn, 1000);
    CloseQuietly(ip->toInterpreter);
    EndCopyThread(ip->outRunning, ip->copyOut, 2000);
    EndCopyThread(ip->errRunning, ip->copyErr, 500);
    CloseQuietly(ip->fromInterpreter);
    CloseQuietly(ip->errorsFromInterpreter);
    ip->toInterpreter = ip->fromInterpreter = ip->errorsFromInterpreter = nullptr;
    if (ip->exec != nullptr) {
      INT status = 0;
      // Waits at most 5 seconds for the program to leave; after that the stop goes on and only
      // notes it.
      if (KRTXSysCalls::ExecJoin(ip->exec, &status, nullptr, kJoinMsec) < 0)
        NoteLine(job, R("PCL interpreter did not exit"));
      ip->exec = nullptr;
    }
    {
      ZM::MonitorGuard g(moduleLock);
      if (ip->job == job) ip->job = nullptr;
    }
  }
  state->current = nullptr;
  NoteLine(job, R("StopInterpreter done"));
}

Commander::CommandResult KillPCL(Commander::CommanderHandle cmd) {
  Start();
  if (state->current == nullptr) {
    IO::PutRope(cmd->out, R("PCL interpreter idle.\n"));
    return {};
  }
  PCLJob job = NewJob();
  IO::PutRope(cmd->out, R("Waiting for current PCL job (if any) to complete..."));
  AssignInterpreter(job);
  // If the stop raises an error, this gives the busy flag back; later jobs would otherwise wait
  // without end. The normal path dismisses it, as a second release could hit a job that has taken
  // the flag meanwhile.
  ZM::Cleanup release([job] { UnassignInterpreter(job); });
  IO::PutRope(cmd->out, R("\nTerminating PCL interpreter..."));
  if (job->interpreter == nullptr) job->interpreter = state->current;
  StopInterpreter(job);
  release.Dismiss();
  UnassignInterpreter(job);
  IO::PutRope(cmd->out, R("\nDone!\n"));
  return {};
}

// With root /p/, "map" becomes /p/map, while /tmp/map and ./map stay as they are. No slash is put
// between the two parts.
ROPE AddDefaultDirectoryPrefix(PCLJob job, ROPE name) {
  if (Rope::Match(R("/*"), name) || Rope::Match(R("./*"), name)) return name;
  return Rope::Concat(job->root, name);
}

namespace {
void StartModule() {
  state = ZM::New<State>();
  state->notBusy.EnableAborts();
  ATOM group = Atom::MakeAtom(R("PCLNub")), name = Atom::MakeAtom(R("replyTimeoutMsec"));
  // A switch that is already defined keeps its value; 60000 goes in only when there is none.
  auto *v = static_cast<INT *>(SystemSwitch::Find(group, name));
  if (v == nullptr) {
    v = ZM::New<INT>();
    *v = 60000;
    SystemSwitch::Define(group, name, v,
                         R("Milliseconds a PCL interpreter may take to answer a request (0: no limit)"));
  }
  state->replyTimeout = v;
  StartOptions();
}
ZM::LazyStart start{&StartModule};
}  // namespace

void Start() { start.Ensure(); }

}  // namespace PCLNub

extern "C" void ZM_install_PCLNub() { ZM::DeclareProgram("PCLNub", {"PCLNub"}); }
// Runs the module start now instead of leaving it to the first call that needs it.
extern "C" void ZM_run_PCLNub() { PCLNub::Start(); }
