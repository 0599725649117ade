// Debug spies and event notes of the level 2 interpreter (interface
// PS2Debug).  A spy is an output stream that, while set, receives a line for
// every event of its kind; the spy commands set them.
#pragma once

#include <atomic>

#include "IO.h"
#include "RuntimeError.h"
#include "SF.h"

namespace ImagerTransformation {
struct TransformationRep;
}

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

// The process's "StdOut" property when it is a stream, else NIL: where the
// debug reports behind switches go.
IO::STREAM StdOutStream();

// The report of an interpreter stopped by an error, for a client that holds
// only a reference to its root (the print command's error break): the save
// level and VM mode, then the top four entries of the execution stack, the
// two operands of the running operator and the top eight dictionaries, each
// with its VM class.  Nothing when state is not a root or no operator with
// two operands or more is running.
void PutStackTop(IO::STREAM s, REF state);

// The printers of the device-level reports: a device box "[[sMin,fMin],[sMax,
// fMax]]"; a transformation "[a, b, c, d, e, f]" or "NIL"; each item of an
// Imager clip list as "\n  clientClipper: ", "oddWrap " and "exclude " as
// they apply, and its outline as PostScript-like path text.
void PutDeviceBox(IO::STREAM s, SFBox box);
void PutTransformation(IO::STREAM s, ImagerTransformation::TransformationRep *m);
void PutClipList(IO::STREAM s, REF clipList);

// The font warning flag: while TRUE, font code writes notes about font
// lookups and reductions (PS2DebugWarn sets it, PS2DebugNone clears it).
inline std::atomic<bool> fontWarnings{false};

}  // namespace PS2Debug
