// The shell's record of installed packages and its commands: Install runs a
// package's ".require" command file once, Require does so in a fixed
// directory, Installed records packages, ForgetInstallation drops records,
// IfInstalled / IfNotInstalled / IfProcExported / IfProcNotExported run a line
// on a test, and WhenInstalled defers a line until a package is installed.
#include "CommanderInstallCommands.h"

#include "Atom.h"
#include "Commander.h"
#include "CommanderBackdoor.h"
#include "CommanderOps.h"
#include "IO.h"
#include "KRT_Th.h"
#include "InstallationComforts.h"
#include "List.h"
#include "PFS.h"
#include "PFSError.h"
#include "PFSNameFormats.h"
#include "Process.h"
#include "RopeList.h"
#include "RuntimeError.h"
#include "SymTab.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

struct InstallStatus {
  INT state;  // 0 not installed, 1 being installed, 2 installed
  BOOL found;
  BOOL failed;
  void *owner;  // the thread installing it while state is 1
  static constexpr const char *kTypeString = "CommanderInstallCommands.InstallStatus";
};

ZM::MonitorLock lock;
ZM::Condition changed;
SymTab::Ref installTable = nullptr;
SymTab::Ref pendingTable = nullptr;
ATOM notAtom = nullptr;

// Claims name's status: waits while another process installs it; answers it
// with state 1 (now owned by the caller) or 2.  A process that is itself
// installing the package gets state -1 instead of waiting for itself.
InstallStatus *AcquireInstallStatus(ROPE name) {
  ZM::MonitorGuard g(lock);
  SymTab::FetchResult f = SymTab::Fetch(installTable, name);
  InstallStatus *s;
  if (f.found) {
    s = static_cast<InstallStatus *>(f.val);
  } else {
    s = ZM::New<InstallStatus>();
    *s = InstallStatus{0, false, true, nullptr};
    SymTab::Insert(installTable, name, s);
  }
  while (s->state == 1) {
    if (s->owner == (void *)KRT_Th_CurrThread()) return nullptr;
    changed.Wait(lock);
  }
  if (s->state == 0) {
    s->state = 1;
    s->owner = (void *)KRT_Th_CurrThread();
  }
  return s;
}

void SetInstallState(InstallStatus *s, INT state) {
  ZM::MonitorGuard g(lock);
  s->state = state;
  if (state != 1) s->owner = nullptr;
  changed.Broadcast();
}

void Installed(ROPE name) {
  InstallStatus *s = AcquireInstallStatus(name);
  if (s == nullptr) return;
  {
    ZM::MonitorGuard g(lock);
    s->failed = false;
  }
  SetInstallState(s, 2);
}

void ForgetInstallation(ROPE name) {
  InstallStatus *s = AcquireInstallStatus(name);
  if (s != nullptr) SetInstallState(s, 0);
}

bool IsInstalledLocked(ROPE name) {
  SymTab::FetchResult f = SymTab::Fetch(installTable, name);
  return f.found && static_cast<InstallStatus *>(f.val)->state != 0;
}
bool IsInstalled(ROPE name) {
  ZM::MonitorGuard g(lock);
  return IsInstalledLocked(name);
}

RopeList::LORA GetInstalled() {
  RopeList::LORA names = nullptr;
  {
    ZM::MonitorGuard g(lock);
    SymTab::Pairs(installTable, [&](REF key, REF val) {
      if (static_cast<InstallStatus *>(val)->state == 2) names = RopeList::Cons(names, Rope::NarrowRope(key));
      return false;
    });
  }
  return RopeList::Sort(names, &RopeList::IgnoreCase);
}

bool IsExported(ROPE name) {
  INT dot = Rope::SkipTo(name, 0, R("."));
  if (dot >= Rope::Size(name)) return false;
  const void *p = InstallationBasicComforts::BasicProcFromNamedInterface(Rope::Substr(name, 0, dot),
                                                                         Rope::Substr(name, dot + 1));
  return p != nullptr && ZM_IsBound(static_cast<const ZM_ProcDescriptor *>(p));
}

// Runs a ".require" file in a nested commander that stops at the first
// failing line: TRUE when a line failed.
bool SecondSource(ROPE fileName, Commander::CommanderHandle cmd) {
  IO::STREAM s = PFS::StreamOpen(PFS::PathFromRope(fileName));
  ZM::Cleanup close([&] { IO::Close(s, true); });
  Commander::CommanderHandle child = CommanderOps::CreateFromStreams(s, nullptr, nullptr, cmd);
  CommanderBackdoor::GetCommandToolData(child)->stopOnFailure = 1;
  return CommanderOps::ReadEvalPrintLoop(child);
}

struct InstallResult {
  bool found, failed, itself;
};

InstallResult Install(ROPE name, Commander::CommanderHandle cmd) {
  InstallStatus *s = AcquireInstallStatus(name);
  if (s == nullptr) return {true, true, true};
  bool found, failed;
  if (s->state == 2) {
    ZM::MonitorGuard g(lock);
    found = s->found;
    failed = s->failed;
  } else {
    INT newState = 2;
    bool done = false;
    ZM::Cleanup reset([&] {
      if (!done) SetInstallState(s, 0);
    });
    ROPE file = Rope::Concat(name, R(".require"));
    bool exists = true;
    ZM::Catch([&] { PFS::FileInfo(PFS::PathFromRope(file)); },
              [&](const ZM::Raised &r) -> ZM_Answer {
                const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error);
                if (e != nullptr && e->group == PFS::ErrorGroup::user) {
                  exists = false;
                  return ZM::UnwindWith(0);
                }
                return ZM::Reject();
              });
    if (!exists) {
      found = false;
      failed = true;
      newState = 0;
    } else {
      found = true;
      failed = SecondSource(file, cmd);
      if (failed) newState = 0;
    }
    {
      ZM::MonitorGuard g(lock);
      s->found = found;
      s->failed = failed;
    }
    done = true;
    SetInstallState(s, newState);
  }
  if (!failed) {
    List::LIST lines = nullptr;
    {
      ZM::MonitorGuard g(lock);
      SymTab::FetchResult f = SymTab::Fetch(pendingTable, name);
      if (f.found) {
        lines = static_cast<List::LIST>(f.val);
        SymTab::Delete(pendingTable, name);
      }
    }
    for (List::LIST l = lines; l != nullptr; l = l->rest) CommanderOps::DoCommand(Rope::NarrowRope(l->first), cmd);
  }
  return {found, failed, false};
}

ROPE FailureLine(ROPE name, const InstallResult &r) {
  if (r.itself) return Rope::Cat(R("Install of "), name, R(" waits for its own installation.\n"));
  if (r.found) return Rope::Cat(name, R(".require file "), R(" failed.\n"));
  return Rope::Cat(R("Failed to find "), name, R(".require file.\n"));
}

// Runs body; a PFS.Error of the group user becomes the command's error.
template <class F>
void UserErrorsFail(F body) {
  ROPE msg = nullptr;
  bool failed = false;
  ZM::Catch(body, [&](const ZM::Raised &r) -> ZM_Answer {
    const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error);
    if (e != nullptr && e->group == PFS::ErrorGroup::user) {
      msg = e->explanation;
      failed = true;
      return ZM::UnwindWith(0);
    }
    return ZM::Reject();
  });
  if (failed) CommanderOps::Fail(msg);
}

const char kInstallDoc[] =
    "Install (-a|-~a|packageName)* - Ensure the installation of one or more packages. -a => install again, even if "
    "already installed";
const char kRequireDoc[] = "Usage: Require <world> <component> <resource> - Ensure the installation of a resource";

Commander::CommandResult InstallCommand(Commander::CommanderHandle cmd) {
  bool again = false, any = false;
  Commander::CommandResult result{};
  UserErrorsFail([&] {
    for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
      any = true;
      if (Rope::Equal(a, R("-a"), false)) {
        again = true;
        continue;
      }
      if (Rope::Equal(a, R("-~a"), false)) {
        again = false;
        continue;
      }
      if (again) ForgetInstallation(a);
      InstallResult r = Install(a, cmd);
      if (r.failed) result = {Commander::Failure(), Rope::Cat(result.msg, FailureLine(a, r))};
    }
  });
  if (!any) return {Commander::Failure(), R(kInstallDoc)};
  return result;
}

Commander::CommandResult RequireCommand(Commander::CommanderHandle cmd) {
  CommanderOps::ArgumentVector v = CommanderOps::Parse(cmd);
  if (v->size != 4) CommanderOps::Fail(R(kRequireDoc));
  ROPE world = v->elements[1], component = v->elements[2], resource = v->elements[3];
  InstallResult r{};
  UserErrorsFail([&] {
    PFS::DoInWDir(PFS::PathFromRope(Rope::Cat(R("/"), world, R("/"), component, R("/"))),
                  [&] { r = Install(resource, cmd); });
  });
  if (r.failed) return {Commander::Failure(), FailureLine(resource, r)};
  return {};
}

Commander::CommandResult InstalledCommand(Commander::CommanderHandle cmd) {
  bool any = false;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    any = true;
    Installed(a);
  }
  if (!any) {
    RopeList::LORA names = GetInstalled();
    for (RopeList::LORA l = names; l != nullptr; l = l->rest)
      IO::PutRope(cmd->out, Rope::Cat(l->first, R(l->rest ? " " : "\n")));
  }
  return {};
}

Commander::CommandResult ForgetInstallationCommand(Commander::CommanderHandle cmd) {
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) ForgetInstallation(a);
  return {};
}

// The first token of the line and the rest after it.
struct Split {
  ROPE token;
  ROPE rest;
};
Split FirstToken(Commander::CommanderHandle cmd) {
  IO::STREAM in = IO::RIS(cmd->commandLine);
  CommanderOps::Token t = CommanderOps::GetCmdToken(in);
  if (t.value == nullptr) CommanderOps::Fail(cmd->procData ? cmd->procData->doc : nullptr);
  return {t.value, IO::GetRope(in)};
}

bool IsNot(Commander::CommanderHandle cmd) { return cmd->procData && cmd->procData->clientData == notAtom; }

Commander::CommandResult IfInstalledCommand(Commander::CommanderHandle cmd) {
  Split s = FirstToken(cmd);
  if (IsInstalled(s.token) == IsNot(cmd)) return {};
  return CommanderOps::ExecuteCommand(cmd, s.rest);
}

Commander::CommandResult IfProcExportedCommand(Commander::CommanderHandle cmd) {
  Split s = FirstToken(cmd);
  if (IsExported(s.token) == IsNot(cmd)) return {};
  return CommanderOps::ExecuteCommand(cmd, s.rest);
}

Commander::CommandResult WhenInstalledCommand(Commander::CommanderHandle cmd) {
  IO::STREAM in = IO::RIS(cmd->commandLine);
  CommanderOps::Token t = CommanderOps::GetCmdToken(in);
  if (t.value == nullptr) {
    ZM::MonitorGuard g(lock);
    SymTab::Pairs(pendingTable, [&](REF key, REF val) {
      for (List::LIST l = static_cast<List::LIST>(val); l != nullptr; l = l->rest)
        IO::PutRope(cmd->out, Rope::Cat(R("WhenInstalled "), Rope::NarrowRope(key), R(" "), Rope::NarrowRope(l->first)));
      return false;
    });
    return {};
  }
  // The deferred line runs later in the directory current now; the
  // directory is quoted so that a blank or ";" in its name stays in it.
  ROPE dir = PFS::RopeFromPath(PFS::GetWDir());
  ROPE quoted = R("\"");
  for (INT i = 0; i < Rope::Size(dir); i++) {
    CHAR c = Rope::Fetch(dir, i);
    if (c == '"' || c == '\\') quoted = Rope::Cat(quoted, R("\\"));
    quoted = Rope::Cat(quoted, Rope::FromChar(c));
  }
  quoted = Rope::Cat(quoted, R("\""));
  ROPE line = Rope::Cat(R("From "), quoted, IO::GetRope(in));
  bool now;
  {
    ZM::MonitorGuard g(lock);
    now = IsInstalledLocked(t.value);
    if (!now) {
      SymTab::FetchResult f = SymTab::Fetch(pendingTable, t.value);
      List::LIST lines = f.found ? static_cast<List::LIST>(f.val) : nullptr;
      SymTab::Store(pendingTable, t.value, List::Append(lines, List::Cons(line, nullptr)));
    }
  }
  if (now) return CommanderOps::ExecuteCommand(cmd, line);
  return {};
}

void Start() {
  installTable = SymTab::Create(17, false);
  pendingTable = SymTab::Create(17, false);
  changed.SetTimeoutMsec(60000);
  changed.EnableAborts();
  notAtom = Atom::MakeAtom(R("NOT"));
  auto reg = [](const char *name, Commander::CommandProc proc, REF data, const char *doc) {
    Commander::Register(R(name), proc, R(doc), data, true);
  };
  reg("ForgetInstallation", ZM::ProcOf<&ForgetInstallationCommand>(), nullptr,
      "ForgetInstallation packageName* - Forget that one or more packages are installed");
  reg("IfInstalled", ZM::ProcOf<&IfInstalledCommand>(), nullptr,
      "packageName commandLine\ndo the commandLine if the named package has been installed");
  reg("IfNotInstalled", ZM::ProcOf<&IfInstalledCommand>(), notAtom,
      "packageName commandLine\ndo the commandLine if the named package has not been installed");
  reg("IfProcExported", ZM::ProcOf<&IfProcExportedCommand>(), nullptr,
      "interface.procedure commandLine\ndo the commandLine if the named procedure is exported");
  reg("IfProcNotExported", ZM::ProcOf<&IfProcExportedCommand>(), notAtom,
      "interface.procedure commandLine\ndo the commandLine if the named procedure is not exported");
  reg("Install", ZM::ProcOf<&InstallCommand>(), nullptr, kInstallDoc);
  reg("Installed", ZM::ProcOf<&InstalledCommand>(), nullptr,
      "packageName ... - Record the named packages as having been installed\n  (no args tells you what has been "
      "installed)");
  reg("Require", ZM::ProcOf<&RequireCommand>(), nullptr, kRequireDoc);
  reg("WhenInstalled", ZM::ProcOf<&WhenInstalledCommand>(), notAtom,
      "packageName commandLine\ndo the commandLine as soon as the named package becomes installed\n(no arguments => "
      "print the pending commands)");
  for (const char *p : {"BasicMorva", "MorvaCore", "Commander"}) Installed(R(p));
  const struct {
    const char *proc, *package;
  } probes[] = {{"LocalRegistration.AddProps", "DebugNubMorvaParts"},
                {"Feedback.Append", "Feedback"},
                {"LocalRegistryAgent.MaintainService", "LocalRegistryAgent"},
                {"LocalRegistryClient.Register", "LocalRegistryClient"},
                {"PFS.FileInfo", "PFS"},
                {"SunPMapClient.CallWithMultipleReplies", "SunPMapClient"},
                {"SunRPC.StartCall", "SunRPCRuntime"},
                {"SystemNames.UserName", "SystemNames"}};
  // Without the installation's inspection interfaces (a shell on its own)
  // nothing is known to be exported.
  for (const auto &p : probes) {
    bool exported = false;
    if (!ZM::Catches(RuntimeError::LinkageFault, [&] { exported = IsExported(R(p.proc)); }) && exported)
      Installed(R(p.package));
  }
}
ZM::LazyStart start{&Start};

}  // namespace

void ZM_install_CommanderInstallCommandsImpl() { ZM::DeclareProgram("CommanderInstallCommandsImpl", {}); }
void ZM_run_CommanderInstallCommandsImpl() { start.Ensure(); }
