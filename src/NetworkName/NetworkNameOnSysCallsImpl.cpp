// The system's name service for ARPA (flavor OnSysCalls): dotted-decimal
// literals, and the host's resolver for names and addresses.
#include <netinet/in.h>
#include <sys/socket.h>

#include "Convert.h"
#include "HostDependentSysCalls.h"
#include "IO.h"
#include "NetworkName.h"
#include "PosixErrno.h"
#include "UXStrings.h"
#include "ZMDeclare.h"

namespace NetworkName {

namespace {

// Two procedures, one per direction, are put in a registration record that Start hands to the
// registry. Both split their input into host and port and test the host for a numeric address
// first. AddressFromName falls back to the resolver when that test fails, while NameFromAddress
// treats it as a syntax error. Ports are numeric in both directions. Failures leave through Fail
// as a list of codes and a message.
ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

[[noreturn]] void Fail(List::LIST codes, ROPE msg) { ZM::Raise(Error, ErrorArgs{codes, msg}); }
// The flag, not a null test on b, decides the length: Codes(x, nullptr, true) keeps a null second
// entry, so a serviceError has two codes even when no errno is known.
List::LIST Codes(ATOM a, ATOM b = nullptr, BOOL two = false) {
  return two ? List::Cons(a, List::Cons(b, nullptr)) : List::Cons(a, nullptr);
}

struct Literal {
  BOOL ok;
  CARD address;
};
Literal HostLiteral(ROPE host) {
  Literal l{false, 0};
  // Convert::Error unwinds and leaves l at {false, 0}, so a host that is no literal becomes an
  // answer; other errors are rejected here and pass on.
  ZM::Catch([&] { l = {true, Convert::ArpaAddressFromRope(host)}; },
            [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return l;
}
// Dotted decimal, without the brackets; nothing for the null address.
ROPE LiteralText(CARD address) {
  if (address == 0) return nullptr;
  ROPE b = Convert::RopeFromArpaAddress(address);
  return Rope::Substr(b, 1, Rope::Size(b) - 2);
}
struct PortLiteral {
  BOOL ok;
  CARD port;
};
PortLiteral PortNumber(ROPE port) {
  // An empty port counts as valid with value 0, so callers must test the size of the text to tell
  // a missing port from a written 0.
  if (Rope::Size(port) == 0) return {true, 0};
  PortLiteral p{false, 0};
  ZM::Catch([&] { p = {true, Convert::CardFromRope(port)}; },
            [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return p;
}
ROPE Decimal(CARD n) { return IO::PutFR1(R("%g"), IO::card(n)); }

ROPE AddressFromName(Registration, ROPE name, ROPE portHint, Components components) {
  HostAndPort hp = Split(name);
  ROPE addressPart = nullptr, portPart = nullptr;
  if (components == hostOnly || components == hostAndPort) {
    Literal l = HostLiteral(hp.host);
    if (l.ok) {
      addressPart = LiteralText(l.address);
    } else {
      UXStrings::CString host = UXStrings::Create(hp.host);
      HostDependentSysCalls::HostEntry e = HostDependentSysCalls::GetHostByName(host);
      if (e.result < 0)
        Fail(Codes(A("serviceError"), PosixErrno::AtomFromErrno(PosixErrno::ErrnoFromRes(e.result)), true),
             Rope::Concat(R("name lookup failed for "), hp.host));
      // The next step reads four bytes through addresses[0], so the length, the family and both
      // pointers must hold first.
      if (e.addressLength != 4 || e.addressType != AF_INET || e.addresses == nullptr || e.addresses[0] == nullptr)
        Fail(Codes(A("serviceError"), nullptr, true), Rope::Concat(R("name lookup error for "), hp.host));
      // Unsigned bytes keep values above 127 from being sign-extended in the shifts. The bytes 10,
      // 1, 2, 3 give 0x0A010203, and the result keeps its brackets, unlike a literal.
      const unsigned char *b = reinterpret_cast<const unsigned char *>(e.addresses[0]);
      addressPart = Convert::RopeFromArpaAddress(CARD(b[0]) << 24 | CARD(b[1]) << 16 | CARD(b[2]) << 8 | b[3]);
    }
  }
  ROPE port = hp.port;
  if (components == portOnly || components == hostAndPort) {
    if (Rope::Size(port) == 0) port = portHint;
    PortLiteral p = PortNumber(port);
    if (!p.ok) Fail(Codes(A("notFound")), R("port name not found"));
    if (Rope::Size(port) > 0) portPart = Decimal(p.port);
  }
  if (Rope::Size(portPart) == 0) return addressPart;
  return Rope::Cat(addressPart, R(":"), portPart);
}

ROPE NameFromAddress(Registration, ROPE address, Components components) {
  HostAndPort hp = Split(address);
  ROPE namePart = nullptr, portPart = nullptr;
  if ((components == hostOnly || components == hostAndPort) && Rope::Size(hp.host) > 0) {
    Literal l = HostLiteral(hp.host);
    // There is no resolver fallback here: "not.an.address:5" fails before any lookup.
    if (!l.ok) Fail(Codes(A("syntax")), R("host address syntax"));
    // High byte first, the network order that a lookup by AF_INET address takes.
    unsigned char b[4] = {uint8_t(l.address >> 24), uint8_t(l.address >> 16), uint8_t(l.address >> 8),
                          uint8_t(l.address)};
    ROPE literal = LiteralText(l.address);
    HostDependentSysCalls::HostEntry e = HostDependentSysCalls::GetHostByAddr(b, 4, AF_INET);
    // A negative result carries an errno and becomes serviceError; a lookup that succeeds without
    // a name is notFound below.
    if (e.result < 0)
      Fail(Codes(A("serviceError"), PosixErrno::AtomFromErrno(PosixErrno::ErrnoFromRes(e.result)), true),
           Rope::Concat(R("address lookup failed for "), literal));
    if (e.name == nullptr) Fail(Codes(A("notFound")), Rope::Concat(R("address lookup error for "), literal));
    namePart = UXStrings::ToRope(e.name);
  }
  if ((components == portOnly || components == hostAndPort) && Rope::Size(hp.port) > 0) {
    PortLiteral p = PortNumber(hp.port);
    if (!p.ok) Fail(Codes(A("syntax")), R("port number syntax"));
    portPart = Decimal(p.port);
  }
  if (components == hostOnly) return namePart;
  if (components == portOnly) return portPart;
  return Rope::Cat(namePart, R(":"), portPart);
}

void Start() {
  // The record is filled in before Register makes it reachable by callers.
  auto *r = ZM::New<NameServiceRegistrationRep>();
  r->family = A("ARPA");
  r->flavor = A("OnSysCalls");
  r->addressFromName = &AddressFromName;
  r->nameFromAddress = &NameFromAddress;
  // Asked before every service registered earlier.
  Register(r->family, [&](Registration) { return Decision{2, r}; });
}
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace NetworkName

void ZM_install_NetworkNameOnSysCallsImpl() { ZM::DeclareProgram("NetworkNameOnSysCallsImpl", {}); }
void ZM_run_NetworkNameOnSysCallsImpl() { NetworkName::start.Ensure(); }
