// Command-line execution: a line taken apart at ";" and "|", each command
// looked up (through "PreRegister" when the registry does not know it),
// redirections rewritten into a "RedirectIO" command, "$" forms substituted,
// and the procedure run with the commander's streams as process properties.

#include <climits>

#include "CommanderOpsPrivate.h"
#include "ProcessProps.h"

namespace CommanderOps {

using CommanderBackdoor::PrivateData;

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

ATOM Key(ATOM *cell, const char *name) {
  if (*cell == nullptr) *cell = A(name);
  return *cell;
}
ATOM resultAtom, msgAtom, argVectorAtom, handleAtom, stdInAtom, stdOutAtom, errOutAtom;

// The position of the first of chars met outside quotes at a parenthesis
// depth of at most maxDepth, from start on; the length of line when none.
// One walk over the rope's pieces: a line built of nested aliases is a deep
// concatenation, where fetching character by character costs a descent each.
INT FindTerminator(ROPE line, INT maxDepth, const char *chars, INT start) {
  INT len = Rope::Size(line);
  if (start >= len) return start;
  BOOL inQuotes = false;
  BOOL skip = false;       // the character after a backslash in quotes
  BOOL quoteSeen = false;  // a quote in quotes: a doubled one, or the end
  INT depth = 0;
  INT i = start;
  BOOL found = Rope::Map(line, start, len - start, [&](CHAR c) {
    BOOL at = false;
    if (skip) {
      skip = false;
    } else if (quoteSeen && c == '"') {
      quoteSeen = false;
    } else {
      if (quoteSeen) {
        quoteSeen = false;
        inQuotes = false;
      }
      if (inQuotes) {
        if (c == '\\') skip = true;
        else if (c == '"') quoteSeen = true;
      } else if (c == '"') {
        inQuotes = true;
      } else if (c == '(') {
        depth++;
      } else if (c == ')') {
        depth--;
      } else if (depth <= maxDepth) {
        for (const char *p = chars; *p != 0 && !at; p++) at = *p == c;
      }
    }
    if (!at) i++;
    return at;
  });
  if (found) return i;
  if (inQuotes && !quoteSeen) Fail(R("Mismatched double quotes in command line"));
  return len;
}

// An atom's name is one text: a longer "$" name names no property and
// stays as it is.
constexpr INT kMaxPropertyName = 32767;

BOOL NameChar(CHAR c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

ROPE AsRope(REF v) { return v != nullptr && Rope::IsRope(v) ? static_cast<ROPE>(v) : nullptr; }

// A line past kMaxLine fails; like a commander gone too deep, it lets
// nothing nest again under the top-level command (each branch of a line
// that doubles would grow as long again).
void CheckLength(CommanderHandle cmd, ROPE line) {
  if (Rope::Size(line) <= kMaxLine) return;
  if (PrivateData top = CommanderBackdoor::GetCommandToolData(CommanderBackdoor::AdamOrEve(cmd)))
    top->nestingFailed = true;
  Fail(R("Command line too long"));
}

ROPE DoSubstitutions(CommanderHandle cmd, ROPE line) {
  INT len = Rope::Size(line);
  INT b = 0;
  for (;;) {
    INT c = FindTerminator(line, INT_MAX, "$", b);
    b = c + 1;
    if (b >= len) return line;
    CHAR next = Rope::Fetch(line, b);
    ROPE r = nullptr;
    INT e = 0;
    if (next == '"' || next == '(') {
      IO::STREAM s = ObtainRIS(line);
      IO::SetIndex(s, b);
      Token t{};
      {
        ZM::Cleanup release([&] { ReleaseRIS(s); });
        t = GetCmdToken(s);
      }
      e = Rope::Size(t.literal);
      DoCommandRopeResult d = DoCommandRope(t.value, nullptr, cmd);
      if (d.result == Commander::Failure()) Fail(nullptr);
      r = RemoveEOL(d.out);
    } else {
      while (b + e < len && NameChar(Rope::Fetch(line, b + e))) e++;
      ROPE run = Rope::Substr(line, b, e);
      BOOL digits = true;
      for (INT i = 0; i < e; i++) {
        CHAR d = Rope::Fetch(run, i);
        if (d < '0' || d > '9') digits = false;
      }
      if (digits) {
        int64_t n = e == 0 || e > 9 ? -1 : 0;
        for (INT i = 0; n >= 0 && i < e; i++) n = n * 10 + (Rope::Fetch(run, i) - '0');
        REF v = GetProp(cmd, Key(&argVectorAtom, "CommandFileArgumentVector"));
        if (ZM::IsType<ArgumentVectorRep>(v)) {
          auto *av = static_cast<ArgumentVector>(v);
          if (av->size > n + 1) r = av->elements[n + 1];
        }
      } else if (e <= kMaxPropertyName) {
        r = AsRope(GetProp(cmd, Atom::MakeAtom(run)));
      }
    }
    if (r != nullptr) {
      line = Rope::Replace(line, c, e + 1, r);
      CheckLength(cmd, line);
      b = c + Rope::Size(r);
      len = Rope::Size(line);
    } else {
      b = b + e;
    }
  }
}

CommandResult ExecuteBasicCommand(CommanderHandle cmd, ROPE name, ROPE args) {
  cmd->command = name;
  cmd->commandLine = EnsureWhitespace(args);
  cmd->procData = Commander::Lookup(name);
  if (cmd->procData == nullptr) Fail(Rope::Concat(R("Unknown command: "), name));
  CommandResult r = CommandWithProcessProps(cmd);
  if (r.result == Commander::Failure()) Fail(r.msg);
  return r;
}

void DoLookup(CommanderHandle cmd, ROPE name) {
  cmd->procData = Commander::Lookup(name);
  if (cmd->procData == nullptr) {
    ROPE first = name;
    CommandResult r;
    ROPE why = nullptr;
    ZM::Outcome<void> o = ZM::Catch(
        [&] { r = ExecuteBasicCommand(cmd, R("PreRegister"), first); },
        [&](const ZM::Raised &e) {
          if (auto *a = e.ArgsOf(CommandError)) {
            why = a->msg;
            return ZM::UnwindWith(0);
          }
          return ZM::Reject();
        });
    if (o.Unwound()) Fail(Rope::Cat(R("Failed in PreRegister "), first, R(": "), why));
    if (r.result != nullptr && Rope::IsRope(r.result)) name = static_cast<ROPE>(r.result);
    cmd->procData = Commander::Lookup(name);
    if (cmd->procData == nullptr)
      Fail(Rope::Cat(R("PreRegister "), first, R(" failed to register "), name));
  }
  cmd->command = name;
}

// Takes the command starting after the name at a apart; answers the rest of
// the line (from its ";" or "|") or NIL.
ROPE CommandSetup(CommanderHandle cmd, ROPE line, ROPE name, INT a) {
  DoLookup(cmd, name);
  INT len = Rope::Size(line);
  if (!cmd->procData->interpreted) {
    cmd->commandLine = EnsureWhitespace(Rope::Substr(line, a));
    return nullptr;
  }
  INT c = a;
  ROPE in = nullptr, out = nullptr;
  BOOL append = false, pipe = false;
  INT adv = 0;
  auto noteRedirection = [&](BOOL output) {
    CHAR before = Rope::Fetch(line, c - 1);
    if (before != ' ' && before != '\t') {
      adv = 1;
      return;
    }
    if (!output && in != nullptr) Fail(R("Error: Multiple input redirection"));
    if (output && out != nullptr) Fail(R("Error: Multiple output redirection"));
    IO::STREAM s = ObtainRIS(line);
    Token t{};
    INT end = 0;
    BOOL app = false;
    {
      ZM::Cleanup release([&] { ReleaseRIS(s); });
      IO::SetIndex(s, c + 1);
      if (output && !IO::EndOf(s) && IO::PeekChar(s) == '>') {
        app = true;
        IO::GetChar(s);
      }
      t = GetCmdToken(s);
      end = IO::GetIndex(s);
    }
    if (t.literal == nullptr) Fail(R("Error: Invalid redirection syntax"));
    ROPE file = DoSubstitutions(cmd, t.literal);
    if (output) {
      out = file;
      append = app;
    } else {
      in = file;
    }
    line = Rope::Replace(line, c, end - c, nullptr);
    len = Rope::Size(line);
  };
  while (c < len) {
    adv = 0;
    CHAR ch = Rope::Fetch(line, c);
    if (ch == ';') break;
    if (ch == '<') {
      noteRedirection(false);
    } else if (ch == '>') {
      noteRedirection(true);
    } else if (ch == '|') {
      if (out != nullptr) Fail(R("Error: Multiple output redirection"));
      pipe = true;
      break;
    }
    // Any other character starts the walk where it stands, so that a quote
    // or parenthesis right after the name still counts.
    c = FindTerminator(line, 0, "|;<>", c + adv);
    if (c >= len) {
      c = len;
      break;
    }
  }
  ROPE rest = c < len ? Rope::Substr(line, c) : nullptr;
  if (pipe || in != nullptr || out != nullptr) {
    DoLookup(cmd, R("RedirectIO"));
    ROPE r = nullptr;
    if (in != nullptr) r = Rope::Cat(R(" -from "), in);
    if (out != nullptr) r = Rope::Cat(r, R(append ? " -append " : " -to "), out);
    if (pipe) r = Rope::Concat(r, R(" -pipe"));
    cmd->commandLine = Rope::Concat(r, EnsureWhitespace(Rope::Substr(line, 0, c)));
  } else {
    cmd->commandLine = DoSubstitutions(cmd, EnsureWhitespace(Rope::Substr(line, a, c - a)));
  }
  return rest;
}

void PutMsg(CommanderHandle cmd, ROPE msg) {
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  if (msg != nullptr && (td == nullptr || msg != td->private_->lastMsg)) {
    IO::PutRope(cmd->err, msg);
    INT n = Rope::Size(msg);
    if (n == 0 || Rope::Fetch(msg, n - 1) != '\n') IO::PutChar(cmd->err, '\n');
    // A command that ran a line on this same handle (";", Redo) and passes
    // its message on does not print it twice.
    if (td != nullptr) td->private_->lastMsg = msg;
  }
  if (td != nullptr && td->parent != nullptr)
    if (PrivateData p = CommanderBackdoor::GetCommandToolData(td->parent)) p->private_->lastMsg = msg;
}

}  // namespace

Atom::PropList ProcessPropsDiffer(CommanderHandle cmd) {
  Atom::PropList list = nullptr;
  auto differ = [&](ATOM key, REF value) {
    if (ProcessProps::GetProp(key) != value) list = Atom::PutPropOnList(list, key, value);
  };
  differ(Key(&handleAtom, "CommanderHandle"), cmd);
  differ(Key(&stdInAtom, "StdIn"), cmd->in);
  differ(Key(&stdOutAtom, "StdOut"), cmd->out);
  differ(Key(&errOutAtom, "ErrOut"), cmd->err);
  return list;
}

CommandResult CommandWithProcessProps(CommanderHandle cmd) {
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  if (td == nullptr || td->verbose) {
    IO::PutRope(cmd->err, R(" *** "));
    IO::PutRope(cmd->err, cmd->command);
    IO::PutRope(cmd->err, cmd->commandLine);
  }
  Atom::PropList list = ProcessPropsDiffer(cmd);
  CommandResult r;
  if (list == nullptr) return cmd->procData->proc(cmd);
  ProcessProps::AddPropList(list, [&] { r = cmd->procData->proc(cmd); });
  return r;
}

CommandResult ExecuteCommand(CommanderHandle cmd, ROPE line) {
  CommandResult last;
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  // A top-level command that went too deep lets the next one nest again:
  // when it ends, not when a line it runs on the same handle (";", Redo)
  // does, which would let each of those go as deep again.
  const BOOL top = td != nullptr && td->parent == nullptr;
  if (top) td->executing++;
  ZM::Cleanup nestAgain([&] {
    if (top && --td->executing == 0) td->nestingFailed = false;
  });
  while (line != nullptr) {
    if (td != nullptr) td->private_->lastMsg = nullptr;
    BOOL empty = false;
    CommandResult r;
    ZM::Catch(
        [&] {
          IO::STREAM s = ObtainRIS(line);
          IO::TokenRopeResult name{};
          INT a = 0;
          BOOL none = ZM::Catches(IO::EndOfStream, [&] { name = IO::GetTokenRope(s, &CmdTokenBreak); });
          if (!none) a = IO::GetIndex(s);
          ReleaseRIS(s);
          if (none) {
            empty = true;
            return;
          }
          ROPE old = line;
          line = nullptr;
          CheckLength(cmd, old);
          line = CommandSetup(cmd, old, name.token, a);
          r = CommandWithProcessProps(cmd);
        },
        [&](const ZM::Raised &e) {
          if (auto *a = e.ArgsOf(CommandError)) {
            r = {Commander::Failure(), a->msg};
            return ZM::UnwindWith(0);
          }
          return ZM::Reject();
        });
    if (empty) break;
    last = r;
    PutMsg(cmd, r.msg);
    PutProp(cmd, Key(&resultAtom, "Result"), r.result);
    PutProp(cmd, Key(&msgAtom, "Msg"), r.msg);
  }
  return last;
}

REF DoCommand(ROPE commandLine, CommanderHandle parent) {
  return ExecuteCommand(CreateFromStreams(nullptr, nullptr, nullptr, parent), commandLine).result;
}

DoCommandRopeResult DoCommandRope(ROPE commandLine, ROPE in, CommanderHandle parent) {
  IO::STREAM out = IO::ROS();
  CommandResult r =
      ExecuteCommand(CreateFromStreams(IO::RIS(in), out, nullptr, parent), commandLine);
  return {IO::RopeFromROS(out, true), r.result};
}

ROPE EnsureWhitespace(ROPE r) {
  INT n = Rope::Size(r);
  if (n == 0) return R(" \n");
  if (Rope::Fetch(r, 0) != ' ') r = Rope::Concat(R(" "), r);
  if (Rope::Fetch(r, Rope::Size(r) - 1) != '\n') r = Rope::Concat(r, R("\n"));
  return r;
}

ROPE RemoveEOL(ROPE r) {
  if (r == nullptr) return R("");
  INT n = Rope::Size(r);
  if (n > 0 && Rope::Fetch(r, n - 1) == '\n') return Rope::Substr(r, 0, n - 1);
  return r;
}

}  // namespace CommanderOps
