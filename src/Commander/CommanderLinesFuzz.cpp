// libFuzzer target of the shell's lines: the input is the standard input of a
// commander's read-eval-print loop (prompts, history, ";" and "|", quotes,
// parentheses, "$" substitutions, redirections, aliases, nested commanders).
// Only commands that touch no file, wait on nothing and change nothing
// outside the commander stay registered; redirections and pipes go to a
// RedirectIO of the target's own that reads and writes ropes, not files.
// The registry is put back after every input (Alias, Synonym and Unregister
// change it).  A line's failure is the shell's own answer; an error that
// nobody caught (the loop is told to pass it on), a crash or a hang is a
// finding.  Built only with RASTELLE_FUZZ (scripts/fuzz.sh shell SECONDS).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "Atom.h"
#include "CommanderOps.h"
#include "FuzzWorld.h"
#include "IO.h"
#include "List.h"
#include "Rope.h"

namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using CommanderOps::Token;

ROPE R(const char *s) { return Rope::FromCString(s); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0, n = Rope::Size(r); i < n; i++) s += Rope::Fetch(r, i);
  return s;
}

const char *const kKept[] = {"Echo",        "Alias",       "Aliases",    "Answerback", "Prop",      "SetProperty",
                             "SetListProperty", "GetProperties", "Map",    "Shift",      "ShiftInterp", "Command",
                             "Commander",   "Redo",        "History",    "Verbose",    "Terse",     "HistoryLog",
                             "Statistics",  "Indent",      "PrefixLines", "ReadTo",    "PrevResult", "ResultOf",
                             "Synonym",     "Unregister",  "Fail",       "-",          "--",        "/",
                             "//",          ";",           "?",          "Help",       "Version"};

// Every argument in both modes, by NextArgument, ArgN, Parse and ParseToList.
CommandResult Args(CommanderHandle cmd) {
  INT n = CommanderOps::NumArgs(cmd);
  for (INT mode = 0; mode < 2; mode++) {
    CommanderOps::Parse(cmd, mode);
    CommanderOps::ParseToList(cmd, mode);
    for (INT i = 0; i <= n + 1; i++) CommanderOps::ArgN(cmd, i, mode);
  }
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) IO::PutRope(cmd->out, a);
  return {};
}

// RedirectIO over ropes: -from reads a rope of two lines, -to and -append
// write to a rope, -pipe passes the output on as the real one does.
CommandResult Redirect(CommanderHandle cmd) {
  IO::STREAM in = nullptr, out = nullptr;
  BOOL pipe = false;
  if (cmd->procData->clientData != nullptr) {
    REF piped = CommanderOps::GetProp(cmd, Atom::MakeAtom(R("PipedOutput")));
    in = piped != nullptr && Rope::IsRope(piped) ? IO::RIS(static_cast<ROPE>(piped)) : IO::noInputStream;
    CommanderOps::PutProp(cmd, Atom::MakeAtom(R("PipedOutput")), nullptr);
  }
  IO::STREAM s = IO::RIS(cmd->commandLine);
  Token t{};
  for (;;) {
    t = CommanderOps::GetCmdToken(s);
    std::string v = t.value != nullptr ? S(t.value) : "";
    if (v == "-from") {
      CommanderOps::GetCmdToken(s);
      in = IO::RIS(R("one\ntwo\n"));
    } else if (v == "-to" || v == "-append") {
      CommanderOps::GetCmdToken(s);
      out = IO::ROS();
    } else if (v == "-pipe") {
      out = IO::ROS();
      pipe = true;
    } else {
      break;
    }
  }
  CommanderHandle nested = CommanderOps::CreateFromStreams(in, out, nullptr, cmd);
  ROPE rest = t.value != nullptr ? Rope::Substr(cmd->commandLine, t.start) : nullptr;
  CommandResult r = CommanderOps::ExecuteCommand(nested, rest);
  if (pipe) CommanderOps::PutProp(cmd, Atom::MakeAtom(R("PipedOutput")), IO::RopeFromROS(out, true));
  return r;
}

// The registrations kept, in static storage that the collector scans (a
// host map's nodes are not: a registration replaced during an input would be
// collected under it).
std::map<std::string, size_t> kept;
Commander::CommandRegistration keptRegs[64];

void Restore() {
  // Enumerate runs under the registry lock: collect first, change after.
  // The keys to remove are kept as the registry's own ropes, so that a name
  // with a NUL in it is removed too (a C string of it would end at the NUL
  // and miss it, and the registry would grow input by input).
  List::LIST stale = nullptr;
  std::map<std::string, bool> present;
  Commander::Enumerate([&](ROPE key, Commander::CommandRegistration r) {
    const std::string name = S(key);
    auto it = kept.find(name);
    if (it == kept.end() || keptRegs[it->second] != r) stale = List::Cons(key, stale);
    else present[name] = true;
    return false;
  });
  for (List::LIST l = stale; l != nullptr; l = l->rest)
    Commander::Register(static_cast<ROPE>(l->first), nullptr, nullptr, nullptr, false);
  for (auto &[name, i] : kept) {
    Commander::CommandRegistration r = keptRegs[i];
    if (present.count(name) == 0) Commander::Register(R(name.c_str()), r->proc, r->doc, r->clientData, r->interpreted);
  }
}

void SetUp() {
  Commander::Register(R("T"), ZM::ProcOf<&Args>(), R("test"), nullptr, true);
  Commander::Register(R("RedirectIO"), ZM::ProcOf<&Redirect>(), R("test"), nullptr, false);
  Commander::Register(R("|"), ZM::ProcOf<&Redirect>(), R("test"), Atom::MakeAtom(R("ReceivePipe")), false);
  auto keep = [](const char *n) {
    Commander::CommandRegistration r = Commander::Lookup(R(n));
    if (r == nullptr || kept.size() == std::size(keptRegs)) return;
    size_t i = kept.size();
    keptRegs[i] = r;
    kept[n] = i;
  };
  for (const char *n : kKept) keep(n);
  for (const char *n : {"T", "RedirectIO", "|"}) keep(n);
  Restore();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    SetUp();
    ready = true;
  }
  FuzzWorld::Run(
      [&] {
        size_t i = 0;
        ROPE text = Rope::FromProc(static_cast<INT>(size), [&] { return static_cast<char>(data[i++]); });
        IO::STREAM out = IO::ROS();
        CommanderHandle cmd = CommanderOps::CreateFromStreams(IO::RIS(text), out, out, nullptr);
        CommanderOps::PutProp(cmd, Atom::MakeAtom(R("DebugUNCAUGHT")), R("y"));
        CommanderOps::ReadEvalPrintLoop(cmd);
      },
      [](const ZM::Raised &) { return FuzzWorld::kFinding; });
  Restore();
  return 0;
}
