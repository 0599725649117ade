// The uncaught-error logger: for every uncaught error (before the interim
// debugger takes it, or as a shell ends its line), the failing thread runs "echo -n -s "*** "; date; stacktrace
// -verbose" in a nested shell and appends what it printed to the log file
// named by the system switch "StackTrace" "uncaughtLog".  The log holds raw
// stack words: it is made with mode 0600, opened for appending only, and a
// symbolic link as its last name is refused.

#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "PosixSysCalls.h"
#include "PreDebug.h"
#include "StackTrace.h"
#include "SystemSwitch.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

const char *const kLogCommand = "echo -n -s \"*** \"; date; stacktrace -verbose";
const char *const kDefaultLog = "/var/log/uncaught.log";

Atom::ATOM group, logSwitch;

// The switch holds a cell of a rope, which "SystemSwitch StackTrace.uncaughtLog
// = NAME" sets (a rope defined in its place is read too).
ROPE LogFileName() {
  REF v = SystemSwitch::Find(group, logSwitch);
  if (v != nullptr && ZM::IsType<ROPE>(v)) v = *static_cast<ROPE *>(v);
  if (v != nullptr && Rope::IsRope(v) && Rope::Size(static_cast<ROPE>(v)) > 0) return static_cast<ROPE>(v);
  return R(kDefaultLog);
}

void LogStack(void *) {
  ZM::Catch(
      [&] {
        CommanderOps::DoCommandRopeResult r = CommanderOps::DoCommandRope(R(kLogCommand), nullptr, nullptr);
        ROPE text = Rope::Flatten(r.out);
        INT fd = PosixSysCalls::Open(UXStrings::Create(LogFileName()),
                                     PosixSysCalls::kWrite | PosixSysCalls::kAppend | PosixSysCalls::kCreate |
                                         PosixSysCalls::kNoFollow,
                                     0600);
        if (fd < 0) return;
        ZM::Cleanup close([&] { PosixSysCalls::Close(fd); });
        INT n = Rope::Size(text);
        char *bytes = ZM::NewUntraced<char>(size_t(n) + 1);
        for (INT i = 0; i < n; i++) bytes[i] = Rope::Fetch(text, i);
        PosixSysCalls::Write(fd, bytes, n);
      },
      [](const ZM::Raised &r) {
        // A failure to log never disturbs the report of the error itself.
        if (r.Is(IO::Error) || r.Is(CommanderOps::CommandError) || r.Is(RuntimeError::Uncaught))
          return ZM::UnwindWith(1);
        return ZM::Reject();
      });
}

void NoOp(void *) {}

Commander::CommandResult LoggerCommand(Commander::CommanderHandle cmd) {
  IO::PutF1(cmd->out, R("Uncaught errors will be logged in %g\n"), IO::rope(LogFileName()));
  return {};
}

void Start() {
  group = Atom::MakeAtom(R("StackTrace"));
  logSwitch = Atom::MakeAtom(R("uncaughtLog"));
  if (SystemSwitch::Find(group, logSwitch) == nullptr) {
    ROPE *cell = ZM::New<ROPE>();
    *cell = R(kDefaultLog);
    SystemSwitch::Define(group, logSwitch, cell, R("the file uncaught errors are logged in"));
  }
  // Before the debugger takes an uncaught error, and when a shell ends the
  // line of one without it (no terminal, or the answer "n").
  DebuggerFixup::RegisterInterest(&LogStack, &NoOp, nullptr);
  Commander::Register(R("UncaughtErrorLogger"), ZM::ProcOf<&LoggerCommand>(), R("How uncaught errors are handled"),
                      nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_UncaughtErrorLoggerCommands() { ZM::DeclareProgram("UncaughtErrorLoggerCommands", {}); }
extern "C" void ZM_run_UncaughtErrorLoggerCommands() { start.Ensure(); }
