// The commander's memory: History and Redo over the event history, aliases
// as text macros over other commands, and the property commands.

#include "CommanderBasicCommands.h"
#include "CommanderOpsPrivate.h"
#include "Convert.h"
#include "Process.h"
#include "ProcessProps.h"
#include "RopeList.h"
#include "SymTab.h"

namespace CommanderBasicCommands::History {

using CommanderBackdoor::Event;
using CommanderBackdoor::PrivateData;
using namespace CommanderOps;

namespace {

// One more level of a Redo, or of an alias that runs its line on the same
// handle (neither nests a commander, so neither meets the commanders' limit):
// FALSE when it would go past as many levels as commanders nest, finds too
// little of the stack free, or comes after a level, an alias or a commander
// went too deep under the same top-level command (a line of several would
// branch at every level, and every commander nested on the way would start
// its own levels again). On TRUE the caller leaves the level with depth--.
BOOL EnterLevel(CommanderHandle cmd, INT &depth) {
  PrivateData top = CommanderBackdoor::GetCommandToolData(CommanderBackdoor::AdamOrEve(cmd));
  if ((top != nullptr && top->nestingFailed) || depth >= kMaxNesting ||
      !ProcessStackCheck::StackPushTest(kStackReserve)) {
    if (top != nullptr) top->nestingFailed = true;
    return false;
  }
  depth++;
  return true;
}

// Replaces the first (or every) occurrence of old in base by new; the search
// goes on after the inserted text.
ROPE RopeSubst(ROPE old, ROPE with, ROPE base, BOOL case_, BOOL all) {
  INT n = Rope::Size(old);
  if (n == 0) return base;
  INT pos = 0;
  for (;;) {
    INT at = Rope::Find(base, old, pos, case_);
    if (at < 0) return base;
    base = Rope::Replace(base, at, n, with);
    pos = at + Rope::Size(with);
    if (!all) return base;
  }
}

ROPE FirstToken(IO::STREAM s) {
  IO::SkipWhitespace(s, false);
  IO::TokenRopeResult t{};
  if (ZM::Catches(IO::EndOfStream, [&] { t = IO::GetTokenRope(s, &IO::IDProc); })) return nullptr;
  return t.token;
}

// The first word of line, after its last "/" or ">", begins with prefix.
BOOL IsCommandPrefix(ROPE prefix, ROPE line) {
  INT n = Rope::Size(line), end = 0;
  while (end < n && Rope::Fetch(line, end) != ' ') end++;
  INT start = 0;
  for (INT i = 0; i < end; i++) {
    CHAR c = Rope::Fetch(line, i);
    if (c == '/' || c == '>') start = i + 1;
  }
  INT p = Rope::Size(prefix);
  if (end - start < p) return false;
  return Rope::EqualSubstrs(prefix, 0, p, line, start, p, false);
}

}  // namespace

CommandResult HistoryCommand(CommanderHandle cmd) {
  PrivateData td = CommanderBackdoor::GetCommandToolData(CommanderBackdoor::AdamOrEve(cmd));
  BOOL prompt = true, dups = true;
  INT n = 10;
  IO::STREAM s = IO::RIS(cmd->commandLine);
  for (ROPE t; (t = FirstToken(s)) != nullptr;) {
    if (Is(t, "-%", true)) prompt = false;
    else if (Is(t, "+%", true)) prompt = true;
    else if (Is(t, "-d", true)) dups = false;
    else if (Is(t, "+d", true)) dups = true;
    else if (ZM::Catches(Convert::Error, [&] { n = Convert::IntFromRope(t, 10); }))
      return Failed(R("Usage: History <number>"));
  }
  RopeList::LORA out = nullptr;
  if (td != nullptr) {
    SymTab::Ref seen = SymTab::Create(17, false);
    INT taken = 0;
    for (List::LIST l = td->history; l != nullptr && taken < n; l = l->rest) {
      ROPE text = static_cast<Event>(l->first)->line;
      if (Rope::Size(text) == 0) continue;
      if (!dups) {
        if (SymTab::Fetch(seen, text).found) continue;
        SymTab::Store(seen, text, text);
      }
      out = RopeList::Cons(out, text);
      taken++;
    }
  }
  for (RopeList::LORA l = out; l != nullptr; l = l->rest) {
    if (prompt) IO::PutRope(cmd->out, R("% "));
    IO::PutF1(cmd->out, R("%g\n"), IO::rope(l->first));
  }
  return {A("OK"), nullptr};
}

CommandResult RedoCommand(CommanderHandle cmd) {
  IO::STREAM s = IO::RIS(cmd->commandLine);
  ROPE prefix = FirstToken(s);
  if (prefix != nullptr && FirstToken(s) != nullptr) return Failed(R("Usage: Redo commandNamePrefix"));
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  ROPE found = nullptr;
  if (td != nullptr)
    for (List::LIST l = td->history; l != nullptr && found == nullptr; l = l->rest) {
      ROPE text = static_cast<Event>(l->first)->line;
      if (Rope::Size(text) == 0) continue;
      if (prefix != nullptr && !IsCommandPrefix(prefix, text)) continue;
      found = text;
    }
  if (found == nullptr)
    return Failed(IO::PutFR1(R("No command in my history begins with \"%q\""), IO::rope(prefix)));
  IO::PutF1(cmd->out, R("%g\n"), IO::rope(found));
  // A line that redoes itself ("Redo R" found by an earlier "Redo R") runs on
  // the same handle, below the commanders' nesting limit, until the stack
  // overflows (thousands of levels, each printing its line): the Redo that
  // goes past as many levels as commanders nest, or finds too little of the
  // stack free, fails instead.
  // A line of several Redos of itself would branch at every level (2^64
  // runs): once one goes too deep, nothing under the top-level command
  // nests again.
  if (!EnterLevel(cmd, td->redoDepth)) return Failed(R("Redo nested too deeply"));
  ZM::Cleanup back([&] { td->redoDepth--; });
  CommandResult r = ExecuteCommand(cmd, found);
  if (td->event != nullptr) td->event->line = found;
  return r;
}

// ---- aliases ----

struct AliasRep {
  List::LIST params;  // ROPEs
  ROPE body;
  // The command the alias replaced when its body starts with its own name.
  Commander::CommandRegistration previous;
  static constexpr const char *kTypeString = "CommanderBasicCommands.AliasRep";
};

namespace {

CommandResult AliasImplProc(CommanderHandle cmd) {
  auto *alias = static_cast<AliasRep *>(cmd->procData->clientData);
  // A replaced command that runs its line on this same handle (";",
  // Command) meets the alias again, with no new commander: the alias that
  // goes past as many levels as commanders nest, or finds too little of the
  // stack left, fails (without the count, hundreds of levels deep, each
  // taking apart a longer line), before it takes its line apart.
  // A line of several such commands would branch at every level: once one
  // goes too deep, nothing under the top-level command nests again.
  // A handle without tool data counts nothing: only the stack check holds.
  const BOOL sameHandle = alias->previous != nullptr;
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  INT noDepth = 0;
  INT &depth = td != nullptr ? td->aliasDepth : noDepth;
  if (sameHandle && !EnterLevel(cmd, depth)) return Failed(R("Aliases nested too deeply"));
  ZM::Cleanup back([&] {
    if (sameHandle) depth--;
  });
  IO::STREAM s = IO::RIS(cmd->commandLine);
  ZM::Cleanup close([&] { IO::Close(s); });
  ROPE body = alias->body;
  INT nParams = List::Length(alias->params);
  List::LIST pairs = nullptr;  // [argument, placeholder], last first
  INT serial = 2;
  for (List::LIST p = alias->params; p != nullptr; p = p->rest) {
    ROPE a = GetCmdToken(s).literal;
    ROPE name = static_cast<ROPE>(p->first);
    if (nParams == 1) {
      body = RopeSubst(name, a, body, false, true);
    } else {
      char buf[24];
      snprintf(buf, sizeof buf, "\x80%d\x81", serial++);
      ROPE holder = R(buf);
      body = RopeSubst(name, holder, body, false, true);
      pairs = List::Cons(List::Cons(a, List::Cons(holder, nullptr)), pairs);
    }
  }
  for (List::LIST l = pairs; l != nullptr; l = l->rest) {
    auto *pair = static_cast<List::LIST>(l->first);
    body = RopeSubst(static_cast<ROPE>(pair->rest->first), static_cast<ROPE>(pair->first), body, true, true);
  }
  ROPE line = Rope::Concat(body, IO::GetRope(s));
  if (!sameHandle) return {DoCommand(line, cmd), nullptr};
  IO::STREAM ls = IO::RIS(line);
  cmd->command = GetCmdToken(ls).value;
  // The command's line: what follows its name up to the first CR or LF (that
  // character alone when it comes first), found in one walk over the
  // line's pieces, not read a character at a time.
  const INT from = IO::GetIndex(ls), n = Rope::Size(line);
  ROPE rest = nullptr;
  if (from < n) {
    const INT end = Rope::SkipTo(line, from, R("\r\n"));
    rest = Rope::Substr(line, from, end == from ? 1 : end - from);
  }
  cmd->commandLine = EnsureWhitespace(rest);
  // The replaced command runs as itself: an alias it was reads its own
  // body, not this one's again (which would call itself without end).
  cmd->procData = alias->previous;
  return alias->previous->proc(cmd);
}

}  // namespace

CommandResult AliasCommand(CommanderHandle cmd) {
  IO::STREAM s = IO::RIS(cmd->commandLine);
  ZM::Cleanup close([&] { IO::Close(s); });
  ROPE name = GetCmdToken(s).value;
  if (name == nullptr) Fail(R("bad parameter list for alias definition"));
  IO::SkipWhitespace(s, false);
  List::LIST params = nullptr, *link = &params;
  if (!IO::EndOf(s) && IO::PeekChar(s) == '(') {
    REF list = nullptr;
    BOOL bad = ZM::Catch([&] { list = IO::GetRefAny(s); },
                         [](const ZM::Raised &r) {
                           return r.Is(IO::Error) || r.Is(IO::EndOfStream) ? ZM::UnwindWith(0)
                                                                           : ZM::Reject();
                         })
                   .Unwound();
    if (bad || !ZM::IsType<List::Cell>(list)) Fail(R("bad parameter list for alias definition"));
    for (List::LIST l = static_cast<List::LIST>(list); l != nullptr; l = l->rest) {
      ROPE p = nullptr;
      if (l->first != nullptr && ZM::IsType<Atom::AtomRec>(l->first)) {
        p = Atom::GetPName(static_cast<ATOM>(l->first));
      } else if (l->first != nullptr && Rope::IsRope(l->first)) {
        p = static_cast<ROPE>(l->first);
      } else {
        Fail(R("bad parameter list for alias definition"));
      }
      *link = List::Cons(p, nullptr);
      link = &(*link)->rest;
    }
  }
  ROPE body = RopeSubst(R("\n"), R(" "), IO::GetRope(s), false, true);
  auto *alias = ZM::New<AliasRep>();
  alias->params = params;
  alias->body = body;
  IO::STREAM bs = IO::RIS(body);
  ROPE first = GetCmdToken(bs).value;
  if (first != nullptr && Rope::Equal(first, name, false)) {
    Commander::CommandRegistration old = Commander::Lookup(name);
    if (old == nullptr) return Failed(R("undefined recursive alias"));
    alias->previous = old;
  }
  Commander::Register(name, ZM::ProcOf<&AliasImplProc>(), Rope::Concat(R("Alias "), cmd->commandLine),
                      alias, true);
  return {};
}

CommandResult AliasesCommand(CommanderHandle cmd) {
  RopeList::LORA names = nullptr;
  Commander::Enumerate([&](ROPE key, Commander::CommandRegistration r) -> BOOL {
    if (ZM::IsType<AliasRep>(r->clientData)) names = RopeList::Cons(names, key);
    return false;
  });
  names = RopeList::Sort(names, &RopeList::IgnoreCase);
  for (RopeList::LORA l = names; l != nullptr; l = l->rest) {
    Commander::CommandRegistration r = Commander::Lookup(l->first);
    if (r == nullptr || !ZM::IsType<AliasRep>(r->clientData)) continue;
    if (Rope::Match(R("(formerly *)*"), r->doc, true)) continue;
    IO::PutRope(cmd->out, r->doc);
  }
  return {};
}

// ---- properties ----

namespace {

BOOL IsRopeValue(REF v) { return v != nullptr && Rope::IsRope(v); }

void PrintAny(REF v, IO::STREAM out) {
  if (v == nullptr) {
    IO::PutRope(out, R("NIL"));
  } else if (ZM::IsType<Atom::AtomRec>(v)) {
    IO::PutF1(out, R("$%g"), IO::atom(static_cast<ATOM>(v)));
  } else if (Rope::IsRope(v)) {
    IO::PutF1(out, R("\"%q\""), IO::rope(static_cast<ROPE>(v)));
  } else if (ZM::IsType<List::Cell>(v)) {
    BOOL ropes = true;
    for (List::LIST l = static_cast<List::LIST>(v); l != nullptr; l = l->rest)
      if (l->first != nullptr && !IsRopeValue(l->first)) ropes = false;
    IO::PutRope(out, R(ropes ? "RopeList[" : "LIST["));
    for (List::LIST l = static_cast<List::LIST>(v); l != nullptr; l = l->rest) {
      PrintAny(l->first, out);
      if (l->rest != nullptr) IO::PutRope(out, R(", "));
    }
    IO::PutRope(out, R("]"));
  } else {
    IO::PutF1(out, R("%g"), IO::refAny(v));
  }
}

ROPE DropDollar(ROPE r) {
  if (Rope::Size(r) >= 2 && Rope::Fetch(r, 0) == '$') return Rope::Substr(r, 1);
  return r;
}

BOOL PlainChar(CHAR c) {
  return c == '*' || c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

}  // namespace

CommandResult PropCommand(CommanderHandle cmd) {
  BOOL failUndefined = false;
  INT quote = 0;  // 1 always, -1 never, 0 when needed
  ROPE name = nullptr, dflt = nullptr;
  INT count = 0;
  for (ROPE a; (a = NextArgument(cmd)) != nullptr;) {
    if (count == 0 && Rope::Size(a) > 0 && Rope::Fetch(a, 0) == '-') {
      for (INT i = 1, n = Rope::Size(a); i < n; i++) {
        switch (Rope::Fetch(a, i) | 0x20) {
          case 'f': failUndefined = true; break;
          case 'q': quote = 1; break;
          case 's': quote = -1; break;
          default: Fail(Doc(cmd));
        }
      }
      continue;
    }
    if (count == 0) name = a;
    else if (count == 1) dflt = a;
    else Fail(Doc(cmd));
    count++;
  }
  if (name == nullptr) Fail(Doc(cmd));
  REF value = GetProp(cmd, Atom::MakeAtom(name));
  if (value == nullptr) {
    REF v = GetProp(cmd, A("CommandFileArgumentVector"));
    INT k = 0;
    if (ZM::IsType<ArgumentVectorRep>(v) &&
        !ZM::Catches(Convert::Error, [&] { k = Convert::IntFromRope(name, 10); })) {
      auto *av = static_cast<ArgumentVector>(v);
      if (k + 1 >= 0 && k + 1 < av->size) value = av->elements[k + 1];
    }
  }
  ROPE text;
  if (IsRopeValue(value)) {
    text = static_cast<ROPE>(value);
  } else if (value != nullptr && ZM::IsType<Atom::AtomRec>(value)) {
    text = Atom::GetPName(static_cast<ATOM>(value));
  } else if (failUndefined) {
    Fail(Rope::Cat(R("The required property "), name,
                   R(value == nullptr ? " is not defined." : " is not printable.")));
  } else {
    text = dflt;
  }
  BOOL q = quote > 0;
  if (quote == 0) {
    INT n = Rope::Size(text);
    q = n == 0;
    for (INT i = 0; i < n && !q; i++) q = !PlainChar(Rope::Fetch(text, i));
  }
  IO::PutRope(cmd->out, q ? Convert::RopeFromRope(text, true) : text);
  IO::PutChar(cmd->out, '\n');
  return {};
}

CommandResult PropertiesCommand(CommanderHandle cmd) {
  BOOL process = cmd->procData->clientData == A("ProcessProperties");
  ParseListResult args{};
  ROPE why = nullptr;
  if (ZM::Catch([&] { args = ParseToList(cmd, 0); },
                [&](const ZM::Raised &r) {
                  if (auto *a = r.ArgsOf(CommandError)) {
                    why = a->msg;
                    return ZM::UnwindWith(0);
                  }
                  return ZM::Reject();
                })
          .Unwound())
    return Failed(why);
  List::AList list = process ? ProcessProps::GetPropList() : cmd->propertyList;
  IO::PutRope(cmd->out, R(process ? "process properties:\n" : "commander properties:\n"));
  BOOL named = false;
  for (List::LIST l = args.list; l != nullptr; l = l->rest) {
    ROPE a = static_cast<ROPE>(l->first);
    if (Is(a, "-d", false) || Is(a, "-w", false)) {
      l = l->rest;
      INT n = -1;
      if (l == nullptr || ZM::Catches(Convert::Error, [&] { n = Convert::IntFromRope(static_cast<ROPE>(l->first), 10); }) ||
          n < 0)
        return Failed(R("Bad args"));
      continue;
    }
    if (Is(a, "-v", false)) continue;
    named = true;
    IO::PutRope(cmd->out, a);
    IO::PutRope(cmd->out, R(" = "));
    PrintAny(List::Assoc(Atom::MakeAtom(DropDollar(a)), list), cmd->out);
    IO::PutChar(cmd->out, '\n');
  }
  if (!named) {
    for (List::AList l = list; l != nullptr; l = l->rest) {
      if (l->first == nullptr) continue;
      PrintAny(l->first->key, cmd->out);
      IO::PutRope(cmd->out, R(" = "));
      PrintAny(l->first->val, cmd->out);
      IO::PutChar(cmd->out, '\n');
    }
    IO::PutChar(cmd->out, '\n');
  }
  return {};
}

CommandResult SetPropertyCommand(CommanderHandle cmd) {
  REF which = cmd->procData->clientData;
  BOOL process = which == A("ProcessProperties") || which == A("ListProcessProperties");
  BOOL isList = which == A("List") || which == A("ListProcessProperties");
  ArgumentVector v = Parse(cmd);
  if (!isList && v->size != 3) Fail(R("Usage: SetProperty key value\n"));
  if (v->size < 2) Fail(R("Usage: SetProperty key value\n"));
  ATOM key = Atom::MakeAtom(DropDollar(v->elements[1]));
  auto nilOr = [](ROPE r) -> REF { return Is(r, "NIL", true) ? nullptr : r; };
  REF value = nullptr;
  if (!isList) {
    value = nilOr(v->elements[2]);
  } else {
    List::LIST l = nullptr, *link = &l;
    for (INT i = 2; i < v->size; i++) {
      *link = List::Cons(nilOr(v->elements[i]), nullptr);
      link = &(*link)->rest;
    }
    value = l;
  }
  List::AList list = process ? ProcessProps::GetPropList() : cmd->propertyList;
  List::DottedPair last = nullptr;
  for (List::AList l = list; l != nullptr; l = l->rest)
    if (l->first != nullptr && l->first->key == key) last = l->first;
  if (last != nullptr) {
    last->val = value;
  } else if (list != nullptr) {
    List::PutAssoc(key, value, list);
  } else {
    Fail(R("PutProp failed"));
  }
  return {};
}

}  // namespace CommanderBasicCommands::History
