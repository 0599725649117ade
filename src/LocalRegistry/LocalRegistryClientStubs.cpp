// Client stubs of the local service registry's six procedures.
#include "LocalRegistryClient.h"

#include "ZMDeclare.h"

namespace LocalRegistryClient {

namespace {

// Turns each registry procedure into one synchronous call on a caller's RPC handle. A stub starts
// the call with its procedure number, writes the arguments, sends, and then reads the results from
// the same handle. Arguments and results have no tags, so the order of the put and get calls is
// the wire format and must not change. A nonzero result code ends the reading, as the remaining
// results are expected just after a 0.
constexpr CARD kNullTimeout = 500;
constexpr CARD kTimeout = 1000;
constexpr CARD kRetries = 10;

void Start(Handle h, Conversation c, CARD procedure) { SunRPC::StartCall(h, c, kProgram, kVersion, procedure); }
void Send(Handle h, CARD timeout = kTimeout) { h->procs->sendCallAndReceiveReply(h, timeout, kRetries); }
ResultCode GetCode(Handle h) {
  CARD code = h->procs->getF(h);
  return code > 3 ? 3 : code;
}
void PutHandle(Handle h, const ServiceHandle &s) {
  h->procs->putF(h, s.a);
  h->procs->putF(h, s.b);
  h->procs->putF(h, s.c);
}
ServiceHandle GetHandle(Handle h) {
  ServiceHandle s;
  s.a = h->procs->getF(h);
  s.b = h->procs->getF(h);
  s.c = h->procs->getF(h);
  return s;
}

// Each pair is preceded by true and the list ends with false, so kind=raster goes out as true,
// "kind", "raster", false. A bad key or value raises before the caller reaches Send, so the
// half-written call is not sent.
void PutProperties(Handle h, Atom::PropList props) {
  for (Atom::PropList p = props; p != nullptr; p = p->rest) {
    REF key = p->first != nullptr ? p->first->key : nullptr;
    REF val = p->first != nullptr ? p->first->val : nullptr;
    if (key == nullptr || !ZM::IsType<Atom::AtomRec>(key)) ZM::Raise(LocalRegistry::Error);
    BOOL rope = Rope::IsRope(val);  // NIL is the empty rope
    BOOL text = !rope && ZM::IsType<Rope::TEXT>(val);
    if (!rope && !text) ZM::Raise(LocalRegistry::Error);
    SunRPC::PutBool(h, true);
    SunRPC::PutRope(h, Atom::GetPName(static_cast<Atom::ATOM>(key)));
    if (text)
      SunRPC::PutRefText(h, static_cast<const Rope::TEXT *>(val));
    else
      SunRPC::PutRope(h, static_cast<Rope::ROPE>(val));
  }
  SunRPC::PutBool(h, false);
}
Atom::PropList GetProperties(Handle h) {
  // Kept in wire order: each pair goes at the end.
  Atom::PropList head = nullptr, *tail = &head;
  while (SunRPC::GetBool(h)) {
    Atom::ATOM key = Atom::MakeAtom(SunRPC::GetRope(h));
    Rope::ROPE val = SunRPC::GetRope(h);
    // Putting onto a nil list gives a single cell, which is then linked in through tail.
    Atom::PropList cell = Atom::PutPropOnList(nullptr, key, val);
    *tail = cell;
    tail = &cell->rest;
  }
  return head;
}

}  // namespace

void Null(Handle h, Conversation c) {
  Start(h, c, 0);
  Send(h, kNullTimeout);
  h->procs->releaseReply(h);
}

RegisterResult Register(Handle h, Conversation c, const Registration &r, CARD further) {
  Start(h, c, 1);
  SunRPC::PutRope(h, r.name);
  h->procs->putF(h, r.lifetime);
  PutProperties(h, r.properties);
  h->procs->putF(h, further);
  Send(h);
  RegisterResult res{GetCode(h), {0, 0, 0}};
  if (res.code == 0) res.handle = GetHandle(h);
  return res;
}

ResultCode Refresh(Handle h, Conversation c, const ServiceHandle &s, CARD lifetime) {
  Start(h, c, 2);
  PutHandle(h, s);
  h->procs->putF(h, lifetime);
  Send(h);
  return GetCode(h);
}

ResultCode GetNames(Handle h, Conversation c, EachNameProc each, REF data) {
  Start(h, c, 3);
  Send(h);
  ResultCode code = GetCode(h);
  if (code != 0) return code;
  // The callback runs between reads of one reply, so it must not start another call on the same
  // handle.
  for (CARD n = h->procs->getF(h); n > 0; n--) each(SunRPC::GetRope(h), data);
  return code;
}

GetHandlesResult GetHandles(Handle h, Conversation c, Rope::ROPE name, EachHandleProc each, REF data) {
  Start(h, c, 4);
  SunRPC::PutRope(h, name);
  Send(h);
  ResultCode code = GetCode(h);
  if (code != 0) return {code, code};
  for (CARD n = h->procs->getF(h); n > 0; n--) each(GetHandle(h), data);
  // This word follows the handles on the wire, so it can be read only after the loop has consumed
  // them all.
  return {code, h->procs->getF(h)};
}

GetRegistrationResult GetRegistration(Handle h, Conversation c, const ServiceHandle &s) {
  Start(h, c, 5);
  PutHandle(h, s);
  Send(h);
  GetRegistrationResult r{GetCode(h), nullptr, 0, nullptr};
  // The name, word and properties keep their nil and 0 defaults on failure.
  if (r.code != 0) return r;
  r.name = SunRPC::GetRope(h);
  r.word = h->procs->getF(h);
  r.properties = GetProperties(h);
  return r;
}

}  // namespace LocalRegistryClient

void ZM_install_LocalRegistryClientStubs() {
  ZM::DeclareProgram("LocalRegistryClientStubs", {"LocalRegistryClient", "LocalRegistry"});
}
void ZM_run_LocalRegistryClientStubs() {}
