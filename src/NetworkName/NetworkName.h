// Network names: translations between the names users type (host names,
// port numbers, host and port joined by ":") and the address texts the
// transports take, for any protocol family.  Translation services register
// per family and are asked in their list's order:
//
//     NetworkName::Answer a = NetworkName::AddressFromName(ARPA, R("localhost:80"), nullptr,
//                                                          NetworkName::hostAndPort, nullptr);
//     // a.text "[127.0.0.1]:80", a.flavor OnSysCalls
//
// The system's service, flavor OnSysCalls for the family ARPA, asks the
// host's resolver and reads dotted-decimal literals; port names are not
// looked up.
#pragma once

#include "Atom.h"
#include "List.h"
#include "Morva.h"
#include "Rope.h"

namespace NetworkName {

using Atom::ATOM;

enum Components : CARD { hostOnly = 0, portOnly = 1, hostAndPort = 2 };

struct ErrorArgs {
  List::LIST codes;
  ROPE msg;
};
inline ZM::ErrorOf<ErrorArgs> Error{"NetworkName.Error"};

struct NameServiceRegistrationRep;
using Registration = NameServiceRegistrationRep *;
// A service reports failure by raising Error.
typedef ROPE (*AddressFromNameProc)(Registration r, ROPE name, ROPE portHint, Components components);
typedef ROPE (*NameFromAddressProc)(Registration r, ROPE address, Components components);
typedef void (*UnregisteredProc)(Registration r);
struct NameServiceRegistrationRep {
  ATOM family;
  ATOM flavor;
  AddressFromNameProc addressFromName;
  NameFromAddressProc nameFromAddress;  // may be NIL
  UnregisteredProc unregistered;        // may be NIL
  static constexpr const char *kTypeString = "NetworkName.NameServiceRegistrationRep";
};

struct Answer {
  ROPE text;
  ATOM flavor;  // of the service that answered
};
// flavor NIL: any service.
Answer AddressFromName(ATOM family, ROPE name, ROPE portHint, Components components, ATOM flavor);
Answer NameFromAddress(ATOM family, ROPE address, Components components, ATOM flavor);
// Each family with a registration, until proc answers FALSE.
void EnumerateFamilies(Rope::ProcRef<BOOL(ATOM family)> proc);

// The callback is shown each registration of the family in order, then NIL,
// and answers an action: 0 next, 1 stop, 2 insert its registration before
// this one (after the last for NIL), 3 replace this one, 4 remove this one.
struct Decision {
  INT action;
  Registration registration;
};
void Register(ATOM family, Rope::ProcRef<Decision(Registration existing)> callback);

// The system resolver's splitting of a name or address text.
struct HostAndPort {
  ROPE host;
  ROPE port;
};
HostAndPort Split(ROPE text);

}  // namespace NetworkName

extern "C" void ZM_install_NetworkNameImpl();
extern "C" void ZM_run_NetworkNameImpl();
extern "C" void ZM_install_NetworkNameOnSysCallsImpl();
extern "C" void ZM_run_NetworkNameOnSysCallsImpl();
