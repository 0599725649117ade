// The port mapper's calls addressed to this host, each with a UDP handle
// and a null conversation of its own, closed again however the call ends.
#include "SunPMapClient.h"

#include "SunRPCOnUDP.h"
#include "ZMDeclare.h"

namespace SunPMapLocal {

namespace {

// Runs call with a fresh handle and conversation; FALSE when it raised
// SunRPC.Error or SunRPCAuth.Error.
template <class F>
BOOL WithLocal(F call) {
  // Both start as null so that the cleanup closes just what was made: if Initiate raises, h is
  // destroyed and c is skipped. The cleanup stands outside the catch, so it also runs for errors
  // the handler rejects.
  SunRPC::Handle h = nullptr;
  SunRPCAuth::Conversation c = nullptr;
  ZM::Cleanup close([&] {
    if (h != nullptr) h->procs->destroy(h);
    if (c != nullptr && c->procs != nullptr) c->procs->terminate(c);
  });
  return ZM::Catch(
             [&] {
               h = SunRPCOnUDP::Create(0, SunPMapClient::kPort);
               c = SunRPCAuth::Initiate(0, 0, 0, 0);
               call(h, c);
             },
             [&](const ZM::Raised &r) {
               if (r.Is(SunRPC::Error) || r.Is(SunRPCAuth::Error)) return ZM::UnwindWith(1);
               return ZM::Reject();
             })
      .Completed();
}

}  // namespace

// ok keeps its FALSE when the call fails, so WithLocal's result needs no check; a refusal and a
// missing answer look the same to the caller.
BOOL SetLocal(CARD program, CARD version, CARD protocol, CARD port) {
  BOOL ok = false;
  WithLocal([&](SunRPC::Handle h, SunRPCAuth::Conversation c) {
    ok = SunPMapClient::Set(h, c, program, version, protocol, port);
  });
  return ok;
}

BOOL UnsetLocal(CARD program, CARD version) {
  BOOL ok = false;
  WithLocal([&](SunRPC::Handle h, SunRPCAuth::Conversation c) { ok = SunPMapClient::Unset(h, c, program, version); });
  return ok;
}

CARD GetPortLocal(CARD program, CARD version, CARD protocol) {
  CARD port = 0;
  // Here 0 means either that nothing is registered or that the call failed.
  if (!WithLocal([&](SunRPC::Handle h, SunRPCAuth::Conversation c) {
        port = SunPMapClient::GetPort(h, c, program, version, protocol);
      }))
    return 0;
  return port;
}

void DumpLocal(SunPMapClient::EachMappingProc each, REF data) {
  // Mappings handed to each before a failure stay delivered, and the caller is not told that the
  // list was cut short.
  WithLocal([&](SunRPC::Handle h, SunRPCAuth::Conversation c) { SunPMapClient::Dump(h, c, each, data); });
}

SunPMapClient::CallitResult CallItLocal(CARD program, CARD version, CARD procedure, const Rope::TEXT *args,
                                        CARD timeout) {
  SunPMapClient::CallitResult r{0, nullptr};
  // r is assigned only once Callit has returned, so no half-read result gets out.
  if (!WithLocal([&](SunRPC::Handle h, SunRPCAuth::Conversation c) {
        r = SunPMapClient::Callit(h, c, program, version, procedure, args, timeout);
      }))
    return {0, nullptr};
  return r;
}

}  // namespace SunPMapLocal

void ZM_install_SunPMapLocalImpl() { ZM::DeclareProgram("SunPMapLocalImpl", {"SunPMapLocal"}); }
void ZM_run_SunPMapLocalImpl() {}
