// Sun RPC over UDP datagrams (interface SunRPCOnUDP): client handles with
// retransmission, local reader and writer handles over a REF TEXT, and
// servers that serve one program and version on a port with a cache of
// recent replies for retransmitted calls.
//
//     SunRPC::Handle h = SunRPCOnUDP::Create(0x7F000001, 111);
//     ... StartCall, arguments, h->procs->sendCallAndReceiveReply(h, 500, 10) ...
//     h->procs->destroy(h);
//
//     SunRPCOnUDP::UDPServer s = SunRPCOnUDP::CreateServer(prog, 1, &Serve, 0, 3, data);
//     CARD port = SunRPCOnUDP::GetServerPort(s);
//     s->procs->destroyServer(s);
//
// Servers bind the loopback address unless a local address is named.
#pragma once

#include "Arpa.h"
#include "DatagramSocket.h"
#include "SunRPC.h"

namespace SunRPCOnUDP {

using SunRPC::Handle;

// Client handles (flavour UDP).  A remote address of 0 stands for this host.
Handle Create(Arpa::Address remoteAddress, CARD remotePort);
struct Remote {
  Arpa::Address address;
  CARD port;
};
Remote GetRemote(Handle h);
Handle SetRemote(Handle h, Arpa::Address address, CARD port);
Remote GetReplyAddress(Handle h);
// A unicast call takes its reply only from the remote address and port it
// was sent to; with any, from any port of that address (the port mapper
// answers an indirect call from the socket it forwarded the call on).
void SetReplyFromAnyPort(Handle h, BOOL any);

// Local handles (flavours reader and writer).
Handle OpenReader(Rope::REFTEXT text);
Handle OpenWriter(INT maxLength);
Rope::REFTEXT TextFromWriter(Handle h);

// The retransmission schedule: how many attempts a call with `retries`
// makes, and how long attempt `attempt` (from 0) waits, in ms.
CARD Attempts(CARD retries);
CARD AttemptTimeout(CARD timeout, CARD retries, CARD attempt);

// Servers.
struct UDPServerRep;
using UDPServer = UDPServerRep *;
struct UDPServerProcsRep {
  void (*destroyServer)(UDPServer s);
  static constexpr const char *kTypeString = "SunRPCOnUDP.UDPServerProcsRep";
};
struct UDPServerStateRep;
struct UDPServerRep {
  CARD program;
  CARD version;
  REF clientData;
  SunRPC::ServerProc serverProc;
  BOOL stopped;
  UDPServerProcsRep *procs;
  Atom::ATOM flavor;
  UDPServerStateRep *state;
  static constexpr const char *kTypeString = "SunRPCOnUDP.UDPServerRep";
};
// Handles: min(max(concurrency, 1), 6) + 1.  Port 0: the system chooses.
UDPServer CreateServer(CARD program, CARD version, SunRPC::ServerProc serverProc, CARD port, CARD concurrency,
                       REF clientData);
// The same bound to localAddress (0: every interface).
UDPServer CreateServerAt(CARD program, CARD version, SunRPC::ServerProc serverProc, Arpa::Address localAddress,
                         CARD port, CARD concurrency, REF clientData);
CARD GetServerPort(UDPServer s);
INT ServerHandleCount(UDPServer s);

}  // namespace SunRPCOnUDP

namespace SunRPCOnUDPBackdoor {
// Every per-attempt wait of client calls is scaled by percent (100 at
// start), so that tests of long schedules run quickly.
void SetScheduleScale(INT percent);
}  // namespace SunRPCOnUDPBackdoor
