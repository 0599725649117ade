// Small stream classes built on other streams: copying, a comment filter,
// two inputs read one after the other, output written to two streams, and
// the in-memory pipe.
#pragma once

#include "IO.h"

namespace IOClasses {

using IO::STREAM;

struct Pipe {
  STREAM push;
  STREAM pull;
};
// A pipe over a ring of bufferSize characters (at least 2; it holds one less
// than its size).  The writer waits while it is full, the reader while it is
// empty; a block read waits until its request is filled or the push end is
// closed.  A size above 32767 is the runtime's bounds fault.
Pipe CreatePipe(INT bufferSize);

// Copies from into to in blocks of bufferByteCount characters (1 when below
// 2; above 32767 the runtime's bounds fault) until a block read comes back
// empty or raises IO::EndOfStream; then closes the streams asked for.
void Copy(STREAM from, STREAM to, BOOL closeFrom = true, BOOL closeTo = true, INT bufferByteCount = 512);

// input without its comments: "--" to the line end (kept) or to the next
// "--", and nested "<<" ">>" (or the characters 171 and 187); each comment
// reads as one space.  String and character literals are left alone.
STREAM CreateCommentFilterStream(STREAM input);

// input1 and then input2, as one input stream.  Closing closes both.
STREAM CreateCatInputStream(STREAM input1, STREAM input2);

// Everything written goes to output and then to dribble (flush, reset,
// erasures and close too); reads go to output.
STREAM CreateDribbleOutputStream(STREAM output, STREAM dribble);

}  // namespace IOClasses

void ZM_install_IOClassesImpl();
void ZM_run_IOClassesImpl();
void ZM_install_IOPipeImpl();
void ZM_run_IOPipeImpl();
