// Line-at-a-time input with simple editing over a raw character source
// (typically a terminal): characters are collected in an edit buffer and
// echoed; backspace or control-A, control-W and control-Q erase a
// character, a word and the line; escape on an empty line brings back the
// previous one; DEL raises IO::Rubout.  The line is handed to the reader when
// the client's DeliverWhenProc says the character just typed activates it.
//
// The operations below reach per-class procedures stored on the stream's
// class record, so other classes can offer them too.  SetEcho also gives any
// other stream an echo of what is read from it.
#pragma once

#include "IO.h"

namespace EditedStream {

using IO::REFTEXT;
using IO::STREAM;

struct DeliverWhenAnswer {
  BOOL appendChar;  // FALSE drops the character
  BOOL activate;    // hand the buffer over after the character
};
typedef DeliverWhenAnswer (*DeliverWhenProc)(CHAR c, REFTEXT buffer, STREAM stream, REF context);

// Append every character; activate on a carriage return or a line feed.
DeliverWhenAnswer IsACR(CHAR c, REFTEXT buffer, STREAM stream, REF context);
DeliverWhenAnswer IsANL(CHAR c, REFTEXT buffer, STREAM stream, REF context);

STREAM Create(STREAM in, STREAM echoTo, DeliverWhenProc deliverWhen = &IsACR, REF context = nullptr);

struct DeliverWhen {
  DeliverWhenProc proc;
  REF context;
};
DeliverWhen GetDeliverWhen(STREAM self);
void SetDeliverWhen(STREAM self, DeliverWhenProc proc, REF context);
// Appends chars to the edit buffer as if typed (echoed, no editing).
void AppendBufferChars(STREAM stream, ROPE chars);
// Removes up to nChars characters from the end of the buffer (erased from the echo).
void UnAppendBufferChars(STREAM stream, INT nChars);
// Starts a new line loaded with stuff; with pendingDelete the first ordinary
// character replaces it; with echoAsterisks characters above the space echo
// as '*' until the line is handed over.
void SetMode(STREAM stream, ROPE stuff, BOOL pendingDelete, BOOL echoAsterisks);

// Makes self echo what is read from it to echoTo (NIL: stop).  Uses the echo
// procedure of the first class along self and its backing streams that has
// one; otherwise puts an echo layer on self.
void SetEcho(STREAM self, STREAM echoTo);
// Where self echoes to; NIL when it does not.
STREAM GetEcho(STREAM self);

typedef void (*SetEchoProc)(STREAM self, STREAM echoTo);
typedef STREAM (*GetEchoProc)(STREAM self);
// Stores a class's own echo procedures (each when not NIL); answers cls.
IO::StreamProcs AddStreamProcs(IO::StreamProcs cls, SetEchoProc setEcho, GetEchoProc getEcho);

}  // namespace EditedStream

void ZM_install_IOEditedStreamImpl();
void ZM_run_IOEditedStreamImpl();
