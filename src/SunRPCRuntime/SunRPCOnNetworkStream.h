// Sun RPC over connected network byte streams (interface
// SunRPCOnNetworkStream): messages in record-marking fragments (a four-byte
// header, bit 31 the last fragment, at most 8188 data bytes sent and 65536
// accepted per fragment), client handles over one connection, and servers
// that serve the calls of each accepted connection in turn.
//
//     SunRPC::Handle h = SunRPCOnNetworkStream::Create(ARPA, R("[127.0.0.1]:2049"));
//     StreamServer s = SunRPCOnNetworkStream::CreateServer(prog, 1, &Serve, ARPA, nullptr, data);
//
// A server given no local address listens on the loopback; it serves at most
// 16 connections at once and closes one that is idle for 10 minutes.
#pragma once

#include "NetworkStream.h"
#include "SunRPC.h"

namespace SunRPCOnNetworkStream {

using SunRPC::Handle;

struct RemoteInfo {
  Atom::ATOM protocolFamily;
  Rope::ROPE address;
};

Handle Create(Atom::ATOM protocolFamily, Rope::ROPE remote);
RemoteInfo GetRemote(Handle h);

struct StreamServerRep;
using StreamServer = StreamServerRep *;
struct StreamServerProcsRep {
  void (*destroyServer)(StreamServer s);
  static constexpr const char *kTypeString = "SunRPCOnNetworkStream.StreamServerProcsRep";
};
struct StreamServerStateRep;
struct StreamServerRep {
  CARD program;
  CARD version;
  REF clientData;
  SunRPC::ServerProc serverProc;
  BOOL stopped;
  StreamServerProcsRep *procs;
  Atom::ATOM flavor;
  StreamServerStateRep *state;
  static constexpr const char *kTypeString = "SunRPCOnNetworkStream.StreamServerRep";
};
// local nullptr: "127.0.0.1:0".
StreamServer CreateServer(CARD program, CARD version, SunRPC::ServerProc serverProc, Atom::ATOM protocolFamily,
                          Rope::ROPE local, REF clientData);
RemoteInfo GetServerAddress(StreamServer s);

// At most kMaxConnections are served at once; one more that comes when all
// are taken ends the connection that has waited longest for its peer (one
// that waits at all, not one whose call is being served), so that idle
// peers lock nobody out.  A connection whose peer sends nothing for
// kIdleTimeout is closed.
inline constexpr INT kMaxConnections = 16;
inline constexpr INT kIdleTimeout = 600000;  // ms

}  // namespace SunRPCOnNetworkStream

extern "C" void ZM_install_SunRPCOnNetworkStreamImpl();
extern "C" void ZM_run_SunRPCOnNetworkStreamImpl();
