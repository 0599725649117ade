// The service web registry: the registration list, the part file of this
// process, and the cleanup process that rewrites it and rebuilds the index.
#include "WebRegistry.h"

#include <cstdio>

#include "Commander.h"
#include "Convert.h"
#include "EnvironmentVariables.h"
#include "IO.h"
#include "PFS.h"
#include "PFSNameFormats.h"
#include "PFSNames.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "Termination.h"
#include "UXStrings.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace WebRegistry {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

ZM::MonitorLock lock;
ZM::Condition finished;
List::LIST registrations = nullptr;  // newest first
INT version = 0;
BOOL cleanupRunning = false;
Arpa::Address hostAddress = 0;
BOOL addressSet = false;
ROPE homeSetting = nullptr;
BOOL homeSet = false;
IO::STREAM traceStream = nullptr;

void Trace(ROPE format, std::initializer_list<IO::Value> values) {
  IO::STREAM s = traceStream;
  if (s == nullptr) return;
  ZM::Catch(
      [&] {
        IO::PutRope(s, R("WebRegistryImpl."));
        IO::PutFL(s, format, values);
        IO::PutRope(s, R("\n"));
      },
      [](const ZM::Raised &r) {
        if (r.IsUnwind()) return ZM::Reject();
        traceStream = nullptr;
        return ZM::UnwindWith(0);
      });
}
void Note(const char *tag, ROPE text) { Trace(R("%g: %g"), {IO::rope(R(tag)), IO::rope(text)}); }

Arpa::Address Address() {
  if (!addressSet) {
    hostAddress = Arpa::MyAddress();
    addressSet = true;
  }
  return hostAddress;
}
ROPE AddressText() {
  Arpa::Address a = Address();
  return IO::PutFLR(R("%g.%g.%g.%g"),
                    {IO::card(a >> 24), IO::card((a >> 16) & 0xFF), IO::card((a >> 8) & 0xFF), IO::card(a & 0xFF)});
}
// The web directory, or NIL when there is no home or no address.
ROPE WebDirectory() {
  ROPE home = homeSet ? homeSetting : EnvironmentVariables::Get(R("HOME"));
  if (Rope::Size(home) == 0 || Address() == 0) return nullptr;
  return Rope::Concat(home, R("/.morva/web/"));
}
ROPE PartFileName() {
  return IO::PutFR(R("%g.p%05g"), IO::rope(AddressText()), IO::int_(PosixSysCalls::GetPID()));
}

BOOL ContainsCaseless(ROPE text, const char *what) { return Rope::Find(text, R(what), 0, false) >= 0; }

ROPE PartFileContents() {
  ROPE r = nullptr;
  for (List::LIST l = registrations; l != nullptr; l = l->rest)
    r = Rope::Cat(r, R("\r\n"), static_cast<Registration>(l->first)->line);
  return r;
}

void MakeDirectory(ROPE path) {
  UXStrings::CString p = UXStrings::Create(path);
  PosixSysCalls::MkDir(p, 0755);
}

void WriteFile(ROPE name, ROPE contents) {
  Note("Filename", name);
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(name), PFS::AccessOptions::create);
  ZM::Cleanup close([&] { IO::Close(s); });
  IO::PutRope(s, contents);
}

// One file of an enumeration: old versions and the part files of ended
// processes of this host are deleted, everything else copied to the page.
void Each(IO::STREAM page, PFSNames::PATH name, BOOL *titled) {
  ROPE shortName = PFSNames::ShortNameRope(name);
  INT n = Rope::Size(shortName);
  if (n > 0 && Rope::Fetch(shortName, n - 1) == '~') {
    PFS::Delete(name);
    return;
  }
  INT dotP = Rope::FindBackward(shortName, R(".p"));
  if (dotP >= 0 && Rope::Match(R("*.*.*.*.p*"), shortName)) {
    ROPE host = Rope::Substr(shortName, 0, dotP);
    INT pid = -1;
    ZM::Catch([&] { pid = Convert::IntFromRope(Rope::Substr(shortName, dotP + 2)); },
              [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    if (pid > 0 && Rope::Equal(host, AddressText()) && PosixSysCalls::Kill(pid, 0) < 0) {
      PFS::Delete(name);
      return;
    }
  }
  ROPE text = PFS::RopeOpen(name).rope;
  if (ContainsCaseless(text, "<title>")) *titled = true;
  IO::PutRope(page, text);
}

void Coalese(ROPE dir) {
  ROPE parts = Rope::Concat(dir, R(".parts/"));
  IO::STREAM page = IO::ROS();
  IO::PutRope(page, R("<html>\r\n"));
  BOOL titled = false;
  auto each = [&](const char *pattern) {
    // Names in enumeration order; each handled on its own.
    List::LIST names = nullptr;
    ZM::Catch([&] {
      PFS::EnumerateForNames(PFS::PathFromRope(Rope::Concat(parts, R(pattern))), [&](PFSNames::PATH full) {
        names = List::Cons(full, names);
        return BOOL(true);
      });
    }, [](const ZM::Raised &r) { return r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    names = List::Reverse(names);
    for (List::LIST l = names; l != nullptr; l = l->rest) {
      ZM::Catch([&] { Each(page, static_cast<PFSNames::PATH>(l->first), &titled); },
                [&](const ZM::Raised &r) {
                  if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) {
                    Note("CoaleseEach", e->explanation);
                    return ZM::UnwindWith(0);
                  }
                  return ZM::Reject();
                });
    }
  };
  each("header*");
  ROPE header = IO::RopeFromROS(page, false);
  each("preamble*");
  each("*.*.*.*.p*");
  each("postamble*");
  IO::PutRope(page, R("</html>\r\n"));
  ROPE body = IO::RopeFromROS(page);
  if (!titled) {
    ROPE user = EnvironmentVariables::Get(R("USER"));
    body = Rope::Cat(header, R("<title>Morva Registry for "), user, R("</title>\r\n"),
                     Rope::Substr(body, Rope::Size(header)));
  }
  WriteFile(Rope::Concat(dir, R("index.html")), body);
}

void Cleanup() {
  ROPE dir = WebDirectory();
  for (;;) {
    ROPE contents;
    INT noted;
    {
      ZM::MonitorGuard g(lock);
      contents = PartFileContents();
      noted = version;
    }
    if (dir != nullptr) {
      MakeDirectory(Rope::Substr(dir, 0, Rope::Size(dir) - 1 - 4));  // .../.morva
      MakeDirectory(Rope::Substr(dir, 0, Rope::Size(dir) - 1));      // .../web
      MakeDirectory(Rope::Concat(dir, R(".parts")));
      WriteFile(Rope::Cat(dir, R(".parts/"), PartFileName()), contents);
    }
    {
      ZM::MonitorGuard g(lock);
      if (version != noted) continue;
    }
    if (dir != nullptr) Coalese(dir);
    ZM::MonitorGuard g(lock);
    if (version == noted) {
      Trace(R("Finished[ver: %g, a: %g]: cleanup := NIL"), {IO::int_(noted), IO::rope(R("Coalese"))});
      return;
    }
    Trace(R("Finished[ver: %g, a: %g]: version: %g"), {IO::int_(noted), IO::rope(R("Coalese")), IO::int_(version)});
  }
}

// Under the lock.  The process always clears the flag and wakes waiters,
// whatever ends it.
void StartCleanup() {
  if (cleanupRunning) return;
  cleanupRunning = true;
  PROCESS p = ZM::Fork([] {
    ZM::Cleanup done([] {
      ZM::MonitorGuard g(lock);
      cleanupRunning = false;
      finished.Broadcast();
    });
    ZM::Catch([] { Cleanup(); },
              [](const ZM::Raised &r) {
                if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) {
                  Note("Cleanup", e->explanation);
                  return ZM::UnwindWith(0);
                }
                if (r.Is(IO::Error)) {
                  Note("Cleanup", R("i/o error"));
                  return ZM::UnwindWith(0);
                }
                return ZM::Reject();
              });
  });
  Process::Detach(p);
}

void WaitForCleanup() {
  while (cleanupRunning) finished.Wait(lock);
}

// A process that never registered anything leaves the files alone.
void Quitting(REF) {
  {
    ZM::MonitorGuard g(lock);
    if (version == 0) return;
  }
  UnregisterAll();
}

Commander::CommandResult TraceCommand(Commander::CommanderHandle cmd) {
  traceStream = cmd->out;
  return {};
}

void Start() {
  finished.SetTimeoutMsec(1000);
  Commander::Register(R("WebRegistryImpl.Trace"), ZM::ProcOf<&TraceCommand>(), R("For debug of WebRegistry"), nullptr,
                      true);
  Termination::CallBeforeQuitWorld(&Quitting, nullptr);
}
ZM::LazyStart start{&Start};

}  // namespace

ROPE EscURL(ROPE url) {
  static const char kSpecial[] = "%\"&(){};'\\[]<,";
  ROPE out = url;
  for (INT i = Rope::Size(url) - 1; i >= 0; i--) {
    unsigned char c = static_cast<unsigned char>(Rope::Fetch(url, i));
    bool special = c < 33 || c > 126;
    for (const char *p = kSpecial; *p != 0 && !special; p++) special = c == static_cast<unsigned char>(*p);
    if (!special) continue;
    char hex[4];
    snprintf(hex, sizeof hex, "%%%02x", c);
    out = Rope::Cat(Rope::Substr(out, 0, i), R(hex), Rope::Substr(out, i + 1));
  }
  return out;
}

ROPE EscText(ROPE text) {
  ROPE out = nullptr;
  INT n = Rope::Size(text), from = 0;
  for (INT i = 0; i < n; i++) {
    const char *rep = nullptr;
    switch (Rope::Fetch(text, i)) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      default: continue;
    }
    out = Rope::Cat(out, Rope::Substr(text, from, i - from), R(rep));
    from = i + 1;
  }
  return Rope::Concat(out, Rope::Substr(text, from));
}

Registration RegisterURL(ROPE url, ROPE text, ROPE trailer) {
  start.Ensure();
  Note("RegisterURL", url);
  ROPE line = Rope::Cat(R("<p> <a HREF=\""), EscURL(url), R("\">"), EscText(text), trailer);
  if (!ContainsCaseless(trailer, "</a>")) line = Rope::Concat(line, R("</a>"));
  line = Rope::Concat(line, R("\r\n"));
  auto *r = ZM::New<RegistrationRep>();
  r->line = line;
  ZM::MonitorGuard g(lock);
  registrations = List::Cons(r, registrations);
  version++;
  Trace(R("RegisterURL: version := %g"), {IO::int_(version)});
  if (!cleanupRunning) Trace(R("RegisterURL: FORK Cleanup[]"), {});
  StartCleanup();
  return r;
}

Registration RegisterService(Atom::ATOM kind, ROPE port, ROPE path, ROPE text, ROPE trailer) {
  start.Ensure();
  ROPE url = IO::PutFLR(R("%g://%g:%g/%g"),
                        {IO::rope(Atom::GetPName(kind)), IO::rope(AddressText()), IO::rope(port), IO::rope(path)});
  return RegisterURL(url, text, trailer);
}

void Unregister(Registration r) {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  BOOL found = false;
  for (List::LIST l = registrations; l != nullptr; l = l->rest) found = found || l->first == r;
  if (!found) return;
  registrations = List::DRemove(r, registrations);
  if (!cleanupRunning) Trace(R("Unregister: FORK Cleanup[]"), {});
  StartCleanup();
  version++;
  Trace(R("Unregister: version := %g"), {IO::int_(version)});
}

void UnregisterAll() {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  registrations = nullptr;
  version++;
  Trace(R("UnregisterAll: start"), {});
  StartCleanup();
  WaitForCleanup();
  Trace(R("UnregisterAll: complete"), {});
}

void Synchronize() {
  start.Ensure();
  ZM::MonitorGuard g(lock);
  Trace(R("Synchronize: start"), {});
  StartCleanup();
  WaitForCleanup();
  Trace(R("Synchronize: complete"), {});
}

List::LIST GetServices() {
  ZM::MonitorGuard g(lock);
  return List::Append(registrations);
}

void SetHostAddress(Arpa::Address address) {
  ZM::MonitorGuard g(lock);
  hostAddress = address;
  addressSet = true;
}
void SetHomeDirectory(ROPE home) {
  ZM::MonitorGuard g(lock);
  homeSetting = home;
  homeSet = true;
}

}  // namespace WebRegistry

void ZM_install_WebRegistryImpl() { ZM::DeclareProgram("WebRegistryImpl", {"WebRegistry"}); }
void ZM_run_WebRegistryImpl() { WebRegistry::start.Ensure(); }
