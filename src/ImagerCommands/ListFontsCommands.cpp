// "ListFonts": the names of the font files that match a pattern, one a line.

#include "ListFontsCommands.h"

#include "Commander.h"
#include "CommanderOps.h"
#include "ImagerFontEnvironment.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;

ROPE R(const char *s) { return Rope::FromCString(s); }

const char *const kDoc = "List fonts matching a specified pattern";

CommandResult ListFontsCommand(CommanderHandle cmd) {
  ROPE pattern = CommanderOps::NextArgument(cmd);
  // Exactly one pattern is accepted: the second call must find nothing, so an extra argument fails
  // instead of being ignored.
  if (pattern == nullptr || CommanderOps::NextArgument(cmd) != nullptr) return {Commander::Failure(), R(kDoc)};
  IO::STREAM out = cmd->out;
  ImagerFontEnvironment::Enumerate(pattern, [&](ROPE name, Atom::ATOM) -> BOOL {
    IO::PutRope(out, name);
    IO::PutChar(out, '\n');
    // False lets the enumeration go on to the next font, so all matches are listed. A pattern
    // without matches prints nothing and still succeeds.
    return false;
  });
  return {};
}

void Start() { Commander::Register(R("ListFonts"), ZM::ProcOf<&ListFontsCommand>(), R(kDoc), nullptr, true); }
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_ListFontsCommands() { ZM::DeclareProgram("ListFontsCommands", {}); }
// The command is registered here, not in the install step.
extern "C" void ZM_run_ListFontsCommands() { start.Ensure(); }
