// The registry of file-system classes, the handle cache and its sweeper.
#include "PFSClass.h"

#include "Atom.h"
#include "Process.h"
#include "SymTab.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PFSClass {

namespace {

struct Registration {
  ATOM flavor;
  ROPE suffix;  // "-" + the flavor's name
  GetHandleProc getHandle;
  Registration *next;
  static constexpr const char *kTypeString = "PFSClass.Registration";
};

constexpr INT kSweepSeconds = 6;
constexpr INT kDownLifetime = 60;

ZM::MonitorLock lock;     // the registry, the sweeper's wait, ClearCachedServer
ZM::Condition sweepTimer;  // the sweeper's wait
Registration *registrations = nullptr;  // newest first
SymTab::Ref cache = nullptr;             // file-system name -> handle, case ignored
MaintenanceProcs downProcs = nullptr;
BasicTime::Pulses (*clock)() = &BasicTime::GetClockPulses;
BasicTime::Pulses lastPass = 0;
INT passes = 0;

ROPE Lit(const char *s) { return Rope::FromCString(s); }
ATOM AtomOf(const char *s) { return Atom::MakeAtom(Lit(s)); }

// ---- down handles ----
void DownSweep(FileSystemHandle h, INT seconds) {
  DownRecord *d = ZM::Narrow<DownRecord>(h->data);
  d->ttl = seconds >= d->ttl ? 0 : d->ttl - seconds;
}

ValidateResult DownValidate(FileSystemHandle h) {
  DownRecord *d = ZM::Narrow<DownRecord>(h->data);
  return {d->ttl == 0, d->msg};
}

FileSystemHandle MakeDownHandle(ROPE name, ATOM reason, ROPE msg) {
  DownRecord *d = ZM::New<DownRecord>();
  d->ttl = kDownLifetime;
  d->reason = reason;
  d->msg = msg;
  FileSystemHandle h = ZM::New<FileSystemHandleRep>();
  h->flavor = AtomOf("DOWN");
  h->name = name;
  h->maintenanceProcs = downProcs;
  h->procs = nullptr;
  h->data = d;
  return h;
}

[[noreturn]] void RaiseFor(FileSystemHandle h, ROPE msg) {
  ATOM reason = AtomOf("fsNotAvailable");
  if (h != nullptr && ZM::IsType<DownRecord>(h->data)) {
    DownRecord *d = static_cast<DownRecord *>(h->data);
    reason = d->reason;
    if (msg == nullptr) msg = d->msg;
  }
  ZM::Raise(Error, ErrorArgs{reason, msg});
}

BOOL EndsWith(ROPE name, ROPE suffix) {
  INT n = Rope::Size(name), s = Rope::Size(suffix);
  return n >= s && Rope::Equal(Rope::Substr(name, n - s, s), suffix, false);
}

// The first registration whose suffix ends fsName, and the server part.
Registration *FindClass(ROPE fsName, ROPE *server) {
  ZM::MonitorGuard g(lock);
  for (Registration *r = registrations; r != nullptr; r = r->next) {
    if (EndsWith(fsName, r->suffix)) {
      *server = Rope::Substr(fsName, 0, Rope::Size(fsName) - Rope::Size(r->suffix));
      return r;
    }
  }
  return nullptr;
}

// ---- the sweeper ----
INT SecondsSince(BasicTime::Pulses then, BasicTime::Pulses now) {
  INT d = INT(now - then);
  if (d < 0) d = 0;
  CARD us = CARD(d);
  if (us <= 0xFFFFFFFFu - 500000u) us += 500000u;
  return INT(us / 1000000u);
}

void SweeperLoop() {
  for (;;) {
    INT seconds;
    {
      ZM::MonitorGuard g(lock);
      for (;;) {
        BasicTime::Pulses now = clock();
        seconds = SecondsSince(lastPass, now);
        if (seconds >= kSweepSeconds) {
          lastPass = now;
          break;
        }
        sweepTimer.Wait(lock);
      }
    }
    SymTab::Pairs(cache, [&](ROPE, REF val) -> BOOL {
      FileSystemHandle h = static_cast<FileSystemHandle>(val);
      if (h->maintenanceProcs != nullptr && h->maintenanceProcs->sweep != nullptr)
        h->maintenanceProcs->sweep(h, seconds);
      return false;
    });
    ZM::MonitorGuard g(lock);
    passes++;
  }
}

void Body() {
  downProcs = ZM::New<MaintenanceProcsRep>();
  downProcs->sweep = &DownSweep;
  downProcs->validate = &DownValidate;
  cache = SymTab::Create(17, false);
  sweepTimer.SetTimeoutMsec(6000);
  sweepTimer.EnableAborts();
  lastPass = clock();
  Process::Detach(ZM::Fork([] { SweeperLoop(); }));
}

}  // namespace

void Register(ATOM flavor, GetHandleProc getHandle) {
  ZM::MonitorGuard g(lock);
  Registration **link = &registrations;
  while (*link != nullptr) {
    if ((*link)->flavor == flavor) {
      *link = (*link)->next;
    } else {
      link = &(*link)->next;
    }
  }
  if (!getHandle) return;
  Registration *r = ZM::New<Registration>();
  r->flavor = flavor;
  r->suffix = Rope::Concat(Lit("-"), Atom::GetPName(flavor));
  r->getHandle = getHandle;
  r->next = registrations;
  registrations = r;
}

FileSystemHandle GetFS(ROPE fsName) {
  FileSystemHandle handle = nullptr;
  ROPE downMsg = nullptr;
  SymTab::FetchResult f = SymTab::Fetch(cache, fsName);
  if (f.found) {
    FileSystemHandle h = static_cast<FileSystemHandle>(f.val);
    ValidateResult v = h->maintenanceProcs->validate(h);
    if (!v.obsolete) {
      if (v.downMsg == nullptr) return h;
      RaiseFor(h, v.downMsg);
    }
    handle = h;
    downMsg = v.downMsg;
  }
  ROPE server = nullptr;
  Registration *r = FindClass(fsName, &server);
  if (r != nullptr) {
    GetHandleResult got{nullptr, nullptr};
    GetHandleProc proc = r->getHandle;
    ZM::Catch([&] { got = proc(server, true); },
              [&](const ZM::Raised &e) {
                if (e.Is(Error) || e.Is(RuntimeError::Aborted)) return ZM::UnwindWith(1);
                return ZM::Reject();
              });
    if (got.handle != nullptr) got.handle->name = fsName;
    handle = got.handle;
    downMsg = got.downMsg;
  }
  if (handle == nullptr) {
    if (downMsg == nullptr) {
      downMsg = Lit("unknown fs");
      handle = MakeDownHandle(fsName, AtomOf("serverNotKnown"), downMsg);
    } else {
      handle = MakeDownHandle(fsName, AtomOf("serverNotAvailable"), downMsg);
    }
  }
  SymTab::Store(cache, handle->name, handle);
  if (downMsg != nullptr) RaiseFor(handle, downMsg);
  return handle;
}

void ClearCachedServer(ROPE fsName) {
  ZM::MonitorGuard g(lock);
  SymTab::Delete(cache, fsName);
}

}  // namespace PFSClass

namespace PFSClassBackdoor {

void SetClock(BasicTime::Pulses (*c)()) {
  ZM::MonitorGuard g(PFSClass::lock);
  PFSClass::clock = c != nullptr ? c : &BasicTime::GetClockPulses;
  PFSClass::lastPass = PFSClass::clock();
}

void PokeSweeper() {
  ZM::MonitorGuard g(PFSClass::lock);
  PFSClass::sweepTimer.Broadcast();
}

INT SweeperPasses() {
  ZM::MonitorGuard g(PFSClass::lock);
  return PFSClass::passes;
}

}  // namespace PFSClassBackdoor

void ZM_install_PFSClassImpl() { ZM::DeclareProgram("PFSClassImpl", {"PFSClass", "PFSClassBackdoor"}); }
void ZM_run_PFSClassImpl() { PFSClass::Body(); }
