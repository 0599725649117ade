// Client stubs of the port mapper's six procedures.
#include "SunPMapClient.h"

#include "SunRPCOnUDP.h"
#include "ZMDeclare.h"

namespace SunPMapClient {

namespace {
// Calls the procedures of program 100000 version 2 over a handle the caller supplies. A call keeps
// one order: Start names the procedure, putF appends the arguments, sendCallAndReceiveReply waits
// for the answer, getF reads the results in the order they were sent, and releaseReply ends the
// use of that reply. The call under way lives in the handle, and the stubs keep no state of their
// own. Errors the handle raises pass to the caller, except the timeout that ends
// CallWithMultipleReplies.
void Start(Handle h, Conversation c, CARD procedure) { SunRPC::StartCall(h, c, kProgram, kVersion, procedure); }
}  // namespace

void Null(Handle h, Conversation c) {
  Start(h, c, 0);
  // The last argument counts retries after the first attempt: 10 allows 11 attempts in all, 0 as
  // in Callit just one.
  h->procs->sendCallAndReceiveReply(h, 500, 10);
  h->procs->releaseReply(h);
}

BOOL Set(Handle h, Conversation c, CARD program, CARD version, CARD protocol, CARD port) {
  Start(h, c, 1);
  h->procs->putF(h, program);
  h->procs->putF(h, version);
  h->procs->putF(h, protocol);
  h->procs->putF(h, port);
  h->procs->sendCallAndReceiveReply(h, 1000, 10);
  BOOL ok = h->procs->getF(h) != 0;
  h->procs->releaseReply(h);
  return ok;
}

BOOL Unset(Handle h, Conversation c, CARD program, CARD version) {
  Start(h, c, 2);
  h->procs->putF(h, program);
  h->procs->putF(h, version);
  // The argument is a whole mapping of four words, but the port mapper ignores protocol and port
  // here, so one call drops the UDP and the TCP entry alike.
  h->procs->putF(h, 0);
  h->procs->putF(h, 0);
  h->procs->sendCallAndReceiveReply(h, 1000, 10);
  BOOL ok = h->procs->getF(h) != 0;
  h->procs->releaseReply(h);
  return ok;
}

CARD GetPort(Handle h, Conversation c, CARD program, CARD version, CARD protocol) {
  Start(h, c, 3);
  h->procs->putF(h, program);
  h->procs->putF(h, version);
  h->procs->putF(h, protocol);
  h->procs->putF(h, 0);
  h->procs->sendCallAndReceiveReply(h, 500, 10);
  CARD port = h->procs->getF(h);
  h->procs->releaseReply(h);
  return port;
}

void Dump(Handle h, Conversation c, EachMappingProc each, REF data) {
  Start(h, c, 4);
  h->procs->sendCallAndReceiveReply(h, 1000, 10);
  // A nonzero word precedes each mapping and a zero ends the list: 1, 100000, 2, 17, 111, 0 gives
  // one call of each, and a lone 0 gives none.
  while (h->procs->getF(h) != 0) {
    Mapping m;
    m.program = h->procs->getF(h);
    m.version = h->procs->getF(h);
    m.protocol = h->procs->getF(h);
    m.port = h->procs->getF(h);
    // The rest of the list is still unread in h, so each must not start another call on this
    // handle; m lasts only until each returns.
    each(m, data);
  }
  h->procs->releaseReply(h);
}

namespace {
void StartCallit(Handle h, Conversation c, CARD program, CARD version, CARD procedure, const Rope::TEXT *args) {
  Start(h, c, 5);
  h->procs->putF(h, program);
  h->procs->putF(h, version);
  h->procs->putF(h, procedure);
  SunRPC::PutRefText(h, args);
}
CallitResult ReadCallit(Handle h) {
  CallitResult r;
  r.port = h->procs->getF(h);
  r.results = SunRPC::GetRefText(h);
  return r;
}

// The port mapper forwards an indirect call from a socket of its own and
// answers from that socket, so a UDP handle takes the reply from any port of
// the port mapper's host for this call.
BOOL AnyReplyPort(Handle h, BOOL any) {
  // The result tells whether the setting was changed, so callers undo it only for a UDP handle.
  if (SunRPC::GetFlavor(h) != Atom::MakeAtom(Rope::FromCString("UDP"))) return false;
  SunRPCOnUDP::SetReplyFromAnyPort(h, any);
  return true;
}
}  // namespace

CallitResult Callit(Handle h, Conversation c, CARD program, CARD version, CARD procedure, const Rope::TEXT *args,
                    CARD timeout) {
  StartCallit(h, c, program, version, procedure, args);
  BOOL udp = AnyReplyPort(h, true);
  // Runs on an error too; otherwise later calls on h would go on taking replies from any port.
  ZM::Cleanup restore([&] {
    if (udp) AnyReplyPort(h, false);
  });
  // No retry, since a repeated request could make the port mapper run the forwarded procedure
  // twice.
  h->procs->sendCallAndReceiveReply(h, timeout, 0);
  CallitResult r = ReadCallit(h);
  h->procs->releaseReply(h);
  return r;
}

void CallWithMultipleReplies(Handle h, Conversation c, CARD program, CARD version, CARD procedure,
                             const Rope::TEXT *args, CARD timeout, EachReplyProc each, REF data) {
  StartCallit(h, c, program, version, procedure, args);
  BOOL udp = AnyReplyPort(h, true);
  ZM::Cleanup restore([&] {
    if (udp) AnyReplyPort(h, false);
  });
  ZM::Catch(
                      [&] {
                        h->procs->sendCallAndReceiveReply(h, timeout, 10);
                        for (;;) {
                          SunRPCOnUDP::Remote from = SunRPCOnUDP::GetReplyAddress(h);
                          CallitResult r = ReadCallit(h);
                          h->procs->releaseReply(h);
                          if (each(from.address, r.port, r.results, data)) return;
                          // receiveAnotherReply takes no conversation, so the handle is given it
                          // again for every further reply.
                          h->auth = c;
                          h->procs->receiveAnotherReply(h, timeout);
                        }
                      },
                      [&](const ZM::Raised &raised) {
                        const SunRPC::ErrorArgs *a = raised.ArgsOf(SunRPC::Error);
                        // A timeout is the normal end, even when no reply came and each was never
                        // called; other errors go on to the caller.
                        if (a != nullptr && SunRPC::IsCode(a->code, "timeout")) return ZM::UnwindWith(1);
                        return ZM::Reject();
                      });
}

}  // namespace SunPMapClient

void ZM_install_SunPMapClientStub() { ZM::DeclareProgram("SunPMapClientStub", {"SunPMapClient"}); }
void ZM_run_SunPMapClientStub() {}
