// Binding Sun RPC clients and servers by program and version through the
// port mapper (interface SunRPCBinding): Import finds a service through the
// port mapper of its host and answers a handle over UDP (transport 0) or a
// network stream (1); Export creates a server over either and registers it
// with this host's port mapper.  Every failure is Error [code, explanation,
// details].
//
//     SunRPC::Handle h = SunRPCBinding::Import(R("localhost"), 0x20000099, 1, nullptr, 0, nullptr, nullptr);
//     REF server = SunRPCBinding::Export({0x20000099, 1, data, &Serve}, nullptr, 1, 3, true, nullptr);
//
// Exported servers listen on 127.0.0.1 unless the system switch
// "SunRPC" "serverAddress" (a ROPE such as "0.0.0.0") names another address.
#pragma once

#include "List.h"
#include "SunRPC.h"

namespace SunRPCBinding {

enum ErrorCode : CARD {
  ok = 0,
  someError = 1,
  nameLookupFailed = 2,
  registryNotAvailable = 3,
  registrationFailed = 4,
  serviceNotAvailable = 5,
  authenticationProblem = 6,
  protocolError = 7,
  timeout = 8,
  brokenConnection = 9,
  notSupported = 10,
};
Atom::ATOM AtomFromErrorCode(CARD code);

struct ErrorArgs {
  ErrorCode code;
  Rope::ROPE explanation;
  List::LIST details;  // one [key, value] pair, or NIL
};
inline ZM::ErrorOf<ErrorArgs> Error{"SunRPCBinding.Error"};

struct ServiceDescription {
  CARD program;
  CARD version;
  REF clientData;
  SunRPC::ServerProc serverProc;
};

inline constexpr CARD kUDP = 0;
inline constexpr CARD kStream = 1;

SunRPC::Handle Import(Rope::ROPE host, CARD program, CARD version, REF unused, CARD transport,
                      Atom::ATOM nameService, REF registry);
// The UDP server (SunRPCOnUDP::UDPServer) or the stream server.
REF Export(const ServiceDescription &service, REF unused, CARD transport, CARD concurrency, BOOL replace,
           REF registry);

}  // namespace SunRPCBinding

extern "C" void ZM_install_SunRPCBindingImpl();
extern "C" void ZM_run_SunRPCBindingImpl();
