// Buffered streams over open host descriptors (one end of a pipe or socket
// to an outside program).  Both classes are named PosixFDStream.
//
// A read that returns end of file or fails, and a write that fails, set the
// stream's end flag for good: later reads report end of stream and later
// writes are dropped.  A peer that has gone (ENOENT, ENXIO, EPIPE) is not an
// error; EINTR and EAGAIN pause 100 ms; any other failure raises IO.Error
// [Failure] "errno = N".  Descriptors are not closed by finalization: a
// stream dropped without Close leaves its descriptor open.
#pragma once

#include "IO.h"

namespace StreamFromPosixFD {

using IO::REFTEXT;
using IO::STREAM;

// buffer NIL or of maximum length 0: a new buffer of 4096 characters.
STREAM OutputToFD(INT fd, REFTEXT buffer = nullptr);
STREAM InputFromFD(INT fd, REFTEXT buffer = nullptr);
// The descriptor, or -1 when the stream is not of this kind.
INT FDFromStream(STREAM stream);
// Detaches the descriptor without closing it (unflushed output is dropped)
// and hands it to the caller; -1 when the stream is not of this kind or is
// already closed.
INT Disconnect(STREAM stream);

}  // namespace StreamFromPosixFD

extern "C" void ZM_install_StreamFromPosixFDImpl();
extern "C" void ZM_run_StreamFromPosixFDImpl();
