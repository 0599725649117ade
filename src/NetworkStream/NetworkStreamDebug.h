// Procedures of the network streams for trying them by hand (module
// NetworkStreamImpl; not part of the NetworkStream interface): a stream pair
// and the echoers, the streams' and listeners' information as one record,
// single characters and blocks read and written under a protection that,
// with the debugging messages on, reports the network and stream errors to
// the message sink and swallows them.
//
//     NetworkStream::SetDebugMsgs(true);
//     auto *pair = NetworkStream::DBCreateStreamPair(ARPA, R("127.0.0.1:5000"), TCP, 5000);
//     NetworkStream::DBPutC(pair->out, 'x');
//     NetworkStream::DBFlushC(pair->out);
//     CHAR c = NetworkStream::DBGetC(pair->in);  // '?' when an error was swallowed
#pragma once

#include "NetworkStream.h"

namespace NetworkStream {

// The debugging messages; answers the previous setting.
BOOL SetDebugMsgs(BOOL on);
// Where the messages go, as host strings; the sink of the system prints
// nothing.  Answers the previous sink (NIL: the silent one).
using DebugSink = void (*)(const char *message);
DebugSink SetDebugSink(DebugSink sink);

struct StreamPairRep {
  STREAM in, out;
  static constexpr const char *kTypeString = "NetworkStream.StreamPairRep";
};
struct StreamInfoRep {
  ATOM protocolFamily;
  ROPE local, remote;
  ATOM transportClass;
  static constexpr const char *kTypeString = "NetworkStream.StreamInfoRep";
};
struct ListenerInfoRep {
  ATOM protocolFamily;
  ROPE local;
  ATOM transportClass;
  static constexpr const char *kTypeString = "NetworkStream.ListenerInfoRep";
};

// CreateStreams with options 0.
StreamPairRep *DBCreateStreamPair(ATOM protocolFamily, ROPE remote, ATOM transportClass, INT timeout);
StreamInfoRep *DBGetStreamInfo(STREAM s);
ListenerInfoRep *DBGetListenerInfo(Listener l);

// An echoer: every byte read is written back and sent at once, until the
// end of input; both streams are closed (with abort) however it ends.
Listener DBStartEchoer(ATOM protocolFamily, ROPE local, ATOM transportClass);
void DBEchoWorker(Listener listener, STREAM in, STREAM out);
// The same, but an end of input other than the peer's end (an attention
// mark, an end of message) is reset and reading goes on; a stream or
// network error is reported and ends it.  It reports each step.
Listener DBStartComplexEchoer(ATOM protocolFamily, ROPE local, ATOM transportClass);
void DBComplexEchoWorker(Listener listener, STREAM in, STREAM out);

// Calls proc.  With the messages on, NetworkStream.Error and .Timeout,
// IO.Error and IO.EndOfStream are reported ("NS.Err", "NS.Timeout",
// "IO.Err", "IO.EndOfStream") and swallowed: the answer is then TRUE.
// With the messages off they pass on.
BOOL DBCallProtected(Rope::ProcRef<void()> proc);
// label " codes: " each code's name and " ", ", msg: " msg "\n".
void DBPutErr(const char *label, LIST codes, ROPE msg);
void DBPutC(STREAM s, CHAR c);
void DBFlushC(STREAM s);
CHAR DBGetC(STREAM s);
// count copies of c.
void DBPutBlock(STREAM s, INT count, CHAR c);
// A new text of count (at most 32767) characters read from s; its length
// is what was read.
Rope::REFTEXT DBGetBlock(STREAM s, INT count);
// The atom of the first 100 characters of the host string.
ATOM DBAtomFromString(const char *s);

}  // namespace NetworkStream
