// Ending the whole program in an orderly way: procedures registered by other
// modules run first; in debugging mode an orderly quit becomes an error.
#pragma once

#include "Morva.h"
#include "Rope.h"

namespace Termination {

typedef void (*QuitProc)(REF clientData);

struct QuitInterceptedArgs {
  ROPE message;
};
// Raised by an orderly QuitWorld in debugging mode, with the message.
inline ZM::ErrorOf<QuitInterceptedArgs> QuitIntercepted{"Termination.QuitIntercepted"};

// Runs the registered procedures (newest first), writes message (with a
// final newline) to the kernel's message output and ends the program with
// exit code 0 (orderly) or -1.
[[noreturn]] void QuitWorld(ROPE message, BOOL orderly);
void CallBeforeQuitWorld(QuitProc proc, REF clientData);
// Turns later orderly quits into QuitIntercepted; nothing turns it off.
void SetDebuggingMode();
BOOL DebuggingMode();

}  // namespace Termination

extern "C" void ZM_install_TerminationImpl();
extern "C" void ZM_run_TerminationImpl();
