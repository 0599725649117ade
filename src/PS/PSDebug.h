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

}  // namespace PSDebug
