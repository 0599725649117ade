// Debugging notes of the level 1 interpreter (interface PSDebug): events
// noted on the warning spy.  No spy is set until the debugging commands set
// one; a note without a spy costs one test.
#pragma once

#include "Rope.h"
#include "ZMInterfaces.h"

namespace IO {
struct StreamRep;
}  // namespace IO

namespace PSDebug {

using Spy = ZM::Proc<void(ROPE where, ROPE what)>;
// The warning spy, or a nil procedure; SetWarningSpy returns the previous.
Spy GetWarningSpy();
Spy SetWarningSpy(Spy spy);
// Hands (where, what) to the warning spy when one is set.
void NoteEvent(ROPE where, ROPE what);

// The decryption spy: a stream that echoes every byte the encrypted file
// streams decrypt, or NIL.
void SetDecryptionSpy(IO::StreamRep *spy);
IO::StreamRep *GetDecryptionSpy();

// The token spy: one line per token that FileToken reads, or NIL.
IO::StreamRep *GetTokenSpy();
void SetTokenSpy(IO::StreamRep *spy);
// The error spy, or NIL.
IO::StreamRep *GetErrorSpy();
void SetErrorSpy(IO::StreamRep *spy);
// With the error spy set: prints the note on it and raises the resumable
// GlobalError (the executor resumes it); nothing otherwise.
void GlobalErrorNote(ROPE why, INT data);
inline ZM::Signal GlobalError{"PSDebug.GlobalError"};

}  // namespace PSDebug
