// The shell's system services and the commands that end the world, turn
// termination into a debugger entry, force a collection and show the
// debugging port.

#include "CommanderOps.h"
#include "CommanderSys.h"
#include "EnvironmentVariables.h"
#include "PosixSysCalls.h"
#include "PreDebug.h"
#include "Termination.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace CommanderSys {

BasicTime::ExtendedGMT ExtendedNow() { return BasicTime::ExtendedNow(); }
ROPE GetEnv(ROPE name) { return EnvironmentVariables::Get(name); }
PROCESS CurrentProcess() { return Process::GetCurrent(); }
void AbortProcess(PROCESS process) { Process::Abort(process); }

BOOL UNCAUGHTProtect(Rope::ProcRef<void()> inner, Rope::ProcRef<BOOL(ROPE explanation)> handler) {
  return PreDebug::Protect([&] { inner(); },
                           [&](const char *e) -> bool {
                             return handler(Rope::FromCString(e != nullptr ? e : ""));
                           });
}

UNameResult UName() {
  PosixSysCalls::UNameRecord u{};
  PosixSysCalls::UName(&u);
  auto r = [](const char *s) { return UXStrings::ToRope(s != nullptr ? s : ""); };
  return {r(u.sysname), r(u.nodename), r(u.release), r(u.version), r(u.machine)};
}

}  // namespace CommanderSys

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

CommandResult ExitWorld(CommanderHandle cmd) { Termination::QuitWorld(cmd->commandLine, false); }

CommandResult InterceptTermination(CommanderHandle) {
  Termination::SetDebuggingMode();
  return {};
}

CommandResult GCollect(CommanderHandle) {
  SafeStorage::ReclaimCollectibleObjects();
  return {};
}

CommandResult ShowDravikPort(CommanderHandle cmd) {
  IO::PutF1(cmd->out, Rope::FromCString("%g\n"), IO::card(104810));
  return {};
}

void Reg(const char *name, Commander::CommandProc proc, const char *doc) {
  Commander::Register(Rope::FromCString(name), proc, Rope::FromCString(doc), nullptr, true);
}

}  // namespace

extern "C" void ZM_install_CommanderSysPImpl() { ZM::DeclareProgram("CommanderSysPImpl", {"CommanderSys"}); }

extern "C" void ZM_run_CommanderSysPImpl() {
  Reg("ExitWorld", ZM::ProcOf<&ExitWorld>(), "Exit the KRT world");
  Reg("ExitWorld!", ZM::ProcOf<&ExitWorld>(), "Same as ExitWorld, defeats command abbreviation danger");
  Reg("InterceptTermination", ZM::ProcOf<&InterceptTermination>(),
      "From now on interceptable termination will enter debugger instead of exiting the KRT world");
  Reg("GCollect", ZM::ProcOf<&GCollect>(), "force a garbage collect");
  Reg("ShowDravikPort", ZM::ProcOf<&ShowDravikPort>(),
      "shows current Dravik Port, so long as exactly one DebugNub has been loaded and it has been started");
}
