// Import and export of Sun RPC services through the port mapper.
#include "SunRPCBinding.h"

#include "BasicPackages.h"
#include "Convert.h"
#include "NetworkName.h"
#include "RuntimeError.h"
#include "SunPMapClient.h"
#include "SunRPCOnNetworkStream.h"
#include "SunRPCOnUDP.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"

namespace SunRPCBinding {

namespace {

using Rope::ROPE;
ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// Error is not among the errors Translating catches, so a Fail inside its body reaches the caller
// with its own code and details.
[[noreturn]] void Fail(ErrorCode code, ROPE explanation, List::LIST details) {
  ZM::Raise(Error, ErrorArgs{code, explanation, details});
}

// The code a caught SunRPC or SunRPCAuth atom becomes.
ErrorCode CodeFor(Atom::ATOM caught, ErrorCode otherwise) {
  // These codes become protocolError whichever of the two interfaces raised them; otherwise is
  // used only for a code that none of the tests here knows.
  for (const char *p : {"protocol", "protocolError", "wrongRPCVersion", "wrongProgram", "wrongProgramVersion",
                        "wrongProc"})
    if (SunRPC::IsCode(caught, p)) return protocolError;
  if (SunRPC::IsCode(caught, "unreachable")) return registryNotAvailable;
  if (SunRPC::IsCode(caught, "timeout")) return timeout;
  return otherwise;
}

// Runs body; SunRPC, SunRPCAuth and NetworkName errors leave as Error.
template <class F>
void Translating(const char *rpcPlace, const char *authPlace, F body) {
  // The handler only records what it caught. Error is raised after the catch, when body has
  // already been unwound.
  Atom::ATOM caught = nullptr;
  BOOL auth = false;
  NetworkName::ErrorArgs name{};
  BOOL named = false;
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
      caught = a->code;
      return ZM::UnwindWith(1);
    }
    if (const SunRPCAuth::ErrorArgs *a = r.ArgsOf(SunRPCAuth::Error)) {
      caught = a->code;
      auth = true;
      return ZM::UnwindWith(1);
    }
    if (const NetworkName::ErrorArgs *a = r.ArgsOf(NetworkName::Error)) {
      name = *a;
      named = true;
      return ZM::UnwindWith(1);
    }
    // Lets through what is not translated, such as the Error of Fail and
    // RuntimeError::UnnamedError.
    return ZM::Reject();
  });
  if (named) Fail(nameLookupFailed, name.msg, List::Cons(List::Cons(A("NetworkNameError"), List::Cons(name.codes, nullptr)), nullptr));
  if (caught == nullptr) return;
  ErrorCode code = CodeFor(caught, auth ? authenticationProblem : someError);
  // A wrongProgram caught in Import reads "SunRPC Error in SunRPCBinding.Import protocolError,
  // wrongProgram": the place, the code it became, then the code caught.
  ROPE explanation = Rope::Cat(R(auth ? authPlace : rpcPlace), R(" "), Atom::GetPName(AtomFromErrorCode(code)),
                               R(", "), Atom::GetPName(caught));
  Fail(code, explanation, List::Cons(List::Cons(A("SunRPCError"), List::Cons(caught, nullptr)), nullptr));
}

// The switch "SunRPC" "serverAddress": a cell of the address's text, the
// loopback address unless set.
Arpa::Address ServerAddress() {
  // Read anew at each Export, so a changed switch applies to servers created afterwards.
  REF v = SystemSwitch::Find(A("SunRPC"), A("serverAddress"));
  // A cell is replaced by the rope in it; a switch that holds the rope directly skips this step.
  if (v != nullptr && ZM::IsType<ROPE>(v)) v = *static_cast<ROPE *>(v);
  // An absent switch, a value that is no rope and an empty rope all give 127.0.0.1.
  if (v == nullptr || !Rope::IsRope(v) || Rope::Size(static_cast<ROPE>(v)) == 0) return 0x7F000001;
  return Convert::ArpaAddressFromRope(static_cast<ROPE>(v));
}

}  // namespace

// kNames is indexed by the code, so its order must follow ErrorCode: 8 gives "timeout". A new code
// needs its name here and a higher bound; a code above 10 gives nullptr.
Atom::ATOM AtomFromErrorCode(CARD code) {
  static const char *const kNames[] = {"ok",       "someError",    "nameLookupFailed",  "registryNotAvailable",
                                       "registrationFailed", "serviceNotAvailable", "authenticationProblem",
                                       "protocolError", "timeout", "brokenConnection", "notSupported"};
  return code <= 10 ? A(kNames[code]) : nullptr;
}

// Resolves host, asks the port mapper there for the service's port with a UDP handle, then either
// turns that same handle to the service or opens a stream. The conversation serves the lookup only
// and is not handed to the caller.
SunRPC::Handle Import(ROPE host, CARD program, CARD version, REF, CARD transport, Atom::ATOM nameService,
                      REF registry) {
  if (registry != nullptr) Fail(notSupported, R("requested registry not supported"), nullptr);
  SunRPC::Handle result = nullptr;
  Translating("SunRPC Error in SunRPCBinding.Import", "SunRPCAuth Error in SunRPCBinding.Import", [&] {
    ROPE addressText = NetworkName::AddressFromName(A("ARPA"), host, nullptr, NetworkName::hostOnly, nameService).text;
    Arpa::Address address = Convert::ArpaAddressFromRope(addressText);
    SunRPC::Handle h = SunRPCOnUDP::Create(address, SunPMapClient::kPort);
    SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
    if (transport == kUDP) {
      CARD port = SunPMapClient::GetPort(h, c, program, version, SunPMapClient::kUDP);
      if (port == 0) Fail(serviceNotAvailable, R("requested service not available"), nullptr);
      // The lookup handle becomes the result: after an answer of 4567 it sends to port 4567 of the
      // same address and no longer to 111.
      SunRPCOnUDP::SetRemote(h, address, port);
      c->procs->terminate(c);
      result = h;
    } else if (transport == kStream) {
      CARD port = SunPMapClient::GetPort(h, c, program, version, SunPMapClient::kTCP);
      ROPE portText = Convert::RopeFromInt(INT(port), 10, false);
      ROPE streamAddress =
          NetworkName::AddressFromName(A("ARPA"), addressText, portText, NetworkName::hostAndPort, nameService).text;
      if (port == 0) Fail(serviceNotAvailable, R("requested service not available"), nullptr);
      result = SunRPCOnNetworkStream::Create(A("ARPA"), streamAddress);
      // The stream has a handle of its own, so the one used for the lookup is closed here.
      h->procs->destroy(h);
      c->procs->terminate(c);
    } else {
      // Leaves Import untranslated, while Export reports an unknown transport as notSupported.
      ZM::Raise(RuntimeError::UnnamedError);
    }
  });
  return result;
}

// Creates the server first and registers it last, since the port is known only once the server has
// one. concurrency matters to the UDP server alone.
REF Export(const ServiceDescription &service, REF, CARD transport, CARD concurrency, BOOL replace, REF registry) {
  if (registry != nullptr) Fail(notSupported, R("requested registry not supported"), nullptr);
  REF server = nullptr;
  Translating("SunRPCBinding.Export", "SunRPCBinding.Export", [&] {
    // The port mapper refuses a mapping that already exists, so an old one is removed first. The
    // result is ignored because FALSE may just mean there was none. This removes the entries of
    // both transports: exporting over UDP and then over a stream with replace set leaves only the
    // stream registered.
    if (replace) SunPMapLocal::UnsetLocal(service.program, service.version);
    CARD port = 0, protocol = 0;
    if (transport == kUDP) {
      // Port 0 lets the system choose a free port, which GetServerPort then reads back; ":0" does
      // the same for the stream below.
      SunRPCOnUDP::UDPServer s = SunRPCOnUDP::CreateServerAt(service.program, service.version, service.serverProc,
                                                             ServerAddress(), 0, concurrency, service.clientData);
      port = SunRPCOnUDP::GetServerPort(s);
      protocol = SunPMapClient::kUDP;
      server = s;
    } else if (transport == kStream) {
      ROPE local = Rope::Cat(Convert::RopeFromArpaAddress(ServerAddress()), R(":0"));
      SunRPCOnNetworkStream::StreamServer s = SunRPCOnNetworkStream::CreateServer(
          service.program, service.version, service.serverProc, A("ARPA"), local, service.clientData);
      ROPE at = SunRPCOnNetworkStream::GetServerAddress(s).address;
      ROPE portPart = NetworkName::AddressFromName(A("ARPA"), at, nullptr, NetworkName::portOnly, nullptr).text;
      // The port part comes with its colon: ":4567" passes the match, and Substr from 1 leaves
      // "4567" to convert.
      if (!Rope::Match(R(":*"), portPart, true)) ZM::Raise(RuntimeError::UnnamedError);
      port = Convert::CardFromRope(Rope::Substr(portPart, 1), 10);
      protocol = SunPMapClient::kTCP;
      server = s;
    } else {
      Fail(notSupported, R("requested transport not supported by portmapper"), nullptr);
    }
    // FALSE covers both a refusal and a port mapper that gave no answer, so both end as
    // registrationFailed.
    if (!SunPMapLocal::SetLocal(service.program, service.version, protocol, port))
      Fail(registrationFailed, R("portmapper did not allow server registration"), nullptr);
  });
  return server;
}

}  // namespace SunRPCBinding

void ZM_install_SunRPCBindingImpl() { ZM::DeclareProgram("SunRPCBindingImpl", {"SunRPCBinding"}); }
void ZM_run_SunRPCBindingImpl() {
  Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("SunRPC")), name = Atom::MakeAtom(Rope::FromCString("serverAddress"));
  // A switch that is already defined keeps its value; the loopback default is only for when there
  // is none.
  if (SystemSwitch::Find(group, name) != nullptr) return;
  ROPE *cell = ZM::New<ROPE>();
  *cell = Rope::FromCString("127.0.0.1");
  SystemSwitch::Define(group, name, cell, Rope::FromCString("the address the Sun RPC servers are reached at"));
}
