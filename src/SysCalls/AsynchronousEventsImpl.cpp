#include "AsynchronousEvents.h"
#include "AsynchronousEventsPrivate.h"

#include "KRT_BaseExit.h"
#include "KRT_Sig.h"
#include "PosixSignal.h"
#include "Process.h"
#include "Termination.h"
#include "ZMDeclare.h"

namespace AsynchronousEvents {

namespace {

struct Interest {
  KRT_Th_T thread;
  KRT_sigset_t set;
  Interest *next;
  static constexpr const char *kTypeString = "AsynchronousEvents.Interest";
};

ZM::MonitorLock lock;
Interest *interests = nullptr;  // newest first
PROCESS watcher{};

// Every kernel signal blocked but SIGTERM while the watcher waits.
constexpr KRT_sigset_t kWaitMask = 0x07FFF7FE;

KRT_sigset_t SetOfEvent(CARD event) {
  switch (event) {
    case PosixSignal::kSIGALRM: case PosixSignal::kSIGHUP: case PosixSignal::kSIGINT:
    case PosixSignal::kSIGPIPE: case PosixSignal::kSIGQUIT: case PosixSignal::kSIGTERM:
    case PosixSignal::kSIGUSR1: case PosixSignal::kSIGUSR2:
      return KRT_sigset_t(1) << event;
    default:
      return 0;
  }
}

// Under the monitor: with nobody left to serve, the watcher ends.
bool Done() {
  ZM::MonitorGuard m(lock);
  if (interests != nullptr) return false;
  Process::Detach(watcher);
  watcher = PROCESS{};
  return true;
}

void Forward(KRT_sigset_t arrived) {
  ZM::MonitorGuard m(lock);
  for (Interest **link = &interests; *link != nullptr;) {
    Interest *e = *link;
    KRT_sigset_t send = e->set & arrived;
    if (KRT_Th_T_SendSigs(e->thread, &send) < 0) {
      *link = e->next;  // its thread has ended
    } else {
      link = &e->next;
    }
  }
}

// The interrupts that end the program: SIGTERM always; SIGINT, SIGHUP and
// SIGQUIT too once the program asked for it (QuitWorldOnInterrupts).
constexpr KRT_sigset_t Bit(CARD event) { return KRT_sigset_t(1) << event; }
constexpr KRT_sigset_t kQuitOnInterrupts =
    Bit(PosixSignal::kSIGTERM) | Bit(PosixSignal::kSIGINT) | Bit(PosixSignal::kSIGHUP) | Bit(PosixSignal::kSIGQUIT);
KRT_sigset_t quitSet = Bit(PosixSignal::kSIGTERM);

void Watch() {
  Process::SetPriority(6);
  while (!Done()) {
    KRT_sigset_t arrived = 0;
    if (KRT_Sig_GetExternalInterrupts(&arrived, &kWaitMask, KRT_WAKE_FOREVER) < 0) continue;
    // Ending the program comes before any forwarding: a thread that took the
    // interrupt as an abort would go on to its next piece of work.
    static const struct {
      CARD event;
      const char *name;
    } kQuits[] = {{PosixSignal::kSIGTERM, "SIGTERM"},
                  {PosixSignal::kSIGINT, "SIGINT"},
                  {PosixSignal::kSIGHUP, "SIGHUP"},
                  {PosixSignal::kSIGQUIT, "SIGQUIT"}};
    for (const auto &q : kQuits)
      if (arrived & quitSet & Bit(q.event)) Termination::QuitWorld(Rope::FromCString(q.name), false);
    Forward(arrived);
  }
}

}  // namespace

void RegisterInterest(CARD event, BOOL reg) {
  KRT_sigset_t set = SetOfEvent(event);
  KRT_Th_T self = KRT_Th_CurrThread();
  bool unwatchable = false;
  {
    ZM::MonitorGuard m(lock);
    Interest *e = interests;
    while (e != nullptr && e->thread != self) e = e->next;
    if (e == nullptr) {
      if (!reg) return;
      e = ZM::New<Interest>();
      e->thread = self;
      e->set = 0;
      e->next = interests;
      interests = e;
    }
    if (reg) {
      e->set |= set;
    } else {
      e->set &= ~set;
      return;
    }
    if (e->set == 0) {
      unwatchable = true;
    } else if (watcher.thread == nullptr) {
      watcher = ZM::Fork([] { Watch(); });
    }
  }
  if (unwatchable) ZM_RaiseUnnamedError();
}

namespace {
PROCESS quitter{};

// The program's own interest, which keeps the watcher running: the watcher
// ends the world on each of the quit interrupts.
void Quitter() {
  for (CARD e : {PosixSignal::kSIGTERM, PosixSignal::kSIGINT, PosixSignal::kSIGHUP, PosixSignal::kSIGQUIT})
    RegisterInterest(e, true);
  for (;;) Process::Pause(Process::SecondsToTicks(3600));
}
}  // namespace

}  // namespace AsynchronousEvents

namespace AsynchronousEventsPrivate {
void QuitWorldOnInterrupts() {
  using namespace AsynchronousEvents;
  ZM::MonitorGuard m(lock);
  quitSet = kQuitOnInterrupts;
  KRT_Sig_SetQuitInterrupts(kQuitOnInterrupts);
  if (quitter.thread == nullptr) quitter = ZM::Fork([] { Quitter(); });
}

void HoldIfQuitting() {
  if (KRT_Sig_QuitInterruptsArrived() == 0 && !KRT_Base_Exiting()) return;
  // The watcher or the exit ends this thread soon.
  for (;;) Process::PauseMsec(1000);
}

BOOL WatcherRunning() {
  ZM::MonitorGuard m(AsynchronousEvents::lock);
  return AsynchronousEvents::watcher.thread != nullptr;
}
INT InterestCount() {
  ZM::MonitorGuard m(AsynchronousEvents::lock);
  INT n = 0;
  for (AsynchronousEvents::Interest *e = AsynchronousEvents::interests; e != nullptr; e = e->next) n++;
  return n;
}
}  // namespace AsynchronousEventsPrivate

void ZM_install_AsynchronousEventsImpl() {
  ZM::DeclareProgram("AsynchronousEventsImpl", {"AsynchronousEvents", "AsynchronousEventsPrivate"});
}
void ZM_run_AsynchronousEventsImpl() {}
