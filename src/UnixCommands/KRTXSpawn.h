// Spawning Unix programs (interfaces KRTXSpawn and KRTXSpawnExtras): runs a
// Unix shell command through the kernel's exec server ("/bin/sh -c"), with
// each of its standard streams either a file, handed over by name, or a
// stream of this system.  Streams reach the child through one pseudo
// terminal per spawned program: the child gets the terminal device, and
// copying processes move bytes between the stream and the controller for as
// long as the child runs.  The caller waits for the child.
//
//     KRTXSpawn::SpawnResult r = KRTXSpawn::Spawn(R("ls -l"), R("/tmp"), R("/dev/null"), out, out,
//                                                 false, false, false, true);
//     if (r.res != 0) ... r.errno_, r.details ...
//
// A stream argument is an IO::STREAM; a file name a ROPE or a REF TEXT.  The
// shell commands "SpawnDebug" and "SpawnUnDebug" switch debugging lines on
// the command's output on and off.
#pragma once

#include "Atom.h"
#include "IO.h"
#include "List.h"
#include "Morva.h"
#include "PseudoTerminal.h"
#include "Rope.h"
#include "ZMMonitor.h"
#include "Process.h"

namespace KRTXSpawn {

using Atom::ATOM;
using Rope::ROPE;

struct ErrorArgs {
  ATOM code;
  ROPE explanation;
};
inline ZM::ErrorOf<ErrorArgs> Error{"KRTXSpawn.Error"};

// The REF INTs of the details list.
struct RefIntRep {
  INT value;
  static constexpr const char *kTypeString = "REF INT";
};

// One per standard stream of the child; its lock guards every field.
struct WireRep {
  ZM::MonitorLock lock;
  BOOL active = true;
  BOOL userAborted = false;
  BOOL abortEnabled = false;  // the copier waits in a step that may be aborted
  BOOL filterCRs = false;
  BOOL hasProcess = false;
  BOOL done = false;  // the copier has ended
  ROPE fileName = nullptr;
  PROCESS process{};
  ATOM what = nullptr;  // how the copying ended; NIL while it runs
  INT errno_ = 0;       // PosixErrno code going with what
  static constexpr const char *kTypeString = "KRTXSpawn.WireRep";
};
using Wire = WireRep *;

struct ConduitRep {
  PseudoTerminal::Terminal pty = nullptr;  // NIL when every argument is a file
  Wire stdin_ = nullptr;
  Wire stdout_ = nullptr;
  Wire stderr_ = nullptr;  // == stdout_ when both were the same stream
  ROPE command = nullptr;
  ROPE pidFile = nullptr;
  IO::STREAM debug = nullptr;
  static constexpr const char *kTypeString = "KRTXSpawn.ConduitRep";
};
using Conduit = ConduitRep *;

struct SpawnResult {
  INT res = 0;      // the child's status (low 16 bits of its wait status), or a kernel result
  INT errno_ = 0;   // PosixErrno code; EINTR: the run was aborted
  List::LIST details = nullptr;  // [REF INT res, REF INT errno, stdin what, stdout what, stderr what]
  ROPE failure = nullptr;  // why the program could not be run, when the exec server said
};

// Called with the Conduit before the child starts (for Terminate or
// SourceFDFromConduit from another process).
using ConduitHook = Rope::ProcRef<void(REF conduit)>;

// The controller descriptor of a Conduit's pseudo terminal; -1 for anything
// else or without one.
INT SourceFDFromConduit(REF conduit);
// Breaks a running Conduit as an abort; the caller of Spawn still waits for
// the child's exit.
void Terminate(REF conduit);
SpawnResult Spawn(ROPE command, ROPE workingDirectory, REF stdin_, REF stdout_, REF stderr_, BOOL exec,
                  BOOL ttyArgs, BOOL debug, BOOL filterCRs, ConduitHook hook = nullptr);

// CR LF, LF CR, CR and LF each become one LF, across calls; CR CR two.
// Filters text[0..n) in place and answers the new length; state starts 0.
INT FilterCRs(char *text, INT n, INT *state);

}  // namespace KRTXSpawn

namespace KRTXSpawnExtras {
// Spawn with a pid file: at the end of a stream given as standard input, the
// process named in the file (when it descends from the exec server) gets a
// SIGHUP instead of an end-of-transmission character.
KRTXSpawn::SpawnResult SpawnZ(ROPE command, ROPE workingDirectory, REF stdin_, REF stdout_, REF stderr_,
                              BOOL exec, BOOL ttyArgs, BOOL debug, BOOL filterCRs, ROPE pidFile,
                              KRTXSpawn::ConduitHook hook = nullptr);
// TRUE when pid (not 0 or 1) is a process below this program's exec server.
BOOL DescendsFromExecServer(INT pid);
}  // namespace KRTXSpawnExtras

extern "C" void ZM_install_KRTXSpawnImpl();
extern "C" void ZM_run_KRTXSpawnImpl();
