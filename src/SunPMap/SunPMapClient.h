// The port mapper (program 100000 version 2, UDP port 111): client stubs
// over any Sun RPC handle (interface SunPMapClient), and the same calls to
// this host's port mapper, each with a handle of its own (SunPMapLocal).
//
//     CARD port = SunPMapLocal::GetPortLocal(0x20000099, 1, SunPMapClient::kUDP);
//     if (!SunPMapLocal::SetLocal(program, 1, SunPMapClient::kUDP, port)) ...
#pragma once

#include "Arpa.h"
#include "SunRPC.h"

namespace SunPMapClient {

using SunRPC::Handle;
using SunRPCAuth::Conversation;

inline constexpr CARD kProgram = 100000;
inline constexpr CARD kVersion = 2;
inline constexpr CARD kPort = 111;
inline constexpr CARD kUDP = 17;
inline constexpr CARD kTCP = 6;

struct Mapping {
  CARD program, version, protocol, port;
};
typedef void (*EachMappingProc)(const Mapping &m, REF data);
struct CallitResult {
  CARD port;
  Rope::REFTEXT results;
};
// TRUE ends the call.
typedef BOOL (*EachReplyProc)(Arpa::Address from, CARD port, Rope::REFTEXT results, REF data);

void Null(Handle h, Conversation c);
BOOL Set(Handle h, Conversation c, CARD program, CARD version, CARD protocol, CARD port);
BOOL Unset(Handle h, Conversation c, CARD program, CARD version);
// 0: not registered.
CARD GetPort(Handle h, Conversation c, CARD program, CARD version, CARD protocol);
void Dump(Handle h, Conversation c, EachMappingProc each, REF data);
// One attempt of timeout ms.
CallitResult Callit(Handle h, Conversation c, CARD program, CARD version, CARD procedure, const Rope::TEXT *args,
                    CARD timeout);
// For a UDP handle to a broadcast address: every reply until each answers
// TRUE or none comes within timeout.
void CallWithMultipleReplies(Handle h, Conversation c, CARD program, CARD version, CARD procedure,
                             const Rope::TEXT *args, CARD timeout, EachReplyProc each, REF data);

}  // namespace SunPMapClient

// The same addressed to this host's port mapper; a failed call gives the
// default answer (FALSE, 0, nothing, [0, nullptr]).
namespace SunPMapLocal {
BOOL SetLocal(CARD program, CARD version, CARD protocol, CARD port);
BOOL UnsetLocal(CARD program, CARD version);
CARD GetPortLocal(CARD program, CARD version, CARD protocol);
void DumpLocal(SunPMapClient::EachMappingProc each, REF data);
SunPMapClient::CallitResult CallItLocal(CARD program, CARD version, CARD procedure, const Rope::TEXT *args,
                                        CARD timeout);
}  // namespace SunPMapLocal

extern "C" void ZM_install_SunPMapClientStub();
extern "C" void ZM_run_SunPMapClientStub();
extern "C" void ZM_install_SunPMapLocalImpl();
extern "C" void ZM_run_SunPMapLocalImpl();
