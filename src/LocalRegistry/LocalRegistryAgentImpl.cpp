// The agent that keeps one service registered with this host's local
// service registry: a detached maintainer process per registration that
// registers, refreshes every period, registers afresh after any failure and
// when the properties change, and withdraws the registration when stopped.
#include <atomic>

#include "BasicTime.h"
#include "Convert.h"
#include "IO.h"
#include "LocalRegistryClient.h"
#include "MiscRegistry.h"
#include "Process.h"
#include "SimpleFeedback.h"
#include "SunPMapClient.h"
#include "SunRPCOnUDP.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace LocalRegistryAgent {

using LocalRegistryClient::ServiceHandle;
using Rope::ROPE;

// Keeps a named service announced to the local registry from a background process. MaintainService
// fills this shared record and forks Maintain, which loops: take the properties under the lock,
// run one Cycle without it, then wait on the condition for up to a period. Cycle wraps
// RegisterOrRefresh and turns the errors it survives into a report and a reset. ChangeProps and
// StopService reach the maintainer through the record's flags, guarded by the one module lock,
// while the Maintainer struct belongs to the forked process and needs no lock.
struct ServiceRegistrationPrivate {
  ROPE name;
  Atom::PropList properties;
  CARD lifetime;
  CARD period;
  ZM::Condition condition;
  PROCESS process;
  BOOL changed;
  BOOL going;
  BOOL stopRequested;
  BOOL gone;
  static constexpr const char *kTypeString = "LocalRegistryAgent.ServiceRegistrationPrivate";
};

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// Guards every registration's flags, properties and condition.
ZM::MonitorLock lock;
std::atomic<INT> verbosity{0};

// The maintainer's own state.
struct Maintainer {
  Registration r;
  SunRPC::Handle registry = nullptr;
  SunRPCAuth::Conversation registryConversation = nullptr;
  SunRPC::Handle pmap = nullptr;
  SunRPCAuth::Conversation pmapConversation = nullptr;
  ServiceHandle service{0, 0, 0};
  // Set once Register has answered 0. Cycle clears it after an error, so the next cycle registers
  // again instead of refreshing the old handle.
  BOOL registered = false;
  LocalRegistryClient::ResultCode code = 0;
  Atom::PropList properties = nullptr;
  BOOL changed = false;
};

void Report(Maintainer &m, ROPE error) {
  if (verbosity.load() == 0 || !SimpleFeedback::PutFLBound()) return;
  IO::Value v[3] = {IO::time(BasicTime::Now()), IO::rope(error), IO::rope(m.r->name)};
  SimpleFeedback::PutFL(A("LocalRegistry"), Feedback::whole, A("Error"), R("%g %g for %g in LocalRegistryAgentImpl"),
                        v, 3);
}

template <class F>
void Quietly(F f) {
  // Swallows just the two RPC error kinds, so one failed teardown step does not keep Close from
  // the remaining ones.
  ZM::Catch(f, [&](const ZM::Raised &raised) {
    if (raised.Is(SunRPC::Error) || raised.Is(SunRPCAuth::Error)) return ZM::UnwindWith(1);
    return ZM::Reject();
  });
}

// Each step on its own; the next cycle sets them up afresh.
void Close(Maintainer &m) {
  if (m.registry != nullptr) Quietly([&] { m.registry->procs->destroy(m.registry); });
  m.registry = nullptr;
  if (m.registryConversation != nullptr && m.registryConversation->procs != nullptr)
    Quietly([&] { m.registryConversation->procs->terminate(m.registryConversation); });
  m.registryConversation = nullptr;
  if (m.pmap != nullptr) Quietly([&] { m.pmap->procs->destroy(m.pmap); });
  m.pmap = nullptr;
  if (m.pmapConversation != nullptr && m.pmapConversation->procs != nullptr)
    Quietly([&] { m.pmapConversation->procs->terminate(m.pmapConversation); });
  m.pmapConversation = nullptr;
}

void RegisterOrRefresh(Maintainer &m, CARD lifetime) {
  // Each step needs the one before: the port mapper handle gives the registry's port, which the
  // registry handle needs. If a step raises an error Cycle survives, Cycle closes whatever was
  // made, so no half-built set reaches the next cycle.
  if (m.registry == nullptr || m.registryConversation == nullptr) {
    // This host's address (the null address, that is this host, when no
    // provider names one).
    Arpa::Address me = Convert::ArpaAddressFromRope(ThisMachine::Address(A("Arpa")));
    m.pmap = SunRPCOnUDP::Create(me, SunPMapClient::kPort);
    m.pmapConversation = SunRPCAuth::Initiate(0, 0, 0, 0);
    CARD port = SunPMapClient::GetPort(m.pmap, m.pmapConversation, LocalRegistryClient::kProgram,
                                       LocalRegistryClient::kVersion, SunPMapClient::kUDP);
    m.registry = SunRPCOnUDP::Create(me, port);
    m.registryConversation = SunRPCAuth::Initiate(0, 0, 0, 0);
  }
  if (!m.registered) {
    // The 3 forces the Register below. A refresh answered with a nonzero code takes the same path,
    // so a registry that no longer knows the handle gets a new registration within the same cycle.
    m.code = 3;
  } else if (m.changed) {
    // Withdraws the old entry before the new one is made. The answer is ignored because Register
    // follows whatever it says.
    LocalRegistryClient::Refresh(m.registry, m.registryConversation, m.service, 0);
    m.code = 3;
  } else {
    m.code = LocalRegistryClient::Refresh(m.registry, m.registryConversation, m.service, lifetime);
  }
  if (m.code != 0) {
    LocalRegistryClient::RegisterResult res =
        LocalRegistryClient::Register(m.registry, m.registryConversation, {m.r->name, lifetime, m.properties}, 0);
    m.service = res.handle;
    if (res.code == 0) m.registered = true;
  }
}

// Register or refresh; the four errors a cycle survives are reported and
// drop the handles.
void Cycle(Maintainer &m, CARD lifetime) {
  ROPE error = nullptr;
  ZM::Catch([&] { RegisterOrRefresh(m, lifetime); },
            [&](const ZM::Raised &raised) {
              if (const SunRPC::ErrorArgs *a = raised.ArgsOf(SunRPC::Error)) {
                error = IO::PutFR(R("SunRPC.Error[%g]"), IO::atom(a->code));
              } else if (const SunRPCAuth::ErrorArgs *a = raised.ArgsOf(SunRPCAuth::Error)) {
                error = IO::PutFR(R("SunRPCAuth.Error[%g]"), IO::atom(a->code));
              } else if (raised.Is(LocalRegistry::Error)) {
                error = R("LocalRegistry.Error");
              } else if (const Convert::ErrorArgs *a = raised.ArgsOf(Convert::Error)) {
                error = IO::PutFR(R("Convert.Error[%g, %g]"), IO::atom(Convert::AtomFromErrorType(a->reason)),
                                  IO::int_(a->index));
              } else {
                // Passed on, which ends Maintain's loop and runs its cleanup.
                return ZM::Reject();
              }
              return ZM::UnwindWith(1);
            });
  if (error == nullptr) return;
  Report(m, error);
  Close(m);
  m.registered = false;
}

void Maintain(Registration r) {
  Maintainer m;
  m.r = r;
  {
    ZM::MonitorGuard g(lock);
    // A stop that came before this process got the lock: nothing has been sent, so leave at once.
    // Testing stopRequested and setting going in one hold of the lock means StopService either
    // sees going and waits, or has its request seen here.
    if (r->stopRequested) {
      r->gone = true;
      r->condition.Broadcast();
      return;
    }
    r->going = true;
  }
  // However the loop ends (an abort, an error it does not survive): gone,
  // and the waiter told.
  ZM::Cleanup finish([&] {
    {
      ZM::MonitorGuard g(lock);
      r->gone = true;
      r->condition.Broadcast();
    }
    Close(m);
  });
  CARD lifetime = r->lifetime;
  for (;;) {
    {
      ZM::MonitorGuard g(lock);
      // The list itself is not copied and is read later without the lock, so a caller must not
      // alter it after handing it over. A ChangeProps during the cycle sets changed again for the
      // next one.
      m.properties = r->properties;
      m.changed = r->changed;
      r->changed = false;
    }
    Cycle(m, lifetime);
    BOOL stop;
    {
      ZM::MonitorGuard g(lock);
      // Tested first because a stop during Cycle has already broadcast and would otherwise be
      // slept through.
      if (!r->stopRequested) r->condition.Wait(lock);
      stop = r->stopRequested;
    }
    if (!stop) continue;
    // Withdrawn with a lifetime of 0.
    lifetime = 0;
    if (m.registered) Cycle(m, lifetime);
    break;
  }
}

}  // namespace

Registration MaintainService(ROPE name, Atom::PropList properties, CARD lifetime, CARD period) {
  Registration r = ZM::New<ServiceRegistrationPrivate>();
  r->name = name;
  r->properties = properties;
  r->lifetime = lifetime;
  r->period = period;
  // The condition's timeout is the refresh interval: with a period of 20000, a wait that nobody
  // ends early lasts about 20 s. The record must be complete before the fork, as Maintain reads
  // name and lifetime without the lock.
  Process::InitializeCondition(&r->condition, Process::MsecToTicks(period));
  Process::EnableAborts(&r->condition);
  r->process = ZM::Fork([r] { Maintain(r); });
  Process::Detach(r->process);
  return r;
}

void ChangeProps(Registration r, Atom::PropList properties) {
  if (r == nullptr) return;
  ZM::MonitorGuard g(lock);
  r->properties = properties;
  r->changed = true;
}

void StopService(Registration r) {
  if (r == nullptr) return;
  ZM::MonitorGuard g(lock);
  r->stopRequested = true;
  r->condition.Broadcast();
  // If Maintain is not yet going it will see the flag and leave without registering, so there is
  // nothing to wait for. Otherwise the wait needs a loop, since the condition also times out each
  // period. A repeated call returns at once because gone stays set.
  if (!r->going) return;
  while (!r->gone) r->condition.Wait(lock);
}

}  // namespace LocalRegistryAgent

namespace LocalRegistryAgentBackdoor {
void SetVerbosity(INT value) { LocalRegistryAgent::verbosity.store(value); }
}  // namespace LocalRegistryAgentBackdoor

void ZM_install_LocalRegistryAgentImpl() {
  ZM::DeclareProgram("LocalRegistryAgentImpl", {"LocalRegistryAgent", "LocalRegistryAgentBackdoor"});
}
void ZM_run_LocalRegistryAgentImpl() { SimpleFeedback::ImportPutFL(); }
