// The modules SystemSwitchCommands (listing and setting the named system
// switches), CommanderLogCommands (copying a commander's output into a file)
// and GlobalRunDefaultsImpl (the default switches of the run command).

#include "CommanderBasicCommands.h"
#include "CommanderOpsPrivate.h"
#include "Convert.h"
#include "GlobalRunDefaults.h"
#include "IOClasses.h"
#include "PFS.h"
#include "SystemSwitch.h"
#include "SystemSwitchCommands.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using CommanderBasicCommands::Doc;
using CommanderBasicCommands::Is;
using CommanderBasicCommands::R;
using namespace CommanderOps;

// ---- SystemSwitch ----

// A non-empty run of letters and digits (and "*" where allowed) that does not
// begin with a digit.
BOOL AtomName(ROPE r, BOOL star) {
  INT n = Rope::Size(r);
  if (n == 0) return false;
  for (INT i = 0; i < n; i++) {
    CHAR c = Rope::Fetch(r, i);
    BOOL digit = c >= '0' && c <= '9';
    BOOL letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (i == 0 && digit) return false;
    if (!digit && !letter && !(star && c == '*')) return false;
  }
  return true;
}

[[noreturn]] void SwitchError(ROPE what, const char *text) {
  Fail(IO::PutFR(R("\"%g\" %g"), IO::rope(what), IO::rope(R(text))));
}

BOOL IsAssign(ROPE r) {
  return Is(r, "_", true) || Is(r, "=", true) || Is(r, ":=", true) ||
         (Rope::Size(r) == 1 && CARD(static_cast<unsigned char>(Rope::Fetch(r, 0))) == 172);
}

}  // namespace

namespace SystemSwitchCommands {

INT Assign(ROPE b, ROPE v) {
  INT dot = Rope::Find(b, R("."));
  ROPE major = dot < 0 ? b : Rope::Substr(b, 0, dot);
  ROPE minor = dot < 0 ? nullptr : Rope::Substr(b, dot + 1);
  if (!AtomName(major, true)) SwitchError(b, "has no valid major part");
  if (minor == nullptr || !AtomName(minor, true)) SwitchError(b, "has no valid minor part");
  if (v != nullptr && Is(v, "NIL", false)) v = nullptr;
  BOOL dollarDropped = false;
  INT matched = 0;
  SystemSwitch::Match(major, minor, [&](ATOM ma, ATOM mi, REF value, ROPE) {
    matched++;
    ROPE name = IO::PutFR(R("%g.%g"), IO::atom(ma), IO::atom(mi));
    const char *error = nullptr;
    if (value == nullptr) SwitchError(name, "does not have a supported type");
    if (ZM::IsType<ATOM>(value)) {
      // A cell holding an ATOM; "$" before the name is dropped once.
      if (!dollarDropped && v != nullptr && Rope::Size(v) > 0 && Rope::Fetch(v, 0) == '$') {
        v = Rope::Substr(v, 1);
        dollarDropped = true;
      }
      if (v != nullptr && AtomName(v, false)) *static_cast<ATOM *>(value) = Atom::MakeAtom(v);
      else error = "is not a valid atom name";
    } else if (ZM::IsType<BOOL>(value)) {
      if (Is(v, "true", false)) *static_cast<BOOL *>(value) = true;
      else if (Is(v, "false", false)) *static_cast<BOOL *>(value) = false;
      else SwitchError(v, "is not a valid boolean");
      return;
    } else if (ZM::IsType<INT>(value)) {
      INT n = 0;
      if (v == nullptr || ZM::Catches(Convert::Error, [&] { n = Convert::IntFromRope(v, 10); }))
        error = "is not a valid signed integer";
      else *static_cast<INT *>(value) = n;
    } else if (ZM::IsType<CARD>(value)) {
      CARD n = 0;
      if (v == nullptr || ZM::Catches(Convert::Error, [&] { n = Convert::CardFromRope(v, 10); }))
        error = "is not a valid unsigned integer";
      else *static_cast<CARD *>(value) = n;
    } else if (ZM::IsType<REAL>(value)) {
      REAL n = 0;
      if (v == nullptr || ZM::Catches(Convert::Error, [&] { n = Convert::RealFromRope(v); }))
        error = "is not a valid real number";
      else *static_cast<REAL *>(value) = n;
    } else if (ZM::IsType<ROPE>(value)) {
      ROPE n = v;
      if (v != nullptr && Rope::Size(v) > 0 && Rope::Fetch(v, 0) == '"') {
        IO::STREAM s = IO::RIS(v);
        if (ZM::Catch([&] { n = IO::GetRopeLiteral(s); },
                      [](const ZM::Raised &r) {
                        return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0)
                                                                        : ZM::Reject();
                      })
                .Unwound())
          error = "is not a valid rope";
      }
      if (error == nullptr) *static_cast<ROPE *>(value) = n;
    } else {
      SwitchError(name, "does not have a supported type");
    }
    if (error != nullptr)
      Fail(IO::PutFR(R("%g: %g %g"), IO::rope(name), IO::rope(v), IO::rope(R(error))));
  }, true);
  return matched;
}

}  // namespace SystemSwitchCommands

namespace {

enum class Mode { longForm, values, names };

CommandResult SystemSwitchCommand(CommanderHandle cmd) {
  ParseListResult args = ParseToList(cmd, 1);
  if (args.count == 0) {
    IO::PutF1(cmd->out, R("%g\n"), IO::rope(Doc(cmd)));
    return {};
  }
  Mode mode = Mode::longForm;
  for (List::LIST l = args.list; l != nullptr; l = l->rest) {
    ROPE b = static_cast<ROPE>(l->first);
    ROPE c = l->rest != nullptr ? static_cast<ROPE>(l->rest->first) : nullptr;
    if (Is(b, "-val", false)) { mode = Mode::values; continue; }
    if (Is(b, "-name", false)) { mode = Mode::names; continue; }
    if (Is(b, "-long", false)) { mode = Mode::longForm; continue; }
    if (Is(b, "-nc", false)) continue;
    INT dot = Rope::Find(b, R("."));
    ROPE major = dot < 0 ? b : Rope::Substr(b, 0, dot);
    ROPE minor = dot < 0 ? nullptr : Rope::Substr(b, dot + 1);
    if (!AtomName(major, true)) SwitchError(b, "has no valid major part");
    if (c != nullptr && IsAssign(c)) {
      l = l->rest;  // the operator
      ROPE v = nullptr;
      if (l->rest != nullptr) {
        l = l->rest;
        v = static_cast<ROPE>(l->first);
      }
      INT matched = SystemSwitchCommands::Assign(b, v);
      if (matched == 0) IO::PutF1(cmd->out, R("note: no assignments for %g\n"), IO::rope(b));
      continue;
    }
    if (minor == nullptr || Rope::Size(minor) == 0) minor = R("*");
    if (!AtomName(minor, true)) SwitchError(b, "has no valid minor part");
    INT shown = 0;
    SystemSwitch::Match(major, minor, [&](ATOM ma, ATOM mi, REF value, ROPE doc) {
      shown++;
      IO::STREAM out = cmd->out;
      if (mode != Mode::values) {
        IO::PutF(out, R("%g.%g"), IO::atom(ma), IO::atom(mi));
        if (mode == Mode::longForm) IO::PutChar(out, ':');
        IO::PutChar(out, ' ');
      }
      if (mode != Mode::names) {
        if (ZM::IsType<BOOL>(value)) IO::PutRope(out, R(*static_cast<BOOL *>(value) ? "TRUE" : "FALSE"));
        else if (ZM::IsType<INT>(value)) IO::PutF1(out, R("%g"), IO::int_(*static_cast<INT *>(value)));
        else if (ZM::IsType<CARD>(value)) IO::PutF1(out, R("%g"), IO::card(*static_cast<CARD *>(value)));
        else if (ZM::IsType<REAL>(value)) IO::PutF1(out, R("%g"), IO::real(*static_cast<REAL *>(value)));
        else if (ZM::IsType<ROPE>(value)) IO::PutF1(out, R("\"%q\""), IO::rope(*static_cast<ROPE *>(value)));
        else if (ZM::IsType<ATOM>(value)) IO::PutF1(out, R("%g"), IO::atom(*static_cast<ATOM *>(value)));
        else IO::PutF1(out, R("%g"), IO::refAny(value));
      }
      if (mode == Mode::longForm && doc != nullptr) IO::PutF1(out, R(" -- %g"), IO::rope(doc));
      IO::PutChar(out, mode == Mode::longForm ? '\n' : ' ');
    }, true);
    if (mode != Mode::longForm && shown > 0) IO::PutChar(cmd->out, '\n');
    if (mode == Mode::longForm && shown == 0) IO::PutF1(cmd->out, R("note: no matches for %g\n"), IO::rope(b));
  }
  return {};
}

// ---- StartLog, StopLog ----

struct LoggerRep {
  CommanderHandle cmd;
  IO::STREAM out, err, log;
  static constexpr const char *kTypeString = "CommanderLogCommands.LoggerRep";
};

void FlushIt(CommanderHandle cmd) {
  REF v = GetProp(cmd, A("Logger"));
  if (!ZM::IsType<LoggerRep>(v)) return;
  ZM::Catch([&] { IO::Flush(static_cast<LoggerRep *>(v)->log); },
            [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
}

CommandResult StartLogCommand(CommanderHandle cmd) {
  ROPE name = NextArgument(cmd);
  if (name == nullptr || NextArgument(cmd) != nullptr) Fail(Doc(cmd));
  CommanderBackdoor::PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  if (td == nullptr) Fail(Doc(cmd));
  if (td->after) Fail(R("Logger already present"));
  IO::STREAM log = nullptr;
  ROPE why = nullptr;
  if (ZM::Catch(
          [&] {
            auto path = PFS::PathFromRope(name);
            log = PFS::StreamOpen(path, PFS::AccessOptions::append);
            // A file that cannot be found again by its full name is written anew.
            if (PFS::FileLookup(PFS::GetName(PFS::OpenFileFromStream(log)).fullFName) == nullptr) {
              IO::Close(log);
              log = PFS::StreamOpen(path, PFS::AccessOptions::write);
            }
          },
          [&](const ZM::Raised &r) {
            if (auto *a = r.ArgsOf(PFS::Error)) {
              why = a->explanation;
              return ZM::UnwindWith(0);
            }
            return ZM::Reject();
          })
          .Unwound())
    Fail(why);
  auto *logger = ZM::New<LoggerRep>();
  *logger = {cmd, cmd->out, cmd->err, log};
  PutProp(cmd, A("Logger"), logger);
  cmd->out = IOClasses::CreateDribbleOutputStream(cmd->out, log);
  cmd->err = IOClasses::CreateDribbleOutputStream(cmd->err, log);
  td->after = ZM::ProcOf<&FlushIt>();
  return {};
}

CommandResult StopLogCommand(CommanderHandle cmd) {
  CommanderBackdoor::PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  if (td != nullptr && td->after == ZM::ProcOf<&FlushIt>()) td->after = nullptr;
  REF v = GetProp(cmd, A("Logger"));
  if (!ZM::IsType<LoggerRep>(v)) Fail(R("No log was active"));
  auto *logger = static_cast<LoggerRep *>(v);
  PutProp(cmd, A("Logger"), nullptr);
  logger->cmd->err = logger->err;
  logger->cmd->out = logger->out;
  auto quietly = [](auto body) {
    ZM::Catch(body, [](const ZM::Raised &r) {
      return r.Is(IO::Error) || r.Is(PFS::Error) ? ZM::UnwindWith(0) : ZM::Reject();
    });
  };
  quietly([&] {
    IO::PutRope(cmd->out, PFS::RopeFromPath(PFS::GetName(PFS::OpenFileFromStream(logger->log)).fullFName));
    IO::PutChar(cmd->out, '\n');
  });
  quietly([&] { IO::Close(logger->log); });
  return {};
}

// ---- GlobalRunDefaults ----

ZM::MonitorLock defaultsLock;
ROPE defaults;

CommandResult RunGlobalDefaultSwitchesCommand(CommanderHandle cmd) {
  IO::STREAM s = IO::RIS(cmd->commandLine);
  ROPE token = nullptr;
  BOOL bad = false;
  ZM::Catch(
      [&] {
        for (;;) {
          CHAR c = IO::PeekChar(s);
          if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
            IO::GetChar(s);
            continue;
          }
          break;
        }
        if (IO::PeekChar(s) == '"') {
          bad = true;
          token = IO::GetRopeLiteral(s);
          bad = false;
          return;
        }
        token = IO::GetTokenRope(s, [](CHAR c) {
                  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','
                             ? IO::CharClass::sepr
                             : IO::CharClass::other;
                }).token;
      },
      [](const ZM::Raised &r) {
        return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject();
      });
  if (bad) return {Commander::Failure(), R("Mismatched quotes")};
  if (token != nullptr && Rope::Size(token) > 0 && Rope::Fetch(token, 0) == '-')
    GlobalRunDefaults::SetGlobalRunDefaults(token);
  return {nullptr, Rope::Concat(R("Global default switches for Run are "),
                                GlobalRunDefaults::GetGlobalRunDefaults())};
}

void Reg(const char *name, Commander::CommandProc proc, const char *doc) {
  Commander::Register(R(name), proc, R(doc), nullptr, true);
}

}  // namespace

namespace GlobalRunDefaults {
ROPE GetGlobalRunDefaults() {
  ZM::MonitorGuard g(defaultsLock);
  return defaults != nullptr ? defaults : Rope::FromCString("-o");
}
ROPE SetGlobalRunDefaults(ROPE d) {
  ZM::MonitorGuard g(defaultsLock);
  ROPE old = defaults != nullptr ? defaults : Rope::FromCString("-o");
  defaults = d;
  return old;
}
}  // namespace GlobalRunDefaults

void ZM_install_SystemSwitchCommands() { ZM::DeclareProgram("SystemSwitchCommands", {"SystemSwitchCommands"}); }
void ZM_run_SystemSwitchCommands() {
  Reg("SystemSwitch", ZM::ProcOf<&SystemSwitchCommand>(),
      "SystemSwitch major.minor [ = value ]\n    gets/sets the named system switches (* matching OK)\n    -nc "
      "ignores case\n    -val only prints values\n    -name only prints names\n    -long prints names, "
      "values, and doc (default)");
}

void ZM_install_GlobalRunDefaultsImpl() { ZM::DeclareProgram("GlobalRunDefaultsImpl", {"GlobalRunDefaults"}); }
void ZM_run_GlobalRunDefaultsImpl() {
  Reg("RunGlobalDefaultSwitches", ZM::ProcOf<&RunGlobalDefaultSwitchesCommand>(),
      "Set global default switches for the Run command");
}

void ZM_install_CommanderLogCommands() { ZM::DeclareProgram("CommanderLogCommands", {}); }
void ZM_run_CommanderLogCommands() {
  Reg("StartLog", ZM::ProcOf<&StartLogCommand>(), "Start logging to the named file.");
  Reg("StopLog", ZM::ProcOf<&StopLogCommand>(), "Stop logging to a file.");
}
