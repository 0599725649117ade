// The shell commands that turn the interpreter's spy streams on and off.

#include "PS2Debug.h"
#include "PSSpyCommands.h"
#include "ZMMonitor.h"

namespace {

// How the commands set the spies (PSSpyCommands.h); the warning spy also
// turns the font warnings on.
struct Spies {
  static void Token(IO::STREAM s) { PS2Debug::SetTokenSpy(s); }
  static void Error(IO::STREAM s) { PS2Debug::SetErrorSpy(s); }
  static void Warn(IO::STREAM s) {
    PS2Debug::fontWarnings.store(s != nullptr);
    PS2Debug::SetWarningSpy(s);
  }
  static void Decryption(IO::STREAM s) { PS2Debug::SetDecryptionSpy(s); }
};

void Start() { PSSpyCommands::Register<Spies>("PS2"); }

}  // namespace

ZM_LAZY_PROGRAM(PS2DebugCommands, &Start)
