// The socket layer under the TCP network streams: address texts to socket
// addresses and back, connected and listening descriptors, sends and
// receives with per-descriptor timeouts, urgent data as attention.  Nothing
// here raises for a failing kernel call: every outcome is a completion code.
//
// Address texts: an IPv4 address as Convert::ArpaAddressFromRope reads it
// (dotted decimal, optionally in brackets, empty for the null address), ":"
// and a port (a whole number, or high.low meaning high * 256 + low).  Printed
// addresses are "[a.b.c.d]:port"; the null address prints as nothing and a
// zero port leaves out ":" and the port.
//
// Timeouts are milliseconds, -1 for no limit and 0 for no wait; a descriptor
// keeps them in an internal form (-1 as 0, 0 as 1, others unchanged), the
// form WaitOOBAttn takes.
#pragma once

#include "Atom.h"
#include "Morva.h"
#include "Rope.h"

namespace NetworkStreamSupportTCP {

using Atom::ATOM;

// [result, code]: the kernel result (negative on failure) and a PosixErrno
// code; success is exactly [0, 0].
struct CC {
  INT result;
  CARD code;
  bool operator==(const CC &o) const { return result == o.result && code == o.code; }
};
inline constexpr CC kSuccess{0, 0};
inline constexpr CC kAddressSyntax{-2049, 12049};  // the address text does not parse
inline constexpr CC kSendTimedOut{-1, 156};        // a send timed out before writing a byte
inline constexpr CC kShortSend{-2048, 114};        // fewer bytes written than asked
inline constexpr CC kBadAttention{-1, 113};        // an attention byte outside 0..255
inline bool Ok(CC cc) { return cc.result == 0 && cc.code == 0; }

struct StreamDescriptorObject {
  INT fd;          // a global kernel descriptor
  INT getTimeout;  // internal form
  INT putTimeout;
  static constexpr const char *kTypeString = "NetworkStreamSupportTCP.StreamDescriptorObject";
};
using StreamDescriptor = StreamDescriptorObject *;
struct ListenerDescriptorObject {
  INT fd;
  static constexpr const char *kTypeString = "NetworkStreamSupportTCP.ListenerDescriptorObject";
};
using ListenerDescriptor = ListenerDescriptorObject *;

// "success", "address syntax error", else "PosixErrno.Errno(code)".
ROPE RopeFromCC(CC cc);
// By code: success, brokenPipe, timeout, wouldBlock, addressSyntax, else
// "PosixErrnoN".
ATOM AtomFromCC(CC cc);

// A parsed address text (address most significant byte first).
struct SocketAddress {
  CC cc;
  CARD address;
  CARD port;
};
SocketAddress ParseAddress(ROPE text);
ROPE PrintAddress(CARD address, CARD port);

// The connect waits at most timeout ms (0 or -1: the host's own limit).
struct StreamDescriptorResult {
  CC cc;
  StreamDescriptor descriptor;
};
StreamDescriptorResult CreateStreamDescriptor(ROPE remote, INT timeout);
CC DestroyStreamDescriptor(StreamDescriptor descriptor, BOOL abort);
struct AddressesResult {
  CC cc;
  ROPE local;
  ROPE remote;
};
AddressesResult AddressesFromStreamDescriptor(StreamDescriptor descriptor);
// written, when given, is set to the bytes written, also on failure.
CC Send(StreamDescriptor descriptor, const CHAR *base, INT start, INT count, INT *written = nullptr);
CC SetPutTimeout(StreamDescriptor descriptor, INT ms);
struct TimeoutResult {
  CC cc;
  INT ms;
};
TimeoutResult GetPutTimeout(StreamDescriptor descriptor);
CC SendAttn(StreamDescriptor descriptor, INT byte);
struct ReceiveResult {
  CC cc;
  INT bytes;
};
ReceiveResult Receive(StreamDescriptor descriptor, CHAR *base, INT start, INT count);
CC SetGetTimeout(StreamDescriptor descriptor, INT ms);
TimeoutResult GetGetTimeout(StreamDescriptor descriptor);
struct BoolResult {
  CC cc;
  BOOL value;
};
BoolResult InputReady(StreamDescriptor descriptor, BOOL wait);
BoolResult WaitOOBAttn(StreamDescriptor descriptor, INT internalTimeout);
BoolResult AtIBAttn(StreamDescriptor descriptor);
struct ListenerDescriptorResult {
  CC cc;
  ListenerDescriptor descriptor;
};
ListenerDescriptorResult CreateListenerDescriptor(ROPE local);
CC DestroyListenerDescriptor(ListenerDescriptor descriptor);
struct AddressResult {
  CC cc;
  ROPE address;
};
AddressResult AddressFromListenerDescriptor(ListenerDescriptor descriptor);
StreamDescriptorResult AcceptConnection(ListenerDescriptor descriptor);

// The internal form of a timeout, and back.
inline INT InternalTimeout(INT ms) { return ms == -1 ? 0 : ms == 0 ? 1 : ms; }
inline INT ExternalTimeout(INT stored) { return stored == 0 ? -1 : stored == 1 ? 0 : stored; }

}  // namespace NetworkStreamSupportTCP

extern "C" void ZM_install_NetworkStreamSupportTCPImpl();
extern "C" void ZM_run_NetworkStreamSupportTCPImpl();
