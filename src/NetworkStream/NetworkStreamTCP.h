// The TCP transport's procedures for trying it by hand: an echo server and
// a client pair over ARPA basicStream.
#pragma once

#include "NetworkStream.h"

namespace NetworkStreamTCP {

using NetworkStream::Listener;
using NetworkStream::StreamPair;

// Reads a byte, writes it back and sends it at once, until the end of
// input; then closes both streams with abort.
void EchoWorker(Listener listener, IO::STREAM in, IO::STREAM out);
Listener StartEchoer(Atom::ATOM protocolFamily, ROPE local, Atom::ATOM transportClass);
Listener StartEchoerArpaBasicStream(ROPE local);
StreamPair CreateStreamPairArpaBasicStream(ROPE remote, INT timeout);
// IO.PutChar, IO.Flush and IO.GetChar on a stream.
void PutC(IO::STREAM s, CHAR c);
void FlushC(IO::STREAM s);
CHAR GetC(IO::STREAM s);

}  // namespace NetworkStreamTCP

extern "C" void ZM_install_NetworkStreamTCPImpl();
extern "C" void ZM_run_NetworkStreamTCPImpl();
