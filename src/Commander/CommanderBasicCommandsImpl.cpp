// The general-purpose commands of every commander: printing, comments,
// failure and abort, running other command lines, input filters, sleeping,
// help, renaming and removing registrations, and the tool-data switches.
// The history, alias and property commands are in CommanderHistoryImpl.cpp;
// the registration list of the whole module is at the end of this file.

#include "BasicTime.h"
#include "CommanderBasicCommands.h"
#include "CommanderOpsPrivate.h"
#include "CommanderSys.h"
#include "Convert.h"
#include "ProcessProps.h"
#include "RopeList.h"
#include "SystemVersion.h"
#include "ZMDeclare.h"

namespace CommanderBasicCommands {

using Commander::CommanderHandle;
using Commander::CommandResult;
using CommanderBackdoor::PrivateData;
using namespace CommanderOps;

ROPE R(const char *s) { return Rope::FromCString(s); }
BOOL Is(ROPE r, const char *s, BOOL case_) { return r != nullptr && Rope::Equal(r, R(s), case_); }
ROPE Doc(CommanderHandle cmd) { return cmd->procData != nullptr ? cmd->procData->doc : nullptr; }
CommandResult Failed(ROPE msg) { return {Commander::Failure(), msg}; }

// The number in r (decimal); false when it is not one.
template <class T, class F>
bool Number(ROPE r, T *out, F from) {
  return !ZM::Catches(Convert::Error, [&] { *out = from(r, 10); });
}

namespace {

// ---- printing ----

CommandResult EchoCommand(CommanderHandle cmd) {
  BOOL newline = true, blank = true;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    if (Is(a, "-n", true)) {
      newline = !newline;
    } else if (Is(a, "-s", true)) {
      blank = !blank;
    } else {
      if (blank) IO::PutChar(cmd->out, ' ');
      IO::PutRope(cmd->out, a);
    }
    Process::CheckForAbort();
  }
  if (newline) IO::PutChar(cmd->out, '\n');
  return {};
}

CommandResult DateCommand(CommanderHandle cmd) {
  IO::PutF1(cmd->out, R("%g\n"), IO::time(BasicTime::Now()));
  return {};
}

CommandResult VersionCommand(CommanderHandle cmd) {
  INT n = 2;
  if (ROPE a = ArgN(cmd, 1))
    if (!Number(a, &n, &Convert::IntFromRope)) Fail(Doc(cmd));
  SystemVersion::Version *v = SystemVersion::GetVersion();
  IO::Put1(cmd->out, IO::int_(v->major));
  INT printed = 1;
  for (INT part : {v->minor, v->patch}) {
    if (n - printed > 0) IO::PutF1(cmd->out, R(".%g"), IO::int_(part));
    printed++;
  }
  IO::PutChar(cmd->out, '\n');
  return {};
}

CommandResult UNameCommand(CommanderHandle cmd) {
  BOOL want[5] = {false, false, false, false, false};
  BOOL any = false;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    INT n = Rope::Size(a);
    if (n == 0 || Rope::Fetch(a, 0) != '-') Fail(Doc(cmd));
    for (INT i = 1; i < n; i++) {
      CHAR c = Rope::Fetch(a, i);
      if (c >= 'A' && c <= 'Z') c = CHAR(c - 'A' + 'a');
      const char *letters = "snrvm";
      if (c == 'a') {
        for (BOOL &w : want) w = true;
      } else {
        const char *p = c != 0 ? strchr(letters, c) : nullptr;
        if (p == nullptr) Fail(Doc(cmd));
        want[p - letters] = true;
      }
    }
    any = true;
  }
  if (!any) want[0] = true;
  CommanderSys::UNameResult u = CommanderSys::UName();
  ROPE values[5] = {u.system, u.node, u.release, u.version, u.machine};
  BOOL first = true;
  for (int i = 0; i < 5; i++) {
    if (!want[i]) continue;
    if (!first) IO::PutChar(cmd->out, ' ');
    IO::PutRope(cmd->out, values[i]);
    first = false;
  }
  IO::PutChar(cmd->out, '\n');
  return {};
}

// ---- comments, failure, abort ----

CommandResult CommentCommand(CommanderHandle) { return {}; }

CommandResult FailCommand(CommanderHandle cmd) {
  ROPE line = cmd->commandLine;
  INT n = Rope::Size(line);
  if (n >= 2 && Rope::Fetch(line, 0) == ' ' && Rope::Fetch(line, n - 1) == '\n')
    line = Rope::Substr(line, 1, n - 2);
  return Failed(line);
}

CommandResult FailSkipCommand(CommanderHandle cmd) {
  if (GetProp(cmd, A("Result")) == Commander::Failure()) {
    ROPE line = cmd->commandLine;
    if (Rope::SkipOver(line, 0, R(" \t\r\n")) >= Rope::Size(line)) return {};
    return Failed(Rope::Concat(R("Skipped: "), line));
  }
  return ExecuteCommand(cmd, cmd->commandLine);
}

CommandResult AbortCommand(CommanderHandle) { ZM::Raise(RuntimeError::Aborted); }
CommandResult ErrorCommand(CommanderHandle) { ZM_RaiseUnnamedError(); }

CommandResult AnswerbackCommand(CommanderHandle cmd) {
  IO::STREAM s = IO::RIS(cmd->commandLine);
  ZM::Cleanup close([&] { IO::Close(s); });
  REF value = nullptr;
  ZM::Catch([&] { value = IO::GetRefAny(s); },
            [](const ZM::Raised &r) {
              return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject();
            });
  ROPE msg = nullptr;
  if (value != nullptr)
    ZM::Catch([&] { msg = IO::GetLineRope(s); },
              [](const ZM::Raised &r) { return r.Is(IO::EndOfStream) ? ZM::UnwindWith(0) : ZM::Reject(); });
  return {value, msg};
}

// ---- running other command lines ----

CommandResult ShiftCommand(CommanderHandle cmd) { return {DoCommand(cmd->commandLine, cmd), nullptr}; }

CommandResult ResultOfCommand(CommanderHandle cmd) {
  REF r = DoCommand(cmd->commandLine, cmd);
  return {r, IO::PutFR1(R("Result = %g"), IO::refAny(r))};
}

CommandResult PrevResultCommand(CommanderHandle cmd) {
  REF r = List::Assoc(A("Result"), cmd->propertyList);
  return {r, IO::PutFR1(R("previous Result = %g"), IO::refAny(r))};
}

CommandResult PriorityCommand(CommanderHandle cmd) {
  ATOM which = static_cast<ATOM>(cmd->procData->clientData);
  int p = which == A("Foreground") ? 3 : which == A("Background") ? 1 : 2;
  int old = Process::GetPriority();
  ZM::Cleanup restore([&] { Process::SetPriority(old); });
  Process::SetPriority(p);
  return ExecuteCommand(cmd, cmd->commandLine);
}

CommandResult CommanderCommand(CommanderHandle cmd) {
  CommanderHandle nested = CreateFromStreams(nullptr, nullptr, nullptr, cmd);
  Atom::PropList list = nullptr;
  for (ROPE key; (key = NextArgument(cmd)) != nullptr;) {
    ROPE value = NextArgument(cmd);
    list = Atom::PutPropOnList(list, Atom::MakeAtom(key), value);
  }
  while (list != nullptr) {
    List::AList cell = list;
    list = list->rest;
    cell->rest = nested->propertyList;
    nested->propertyList = cell;
  }
  return {ReadEvalPrintLoop(nested) ? Commander::Failure() : nullptr, nullptr};
}

CommandResult TimeCommand(CommanderHandle cmd) {
  BasicTime::GMT start = BasicTime::Now();
  BasicTime::Pulses p0 = BasicTime::GetClockPulses();
  REF result = DoCommand(cmd->commandLine, cmd);
  BasicTime::Pulses p1 = BasicTime::GetClockPulses();
  BasicTime::GMT end = BasicTime::Now();
  CARD whole = CARD(BasicTime::Period(start, end));
  if (whole >= 10000) {
    IO::PutF(cmd->out, R("Running time: %g seconds (%r)\n"), IO::card(whole), IO::card(whole));
  } else {
    REAL secs = BasicTime::PulsesToSeconds(p1 - p0);
    CARD micro = BasicTime::PulsesToMicroseconds(p1 - p0);
    if (secs < 60.0f) {
      IO::PutF1(cmd->out, R("Running time: %g seconds\n"), IO::real(secs));
    } else {
      IO::PutF(cmd->out, R("Running time: %g seconds (%r.%03g)\n"), IO::real(secs),
               IO::card(micro / 1000000), IO::card((micro % 1000000) / 1000));
    }
  }
  return {result, nullptr};
}

CommandResult MapCommand(CommanderHandle cmd) {
  ParseListResult args{};
  ROPE why = nullptr;
  ZM::Outcome<void> o = ZM::Catch([&] { args = ParseToList(cmd, 0); },
                                  [&](const ZM::Raised &r) {
                                    if (auto *a = r.ArgsOf(CommandError)) {
                                      why = a->msg;
                                      return ZM::UnwindWith(0);
                                    }
                                    return ZM::Reject();
                                  });
  if (o.Unwound()) return Failed(why);
  BOOL any = false, every = false, quit = false, success = false, noStar = false;
  ROPE command = nullptr;
  INT runs = 0, failures = 0;
  REF last = nullptr;
  for (List::LIST l = args.list; l != nullptr; l = l->rest) {
    ROPE a = static_cast<ROPE>(l->first);
    if (Rope::Match(R("-*"), a, true)) {
      BOOL sense = true;
      for (INT i = 1, n = Rope::Size(a); i < n; i++) {
        CHAR c = Rope::Fetch(a, i);
        if (c == '~') {
          sense = !sense;
          continue;
        }
        switch (c | 0x20) {
          case 'a': any = sense; break;
          case 'e': every = sense; break;
          case 'q': quit = sense; break;
          case 's': success = sense; break;
          case 'x': noStar = sense; break;
          default: break;
        }
        sense = true;
      }
      continue;
    }
    if (command == nullptr) {
      if (noStar && Rope::Find(a, R("*")) >= 0)
        return Failed(R("Star expansion in command position not allowed.\n"));
      command = Rope::Concat(a, R(" "));
      continue;
    }
    REF r = DoCommand(Rope::Concat(command, a), cmd);
    runs++;
    last = r;
    if (r == Commander::Failure()) {
      if (quit) return Failed(nullptr);
      failures++;
    } else if (success) {
      return {r, nullptr};
    }
  }
  if ((any && failures > 0) || (every && failures == runs)) return Failed(nullptr);
  return {last, nullptr};
}

CommandResult RepeatCommand(CommanderHandle cmd) {
  ROPE line = cmd->commandLine;
  INT n = Rope::Size(line), i = 0;
  auto blanks = [&] {
    while (i < n && (Rope::Fetch(line, i) == ' ' || Rope::Fetch(line, i) == '\t')) i++;
  };
  blanks();
  int64_t count = 0;
  while (i < n && Rope::Fetch(line, i) >= '0' && Rope::Fetch(line, i) <= '9') {
    if (count < 1000000000) count = count * 10 + (Rope::Fetch(line, i) - '0');
    i++;
  }
  blanks();
  ROPE command = Rope::Substr(line, i);
  REF result = nullptr;
  for (int64_t k = 0; k < count; k++) {
    Process::CheckForAbort();
    result = DoCommand(command, cmd);
    if (result == Commander::Failure()) break;
  }
  return {result, nullptr};
}

// ---- input filters ----

CommandResult IndentCommand(CommanderHandle cmd) {
  ATOM which = static_cast<ATOM>(cmd->procData->clientData);
  BOOL indent = which == A("Indent"), readTo = which == A("ReadTo");
  ArgumentVector v = Parse(cmd);
  if (v->size > 2 || (v->size < 2 && !indent)) return Failed(Rope::Concat(R("Usage: "), Doc(cmd)));
  ROPE prefix = nullptr, endLine = nullptr;
  if (indent) {
    INT depth = 8;
    if (v->size == 2 && !Number(v->elements[1], &depth, &Convert::IntFromRope)) return Failed(R("Bad arg"));
    if (CARD(depth) > 80) return Failed(R("depth should be in [0..80]"));
    Rope::TEXT *t = Rope::NewText(depth);
    for (INT i = 0; i < depth; i++) t->text[i] = ' ';
    prefix = Rope::AsRope(t);
  } else if (readTo) {
    endLine = v->elements[1];
  } else {
    prefix = v->elements[1];
  }
  ZM::Catch(
      [&] {
        while (!IO::EndOf(cmd->in)) {
          ROPE line = IO::GetLineRope(cmd->in);
          if (readTo && Rope::Equal(line, endLine, true)) break;
          if (prefix != nullptr) IO::PutRope(cmd->out, prefix);
          IO::PutRope(cmd->out, line);
          IO::PutChar(cmd->out, '\n');
        }
      },
      [](const ZM::Raised &r) {
        return r.Is(IO::EndOfStream) || r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject();
      });
  return {};
}

CommandResult SleepCommand(CommanderHandle cmd) {
  ArgumentVector v = Parse(cmd);
  if (v->size != 2) return Failed(R("Usage: Sleep seconds"));
  CARD n = 0;
  if (!Number(v->elements[1], &n, &Convert::CardFromRope)) return Failed(R("Bad arg"));
  // The tick clock may round the pause down by part of a tick: pause on
  // until the seconds have passed.
  BasicTime::Pulses start = BasicTime::GetClockPulses();
  Process::Pause(Process::SecondsToTicks(n));
  while (BasicTime::PulsesToSeconds(BasicTime::GetClockPulses() - start) < REAL(n)) Process::Pause(1);
  return {};
}

// ---- help ----

struct Names {
  RopeList::LORA list = nullptr;
};

CommandResult RegisteredHelpCommand(CommanderHandle cmd) {
  BOOL implementor = cmd->procData->clientData == A("Implementor");
  ParseListResult args = ParseToList(cmd, 0);
  if (args.count == 0) return Failed(IO::PutFR1(R("Usage: %g pattern ...\n"), IO::rope(cmd->command)));
  List::LIST patterns = args.list;
  RopeList::LORA names = nullptr;
  auto collect = [&] {
    CommanderRegistry::EnumeratePattern(R("*"), [&](ROPE key, Commander::CommandRegistration) -> BOOL {
      for (List::LIST p = patterns; p != nullptr; p = p->rest)
        if (Rope::Match(static_cast<ROPE>(p->first), key, false)) {
          names = RopeList::Cons(names, key);
          break;
        }
      return false;
    });
  };
  collect();
  if (names == nullptr) {
    for (List::LIST p = patterns; p != nullptr; p = p->rest) {
      ROPE r = static_cast<ROPE>(p->first);
      INT n = Rope::Size(r);
      if (n == 0 || Rope::Fetch(r, n - 1) != '*') p->first = Rope::Concat(r, R("*"));
    }
    collect();
  }
  if (names == nullptr) {
    IO::PutF1(cmd->err, R("No matching commands for %g"), IO::rope(cmd->commandLine));
    return Failed(nullptr);
  }
  names = RopeList::Sort(names, &RopeList::IgnoreCase);
  ROPE previous = nullptr;
  for (RopeList::LORA l = names; l != nullptr; l = l->rest) {
    ROPE name = l->first;
    if (previous != nullptr && Rope::Equal(previous, name, false)) continue;
    previous = name;
    Commander::CommandRegistration reg = Commander::Lookup(name);
    IO::PutF(cmd->out, R("%L%-20g%L"), IO::rope(R("bf")), IO::rope(name), IO::rope(R("BF")));
    if (reg == nullptr) continue;
    if (implementor) {
      // The module behind a procedure is not known without symbol access.
      IO::PutRope(cmd->out, R(": {not found}\n"));
      continue;
    }
    IO::PutChar(cmd->out, ' ');
    ROPE doc = reg->doc;
    INT n = Rope::Size(doc), pos = 0;
    BOOL first = true;
    while (pos < n) {
      INT end = Rope::SkipTo(doc, pos, R("\n\r"));
      if (!first) IO::PutRope(cmd->out, R("    "));
      first = false;
      IO::PutRope(cmd->out, Rope::Substr(doc, pos, end - pos));
      if (end < n) {
        IO::PutChar(cmd->out, '\n');
        end++;
      }
      pos = end;
    }
    IO::PutChar(cmd->out, '\n');
  }
  return {};
}

// ---- renaming, removing ----

CommandResult ReregisterAsCommand(CommanderHandle cmd) {
  INT interp = -1;  // -1: as the old command
  ROPE names[2] = {nullptr, nullptr};
  INT count = 0;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    if (Is(a, "-i", false)) {
      interp = 1;
    } else if (Is(a, "-~i", false)) {
      interp = 0;
    } else if (Rope::Size(a) > 0 && Rope::Fetch(a, 0) == '-') {
      Fail(Doc(cmd));
    } else {
      if (count == 2) Fail(Doc(cmd));
      names[count++] = a;
    }
  }
  if (count != 2) Fail(Doc(cmd));
  Commander::CommandRegistration old = Commander::Lookup(names[1]);
  if (old == nullptr) Fail(Rope::Concat(names[1], R(" not found")));
  Commander::Register(names[0], old->proc, Rope::Cat(R("(formerly "), names[1], R(") "), old->doc),
                      old->clientData, interp < 0 ? old->interpreted : interp == 1);
  return {};
}

CommandResult UnregisterCommand(CommanderHandle cmd) {
  BOOL any = false;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    any = true;
    Commander::CommandRegistration r = Commander::Lookup(a);
    if (r == nullptr || !r->proc) Fail(IO::PutFR1(R("Unregister: %g not found\n"), IO::rope(a)));
    Commander::Register(a, nullptr, nullptr, nullptr, false);
  }
  if (!any) return Failed(Doc(cmd));
  return {};
}

// ---- tool-data switches ----

CommandResult ControlCommand(CommanderHandle cmd) {
  ATOM which = static_cast<ATOM>(cmd->procData->clientData);
  BOOL locally = false;
  enum { on, off, toggle, query } mode = on;
  ROPE a = NextArgument(cmd);
  if (Is(a, "locally", false)) {
    locally = true;
    a = NextArgument(cmd);
  }
  if (a != nullptr) {
    if (Is(a, "on", false)) mode = on;
    else if (Is(a, "off", false)) mode = off;
    else if (Is(a, "toggle", false)) mode = toggle;
    else if (Is(a, "?", false)) mode = query;
    else Fail(Doc(cmd));
    if (NextArgument(cmd) != nullptr) Fail(Doc(cmd));
  }
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  BOOL terse = which == A("Terse");
  for (; td != nullptr;) {
    BOOL *flag = which == A("Statistics") ? &td->statistics
                 : which == A("HistoryLog") ? &td->historyLog
                                            : &td->verbose;
    if (mode == query) {
      BOOL state = terse ? !*flag : *flag;
      IO::PutRope(cmd->out, Atom::GetPName(which));
      IO::PutRope(cmd->out, R(state ? " on\n" : " off\n"));
    } else if (mode == toggle) {
      *flag = !*flag;
    } else {
      *flag = (mode == on) != terse;
    }
    if (locally || mode == query || td->parent == nullptr) break;
    td = CommanderBackdoor::GetCommandToolData(td->parent);
  }
  return {};
}

}  // namespace

// ---- registration ----

void Reg(const char *name, Commander::CommandProc proc, REF clientData, BOOL interpreted,
         const char *doc) {
  Commander::Register(R(name), proc, R(doc), clientData, interpreted);
}

void RegisterBasicCommands() {
  using namespace History;
  Reg("GetProperties", ZM::ProcOf<&PropertiesCommand>(), nullptr, true, "Display command tool property list");
  Reg("GetProcessProperties", ZM::ProcOf<&PropertiesCommand>(), A("ProcessProperties"), true,
      "Display process properties list");
  Reg("SetProperty", ZM::ProcOf<&SetPropertyCommand>(), nullptr, true,
      "SetProperty propertyName value - change or add to the command tool property list");
  Reg("SetProcessProperty", ZM::ProcOf<&SetPropertyCommand>(), A("ProcessProperties"), true,
      "SetProperty propertyName value - change or add to the process property list");
  Reg("SetListProperty", ZM::ProcOf<&SetPropertyCommand>(), A("List"), true,
      "SetProperty propertyName elt elt ... - bind propertyName in the command tool property list to "
      "the LIST OF ROPE = [elt, elt, ...]");
  Reg("SetListProcessProperty", ZM::ProcOf<&SetPropertyCommand>(), A("ListProcessProperties"), true,
      "bind propertyName in the process property list to the LIST OF ROPE = [elt, elt, ...]");
  for (const char *c : {"-", "--", "/", "//"}) Reg(c, ZM::ProcOf<&CommentCommand>(), nullptr, false, "Comment");
  Reg("?", ZM::ProcOf<&RegisteredHelpCommand>(), nullptr, true, "List registered commands");
  Reg("Abort", ZM::ProcOf<&AbortCommand>(), nullptr, true, "Abort -- Raises ABORTED");
  Reg("Alias", ZM::ProcOf<&AliasCommand>(), nullptr, false,
      "Define a new command in terms of others, using blind string-matching for parameters.");
  Reg("Aliases", ZM::ProcOf<&AliasesCommand>(), nullptr, true, "List all Aliases");
  Reg("Answerback", ZM::ProcOf<&AnswerbackCommand>(), nullptr, true, "reads result and msg from command line");
  Reg("Date", ZM::ProcOf<&DateCommand>(), nullptr, true, "Print date and time");
  Reg("Echo", ZM::ProcOf<&EchoCommand>(), nullptr, true,
      "Print command line arguments\n\t-s  supress whitespace\n\t-n  no newline");
  Reg("ERROR", ZM::ProcOf<&ErrorCommand>(), nullptr, true, "Error -- Raises unnamed ERROR");
  Reg("Fail", ZM::ProcOf<&FailCommand>(), nullptr, true, "This command always fails");
  Reg(";", ZM::ProcOf<&FailSkipCommand>(), nullptr, true, "Skip on failure");
  Reg("Help", ZM::ProcOf<&RegisteredHelpCommand>(), nullptr, true, "List registered commands");
  Reg("Implementor", ZM::ProcOf<&RegisteredHelpCommand>(), A("Implementor"), true,
      "Find implementing module of a registered command");
  Reg("Indent", ZM::ProcOf<&IndentCommand>(), A("Indent"), true, "Indent n -- Indent n spaces");
  Reg("PrefixLines", ZM::ProcOf<&IndentCommand>(), A("PrefixLines"), true,
      "PrefixLines <string> - prefix each line of stdin with <string>");
  Reg("PrevResult", ZM::ProcOf<&PrevResultCommand>(), nullptr, true, "- print the result of the previous command");
  Reg("ResultOf", ZM::ProcOf<&ResultOfCommand>(), nullptr, false,
      "<command> - print the result of the given command (uninterpreted)");
  Reg("ReadTo", ZM::ProcOf<&IndentCommand>(), A("ReadTo"), true,
      "ReadTo <string> - Copy stdin to stdout until a line with just <string> is encountered.");
  Reg("Synonym", ZM::ProcOf<&ReregisterAsCommand>(), nullptr, true,
      "Give a command a new name. [ -i | -~i ] newname oldname\n  -i  newname should be interpreted\n"
      "  -~i  newname should be uninterpreted");
  Reg("Shift", ZM::ProcOf<&ShiftCommand>(), nullptr, false, "Shift command-line (uninterpreted)");
  Reg("ShiftInterp", ZM::ProcOf<&ShiftCommand>(), nullptr, true, "ShiftInterp command-line (interpreted)");
  Reg("Command", ZM::ProcOf<&ShiftCommand>(), nullptr, true, "do command-line as a command");
  Reg("Commander", ZM::ProcOf<&CommanderCommand>(), nullptr, true, "Make a nested commander");
  Reg("Sleep", ZM::ProcOf<&SleepCommand>(), nullptr, true, "Sleep n -- pause for n seconds");
  Reg("Time", ZM::ProcOf<&TimeCommand>(), nullptr, false, "Time command-line (uninterpreted)");
  Reg("Unregister", ZM::ProcOf<&UnregisterCommand>(), nullptr, true,
      "Unregister commands\nUsage: Unregister commandname ...");
  Reg("Verbose", ZM::ProcOf<&ControlCommand>(), A("Verbose"), true,
      "Control command tracing (inverse of Terse)\nUsage: Verbose [locally] [on|off|toggle|?]");
  Reg("Terse", ZM::ProcOf<&ControlCommand>(), A("Terse"), true,
      "Control command tracing (inverse of Verbose)\nUsage: Terse [locally] [on|off|toggle|?]");
  Reg("Statistics", ZM::ProcOf<&ControlCommand>(), A("Statistics"), true,
      "Control statistics printing\nUsage: Statistics [locally] [on|off|toggle|?]");
  Reg("HistoryLog", ZM::ProcOf<&ControlCommand>(), A("HistoryLog"), true,
      "Control history logging\nUsage: HistoryLog [locally] [on|off|toggle|?]");
  Reg("Version", ZM::ProcOf<&VersionCommand>(), nullptr, true, "Print Morva version number");
  Reg("ForegroundPriority", ZM::ProcOf<&PriorityCommand>(), A("Foreground"), true,
      "(uninterpreted) Execute rest of command line at foreground priority");
  Reg("BackgroundPriority", ZM::ProcOf<&PriorityCommand>(), A("Background"), true,
      "(uninterpreted) Execute rest of command line at background priority");
  Reg("NormalPriority", ZM::ProcOf<&PriorityCommand>(), A("Normal"), true,
      "(uninterpreted) Execute rest of command line at normal priority");
  Reg("Redo", ZM::ProcOf<&RedoCommand>(), nullptr, true,
      "Redo <string> \030 redoes the last command that begins with string");
  Reg("History", ZM::ProcOf<&HistoryCommand>(), nullptr, true,
      "History <option>* <n> \030 lists the last n commands in this CommandTool viewer\n  -% \tomit % "
      "prompt\n  +%\tinclude % prompt\n  -d\tremove duplicate commands\n  +d\tinclude duplicates");
  Reg("Prop", ZM::ProcOf<&PropCommand>(), nullptr, true,
      "print a property value, providing a default\nargs: [ switch ] propname [ defaultvalue ]\n"
      "switches: -q => always quote;  -s => never quote;  -f => fail if property is undefined");
  Reg("Map", ZM::ProcOf<&MapCommand>(), nullptr, true,
      "maps the first argument as a command over the other arguments\n  -a  return failure if any command "
      "fails\n  -e  return failure if every command fails\n  -q  quit on failure, return failure\n  -s  quit "
      "on success, return success  ");
  Reg("Rep", ZM::ProcOf<&RepeatCommand>(), nullptr, true, "args: N cmd\nrepeats a command N times  ");
  Reg("UName", ZM::ProcOf<&UNameCommand>(), nullptr, true,
      "uname [ -snrvma ]\n-s Print the system name (default). \n-n Print the nodename (hostname). \n-r Print "
      "the operating system release. \n-v Print the operating system version. \n-m Print the machine hardware "
      "name. \n-a Print all the above information.");
}

}  // namespace CommanderBasicCommands

void ZM_install_CommanderBasicCommandsImpl() { ZM::DeclareProgram("CommanderBasicCommandsImpl", {"CommanderBasicCommands"}); }
void ZM_run_CommanderBasicCommandsImpl() { CommanderBasicCommands::RegisterBasicCommands(); }
