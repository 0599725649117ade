// The shell commands that turn the level 1 interpreter's spies on and off.

#include "Atom.h"
#include "Commander.h"
#include "IO.h"
#include "PSDebug.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

// The warning spy's stream: the warning spy is a procedure, and the one set
// here prints the notes on it.
IO::STREAM warnStream = nullptr;

void WarnNote(ROPE where, ROPE what) {
  IO::STREAM s = warnStream;
  if (s == nullptr) return;
  if (what == nullptr) {
    IO::PutF1(s, Rope::FromCString(" {%g}\n"), IO::rope(where));
  } else {
    IO::PutF(s, Rope::FromCString(" {in %g, %g}\n"), IO::rope(where), IO::rope(what));
  }
}

Commander::CommandResult SpyCommand(Commander::CommanderHandle cmd) {
  ROPE which = Atom::GetPName(static_cast<ATOM>(cmd->procData->clientData));
  auto is = [&](const char *a) { return Rope::Equal(which, Rope::FromCString(a), true); };
  IO::STREAM out = cmd->out;
  if (is("Token")) {
    PSDebug::SetTokenSpy(out);
  } else if (is("Error")) {
    PSDebug::SetErrorSpy(out);
  } else if (is("Warn")) {
    warnStream = out;
    PSDebug::SetWarningSpy(ZM::ProcOf<&WarnNote>());
  } else if (is("Decryption")) {
    PSDebug::SetDecryptionSpy(out);
  } else if (is("None")) {
    PSDebug::SetTokenSpy(nullptr);
    PSDebug::SetErrorSpy(nullptr);
    PSDebug::SetWarningSpy(nullptr);
    warnStream = nullptr;
    PSDebug::SetDecryptionSpy(nullptr);
  }
  return {};
}

void Start() {
  const char *const kCommands[5][3] = {
      {"PSDebugToken", "sets PS token spy", "Token"},
      {"PSDebugError", "sets PS error spy", "Error"},
      {"PSDebugWarn", "sets PS warning spy", "Warn"},
      {"PSDebugDecryption", "sets PS decryption spy", "Decryption"},
      {"PSDebugNone", "clears PS spy streams", "None"},
  };
  for (const auto &c : kCommands)
    Commander::Register(Rope::FromCString(c[0]), ZM::ProcOf<&SpyCommand>(), Rope::FromCString(c[1]),
                        Atom::MakeAtom(Rope::FromCString(c[2])), true);
}
ZM::LazyStart start{&Start};

}  // namespace

extern "C" void ZM_install_PSDebugCommands() { ZM::DeclareProgram("PSDebugCommands", {}); }
extern "C" void ZM_run_PSDebugCommands() { start.Ensure(); }
