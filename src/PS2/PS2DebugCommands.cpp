// The shell commands that turn the interpreter's spy streams on and off.

#include "Atom.h"
#include "Commander.h"
#include "PS2Debug.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

Commander::CommandResult SpyCommand(Commander::CommanderHandle cmd) {
  ROPE which = Atom::GetPName(static_cast<ATOM>(cmd->procData->clientData));
  auto is = [&](const char *a) { return Rope::Equal(which, Rope::FromCString(a), true); };
  IO::STREAM out = cmd->out;
  if (is("Token")) {
    PS2Debug::SetTokenSpy(out);
  } else if (is("Error")) {
    PS2Debug::SetErrorSpy(out);
  } else if (is("Warn")) {
    PS2Debug::fontWarnings.store(true);
    PS2Debug::SetWarningSpy(out);
  } else if (is("Decryption")) {
    PS2Debug::SetDecryptionSpy(out);
  } else if (is("None")) {
    PS2Debug::SetTokenSpy(nullptr);
    PS2Debug::SetErrorSpy(nullptr);
    PS2Debug::SetWarningSpy(nullptr);
    PS2Debug::fontWarnings.store(false);
    PS2Debug::SetDecryptionSpy(nullptr);
  }
  return {};
}

void Start() {
  const char *const kCommands[5][3] = {
      {"PS2DebugToken", "sets PS2 token spy", "Token"},
      {"PS2DebugError", "sets PS2 error spy", "Error"},
      {"PS2DebugWarn", "sets PS2 warning spy", "Warn"},
      {"PS2DebugDecryption", "sets PS2 decryption spy", "Decryption"},
      {"PS2DebugNone", "clears PS2 spy streams", "None"},
  };
  for (const auto &c : kCommands)
    Commander::Register(Rope::FromCString(c[0]), ZM::ProcOf<&SpyCommand>(), Rope::FromCString(c[1]),
                        Atom::MakeAtom(Rope::FromCString(c[2])), true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PS2DebugCommands() { ZM::DeclareProgram("PS2DebugCommands", {}); }
extern "C" void ZM_run_PS2DebugCommands() { start.Ensure(); }
