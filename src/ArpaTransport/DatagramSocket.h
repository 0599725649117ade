// IPv4 UDP sockets (interface DatagramSocket) over the runtime's socket
// calls, every host error turned into Error with one code atom: invalidBuffer,
// failure, transientError, unreachable, timeout, datagramTooLong,
// datagramTooShort, and stopped for a receive that Kick ended.
//
//     DatagramSocket::Object s = DatagramSocket::Create(0);
//     DatagramSocket::Send(s, Arpa::Address(0x7F000001), port, text, 0, n);
//     DatagramSocket::RecvResult r = DatagramSocket::Recv(s, buffer, 0, 8704, 250);
//
// Addresses and ports are plain numbers (most significant byte first).
#pragma once

#include "Arpa.h"
#include "Atom.h"
#include "Morva.h"
#include "Process.h"
#include "Rope.h"
#include "ZMMonitor.h"

namespace DatagramSocket {

struct ObjectRep {
  ZM::MonitorLock lock;
  INT fd;  // -1 once destroyed
  // Receives in progress (at most a few), which Kick ends.
  PROCESS receivers[8];
  INT receiverCount;
  INT kicks;  // Kick calls so far
  static constexpr const char *kTypeString = "DatagramSocket.ObjectRep";
};
using Object = ObjectRep *;

struct ErrorArgs {
  Atom::ATOM code;
};
inline ZM::ErrorOf<ErrorArgs> Error{"DatagramSocket.Error"};

inline constexpr INT kMaxDatagramSize = 8704;

// localPort 0: any port.
Object Create(CARD localPort);
// The same bound to localAddress (0: every interface).
Object CreateAt(Arpa::Address localAddress, CARD localPort);
struct Local {
  Arpa::Address address;
  CARD port;
};
Local GetLocal(Object s);
INT GetMaxDatagramSize();
// Idempotent.
void Destroy(Object s);
void Send(Object s, Arpa::Address address, CARD port, Rope::REFTEXT buffer, INT start, INT count);
void UnsafeSend(Object s, Arpa::Address address, CARD port, const CHAR *base, INT start, INT count);
struct RecvResult {
  INT bytes;
  Arpa::Address address;
  CARD port;
};
// timeout in ms, -1 without limit.
RecvResult Recv(Object s, Rope::REFTEXT buffer, INT start, INT count, INT timeout);
RecvResult UnsafeRecv(Object s, CHAR *base, INT start, INT count, INT timeout);
// Ends the receives waiting on the socket now: they raise Error [stopped].
void Kick(Object s);

}  // namespace DatagramSocket

extern "C" void ZM_install_DatagramSocketImpl();
extern "C" void ZM_run_DatagramSocketImpl();
