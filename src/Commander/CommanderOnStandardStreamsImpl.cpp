// The shell on the standard streams: forked by the module's start and
// joined, so that the program's start-up goes on only when it ends.

#include "AsynchronousEvents.h"
#include "CommanderOnStandardStreams.h"
#include "CommanderOpsPrivate.h"
#include "PXIO.h"
#include "ProcessProps.h"
#include "ZMDeclare.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using namespace CommanderOps;
using CommanderBackdoor::PrivateData;

ROPE R(const char *s) { return Rope::FromCString(s); }

BOOL ranOnce = false;
CommanderOnStandardStreams::Outcome outcome = CommanderOnStandardStreams::Outcome::allSucceeded;

// A property of that name, else the environment variable, when it is a rope.
ROPE GetEnv(CommanderHandle cmd, const char *name) {
  REF v = GetProp(cmd, A(name));
  return v != nullptr && Rope::IsRope(v) ? static_cast<ROPE>(v) : nullptr;
}

void Inner(CommanderHandle cmd, ROPE initial) {
  CommandResult r{Commander::Failure(), nullptr};
  // The command prints its own message, as every line's does.
  if (initial != nullptr) r = ExecuteCommand(cmd, initial);
  BOOL initialFailed = initial != nullptr && r.result == Commander::Failure();
  if (r.result == Commander::Failure()) {
    IO::PutRope(cmd->out, R("[[COMMANDER_INITIAL_COMMAND="));
    if (initial != nullptr) IO::PutRope(cmd->out, initial);
    IO::PutRope(cmd->out, R("]]\n"));
  }
  BOOL hadFailure = ReadEvalPrintLoop(cmd);
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  // A line that an uncaught error ended failed as well.
  hadFailure = hadFailure || initialFailed || (td != nullptr && td->lineAbandoned);
  if (hadFailure) outcome = CommanderOnStandardStreams::Outcome::someFailed;
  ROPE p = GetEnv(cmd, "COMMANDER_INITIAL_PERSIST");
  BOOL persist = (p != nullptr && Rope::Size(p) > 0) ||
                 Atom::GetProp(A("CommanderOnStandardStreams"), A("DontExit")) != nullptr;
  if (!persist) IO::PutRope(cmd->out, R(" Exiting Initial Commander\n"));
  if (hadFailure) IO::PutRope(cmd->err, R(" (some commands failed)\n"));
  PXIO::FlushStandardOutput();
  if (persist)
    for (;;) Process::PauseMsec(10000);
}

void RunCommander() {
  CommanderHandle cmd = CreateFromStreams(StandardStreams::CreateStandardInputStream(),
                                          StandardStreams::CreateStandardOutputStream(), nullptr,
                                          nullptr);
  ROPE initial = ranOnce ? R("") : GetEnv(cmd, "COMMANDER_INITIAL_COMMAND");
  ranOnce = true;
  AsynchronousEvents::RegisterInterest(6, true);
  // The shell process gets a property list of its own.
  Rope::TEXT *empty = Rope::NewText(0);
  Atom::PropList own = Atom::PutPropOnList(nullptr, empty, empty);
  // When the standard output goes away (a closed pipe) the shell ends
  // quietly rather than parking on an uncaught error.
  outcome = CommanderOnStandardStreams::Outcome::allSucceeded;
  ZM::Outcome<void> o = ZM::Catch([&] { ProcessProps::AddPropList(own, [&] { Inner(cmd, initial); }); },
                                  [&](const ZM::Raised &r) {
                                    if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error))
                                      if (a->stream == cmd->out || a->stream == cmd->err) return ZM::UnwindWith(0);
                                    return ZM::Reject();
                                  });
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  if (o.Unwound() || (td != nullptr && td->streamsBroke))
    outcome = CommanderOnStandardStreams::Outcome::streamsBroke;
}

}  // namespace

CommanderOnStandardStreams::Outcome CommanderOnStandardStreams::LastOutcome() { return outcome; }

extern "C" void ZM_install_CommanderOnStandardStreamsImpl() {
  ZM::DeclareProgram("CommanderOnStandardStreamsImpl", {"CommanderOnStandardStreams"});
}

extern "C" void ZM_run_CommanderOnStandardStreamsImpl() {
  PROCESS p = ZM::Fork([] { RunCommander(); });
  ZM_Join(p);
}
