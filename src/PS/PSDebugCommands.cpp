// The shell commands that turn the level 1 interpreter's spies on and off.

#include "IO.h"
#include "PSDebug.h"
#include "PSSpyCommands.h"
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

// How the commands set the spies (PSSpyCommands.h).
struct Spies {
  static void Token(IO::STREAM s) { PSDebug::SetTokenSpy(s); }
  static void Error(IO::STREAM s) { PSDebug::SetErrorSpy(s); }
  static void Warn(IO::STREAM s) {
    warnStream = s;
    if (s != nullptr) {
      PSDebug::SetWarningSpy(ZM::ProcOf<&WarnNote>());
    } else {
      PSDebug::SetWarningSpy(nullptr);
    }
  }
  static void Decryption(IO::STREAM s) { PSDebug::SetDecryptionSpy(s); }
};

void Start() { PSSpyCommands::Register<Spies>("PS"); }

}  // namespace

ZM_LAZY_PROGRAM(PSDebugCommands, &Start)
