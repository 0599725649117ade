// The Run command: finds a module's object file through the search
// patterns, loads it with the incremental loader, installs it inside an
// installation transaction, starts it, and records what it loaded;
// RunDefaultSwitches; and the start-up code's working-directory call.
#include "RunCommands.h"

#include <cstring>

#include "BasicTime.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "SimpleFeedback.h"
#include "GlobalRunDefaults.h"
#include "IO.h"
#include "IncrementalLoad.h"
#include "List.h"
#include "PFS.h"
#include "PFSError.h"
#include "PFSNameFormats.h"
#include "PFSNames.h"
#include "Process.h"
#include "ProcessProps.h"
#include "RegisterRefLiteral.h"
#include "RuntimeError.h"
#include "SymTab.h"
#include "SystemNames.h"
#include "UXStrings.h"
#include "VaskLoadState.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

const char kRunDoc[] =
    "(-d | -a | -l | -q | -s | -t | -u InterfaceName* -x | ModuleOrFileName)*\n -d \tdon't start if unbound\n"
    " -a \trun again even if already run\n -l \tload only\n -o \tprefer optimized code\n"
    " -q \tquote (don't use file searching hacks)\n -s \tsilent - skip messages unless there are warnings or errors\n"
    " -t \tprint load timing info\n -u \tstart unbound exception list\n -x \tend unbound exception list";

SymTab::Ref moduleDirectories = nullptr;
SymTab::Ref loadedFiles = nullptr;
List::LIST optimizedSearch = nullptr;
List::LIST unoptimizedSearch = nullptr;
ROPE alternativeRoot = nullptr;
ATOM runDefaultSwitches = nullptr, runPatterns = nullptr;
ATOM routerName = nullptr, ranClass = nullptr;  // the messages' router and class

struct Switches {
  bool again = false, dontStart = false, symbolsOnly = false, loadOnly = false, optimized = false, quote = false,
       silent = false, timing = false, exceptionMode = false;
};

// One run of one module: its messages and what it found.
struct Run {
  Commander::CommanderHandle cmd;
  const Switches *sw;
  SymTab::Ref exceptions;
  ROPE unixName = nullptr;
  PFS::FileInfoRecord found{};
  bool failed = false;
};

// Errors go to the command's error stream; other messages to the router
// "RunCommands" (class Ran) when the feedback package is bound, else to the
// command's output.
void Append(Run *r, bool isError, const char *format, std::initializer_list<IO::Value> values) {
  Process::CheckForAbort();
  if (!isError && SimpleFeedback::PutFLBound()) {
    SimpleFeedback::PutFL(routerName, Feedback::whole, ranClass, R(format), values.begin(),
                          static_cast<INT>(values.size()));
    return;
  }
  IO::STREAM s = isError ? r->cmd->err : r->cmd->out;
  IO::PutFL(s, R(format), values);
  IO::PutChar(s, '\n');
  if (isError) r->failed = true;
}

void Bitch(Run *r, const char *format, bool isError) {
  if (!isError && r->sw->silent) return;
  Append(r, isError, format,
         {IO::rope(PFS::RopeFromPath(r->found.fullFName)), IO::card((CARD)r->found.bytes),
          IO::time(r->found.uniqueID.egmt)});
}

bool TestErr(Run *r, IncrementalLoad::Error e, const char *what) {
  if (e == nullptr) return false;
  Append(r, true, "file: %g; %g => Error[%g, %g, \"%q\"]",
         {IO::rope(r->unixName), IO::rope(R(what)), IO::boolean(e->fatal), IO::int_(e->errorNumber),
          IO::rope(e->message)});
  return true;
}

IncrementalLoad::SymEntry LookupName(const char *prefix, ROPE name, IncrementalLoad::FileEntry file) {
  ROPE n = Rope::Cat(R(prefix), name);
  IncrementalLoad::SymEntry e = IncrementalLoad::LookupSymEntry(n, false, true, file);
  if (e == nullptr) e = IncrementalLoad::LookupSymEntry(Rope::Cat(R("_"), n), false, true, file);
  return e;
}

List::LIST MakeSearch(bool debugFirst) {
  ROPE config = SystemNamesExtras::ConfigurationName();
  if (Rope::Equal(config, R("sunos4"))) config = R("sunos4g");
  ROPE suffix = Rope::Match(R("sunos5*"), config) || Rope::Match(R("irix5*"), config) ||
                        Rope::Match(R("linux*"), config)
                    ? R("/Foo.so")
                    : R("/Foo.vxo.o");
  ROPE d = Rope::Cat(config, R("d"));
  ROPE first = debugFirst ? d : config, second = debugFirst ? config : d;
  return List::Cons(Rope::Cat(first, suffix), List::Cons(Rope::Cat(second, suffix), List::Cons(R("Foo"), nullptr)));
}

ROPE FmtHacks(List::LIST list) {
  ROPE s = R("[");
  for (List::LIST l = list; l != nullptr; l = l->rest) s = Rope::Cat(s, R(" "), Rope::NarrowRope(l->first));
  return Rope::Cat(s, R(" ]"));
}

// The first candidate of the patterns that names a non-empty file.
bool DoIt(Run *r, ROPE s, INT start, INT end, List::LIST patterns) {
  for (List::LIST l = patterns; l != nullptr; l = l->rest) {
    ROPE p = Rope::NarrowRope(l->first);
    INT i = Rope::Find(p, R("Foo"));
    if (i < 0) {
      Append(r, false, "Hack \"%q\" doesn't contain \"Foo\" as a substring", {IO::rope(p)});
      continue;
    }
    ROPE candidate = Rope::Cat(Rope::Substr(s, 0, start), Rope::Substr(p, 0, i), Rope::Substr(s, start, end - start),
                               Rope::Substr(p, i + 3), Rope::Substr(s, end));
    PFS::FileInfoRecord info{};
    bool ok = !ZM::Catches(PFS::Error, [&] { info = PFS::FileInfo(PFS::PathFromRope(candidate)); });
    if (!ok || info.bytes <= 0) continue;
    r->found = info;
    return true;
  }
  return false;
}

bool FindWithHacks(Run *r, ROPE s, INT start, INT end) {
  List::LIST patterns;
  if (r->sw->quote) {
    patterns = List::Cons(R("Foo"), nullptr);
  } else {
    REF p = List::Assoc(runPatterns, ProcessProps::GetPropList());
    if (p != nullptr && ZM::IsType<List::Cell>(p)) patterns = static_cast<List::LIST>(p);
    else if (p != nullptr && Rope::IsRope(p)) patterns = List::Cons(Rope::NarrowRope(p), nullptr);
    else patterns = r->sw->optimized ? optimizedSearch : unoptimizedSearch;
  }
  if (DoIt(r, s, start, end, patterns)) return true;
  if (alternativeRoot != nullptr && Rope::Size(s) >= 7 && Rope::Equal(Rope::Substr(s, 0, 7), R("/Morva/"), false)) {
    ROPE s2 = Rope::Cat(alternativeRoot, Rope::Substr(s, 7));
    INT delta = Rope::Size(s2) - Rope::Size(s);
    if (Rope::Match(R("/Morva10*"), s2)) {
      if (Rope::Match(R("sunos*"), SystemNamesExtras::ConfigurationName()) &&
          DoIt(r, s2, start + delta, end + delta, List::Cons(R("sun4/Foo.vxo.o"), patterns)))
        return true;
    } else if (DoIt(r, s2, start + delta, end + delta, patterns)) {
      return true;
    }
  }
  Append(r, true, "Hint \"%q\" and patterns %g don't lead to any existing non-empty file",
         {IO::rope(s), IO::rope(FmtHacks(patterns))});
  Process::CheckForAbort();
  return false;
}

// The installation problems that count: unbound imports of excepted
// interfaces and, when running again, re-exports are dropped.
struct Problems {
  Run *run;
  ZM_Problem *kept;
  bool typeClash;
};
ZM::MonitorLock problemsLock;
Problems *problems = nullptr;
void Report(const ZM_Problem *p) {
  Problems *ps = problems;
  if (p->kind == ZM_PROBLEM_UNBOUND_IMPORT && p->interface != nullptr) {
    const char *n = VaskLoadState::InterfaceName(p->interface);
    if (n != nullptr && SymTab::Fetch(ps->run->exceptions, R(n)).found) return;
  }
  if (p->kind == ZM_PROBLEM_REEXPORT && ps->run->sw->again) return;
  if (p->kind == ZM_PROBLEM_TYPE_CLASH) ps->typeClash = true;
  ZM_Problem *copy = ZM::New<ZM_Problem>(*p);
  copy->next = ps->kept;
  ps->kept = copy;
}

void PutToStream(void *datum, const char *bytes, size_t n) {
  IO::PutRope(static_cast<IO::STREAM>(datum), Rope::FromCString(std::string(bytes, n).c_str()));
}

using Proc0 = void (*)();

bool RunInternal(Commander::CommanderHandle cmd, ROPE arg, const Switches &sw, SymTab::Ref exceptions) {
  Run run{cmd, &sw, exceptions};
  Run *r = &run;
  ROPE s = PFS::RopeFromPath(PFS::AbsoluteName(PFS::PathFromRope(arg), nullptr));
  INT size = Rope::Size(s);
  INT slash = -1;
  for (INT i = 0; i < size; i++)
    if (Rope::Fetch(s, i) == '/') slash = i;
  INT start = slash + 1;
  INT end = Rope::SkipTo(s, start, R(".!"));
  ROPE module = Rope::Substr(s, start, end - start);
  BasicTime::Pulses t0 = BasicTime::GetClockPulses();
  if (!FindWithHacks(r, s, start, end)) return false;
  BasicTime::Pulses find = BasicTime::GetClockPulses() - t0;
  r->unixName = PFS::PFSNameToUnixName(r->found.fullFName);
  Process::CheckForAbort();

  IncrementalLoad::SymEntry install = nullptr, startProc = nullptr;
  BasicTime::Pulses il = 0;
  if (TestErr(r, IncrementalLoad::LockIncrementalLoadState(true), "Lock")) return false;
  {
    bool unlocked = false;
    ZM::Cleanup unlockOnUnwind([&] {
      if (!unlocked) TestErr(r, (IncrementalLoad::UnlockIncrementalLoadState(), nullptr), "UNWIND Unlock");
    });
    BasicTime::Pulses ilStart = BasicTime::GetClockPulses();
    IncrementalLoad::LoadResult lr = IncrementalLoad::IncrementalLoadFile(r->unixName, 0, true);
    bool ok = !TestErr(r, lr.error, "Load");
    if (ok && !lr.loaded) {
      if (!sw.again) {
        Bitch(r, "%g (s=%g m=%g) already loaded", true);
        ok = false;
      } else {
        lr = IncrementalLoad::IncrementalLoadFile(r->unixName, 0, false);
        ok = !TestErr(r, lr.error, "Load");
      }
    }
    if (ok) {
      install = LookupName("ZM_install_", module, lr.file);
      if (!sw.loadOnly) {
        startProc = LookupName("ZM_run_", module, lr.file);
        if (startProc == nullptr) startProc = LookupName("ZM_run", nullptr, lr.file);
      }
    }
    il = BasicTime::GetClockPulses() - ilStart;
    unlocked = true;
    IncrementalLoad::UnlockIncrementalLoadState();
  }
  if (r->failed) return false;

  if (sw.symbolsOnly) {
    if (install == nullptr) {
      IO::PutRope(cmd->err, R("No install proc - quitting\n"));
    } else {
      IO::PutF(cmd->err, R("install SymEntry addr.value: %g.%g\n"), IO::card((CARD)(uintptr_t)install),
               IO::card((CARD)IncrementalLoad::SymAddress(install)));
      if (startProc != nullptr)
        IO::PutF(cmd->err, R("start SymEntry addr.value: %g.%g\n"), IO::card((CARD)(uintptr_t)startProc),
                 IO::card((CARD)IncrementalLoad::SymAddress(startProc)));
    }
    return true;
  }

  BasicTime::Pulses inst = 0, runTime = 0;
  if (install != nullptr) {
    BasicTime::Pulses i0 = BasicTime::GetClockPulses();
    bool failed = false;
    Problems ps{r, nullptr, false};
    VaskLoadState::BeginInstallation();
    bool committed = false;
    ZM::Cleanup abortOnUnwind([&] {
      if (!committed) VaskLoadState::AbortInstallation();
    });
    Proc0 installProc = reinterpret_cast<Proc0>(IncrementalLoad::SymAddress(install));
    if (ZM::Catches(RegisterRefLiteral::Error, [&] { installProc(); })) {
      IO::PutRope(cmd->err, Rope::Cat(R("Unable to load "), arg, R(", probably because of a version mismatch with Rope\n")));
      failed = true;
    }
    if (!failed) {
      ZM::MonitorGuard g(problemsLock);
      problems = &ps;
      VaskLoadState::CheckInstallation(ZM::ProcOf<&Report>());
      problems = nullptr;
      if (ps.typeClash) failed = true;
    }
    if (ps.kept != nullptr) {
      InstallationReport::PutProblems(PutToStream, cmd->err, ps.kept);
      IO::PutChar(cmd->err, '\n');
    }
    committed = true;
    if (failed) {
      VaskLoadState::AbortInstallation();
      return false;
    }
    VaskLoadState::CommitInstallation();
    inst = BasicTime::GetClockPulses() - i0;
  }

  bool aborted = false;
  if (startProc != nullptr) {
    BasicTime::Pulses r0 = BasicTime::GetClockPulses();
    SymTab::Store(moduleDirectories, module, PFS::RopeFromPath(PFS::GetWDir()));
    Proc0 p = reinterpret_cast<Proc0>(IncrementalLoad::SymAddress(startProc));
    aborted = ZM::Catches(RuntimeError::Aborted, [&] { p(); });
    runTime = BasicTime::GetClockPulses() - r0;
  }
  RunCommands::LoadedFileRep *rec = ZM::New<RunCommands::LoadedFileRep>();
  rec->unixName = r->unixName;
  rec->file = r->found.fullFName;
  rec->module = module;
  rec->hadInstall = install != nullptr;
  rec->hadStart = startProc != nullptr;
  SymTab::Store(loadedFiles, r->unixName, rec);
  if (!sw.silent) {
    const char *format;
    if (install && startProc) format = "Ran %g (s=%g m=%g)";
    else if (install) format = sw.loadOnly ? "Loaded and installed %g (s=%g m=%g)"
                                           : "Loaded and installed %g (s=%g m=%g) (it has no start proc)";
    else if (startProc) format = "Loaded and started %g (s=%g m=%g) (it has no install proc)";
    else format = sw.loadOnly ? "Loaded %g (s=%g m=%g) (it has no install proc)"
                              : "Loaded %g (s=%g m=%g) (it has no install or start proc)";
    Bitch(r, format, false);
  }
  if (sw.timing) {
    auto sec = [](BasicTime::Pulses p) { return IO::real(BasicTime::PulsesToSeconds(p)); };
    Append(r, false, "\t(find=%5.2f il=%5.2f lib=%5.2f c=%5.2f inst=%5.2f run=%5.2f)",
           {sec(find), sec(il), IO::real(0), IO::real(0), sec(inst), sec(runTime)});
  }
  if (aborted) ZM::Raise(RuntimeError::Aborted);
  return !r->failed;
}

Commander::CommandResult RunCmd(Commander::CommanderHandle cmd) {
  SymTab::Ref exceptions = SymTab::Create(17, true);
  ROPE defaults = GlobalRunDefaults::GetGlobalRunDefaults();
  REF local = List::Assoc(runDefaultSwitches, ProcessProps::GetPropList());
  if (local != nullptr && Rope::IsRope(local) && Rope::Size(Rope::NarrowRope(local)) > 0 &&
      Rope::Fetch(Rope::NarrowRope(local), 0) == '-')
    defaults = Rope::NarrowRope(local);
  IO::STREAM in = IO::RIS(Rope::Cat(defaults, cmd->commandLine));
  Switches sw;
  bool ran = false;
  for (;;) {
    CommanderOps::Token t{};
    if (ZM::Catches(CommanderOps::CommandError, [&] { t = CommanderOps::GetCmdToken(in); }))
      return {Commander::Failure(), R("Mismatched quotes")};
    if (t.value == nullptr) break;
    INT n = Rope::Size(t.value);
    if (n > 0 && Rope::Fetch(t.value, 0) == '-') {
      bool sense = true;
      for (INT i = 1; i < n; i++) {
        CHAR c = Rope::Fetch(t.value, i);
        switch (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) {
          case '~': sense = !sense; continue;
          case 'a': sw.again = sense; break;
          case 'd': sw.dontStart = sense; break;
          case 'i': sw.symbolsOnly = sense; break;
          case 'l': sw.loadOnly = sense; break;
          case 'o': sw.optimized = sense; break;
          case 'q': sw.quote = sense; break;
          case 's': sw.silent = sense; break;
          case 't': sw.timing = sense; break;
          case 'u': sw.exceptionMode = sense; break;
          case 'x': sw.exceptionMode = !sense; break;
          default: IO::PutF1(cmd->out, R("Invalid Run switch: %g\n"), IO::character(c)); break;
        }
        sense = true;
      }
      continue;
    }
    if (sw.exceptionMode && Rope::SkipTo(t.value, 0, R("[]<>/.")) == n) {
      SymTab::Store(exceptions, t.value, Atom::MakeAtom(R("T")));
      continue;
    }
    sw.exceptionMode = false;
    if (!RunInternal(cmd, t.value, sw, exceptions)) return {Commander::Failure(), nullptr};
    ran = true;
  }
  if (sw.exceptionMode) return {Commander::Failure(), R("Looks like you forgot your -x")};
  if (!ran) return {Commander::Failure(), R(kRunDoc)};
  return {};
}

Commander::CommandResult RunDefaultsCmd(Commander::CommanderHandle cmd) {
  CommanderOps::Token t = CommanderOps::GetCmdToken(IO::RIS(cmd->commandLine));
  if (t.value != nullptr && (Rope::Size(t.value) == 0 || Rope::Fetch(t.value, 0) == '-'))
    List::PutAssoc(runDefaultSwitches, t.value, ProcessProps::GetPropList());
  REF v = List::Assoc(runDefaultSwitches, ProcessProps::GetPropList());
  if (v != nullptr && Rope::IsRope(v) && Rope::Size(Rope::NarrowRope(v)) > 0 &&
      Rope::Fetch(Rope::NarrowRope(v), 0) == '-')
    return {nullptr, Rope::Cat(R("Local default switches for Run are "), Rope::NarrowRope(v))};
  return {nullptr, R("no local default switches are set for Run")};
}

// ---- load-state commands ----
const char kLoadedFilesUsage[] =
    "Usage: LoadedFiles [-krt | -command | -names | -ccode | -df | -libs] [-first <pattern>]  [-after <pattern>]  "
    "[-before <pattern>]  [-last <pattern>]";

bool Match(const char *pattern, ROPE s) { return Rope::Match(R(pattern), s, true); }
bool MatchI(ROPE pattern, ROPE s) { return pattern != nullptr && Rope::Match(pattern, s, false); }

PATH PathFromUnixName(ROPE name) {
  while (Match("//*", name)) name = Rope::Substr(name, 1);
  if (Match("*.~*~", name)) {
    INT k = -1;
    for (INT i = 0; i + 1 < Rope::Size(name); i++)
      if (Rope::Fetch(name, i) == '.' && Rope::Fetch(name, i + 1) == '~') k = i;
    ROPE v = Rope::Substr(name, k + 2, Rope::Size(name) - k - 3);
    bool digits = true;
    for (INT i = 0; i < Rope::Size(v); i++)
      if (Rope::Fetch(v, i) < '0' || Rope::Fetch(v, i) > '9') digits = false;
    if (digits) name = Rope::Cat(R("/vux"), Rope::Substr(name, 0, k), R("!"), v);
  }
  SymTab::FetchResult f = SymTab::Fetch(loadedFiles, name);
  if (f.found) return static_cast<RunCommands::LoadedFile>(f.val)->file;
  PATH p = PFS::PathFromRope(name);
  PATH first = nullptr;
  ZM::Catches(PFS::Error, [&] {
    PFS::EnumerateForNames(p, [&](PATH full) {
      first = full;
      return true;
    });
  });
  return first ? first : p;
}

ROPE CasedBase(ROPE name) {
  ROPE shortName = PFSNames::ShortNameRope(PathFromUnixName(name));
  INT dot = Rope::SkipTo(shortName, 0, R("."));
  return Rope::Substr(shortName, 0, dot);
}

ROPE GetModuleName(ROPE name) {
  SymTab::FetchResult f = SymTab::Fetch(loadedFiles, name);
  if (f.found) return static_cast<RunCommands::LoadedFile>(f.val)->module;
  if (Match("*.o", name) || Match("*.o.~*~", name) || Match("*.so", name) || Match("*.so.~*~", name))
    return CasedBase(name);
  return nullptr;
}

// The loaded files' host names, newest first (none for a file without one).
List::LIST LoadedNames() {
  List::LIST names = nullptr;
  ZM::Cleanup unlock([] { IncrementalLoad::UnlockIncrementalLoadState(); });
  IncrementalLoad::LockIncrementalLoadState(true);
  ROPE n = nullptr;
  for (IncrementalLoad::FileEntry f = IncrementalLoad::GetNextFileEntry(nullptr, true, &n); f != nullptr;
       f = IncrementalLoad::GetNextFileEntry(f, true, &n))
    if (n != nullptr && Rope::Size(n) > 0) names = List::Cons(n, names);
  return names;
}

// A token for the shell: quoted when it holds a blank, a quote, a backslash
// or a character the shell treats specially, so a file name stays one word.
ROPE ShellQuoted(ROPE s) {
  bool plain = Rope::Size(s) > 0;
  for (INT i = 0; i < Rope::Size(s) && plain; i++) {
    CHAR c = Rope::Fetch(s, i);
    if (c <= ' ' || c == '"' || c == '\\' || c == ';' || c == '$' || c == '<' || c == '>' || c == '|' || c == '&' ||
        c == '\'' || c == '(' || c == ')' || c == 127)
      plain = false;
  }
  if (plain) return s;
  ROPE q = R("\"");
  for (INT i = 0; i < Rope::Size(s); i++) {
    CHAR c = Rope::Fetch(s, i);
    if (c == '"' || c == '\\') q = Rope::Cat(q, R("\\"));
    q = Rope::Cat(q, Rope::FromChar(c));
  }
  return Rope::Cat(q, R("\""));
}

// The text of a C string literal's body.
ROPE CEscaped(ROPE s) {
  ROPE q = nullptr;
  for (INT i = 0; i < Rope::Size(s); i++) {
    unsigned char c = (unsigned char)Rope::Fetch(s, i);
    char buf[8];
    if (c == '"' || c == '\\') snprintf(buf, sizeof buf, "\\%c", c);
    else if (c < ' ' || c >= 127 || c == '?') snprintf(buf, sizeof buf, "\\%03o", c);
    else snprintf(buf, sizeof buf, "%c", c);
    q = Rope::Cat(q, R(buf));
  }
  return q;
}

Commander::CommandResult LoadedVersionCmd(Commander::CommanderHandle cmd) {
  IO::STREAM in = IO::RIS(cmd->commandLine);
  for (;;) {
    CommanderOps::Token t{};
    if (ZM::Catches(CommanderOps::CommandError, [&] { t = CommanderOps::GetCmdToken(in); }))
      return {Commander::Failure(), R("Mismatched quotes")};
    if (t.value == nullptr) break;
    ROPE a = t.value;
    IO::PutF1(cmd->out, R("Versions of %g: "), IO::rope(a));
    bool star = Rope::SkipTo(a, 0, R("*")) < Rope::Size(a);
    const char *sep = "";
    for (List::LIST l = Rope::Size(a) >= 0 ? LoadedNames() : nullptr; l != nullptr; l = l->rest) {
      ROPE n = Rope::NarrowRope(l->first);
      if (!(star ? Rope::Match(a, n, false) : Rope::Equal(a, n, false))) continue;
      IO::PutF(cmd->out, R("%g\n%g"), IO::rope(R(sep)), IO::rope(n));
      sep = ",";
      PFS::FileInfoRecord info{};
      if (!ZM::Catches(PFS::Error, [&] { info = PFS::FileInfo(PathFromUnixName(n)); }))
        IO::PutF(cmd->out, R(" (s=%g m=%g)"), IO::int_(info.bytes), IO::time(info.uniqueID.egmt));
    }
    IO::PutRope(cmd->out, R(".\n"));
  }
  return {};
}

enum class Mode { kernel, command, names, ccode, libs, df };

Commander::CommandResult LoadedFilesCmd(Commander::CommanderHandle cmd) {
  IO::STREAM in = IO::RIS(cmd->commandLine);
  Mode mode = Mode::command;
  ROPE first = nullptr, after = nullptr, before = nullptr, last = nullptr;
  List::LIST exceptions = nullptr;
  bool any = false;
  Commander::CommandResult usage{Commander::Failure(), R(kLoadedFilesUsage)};
  auto next = [&](CommanderOps::Token *t) {
    return !ZM::Catches(CommanderOps::CommandError, [&] { *t = CommanderOps::GetCmdToken(in); });
  };
  for (;;) {
    CommanderOps::Token t{};
    if (!next(&t)) return {Commander::Failure(), R("Mismatched quotes")};
    if (t.value == nullptr) break;
    any = true;
    ROPE w = t.value;
    auto is = [&](const char *s) { return Rope::Equal(w, R(s), false); };
    auto pattern = [&]() -> ROPE {
      CommanderOps::Token p{};
      if (!next(&p) || p.value == nullptr) return R("*/*");
      return Rope::Cat(R("*/"), p.value, R("*"));
    };
    if (is("-krt")) mode = Mode::kernel;
    else if (is("-command")) mode = Mode::command;
    else if (is("-names")) mode = Mode::names;
    else if (is("-ccode")) mode = Mode::ccode;
    else if (is("-libs")) mode = Mode::libs;
    else if (is("-df")) mode = Mode::df;
    else if (is("-first")) first = pattern();
    else if (is("-after")) after = pattern();
    else if (is("-before")) before = pattern();
    else if (is("-last")) last = pattern();
    else if (is("-except")) exceptions = List::Cons(pattern(), exceptions);
    else return usage;
  }
  if (!any) return usage;
  if (first == nullptr && after == nullptr) first = R("*");
  if (before == nullptr && last == nullptr) last = R(" ");
  List::LIST files = List::Reverse(LoadedNames());
  while (files != nullptr) {
    ROPE n = Rope::NarrowRope(files->first);
    if (first != nullptr && MatchI(first, n)) break;
    files = files->rest;
    if (after != nullptr && MatchI(after, n)) break;
  }
  for (List::LIST l = files; l != nullptr; l = l->rest) {
    ROPE n = Rope::NarrowRope(l->first);
    if (MatchI(last, n)) {
      l->rest = nullptr;
      break;
    }
    if (l->rest != nullptr && MatchI(before, Rope::NarrowRope(l->rest->first))) {
      l->rest = nullptr;
      break;
    }
  }
  SymTab::Ref libs = SymTab::Create(17, true);
  Commander::CommandResult result{};
  ZM::Catch(
      [&] {
        for (List::LIST l = files; l != nullptr; l = l->rest) {
          ROPE n = Rope::NarrowRope(l->first);
          bool excepted = false;
          for (List::LIST e = exceptions; e != nullptr; e = e->rest)
            excepted |= MatchI(Rope::NarrowRope(e->first), n);
          if (excepted) continue;
          bool lib = Match("*.a*", n) || Match("KRT_*.lib", n);
          ROPE m = GetModuleName(n);
          IO::STREAM out = cmd->out;
          switch (mode) {
            case Mode::kernel:
              if (m != nullptr) IO::PutRope(out, Rope::Cat(R("LoadAndRun "), ShellQuoted(n), R(" "), m, R("\n")));
              else if (!lib) IO::PutRope(out, Rope::Cat(R("UnixLoad "), ShellQuoted(n), R("\n")));
              break;
            case Mode::command:
              IO::PutRope(out, Rope::Cat(R("Run -q "), ShellQuoted(PFS::RopeFromPath(PathFromUnixName(n))), R("\n")));
              break;
            case Mode::names:
              if (!lib) IO::PutRope(out, Rope::Cat(n, R(" ")));
              break;
            case Mode::ccode:
              if (m == nullptr) break;
              if (LookupName("ZM_install_", m, nullptr) != nullptr) {
                IO::PutF1(out, R("  ZM_install_%g();\n"), IO::rope(m));
                IO::PutRope(out, R("  ZM_CommitInstallation();\n"));
              }
              if (LookupName("ZM_run_", m, nullptr) != nullptr) {
                SymTab::FetchResult d = SymTab::Fetch(moduleDirectories, m);
                if (d.found)
                  IO::PutF(out, R("  {extern void ZM_run_%g(); ZM_CallWithPFSWorkingDirectory(ZM_run_%g, \"%g\");}\n"),
                           IO::rope(m), IO::rope(m), IO::rope(CEscaped(Rope::NarrowRope(d.val))));
                else
                  IO::PutF1(out, R("  ZM_run_%g();\n"), IO::rope(m));
              }
              break;
            case Mode::libs:
              if (Match("*.a*", n) && SymTab::Insert(libs, n, n)) IO::PutRope(out, Rope::Cat(n, R(" ")));
              break;
            case Mode::df: {
              if (m == nullptr) break;
              INT lastSlash = -1, prevSlash = -1;
              for (INT i = 0; i < Rope::Size(n); i++)
                if (Rope::Fetch(n, i) == '/') {
                  prevSlash = lastSlash;
                  lastSlash = i;
                }
              ROPE dir = Rope::Substr(n, prevSlash + 1, lastSlash - prevSlash - 1);
              IO::PutRope(out, Rope::Cat(R("  "), dir, R(">"), m, R(".vxo.o,\n")));
              break;
            }
          }
        }
      },
      [&](const ZM::Raised &r) -> ZM_Answer {
        if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error); e != nullptr && e->group == PFS::ErrorGroup::user) {
          result = {Commander::Failure(), e->explanation};
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  return result;
}

Commander::CommandResult UXNameCommand(Commander::CommanderHandle cmd) {
  CommanderOps::Token t = CommanderOps::GetCmdToken(IO::RIS(cmd->commandLine));
  Commander::CommandResult result{};
  ZM::Catch(
      [&] {
        PFS::FileInfoRecord info = PFS::FileInfo(PFS::PathFromRope(t.value));
        IO::PutRope(cmd->out, Rope::Cat(PFS::PFSNameToUnixName(info.fullFName), R("\n")));
      },
      [&](const ZM::Raised &r) -> ZM_Answer {
        if (const PFS::ErrorDesc *e = r.ArgsOf(PFS::Error)) {
          result = {Commander::Failure(), e->explanation};
          return ZM::UnwindWith(0);
        }
        return ZM::Reject();
      });
  return result;
}

void Start() {
  moduleDirectories = SymTab::Create(17, true);
  loadedFiles = SymTab::Create(17, true);
  optimizedSearch = MakeSearch(false);
  unoptimizedSearch = MakeSearch(true);
  runDefaultSwitches = Atom::MakeAtom(R("RunDefaultSwitches"));
  routerName = Atom::MakeAtom(R("RunCommands"));
  ranClass = Atom::MakeAtom(R("Ran"));
  runPatterns = Atom::MakeAtom(R("RunPatterns"));
  ROPE previous = SystemNames::ReleaseSubDir(nullptr, 1);
  if (!Rope::Equal(previous, R("0.0"))) alternativeRoot = SystemNames::MorvaDir(nullptr, 1, nullptr);
  Commander::Register(R("Run"), ZM::ProcOf<&RunCmd>(), R(kRunDoc), nullptr, true);
  Commander::Register(R("RunDefaultSwitches"), ZM::ProcOf<&RunDefaultsCmd>(),
                      Rope::Cat(R("Set local default switches for the Run command\n"), R(kRunDoc)), nullptr, true);
  Commander::Register(R("LoadedVersionOf"), ZM::ProcOf<&LoadedVersionCmd>(), R("LoadedVersionOf FileNamePattern*"),
                      nullptr, true);
  Commander::Register(R("LoadedFiles"), ZM::ProcOf<&LoadedFilesCmd>(),
                      Rope::Cat(R("Format load state for restart\n"), R(kLoadedFilesUsage)), nullptr, true);
  Commander::Register(R("UXName"), ZM::ProcOf<&UXNameCommand>(), R("For debug of PFSNameToUnixName"), nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

namespace RunCommands {
LoadedFile LookupLoadedFile(ROPE unixName) {
  start.Ensure();
  SymTab::FetchResult f = SymTab::Fetch(loadedFiles, unixName);
  return f.found ? static_cast<LoadedFile>(f.val) : nullptr;
}
}  // namespace RunCommands

// Generated start-up code starts a module with a working directory.
extern "C" void ZM_CallWithPFSWorkingDirectory(void (*proc)(), const char *dir) {
  PFS::DoInWDir(PFS::PathFromRope(UXStrings::ToRope(dir)), [&] { proc(); });
}

void ZM_install_RunCommandsImpl() {
  ZM::DeclareProgram("RunCommandsImpl", {"RunCommands"});
  SimpleFeedback::ImportPutFL();
}
void ZM_run_RunCommandsImpl() { start.Ensure(); }
