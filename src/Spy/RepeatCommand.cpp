// "repeat N command line" runs the rest of its line N times, stopping at a
// failure (module RepeatCommand); its install step also installs the
// Configuration command's module.

#include "Commander.h"
#include "CommanderOps.h"
#include "Process.h"
#include "SpyCommands.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

Commander::CommandResult Repeat(Commander::CommanderHandle cmd) {
  ROPE line = cmd->commandLine != nullptr ? cmd->commandLine : R("");
  INT i = Rope::SkipOver(line, 0, R(" \t"));
  uint64_t n = 0;
  INT size = Rope::Size(line);
  for (; i < size && Rope::Fetch(line, i) >= '0' && Rope::Fetch(line, i) <= '9'; i++) {
    n = n * 10 + uint64_t(Rope::Fetch(line, i) - '0');
    if (n > 2147483647u) n = 2147483647u;
  }
  i = Rope::SkipOver(line, i, R(" \t"));
  ROPE rest = Rope::Substr(line, i);
  REF result = nullptr;
  for (uint64_t k = 0; k < n; k++) {
    Process::CheckForAbort();
    result = CommanderOps::DoCommand(rest, cmd);
    if (result == Commander::Failure()) break;
  }
  return {result, nullptr};
}

void Start() {
  Commander::Register(R("repeat"), ZM::ProcOf<&Repeat>(), R("repeats a command N times"), nullptr, false);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_RepeatCommand() {
  ZM::DeclareProgram("RepeatCommand", {});
  ZM_install_ConfigurationImpl();
}
extern "C" void ZM_run_RepeatCommand() {
  start.Ensure();
  ZM_run_ConfigurationImpl();
}
