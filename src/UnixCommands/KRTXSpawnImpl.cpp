/*
 * Runs a shell command in a child of the exec server and waits for it, while forked copiers carry
 * bytes between the caller's streams and the controller of one pseudo terminal. SpawnZ builds a
 * Conduit, whose copiers start before the child does, waits in CDSpawn, lets the output drain,
 * works out a result and breaks the Conduit. Copiers and breakers meet in the Wire: abortEnabled
 * and active change under its lock, so a break either interrupts a waiting copier or is noticed at
 * its next check. Breaking has a fixed order: wires, terminal, joins.
 */
#include "KRTXSpawn.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "Commander.h"
#include "EditedStream.h"
#include "HostLib.h"
#include "KRTXSysCalls.h"
#include "KRT_EmuPosix.h"
#include "KRT_Exec.h"
#include "KRT_ThData.h"
#include "PFS.h"
#include "PosixErrno.h"
#include "PosixSignal.h"
#include "PosixSysCalls.h"
#include "RefText.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace KRTXSpawn {

namespace {

using PosixErrno::Errno;

ROPE R(const char *s) { return Rope::FromCString(s); }

// NIL until Start has run, so Spawn and Terminate call start.Ensure first. Endings are told apart
// by comparing these pointers.
ATOM terminatedAtom, abortedAtom, uioerrorAtom, ioerrorAtom, networkerrorAtom, dontEchoAtom;
// Where debugging lines go: set by the two commands.
IO::STREAM debugStream = nullptr;

constexpr INT kBufferSize = 512;
constexpr CARD kSIGHUP = 4;

void Debug(IO::STREAM s, ROPE format, std::initializer_list<IO::Value> values) {
  if (s != nullptr) IO::PutFL(s, format, values);
}

// ---- wires ----
BOOL Active(Wire w) {
  ZM::MonitorGuard g(w->lock);
  return w->active;
}
BOOL UserAborted(Wire w) {
  ZM::MonitorGuard g(w->lock);
  return w->userAborted;
}
// Sets abortEnabled; FALSE when the wire was broken meanwhile.
BOOL AbortEnable(Wire w, BOOL on) {
  // Setting the flag and testing active under one lock leaves no gap: BreakWire either finds
  // abortEnabled set and aborts the copier, or has already cleared active and the copier learns it
  // from the answer. In two steps, a break could fall between them and leave the copier waiting.
  ZM::MonitorGuard g(w->lock);
  w->abortEnabled = on;
  return w->active;
}
// A later note replaces an earlier one, so a DontEcho note lasts until the copier's ending is
// noted. text goes into the debugging line alone.
void NoteResult(Wire w, ATOM what, Errno e, IO::STREAM debug, ROPE text) {
  ZM::MonitorGuard g(w->lock);
  Debug(debug, R("***>> NoteResult: wire=%g, what=%g\n"), {IO::card(CARD(uintptr_t(w))), IO::rope(text)});
  w->what = what;
  w->errno_ = INT(e);
}
// Called last by both copiers, after NoteResult, so whoever sees done also finds what filled in.
void MarkDone(Wire w) {
  ZM::MonitorGuard g(w->lock);
  w->done = true;
}
// Raises the signal that Process::Abort causes, so a copier that notices the break by itself ends
// in the same handler as an interrupted one.
[[noreturn]] void RaiseAborted() { ZM::Raise(RuntimeError::Aborted); }

// What BreakWire took out of a wire; p has a meaning only when had is TRUE.
struct Broken {
  BOOL had;
  PROCESS p;
};
// Takes the process out of the wire under the lock. A second break, by Terminate and then Spawn or
// through a stderr_ that is the stdout_ wire, gets had = FALSE, so one caller alone joins the
// copier.
Broken BreakWire(Wire w, BOOL aborting, IO::STREAM debug, INT index) {
  ZM::MonitorGuard g(w->lock);
  w->userAborted = aborting;
  // A plain break interrupts the copier only in a step marked as abortable; elsewhere the copier
  // finds active cleared at its next check. A user abort interrupts it wherever it is.
  if ((aborting || w->abortEnabled) && w->hasProcess) {
    Debug(debug, R("\t>>Abort in BreakWire[%g]\n"), {IO::int_(index)});
    ZM::Catches(Process::InvalidProcess, [&] { Process::Abort(w->process); });
  }
  Debug(debug, R("\t>>wire[%g]: process=%g, active=%g\n"),
        {IO::int_(index), IO::boolean(w->hasProcess), IO::boolean(w->active)});
  Broken b{w->hasProcess, w->process};
  w->hasProcess = false;
  w->process = PROCESS{};
  w->active = false;
  return b;
}

void DebugPrint(Conduit c, ROPE text) {
  if (c->debug != nullptr) IO::PutFL(c->debug, R("%l%g%l"), {IO::rope(R("sb")), IO::rope(text), IO::rope(R("SB"))});
}

// ---- the input copier ----
void DontEcho(INT fd, Wire w) {
  struct termios t;
  int r = KRT_tcgetattr(fd, &t);
  if (r == 0) {
    // With ECHO left on, what the input copier writes to the controller would come back through
    // the output copier as if the child had printed it.
    t.c_lflag &= ~tcflag_t(ECHO);
    r = KRT_tcsetattr(fd, TCSANOW, &t);
  }
  if (r != 0) {
    // Not fatal: the failure is noted and the copying goes on. SpawnZ leaves this note out when it
    // looks for errors.
    NoteResult(w, dontEchoAtom, PosixErrno::ErrnoFromRes(-*KRT_GetErrnoAddress()), nullptr, R("DontEcho"));
    Process::PauseMsec(250);
  }
}

// The pid named in the pid file, 0 when none can be read.
INT ReadPidFile(ROPE pidFile) {
  INT pid = 0;
  IO::STREAM s = nullptr;
  if (ZM::Catches(PFS::Error, [&] { s = PFS::StreamOpen(PFS::PathFromRope(pidFile)); })) return 0;
  // Either of the two signals, as for an empty file, leaves pid 0. Other signals are rejected,
  // that is, passed on to the caller's handlers.
  ZM::Catch([&] { pid = IO::GetInt(s); },
            [&](const ZM::Raised &r) {
              return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject();
            });
  ZM::Catches(IO::Error, [&] { IO::Close(s); });
  return pid;
}

// kInputEnded says that InputBody has noted an error itself, which CopyStreamToFD must not
// overwrite with "terminated".
enum InputEnd { kInputTerminated, kInputEnded };

// One run of the input copier's loop; answers whether it noted its end.
InputEnd InputBody(IO::STREAM source, INT fd, Wire w, ROPE pidFile, REFTEXT buffer) {
  DontEcho(fd, w);
  while (Active(w)) {
    // The wire may have been broken since Active was asked; going on would mean waiting in the
    // read with nobody left to interrupt it.
    if (!AbortEnable(w, true)) RaiseAborted();
    // Asks for no more than is there, so that GetBlock need not wait to fill the buffer: 700
    // waiting characters are read as 512 and then 188. With none waiting it asks for 1, which
    // waits for the next character or the end.
    INT n = IO::CharsAvail(source, false);
    if (n == INT_MAX || n < 1) n = 1;
    if (n > kBufferSize) n = kBufferSize;
    buffer->length = 0;
    n = IO::GetBlock(source, buffer, 0, n);
    if (!AbortEnable(w, false)) {
      // Broken during the read: what was read belongs to the next reader.
      Process::CancelAbort(Process::GetCurrent());
      // Last character first: after reading "ab", 'b' and then 'a' go back, and the next reader
      // gets "ab". An abort may have arrived after the read had finished; without the cancelling
      // above it could strike here.
      ZM::Catches(IO::Error, [&] {
        for (INT i = n - 1; i >= 0; i--) IO::Backup(source, buffer->text[i]);
      });
      break;
    }
    BOOL exhausted = n == 0;
    // An empty block is the end of the source, but not of the loop: the copier signals the end,
    // pauses half a second and tries again, until the wire is broken or a write fails.
    if (exhausted) {
      Debug(debugStream, R("Looking for pid file %g\n"), {IO::rope(pidFile)});
      if (pidFile != nullptr) {
        INT pid = ReadPidFile(pidFile);
        if (pid != 0) {
          // A pid file can be stale and its number taken over by an unrelated program, hence the
          // test before the signal.
          if (KRTXSpawnExtras::DescendsFromExecServer(pid)) {
            Debug(debugStream, R("About to send SIGHUP to pid: %g\n"), {IO::int_(pid)});
            PosixSysCalls::Kill(pid, kSIGHUP);
          } else {
            Debug(debugStream, R("Not sending SIGHUP to pid %g: not a process of the exec server\n"),
                  {IO::int_(pid)});
          }
        }
      } else {
        // Byte 4 is a terminal's usual end-of-file character and ends the child's read while the
        // terminal is in line mode. With a pid file n stays 0 and nothing is written.
        buffer->text[0] = 4;
        n = 1;
      }
    }
    if (!AbortEnable(w, true)) RaiseAborted();
    INT r = n > 0 ? PosixSysCalls::Write(fd, buffer->text, n) : 0;
    // abortEnabled is set here, so a break need not wait for the pause to run out.
    if (exhausted) Process::PauseMsec(500);
    AbortEnable(w, false);
    if (r < 0) {
      Errno e = PosixErrno::ErrnoFromRes(r);
      // An interrupted write counts as an abort, not as an error of the terminal.
      if (e == PosixErrno::kEINTR) RaiseAborted();
      NoteResult(w, uioerrorAtom, e, nullptr, R("write failed"));
      return kInputEnded;
    }
  }
  return kInputTerminated;
}

void CopyStreamToFD(IO::STREAM source, INT fd, Wire w, ROPE pidFile) {
  REFTEXT buffer = RefText::New(kBufferSize);
  // Each turn is one run of InputBody. Of the outcomes caught here only a Rubout leads to another
  // turn; the others leave the loop with their ending noted.
  for (;;) {
    enum { kNone, kIOError, kAborted, kRubout } why = kNone;
    InputEnd end = kInputTerminated;
    ZM::Outcome<void> o = ZM::Catch([&] { end = InputBody(source, fd, w, pidFile, buffer); },
                                    [&](const ZM::Raised &r) {
                                      if (r.Is(IO::Error)) why = kIOError;
                                      else if (r.Is(RuntimeError::Aborted)) why = kAborted;
                                      else if (r.Is(IO::Rubout)) why = kRubout;
                                      else return ZM::Reject();
                                      return ZM::UnwindWith(0);
                                    });
    if (o.Completed()) {
      if (end == kInputTerminated) NoteResult(w, terminatedAtom, 0, nullptr, R("terminated"));
      break;
    }
    if (why == kIOError) {
      NoteResult(w, ioerrorAtom, PosixErrno::kEIO, nullptr, R("ioerror"));
      break;
    }
    if (why == kAborted) {
      NoteResult(w, abortedAtom, 0, nullptr, R("aborted"));
      break;
    }
    // The user typed the interrupt character: tell the child, and go on.
    IO::STREAM echo = nullptr;
    ZM::Catches(IO::Error, [&] { echo = EditedStream::GetEcho(source); });
    IO::Reset(source);
    if (echo != nullptr) IO::PutRope(echo, R("^C"));
    // Byte 3 is a terminal's usual interrupt character: the driver turns it into SIGINT for the
    // foreground processes, unless the child has switched that off.
    char etx = 3;
    PosixSysCalls::Write(fd, &etx, 1);
  }
  MarkDone(w);
}

// ---- the output copier ----
void CopyFDToStream(INT fd, IO::STREAM dest, Wire w, IO::STREAM debug) {
  REFTEXT buffer = RefText::New(kBufferSize);
  // Kept across reads, so that a CR LF split between two buffers still gives one LF.
  INT state = 0;
  Debug(debug, R("CopyFDToStream for wire: %g\n"), {IO::card(CARD(uintptr_t(w)))});
  enum { kNone, kIOError, kAborted } why = kNone;
  BOOL noted = false;
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        while (Active(w)) {
          // The read may be aborted: a break of the wire ends it even when
          // something else still holds the terminal open.
          if (!AbortEnable(w, true)) break;
          INT n = PosixSysCalls::Read(fd, buffer->text, kBufferSize);
          BOOL broken = !AbortEnable(w, false);
          // EBADF means that the controller has been closed. These ends were asked for and are
          // noted as terminated; bytes that a plain break finds already read are still delivered
          // below.
          if (n == -EBADF || UserAborted(w) || (broken && n < 0)) break;
          // With the wire intact, the terminal ended by itself. On Linux the controller reads EIO
          // once the last holder of the terminal has closed it, and SpawnZ turns that code into
          // success.
          if (n <= 0) {
            Errno e = PosixErrno::ErrnoFromRes(n);
            NoteResult(w, uioerrorAtom, e, debug,
                       IO::PutFR1(R("(res <= 0) uioerror=%g"), IO::atom(PosixErrno::AtomFromErrno(e))));
            noted = true;
            return;
          }
          // Filtering can leave nothing: when the last buffer ended in CR and this one is a lone
          // LF, n goes from 1 to 0. filterCRs is read without the lock because MakeConduit sets it
          // before the fork and nothing changes it later.
          n = w->filterCRs ? FilterCRs(buffer->text, n, &state) : n;
          buffer->length = uint16_t(n);
          if (n > 0) IO::PutBlock(dest, buffer, 0, n);
          // A child that writes without pause may never let the read wait, so a pending abort is
          // looked for here too.
          Process::CheckForAbort();
        }
      },
      [&](const ZM::Raised &r) {
        if (r.Is(IO::Error)) why = kIOError;
        else if (r.Is(RuntimeError::Aborted)) why = kAborted;
        else return ZM::Reject();
        return ZM::UnwindWith(0);
      });
  if (o.Completed()) {
    if (!noted) NoteResult(w, terminatedAtom, 0, debug, R("terminated"));
  } else if (why == kIOError) {
    NoteResult(w, ioerrorAtom, PosixErrno::kEIO, debug, R("ioerror in ENABLE"));
  } else {
    NoteResult(w, abortedAtom, 0, debug, R("aborted in ENABLE"));
  }
  MarkDone(w);
}

// ---- conduits ----
BOOL IsStream(REF r) { return r != nullptr && ZM::IsType<IO::StreamRep>(r); }

// NIL and references of other types reach the raise at the bottom, which MakeConduit uses as its
// argument check. A REF TEXT is cut at 32767 characters.
ROPE FileNameOf(REF r) {
  if (r != nullptr && ZM::IsType<Rope::TEXT>(r) && !Rope::IsRope(r)) {
    const Rope::TEXT *t = static_cast<const Rope::TEXT *>(r);
    return Rope::FromRefText(t, 0, t->length < 32767 ? t->length : 32767);
  }
  if (r != nullptr && Rope::IsRope(r)) return static_cast<ROPE>(r);
  ZM_RaiseUnnamedError();
}

// The first stream argument allocates the terminal and later ones share it. A failure is raised
// again as this interface's own Error, with the same code and explanation.
void EnsurePty(Conduit c) {
  if (c->pty != nullptr) return;
  PseudoTerminal::ErrorArgs e{};
  ZM::Outcome<void> o = ZM::Catch([&] { c->pty = PseudoTerminal::Allocate(); },
                                  [&](const ZM::Raised &r) {
                                    if (auto *a = r.ArgsOf(PseudoTerminal::Error)) {
                                      e = *a;
                                      return ZM::UnwindWith(0);
                                    }
                                    return ZM::Reject();
                                  });
  if (o.Unwound()) ZM::Raise(Error, ErrorArgs{e.code, e.explanation});
}

// The copier may already be running, or even done, when this is called. That does no harm, since
// copiers do not look at process or hasProcess.
void SetProcess(Wire w, PROCESS p) {
  ZM::MonitorGuard g(w->lock);
  w->process = p;
  w->hasProcess = true;
}

INT FD(Conduit c) { return c->pty->fd; }

Conduit MakeConduit(REF in, REF out, REF err, BOOL debug, BOOL filterCRs, ROPE pidFile) {
  // Check every argument before anything is allocated or forked.
  for (REF r : {in, out, err})
    if (!IsStream(r)) FileNameOf(r);
  Conduit c = ZM::New<ConduitRep>();
  c->stdin_ = ZM::New<WireRep>();
  c->stdout_ = ZM::New<WireRep>();
  c->stdout_->filterCRs = filterCRs;
  c->pidFile = pidFile;
  // Lines about one spawn need both the debug argument and an earlier SpawnDebug. The Conduit
  // keeps the stream it finds here even if SpawnUnDebug comes later.
  c->debug = debug ? debugStream : nullptr;
  if (IsStream(in)) {
    EnsurePty(c);
    c->stdin_->fileName = c->pty->ttyName;
    IO::STREAM s = static_cast<IO::STREAM>(in);
    INT fd = FD(c);
    Wire w = c->stdin_;
    // Everything is captured by value, because the copier outlives this call.
    SetProcess(w, ZM::Fork([=] { CopyStreamToFD(s, fd, w, pidFile); }));
  } else {
    c->stdin_->fileName = FileNameOf(in);
  }
  if (IsStream(out)) {
    EnsurePty(c);
    c->stdout_->fileName = c->pty->ttyName;
    IO::STREAM s = static_cast<IO::STREAM>(out);
    INT fd = FD(c);
    Wire w = c->stdout_;
    IO::STREAM d = c->debug;
    SetProcess(w, ZM::Fork([=] { CopyFDToStream(fd, s, w, d); }));
  } else {
    c->stdout_->fileName = FileNameOf(out);
  }
  // Compares references, so one ROPE passed twice as a file name shares the wire as well. Code
  // that walks the wires then meets the same one twice.
  if (err == out) {
    c->stderr_ = c->stdout_;
    return c;
  }
  c->stderr_ = ZM::New<WireRep>();
  // A copier is forked here only when out is a file. With two different streams both wires bear
  // the terminal's name, the out stream receives the merged output and this wire's what stays NIL.
  if (IsStream(err)) {
    EnsurePty(c);
    c->stderr_->fileName = c->pty->ttyName;
    // Both on the terminal: the standard output copier sees the child's
    // error output already.
    if (!Rope::Equal(c->stderr_->fileName, c->stdout_->fileName)) {
      IO::STREAM s = static_cast<IO::STREAM>(err);
      INT fd = FD(c);
      Wire w = c->stderr_;
      IO::STREAM d = c->debug;
      SetProcess(w, ZM::Fork([=] { CopyFDToStream(fd, s, w, d); }));
    }
  } else {
    c->stderr_->fileName = FileNameOf(err);
  }
  return c;
}

void BreakConduit(Conduit c, BOOL aborting) {
  // p holds the copiers taken from the wires and joined marks the settled ones, so that an abort
  // halfway can tell which are still to be given up.
  Broken p[3] = {};
  BOOL joined[3] = {false, false, false};
  auto abandon = [&] {
    for (int i = 0; i < 3; i++)
      if (p[i].had && !joined[i]) {
        ZM::Catches(Process::InvalidProcess, [&] { Process::Abort(p[i].p); });
        ZM::Catches(Process::InvalidProcess, [&] { Process::Detach(p[i].p); });
        joined[i] = true;
      }
  };
  // An unwinding passing through leaves no copier behind.
  ZM::Cleanup onUnwind([&] {
    DebugPrint(c, R("\t**>UNWIND in BreakConduit\n"));
    abandon();
  });
  ZM::Outcome<void> o = ZM::Catch(
      [&] {
        DebugPrint(c, R("\t**>about to do BreakWire's\n"));
        Wire wires[3] = {c->stdin_, c->stdout_, c->stderr_};
        // The wires come first, so that an output copier that then meets the closed controller
        // takes it for a requested end. Joining comes last, since a copier that has not been told
        // to stop might never end.
        for (INT i = 0; i < 3; i++) p[i] = BreakWire(wires[i], aborting, c->debug, i);
        if (c->pty != nullptr) {
          DebugPrint(c, R("\t**>about to do ClosePseudoTerminal\n"));
          PseudoTerminal::Close(c->pty);
          DebugPrint(c, R("After PT.Close\n"));
        }
        DebugPrint(c, R("\t**>about to do Join processes.\n"));
        for (INT i = 0; i < 3; i++) {
          if (!p[i].had) continue;
          DebugPrint(c, IO::PutFR1(R("\t**>Join[%g]\n"), IO::int_(i)));
          ZM_Join(p[i].p);
          joined[i] = true;
          DebugPrint(c, Rope::Cat(IO::PutFR1(R("\t**>p[%g] "), IO::int_(i)), Rope::FromCString("\254"),
                                  R(" NIL\n")));
        }
      },
      [&](const ZM::Raised &r) { return r.Is(RuntimeError::Aborted) ? ZM::UnwindWith(0) : ZM::Reject(); });
  onUnwind.Dismiss();
  // An abort of the joining process itself is not passed on: the remaining copiers are aborted and
  // detached, and the caller carries on.
  if (o.Unwound()) {
    DebugPrint(c, R("\t**>ABORTED in BreakConduit\n"));
    abandon();
  }
}

void Cleanup(Conduit c, BOOL aborting, ROPE reason) {
  DebugPrint(c, IO::PutFLR(R("%g >%g< (in=%g, out=%g, err=%g) [[%g]], wire=%g\n"),
                           {IO::rope(R(aborting ? "Aborting" : "Terminating")), IO::rope(c->command),
                            IO::rope(c->stdin_->fileName), IO::rope(c->stdout_->fileName),
                            IO::rope(c->stderr_->fileName), IO::rope(reason), IO::int_(0)}));
  BreakConduit(c, aborting);
}

// The child has exited: its output may still sit in the terminal.  The
// output copiers end by themselves at the terminal's end once every holder
// of it has closed it; give them a moment before the wires are broken, so
// that nothing the child wrote is lost.  The wait is counted in the time
// a pause really takes (pauses are whole scheduler ticks), up to 2 s.
void AwaitOutputCopiers(Conduit c) {
  // If 10 ms round up to a tick of 50 ms, the loop makes 40 turns for its 2000 ms; counting 10 a
  // turn it would make 200 and wait 10 s.
  const INT step = INT(Process::TicksToMsec(Process::MsecToTicks(10)));
  for (INT waited = 0; waited < 2000; waited += step) {
    BOOL pending = false;
    for (Wire w : {c->stdout_, c->stderr_}) {
      ZM::MonitorGuard g(w->lock);
      // No process means a file, a terminal shared with standard output or a wire that Terminate
      // has broken; there is nothing to wait for.
      if (w->hasProcess && !w->done) pending = true;
    }
    if (!pending) return;
    Process::PauseMsec(10);
  }
}

UXStrings::CString CStr(ROPE r) { return UXStrings::Create(r); }

// ---- the commands ----
Commander::CommandResult SpawnDebugCommand(Commander::CommanderHandle cmd) {
  // Also turns on the lines written straight to debugStream, which do not depend on the debug
  // argument of Spawn.
  debugStream = cmd->out;
  return {};
}
Commander::CommandResult SpawnUnDebugCommand(Commander::CommanderHandle) {
  debugStream = nullptr;
  return {};
}

void Start() {
  terminatedAtom = Atom::MakeAtom(R("terminated"));
  abortedAtom = Atom::MakeAtom(R("aborted"));
  uioerrorAtom = Atom::MakeAtom(R("uioerror"));
  ioerrorAtom = Atom::MakeAtom(R("ioerror"));
  networkerrorAtom = Atom::MakeAtom(R("networkerror"));
  dontEchoAtom = Atom::MakeAtom(R("DontEcho"));
  Commander::Register(R("SpawnDebug"), ZM::ProcOf<&SpawnDebugCommand>(), R("Turns on KRTXSpawn messages"),
                      nullptr, true);
  Commander::Register(R("SpawnUnDebug"), ZM::ProcOf<&SpawnUnDebugCommand>(),
                      R("Turns off KRTXSpawn messages"), nullptr, true);
}
ZM::LazyStart start{&Start};

// Boxes a number, since the details list holds references.
RefIntRep *RefInt(INT v) {
  RefIntRep *r = ZM::New<RefIntRep>();
  r->value = v;
  return r;
}

}  // namespace

// One remembered character is enough: a CR after a LF, or a LF after a CR, is swallowed and clears
// the state. "a\r\nb\n\rc", 7 characters, becomes "a\nb\nc", 5. Two LFs in a row stay two.
INT FilterCRs(char *text, INT n, INT *state) {
  // state: 0 none, 1 a LF was emitted last, 2 a CR was.
  INT o = 0;
  // Each character read stores at most one, so o never passes i and the text can be overwritten as
  // it is read.
  for (INT i = 0; i < n; i++) {
    char ch = text[i];
    if (ch == '\r') {
      if (*state == 1) {
        *state = 0;
      } else {
        text[o++] = '\n';
        *state = 2;
      }
    } else if (ch == '\n') {
      if (*state == 2) {
        *state = 0;
      } else {
        text[o++] = '\n';
        *state = 1;
      }
    } else {
      text[o++] = ch;
      *state = 0;
    }
  }
  return o;
}

INT SourceFDFromConduit(REF conduit) {
  if (conduit == nullptr || !ZM::IsType<ConduitRep>(conduit)) return -1;
  Conduit c = static_cast<Conduit>(conduit);
  return c->pty != nullptr ? c->pty->fd : -1;
}

void Terminate(REF conduit) {
  start.Ensure();
  if (conduit == nullptr || !ZM::IsType<ConduitRep>(conduit)) return;
  // Meant for another process while Spawn waits. It joins the copiers itself, and the later
  // Cleanup in SpawnZ then finds none left in the wires.
  Cleanup(static_cast<Conduit>(conduit), true, R("Terminate"));
}

SpawnResult Spawn(ROPE command, ROPE workingDirectory, REF stdin_, REF stdout_, REF stderr_, BOOL exec,
                  BOOL ttyArgs, BOOL debug, BOOL filterCRs, ConduitHook hook) {
  return KRTXSpawnExtras::SpawnZ(command, workingDirectory, stdin_, stdout_, stderr_, exec, ttyArgs, debug,
                                 filterCRs, nullptr, hook);
}

}  // namespace KRTXSpawn

namespace KRTXSpawnExtras {

using namespace KRTXSpawn;

namespace {

// The parent of pid from /proc, -1 when unknown.  Host code only.
int ParentOf(int pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  char *p = strrchr(buf, ')');
  int ppid = -1;
  // For "41 (a) b) S 7 ..." the text after the last parenthesis is " S 7 ...": the state letter is
  // skipped and 7 is the answer.
  if (p == nullptr || sscanf(p + 1, " %*c %d", &ppid) != 1) return -1;
  return ppid;
}

// TRUE when pid runs the exec server's program (whose file the server
// removes once it runs).
bool IsExecServer(int pid) {
  char path[64], target[4096];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  // readlink adds no ending zero, hence the spare byte and the store below.
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  static const char kDeleted[] = " (deleted)";
  size_t len = strlen(target), d = sizeof kDeleted - 1;
  // "/x/KRT_ExecServer (deleted)" is cut back to "/x/KRT_ExecServer" before the last part is
  // compared.
  if (len > d && strcmp(target + len - d, kDeleted) == 0) target[len - d] = 0;
  const char *base = strrchr(target, '/');
  return strcmp(base != nullptr ? base + 1 : target, "KRT_ExecServer") == 0;
}

}  // namespace

BOOL DescendsFromExecServer(INT pid) {
  // Negative numbers are refused too; kill would take them for process groups.
  if (pid <= 1) return false;
  if (!KRT_Exec_Available()) return false;
  int self = int(PosixSysCalls::GetPID());
  bool found = false;
  {
    HostWait wait;
    // Up the parent chain: an ancestor that is our own child and runs the
    // server's program.  Bounded, in case of a loop through pid reuse.
    int p = ParentOf(int(pid));
    // With this program 100, the server 200, a shell 300 and pid 400: p = 300 has parent 200, no
    // match; p = 200 has parent 100 and is the server, so found. Starting at the parent makes the
    // server's own pid answer FALSE. An unreadable entry gives -1 and ends the walk.
    for (int steps = 0; p > 1 && steps < 64 && !found; steps++) {
      int pp = ParentOf(p);
      if (pp == self && IsExecServer(p)) found = true;
      p = pp;
    }
  }
  return found;
}

SpawnResult SpawnZ(ROPE command, ROPE workingDirectory, REF stdin_, REF stdout_, REF stderr_, BOOL exec,
                   BOOL ttyArgs, BOOL debug, BOOL filterCRs, ROPE pidFile, ConduitHook hook) {
  start.Ensure();
  Conduit c = MakeConduit(stdin_, stdout_, stderr_, debug, filterCRs, pidFile);
  // Ending newlines must go, or the terminal arguments added below would start a line of their
  // own: "ls\n\n", length 4, becomes "ls".
  INT len = Rope::Size(command);
  while (len > 0 && Rope::Fetch(command, len - 1) == '\n') len--;
  command = Rope::Substr(command, 0, len);
  // The program then replaces the shell. exec governs the first command of the text alone, so this
  // suits a single command.
  if (exec) command = Rope::Concat(R("exec "), command);
  if (ttyArgs && c->pty != nullptr)
    command = Rope::Cat(command, R(" -t "), c->pty->ttyName, R(" -p "), c->pty->ptyName);
  c->command = command;
  DebugPrint(c, IO::PutFLR(R("\nSpawning %g (in=%g, out=%g, err=%g, wd=%g, conduit=%g)\n"),
                           {IO::rope(command), IO::rope(c->stdin_->fileName), IO::rope(c->stdout_->fileName),
                            IO::rope(c->stderr_->fileName), IO::rope(workingDirectory),
                            IO::card(CARD(uintptr_t(c)))}));
  INT res = -1;
  {
    // Leaving by an unwinding (an abort of the caller) breaks the conduit
    // as an abort and goes on.
    ZM::Cleanup onUnwind([&] { Cleanup(c, true, R("Spawn!UNWIND")); });
    // This is the last chance to hand out the Conduit, for CDSpawn holds this process until the
    // child ends. A signal from the hook breaks the Conduit as well.
    if (hook) hook(c);
    res = KRTXSysCalls::CDSpawn(CStr(command), CStr(workingDirectory), CStr(c->stdin_->fileName),
                                CStr(c->stdout_->fileName), CStr(c->stderr_->fileName));
    // A child that never ran (no exec server, a refused request) wrote
    // nothing, and its terminal never ends by itself.
    if (res >= 0) AwaitOutputCopiers(c);
    onUnwind.Dismiss();
  }
  DebugPrint(c, IO::PutFLR(R("stdin: %g, stdout: %g\n"),
                           {IO::atom(c->stdin_->what), IO::atom(c->stdout_->what)}));
  // A failure of the child takes precedence: exit code 2 arrives as 2 * 256 = 512 and is not
  // replaced here. After success a copier's error can become the result; a copier still running
  // has what = NIL and is passed over.
  if (res == 0) {
    for (Wire w : {c->stdin_, c->stdout_}) {
      ZM::MonitorGuard g(w->lock);
      if (w->what != nullptr && w->what != dontEchoAtom) res = PosixErrno::ResFromErrno(Errno(w->errno_));
    }
  }
  // EIO is the normal end of a terminal. A stream's IO::Error is noted as EIO too, and then shows
  // in details alone.
  if (PosixErrno::ErrnoFromRes(res) == PosixErrno::kEIO) res = 0;
  if (debugStream != nullptr) {
    IO::PutFL(debugStream, R("wasNetError: %g, res: %g\n"), {IO::boolean(false), IO::int_(res)});
    IO::PutFL(debugStream, R("conduit.stdin.errno: %g, conduit.stdout.errno: %g\n"),
              {IO::int_(PosixErrno::ResFromErrno(Errno(c->stdin_->errno_))),
               IO::int_(PosixErrno::ResFromErrno(Errno(c->stdout_->errno_)))});
  }
  Errno e;
  if (c->stdout_->what == networkerrorAtom) {
    e = PosixErrno::kEPIPE;
    res = PosixErrno::ResFromErrno(e);
  } else {
    e = PosixErrno::ErrnoFromRes(res);
  }
  // Comes after res is settled, because breaking the wires makes running copiers note new endings.
  Cleanup(c, e == PosixErrno::kEPIPE || (res != 0 && e == PosixErrno::kEINTR), R("Cleanup"));
  if (debugStream != nullptr) IO::PutF1(debugStream, R("returning res: %g\n"), IO::int_(res));
  SpawnResult r;
  if (const char *why = res < 0 ? KRTXSysCalls::ExecFailure() : nullptr) r.failure = R(why);
  r.res = res;
  r.errno_ = INT(e);
  // Read after Cleanup, so that an input copier still running above has normally noted its ending
  // by now.
  r.details = List::Cons(RefInt(res), List::Cons(RefInt(INT(e)), List::Cons(c->stdin_->what,
                         List::Cons(c->stdout_->what, List::Cons(c->stderr_->what, nullptr)))));
  return r;
}

}  // namespace KRTXSpawnExtras

void ZM_install_KRTXSpawnImpl() { ZM::DeclareProgram("KRTXSpawnImpl", {"KRTXSpawn", "KRTXSpawnExtras"}); }
// Importers may call in before this runs; Spawn and Terminate start the module themselves.
void ZM_run_KRTXSpawnImpl() { KRTXSpawn::start.Ensure(); }
