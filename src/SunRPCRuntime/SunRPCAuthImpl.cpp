// The flavour table, the null flavour and the sweep daemon.
#include <atomic>

#include "BasicTime.h"
#include "Process.h"
#include "RefText.h"
#include "SunRPCAuth.h"
#include "SunRPCRuntimePrivate.h"
#include "ZMMonitor.h"

namespace SunRPCAuth {

namespace {

// Maps a flavour number to its registered procedures and passes Initiate and Authenticate on to
// them, together with the client data given at registration. StartAuth has to run before anything
// else here, since it creates the table, the null flavour's shared objects and the sweep daemon.
// Initiate raises for a flavour it cannot serve, while Authenticate answers badCredentials,
// because its flavour arrives with a call and a bad one is an ordinary result. Sweeping runs under
// sweepLock; lookups take no lock.
struct FlavorRegistrationRep {
  InitiateProc initiate;
  AuthenticateProc authenticate;
  SweepProc sweep;
  REF clientData;
  static constexpr const char *kTypeString = "SunRPCAuth.FlavorRegistrationRep";
};
using FlavorRegistration = FlavorRegistrationRep *;

// One reference per slot, read and written without a lock.
struct Table {
  // A registration is filled in before its pointer is stored with release order, and its fields
  // are not changed afterwards. A reader that loads with acquire order therefore sees a complete
  // record or nullptr, never a mixture of two registrations.
  std::atomic<FlavorRegistration> slots[kFlavors];
  static constexpr const char *kTypeString = "SunRPCAuth.Table";
};
Table *table = nullptr;

// Keeps the daemon and SweepFlavors from running sweep procedures at the same time, and guards
// lastSweep.
ZM::MonitorLock sweepLock;
BasicTime::GMT lastSweep = BasicTime::firstGMT;

REFTEXT emptyText = nullptr;
Conversation nullClient = nullptr;
Conversation nullServer = nullptr;

ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
[[noreturn]] void Fail(const char *code) { ZM::Raise(Error, ErrorArgs{A(code)}); }

Credentials NullCredentials(Conversation) { return {0, emptyText, 0, emptyText}; }
CARD NullCheck(Conversation, CARD, const TEXT *) { return 0; }
BOOL NullNoShortcut(Conversation) { return false; }
void NullTerminate(Conversation) {}
Conversation NullInitiate(CARD, CARD, CARD, CARD, REF) { return nullClient; }
// Accepts whatever credentials and verifier it is given. The conversation it returns has no procs,
// so a caller must test them before use.
AuthenticateResult NullAuthenticate(CARD, const TEXT *, CARD, const TEXT *, REF) {
  return {ok, 0, emptyText, nullServer};
}

void SweepDaemon() {
  for (;;) {
    Process::PauseMsec(30000);
    BasicTime::GMT now = BasicTime::Now();
    ZM::MonitorGuard g(sweepLock);
    INT elapsed = BasicTime::Period(lastSweep, now);
    // A clock that ran backwards sweeps nothing away.
    if (elapsed < 0) elapsed = 0;
    for (CARD f = 0; f < kFlavors; f++) {
      FlavorRegistration r = table->slots[f].load(std::memory_order_acquire);
      if (r != nullptr && r->sweep != nullptr) r->sweep(r->clientData, elapsed);
    }
    // Set even after the clock went back, so the next period is counted from the new time.
    lastSweep = now;
  }
}

}  // namespace

void Register(CARD flavor, InitiateProc initiate, AuthenticateProc authenticate, SweepProc sweep, REF clientData) {
  if (flavor >= kFlavors) Fail("flavorOutOfRange");
  FlavorRegistration r = nullptr;
  if (initiate != nullptr && authenticate != nullptr)
    r = ZM::New<FlavorRegistrationRep>(FlavorRegistrationRep{initiate, authenticate, sweep, clientData});
  table->slots[flavor].store(r, std::memory_order_release);
}

Conversation Initiate(CARD flavor, CARD a1, CARD a2, CARD a3) {
  if (flavor >= kFlavors) Fail("flavorOutOfRange");
  FlavorRegistration r = table->slots[flavor].load(std::memory_order_acquire);
  if (r == nullptr) Fail("flavorNotRegistered");
  return r->initiate(flavor, a1, a2, a3, r->clientData);
}

AuthenticateResult Authenticate(CARD credentialsFlavor, const TEXT *credentials, CARD verifierFlavor,
                                const TEXT *verifier) {
  // The range test comes before the index, so a flavour of 5 or more never reaches the table.
  FlavorRegistration r =
      credentialsFlavor < kFlavors ? table->slots[credentialsFlavor].load(std::memory_order_acquire) : nullptr;
  if (r == nullptr) return {badCredentials, 0, nullptr, nullptr};
  return r->authenticate(credentialsFlavor, credentials, verifierFlavor, verifier, r->clientData);
}

}  // namespace SunRPCAuth

namespace SunRPCAuthBackdoor {
// Passes the caller's seconds straight on and leaves lastSweep alone, so the daemon's own
// reckoning does not change.
void SweepFlavors(INT elapsedSeconds) {
  using namespace SunRPCAuth;
  ZM::MonitorGuard g(sweepLock);
  for (CARD f = 0; f < kFlavors; f++) {
    FlavorRegistration r = table->slots[f].load(std::memory_order_acquire);
    if (r != nullptr && r->sweep != nullptr) r->sweep(r->clientData, elapsedSeconds);
  }
}
}  // namespace SunRPCAuthBackdoor

namespace SunRPCRuntimePrivate {
// The order matters: Register and the daemon both use table, and the null procedures hand out
// emptyText and the two conversations, so these exist before the flavour is registered and the
// daemon starts.
void StartAuth() {
  using namespace SunRPCAuth;
  table = ZM::New<Table>();
  emptyText = RefText::New(0);
  static auto *procs = ZM::New<ConversationProcsRep>(
      ConversationProcsRep{&NullCredentials, &NullCheck, &NullNoShortcut, &NullTerminate});
  nullClient = ZM::New<ConversationRep>(ConversationRep{procs, nullptr});
  nullServer = ZM::New<ConversationRep>(ConversationRep{nullptr, nullptr});
  Register(0, &NullInitiate, &NullAuthenticate, nullptr, nullptr);
  Process::Detach(ZM::Fork([] { SweepDaemon(); }));
}
}  // namespace SunRPCRuntimePrivate
