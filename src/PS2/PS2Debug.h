// Debug spies and event notes of the level 2 interpreter (interface
// PS2Debug).  A spy is an output stream that, while set, receives a line for
// every event of its kind; the spy commands set them.
#pragma once

#include "IO.h"
#include "RuntimeError.h"

namespace PS2Debug {

IO::STREAM GetTokenSpy();
IO::STREAM SetTokenSpy(IO::STREAM s);
IO::STREAM GetErrorSpy();
IO::STREAM SetErrorSpy(IO::STREAM s);
IO::STREAM GetWarningSpy();
IO::STREAM SetWarningSpy(IO::STREAM s);
IO::STREAM GetDecryptionSpy();
IO::STREAM SetDecryptionSpy(IO::STREAM s);
// With the warning spy set: " {where}\n", or " {in where, what}\n".
void NoteEvent(ROPE where, ROPE what);
// With the error spy set: prints the reason (when given), checks for an
// abort, and raises the resumable GlobalErrorSignal.
void GlobalErrorNote(ROPE why, INT data);

inline ZM::Signal GlobalErrorSignal{"PS2Debug.GlobalErrorSignal"};

}  // namespace PS2Debug
