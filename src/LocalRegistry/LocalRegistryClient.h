// The local service registry (program 390920 version 1, found through this
// host's port mapper), with which services announce themselves by name, a
// property list and a lifetime: client stubs over any Sun RPC handle
// (interface LocalRegistryClient), their error (LocalRegistry), and the
// agent that keeps one service registered while it runs
// (LocalRegistryAgent).
//
//     LocalRegistryAgent::Registration r =
//         LocalRegistryAgent::MaintainService(R("printer"), props, 60000, 20000);
//     ... LocalRegistryAgent::ChangeProps(r, newProps); ...
//     LocalRegistryAgent::StopService(r);   // withdrawn when this returns
#pragma once

#include "Atom.h"
#include "SunRPC.h"

namespace LocalRegistry {
// A property key that is not an ATOM, or a value neither a ROPE nor a REF
// TEXT; the properties before it have been written.
inline ZM::Error Error{"LocalRegistry.Error"};
}  // namespace LocalRegistry

namespace LocalRegistryClient {

using SunRPC::Handle;
using SunRPCAuth::Conversation;

inline constexpr CARD kProgram = 390920;
inline constexpr CARD kVersion = 1;

// The registry's result code: 0 success; every word above 3 reads as 3.
using ResultCode = CARD;
struct ServiceHandle {
  CARD a, b, c;
};
struct Registration {
  Rope::ROPE name;
  CARD lifetime;  // ms
  Atom::PropList properties;
};
struct RegisterResult {
  ResultCode code;
  ServiceHandle handle;  // when code is 0
};
struct GetHandlesResult {
  ResultCode code;
  CARD further;  // the code itself when it is not 0
};
struct GetRegistrationResult {
  ResultCode code;
  Rope::ROPE name;
  CARD word;
  Atom::PropList properties;  // in wire order, keys atoms, values ropes
};
typedef void (*EachNameProc)(Rope::ROPE name, REF data);
typedef void (*EachHandleProc)(const ServiceHandle &h, REF data);

void Null(Handle h, Conversation c);
RegisterResult Register(Handle h, Conversation c, const Registration &r, CARD further);
ResultCode Refresh(Handle h, Conversation c, const ServiceHandle &s, CARD lifetime);
ResultCode GetNames(Handle h, Conversation c, EachNameProc each, REF data);
GetHandlesResult GetHandles(Handle h, Conversation c, Rope::ROPE name, EachHandleProc each, REF data);
GetRegistrationResult GetRegistration(Handle h, Conversation c, const ServiceHandle &s);

}  // namespace LocalRegistryClient

namespace LocalRegistryAgent {

struct ServiceRegistrationPrivate;
using Registration = ServiceRegistrationPrivate *;

// Forks the maintainer (detached): registers the service, refreshes it every
// period ms, registers it afresh after failures and changed properties.
Registration MaintainService(Rope::ROPE name, Atom::PropList properties, CARD lifetime, CARD period);
// Taken up at the maintainer's next cycle.  NIL does nothing.
void ChangeProps(Registration r, Atom::PropList properties);
// Withdraws the registration and waits until the maintainer has ended.  NIL
// does nothing.
void StopService(Registration r);

}  // namespace LocalRegistryAgent

namespace LocalRegistryAgentBackdoor {
// Nonzero: the maintainers report their errors through the feedback router
// "LocalRegistry".
void SetVerbosity(INT value);
}  // namespace LocalRegistryAgentBackdoor

extern "C" void ZM_install_LocalRegistryClientStubs();
extern "C" void ZM_run_LocalRegistryClientStubs();
extern "C" void ZM_install_LocalRegistryAgentImpl();
extern "C" void ZM_run_LocalRegistryAgentImpl();
