// A window [start, start + length) of a base stream read as a stream of its
// own.  The base is repositioned before every read, so it may be read
// elsewhere in between (by the same thread).  Indexes are the base's.
#pragma once

#include "IO.h"

namespace SubStream {

using IO::STREAM;

// The window is cut to the end of the base; a negative start or length, or a
// start beyond the base's length, raises IO::Error [Failure].
STREAM FromStream(STREAM base, INT start, INT length);
// Points self at another window (same rules).
void Alter(STREAM self, STREAM base, INT start, INT length);
// The base of a sub-stream; NIL for any other stream, and once it is closed.
STREAM GetBase(STREAM self);

}  // namespace SubStream

extern "C" void ZM_install_SubStreamImpl();
extern "C" void ZM_run_SubStreamImpl();
