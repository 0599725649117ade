// An input stream that copies every character it delivers onto an output
// stream, as a terminal shows what is typed.
#pragma once

#include "IO.h"

namespace EchoStream {

using IO::STREAM;

// Reads in and echoes to out.  mapErrors: IO errors of in and out, and the
// end of in, are raised as the echo stream's own.  eraseOnBackup: a backup
// erases the character from out and reading it again shows it again;
// otherwise a character read again is not shown twice.  resetOut: a reset
// resets out too.  closeIn, closeOut: closing closes them.
STREAM CreateEchoStream(STREAM in, STREAM out, BOOL mapErrors = true, BOOL eraseOnBackup = false,
                        BOOL resetOut = false, BOOL closeIn = true, BOOL closeOut = false);

}  // namespace EchoStream

void ZM_install_EchoStreamImpl();
void ZM_run_EchoStreamImpl();
