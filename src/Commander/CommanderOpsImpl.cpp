// Command handles and their tool data, commander properties, the token
// syntax of command lines and the argument access procedures.

#include "CommanderOpsPrivate.h"
#include "Convert.h"
#include "EnvironmentVariables.h"
#include "Process.h"
#include "ProcessProps.h"
#include "ZMMonitor.h"

namespace CommanderBackdoor {
// One token of a parsed line, linked in line order. Reading arguments moves a cursor along these
// cells and does not change them.
struct TokenCell {
  CommanderOps::Token token;
  TokenCell *next;
  static constexpr const char *kTypeString = "CommanderBackdoor.TokenCell";
};
}  // namespace CommanderBackdoor

namespace CommanderOps {

using CommanderBackdoor::ParseRecord;
using CommanderBackdoor::PrivateData;
using CommanderBackdoor::PrivateDataRep;
using CommanderBackdoor::ProcessCell;
using CommanderBackdoor::TokenCell;

namespace {

ZM::MonitorLock risLock;  // the cached rope input stream
// At most one idle stream, NIL while it is lent out.
IO::STREAM cachedRIS;

ROPE R(const char *s) { return Rope::FromCString(s); }


}  // namespace

ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// Taking the stream out of the cache makes the caller its sole user; a second caller meanwhile
// finds NIL and passes that to IO::RIS.
IO::STREAM ObtainRIS(ROPE r) {
  IO::STREAM s;
  {
    ZM::MonitorGuard g(risLock);
    s = cachedRIS;
    cachedRIS = nullptr;
  }
  return IO::RIS(r, s);
}

// The caller must not touch the stream afterwards, since the next ObtainRIS may reuse it for
// another rope. A stream already in the cache is simply replaced.
void ReleaseRIS(IO::STREAM s) {
  ZM::MonitorGuard g(risLock);
  cachedRIS = s;
}

// Separators are skipped, and a break character is a token of its own: "a|b c" gives a, |, b and
// c. '$' is an ordinary character, so "a$" is one token.
IO::CharClass CmdTokenBreak(CHAR c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n':
      return IO::CharClass::sepr;
    case '"': case '@': case '|': case '(': case ',': case ')': case '{': case ';': case '}':
      return IO::CharClass::break_;
    default:
      return IO::CharClass::other;
  }
}

BOOL IsChar(ROPE r, CHAR c) { return r != nullptr && Rope::Size(r) == 1 && Rope::Fetch(r, 0) == c; }

// ---- handles --------------------------------------------------------------------

CommanderHandle CreateFromStreams(IO::STREAM in, IO::STREAM out, IO::STREAM err,
                                  CommanderHandle parent) {
  auto *td = ZM::New<PrivateDataRep>();
  // Not inherited: it holds the parse of this handle's own command line and the reading position
  // in it.
  td->private_ = ZM::New<CommanderBackdoor::PrivateRecord>();
  List::AList tail = nullptr;
  CommanderBackdoor::CmdHook onCreate;
  if (parent != nullptr) {
    if (in == nullptr) in = parent->in;
    if (out == nullptr) out = parent->out;
    if (err == nullptr) err = parent->err;
    if (PrivateData p = CommanderBackdoor::GetCommandToolData(parent)) {
      td->inheritedProc = p->inheritedProc;
      td->verbose = p->verbose;
      td->historyLog = p->historyLog;
      // The cell itself is shared, not copied, so aborting a nested commander reaches the thread
      // recorded by the loop above it.
      td->process = p->process;
      td->depth = p->depth + 1;
      onCreate = p->onCreate;
    }
    td->parent = parent;
    // The child's chain ends in the parent's own cells, so a PutProp on a key found there changes
    // the parent's value too.
    tail = parent->propertyList;
    // Aliases or substitutions that run themselves would nest commanders
    // until the stack overflows: the command that goes too deep (in levels,
    // or past a few levels for the thread's stack) fails.  One that runs
    // itself more than once a level (an alias of "|" with two pipes in its
    // body) would try every path of 64 levels, 2^64 of them: after the first
    // commander, Redo or alias that went too deep, nothing under the same
    // top-level command nests again.
    PrivateData top = CommanderBackdoor::GetCommandToolData(CommanderBackdoor::AdamOrEve(parent));
    if (top != nullptr && top->nestingFailed) Fail(R("Commanders nested too deeply"));
    if (td->depth > kMaxNesting || (td->depth > 8 && !ProcessStackCheck::StackPushTest(kStackReserve))) {
      if (top != nullptr) top->nestingFailed = true;
      Fail(R("Commanders nested too deeply"));
    }
  } else {
    // Only a commander without a parent gets a prompter here; a nested one starts with none.
    td->prompter = ZM::ProcOf<&CommanderBackdoor::DefaultPrompter>();
    td->historyLog = true;
  }
  if (td->process == nullptr) td->process = ZM::New<ProcessCell>();
  if (in == nullptr) in = IO::noInputStream;
  if (out == nullptr) out = IO::noWhereStream;
  // Comes after out is settled, so err follows its default as well.
  if (err == nullptr) err = out;
  auto *cmd = ZM::New<Commander::CommanderHandleRep>();
  cmd->in = in;
  cmd->out = out;
  cmd->err = err;
  auto *first = ZM::New<List::AListCell>();
  // The tool data is filed under the handle itself as key, which keeps it apart from the parents'
  // pairs further down the same chain.
  first->first = List::DotCons(cmd, td);
  first->rest = tail;
  cmd->propertyList = first;
  // Runs last, on a complete handle. The hook is the parent's and is not copied into the child's
  // tool data.
  if (onCreate) onCreate(cmd);
  return cmd;
}

void PutProp(CommanderHandle cmd, REF key, REF val) {
  if (cmd == nullptr) return;
  List::AList head = cmd->propertyList;
  // A handle made above has at least its own pair, so a value is changed or a pair appended behind
  // the same head. A new head would not be seen through this handle or by commanders nested under
  // it.
  if (List::PutAssoc(key, val, head) != head) Fail(R("PutProp failed"));
}

REF GetProp(CommanderHandle cmd, REF key) {
  // The first source with a non-NIL value wins. Storing NIL therefore hides nothing: the search
  // goes on to the process properties and the environment.
  if (REF v = CommanderRegistry::GetProp(cmd, key)) return v;
  if (cmd != nullptr)
    if (REF v = List::Assoc(key, cmd->propertyList)) return v;
  if (REF v = ProcessProps::GetProp(key)) return v;
  if (key != nullptr && ZM::IsType<Atom::AtomRec>(key))
    return EnvironmentVariables::Get(Atom::GetPName(static_cast<ATOM>(key)));
  return nullptr;
}

// ---- tokens ---------------------------------------------------------------------

namespace {

// The text of s from start to end, read again.
ROPE Reread(IO::STREAM s, INT start, INT end) {
  // Needs a stream whose index can be set back. Reading up to end leaves it where the scan had
  // stopped.
  IO::SetIndex(s, start);
  return IO::GetRope(s, end - start);
}

// The quoted literal whose opening quote was just read.  The literal
// reader holds it in one text: a longer one is the bounds fault there; an
// escape it cannot decode ("\\400") is its conversion error.
ROPE QuotedLiteral(IO::STREAM s) {
  // The literal reader wants the opening quote, so it is pushed back first.
  IO::Backup(s, '"');
  ROPE value = nullptr;
  BOOL tooLong = false, badEscape = false;
  ZM::Outcome<void> o = ZM::Catch([&] { value = IO::GetRopeLiteral(s); },
                                  [&](const ZM::Raised &e) {
                                    // The handler only notes the kind of error; Fail is called
                                    // once the catch is over, the two specific messages before the
                                    // general one.
                                    if (e.Is(RuntimeError::BoundsFault)) tooLong = true;
                                    if (e.Is(Convert::Error)) badEscape = true;
                                    return e.Is(IO::Error) || e.Is(IO::EndOfStream) || tooLong || badEscape
                                               ? ZM::UnwindWith(0)
                                               : ZM::Reject();
                                  });
  if (tooLong) Fail(R("Quoted text too long in command line"));
  if (badEscape) Fail(R("Bad escape in quoted text in command line"));
  if (o.Unwound()) Fail(R("Mismatched double quotes in command line"));
  return value;
}

}  // namespace

Token GetCmdToken(IO::STREAM s) {
  Token t{nullptr, nullptr, IO::GetIndex(s)};
  IO::TokenRopeResult r{};
  if (ZM::Catches(IO::EndOfStream, [&] { r = IO::GetTokenRope(s, &CmdTokenBreak); })) return t;
  // The start moves past the skipped separators, so that a caller can cut the rest of the line
  // from there.
  t.start += r.charsSkipped;
  t.value = t.literal = r.token;
  if (IsChar(r.token, '"')) {
    // The quote has been read already, so the token begins one before the index.
    t.start = IO::GetIndex(s) - 1;
    t.value = QuotedLiteral(s);
    t.literal = Reread(s, t.start, IO::GetIndex(s));
  } else if (IsChar(r.token, '(')) {
    // Counted, not taken apart token by token in nested calls: a line of
    // thousands of "(" would overflow the stack.
    for (INT depth = 1; depth > 0;) {
      // "(a (b) c)" takes the depth from 1 to 2, back to 1 and to 0 at the last parenthesis.
      IO::TokenRopeResult inner{};
      if (ZM::Catches(IO::EndOfStream, [&] { inner = IO::GetTokenRope(s, &CmdTokenBreak); }))
        Fail(R("Unmatched parentheses in command line"));
      if (IsChar(inner.token, '"')) {
        // Read only to get past it: a parenthesis inside quotes must not count.
        QuotedLiteral(s);
      } else if (IsChar(inner.token, '(')) {
        depth++;
      } else if (IsChar(inner.token, ')')) {
        depth--;
      }
    }
    INT end = IO::GetIndex(s);
    t.literal = Reread(s, t.start, end);
    // Only the outer pair goes: the 9 characters of "(a (b) c)" leave the 7 of "a (b) c".
    t.value = Rope::Substr(t.literal, 1, Rope::Size(t.literal) - 2);
  } else if (IsChar(r.token, '$') && !IO::EndOf(s)) {
    CHAR c = IO::PeekChar(s);
    if (c == '"' || c == '(') {
      // The next character is a quote or a parenthesis, so this call goes no deeper. "$(x)" stays
      // one token whose value keeps its parentheses; in "$ (x)" the blank keeps the two apart.
      Token inner = GetCmdToken(s);
      t.value = t.literal = Rope::Concat(r.token, inner.literal);
    }
  }
  return t;
}

// ---- arguments ------------------------------------------------------------------

namespace {

// The parse is kept in the tool data and reused while the handle holds the same command-line rope,
// compared by pointer. A new rope is parsed afresh and read from its first argument. Without tool
// data nothing is kept between calls.
ParseRecord *GetParseRecord(CommanderHandle cmd) {
  PrivateData td = CommanderBackdoor::GetCommandToolData(cmd);
  ParseRecord *p = td != nullptr ? td->private_->lastParse : nullptr;
  if (p != nullptr && p->commandLine == cmd->commandLine) return p;
  p = ZM::New<ParseRecord>();
  p->commandLine = cmd->commandLine;
  if (cmd->commandLine != nullptr) {
    IO::STREAM s = ObtainRIS(cmd->commandLine);
    TokenCell **link = &p->head;
    // Gives the stream back also when a token fails, as on an unmatched quote. The record is not
    // stored then, so the next call parses again.
    ZM::Cleanup release([&] { ReleaseRIS(s); });
    for (;;) {
      Token t = GetCmdToken(s);
      if (t.value == nullptr) break;
      auto *c = ZM::New<TokenCell>();
      c->token = t;
      *link = c;
      link = &c->next;
    }
  }
  p->cursor = p->head;
  if (td != nullptr) td->private_->lastParse = p;
  return p;
}

ROPE Of(const Token &t, INT mode) {
  if (mode == 0) return t.value;
  if (mode == 1) return t.literal;
  ZM_RaiseBoundsFault();
}

// Cursor and count move together: count is the number of tokens before the cursor.
void Rewind(ParseRecord *p) {
  p->cursor = p->head;
  p->count = 0;
}

}  // namespace

// Starts at 1 for the command name, so a line without arguments answers 1. The reading position
// stays put.
INT NumArgs(CommanderHandle cmd) {
  INT n = 1;
  for (TokenCell *c = GetParseRecord(cmd)->head; c != nullptr; c = c->next) n++;
  return n;
}

ROPE NextArgument(CommanderHandle cmd, INT mode) {
  // Checked before anything moves, so a bad mode faults even when no argument is left.
  if (mode != 0 && mode != 1) ZM_RaiseBoundsFault();
  ParseRecord *p = GetParseRecord(cmd);
  if (p->cursor == nullptr) return nullptr;
  ROPE r = Of(p->cursor->token, mode);
  p->cursor = p->cursor->next;
  p->count++;
  return r;
}

// Shares its position with NextArgument, which goes on with argument n + 1 afterwards. Asking for
// 0 therefore also rewinds.
ROPE ArgN(CommanderHandle cmd, INT n, INT mode) {
  if (mode != 0 && mode != 1) ZM_RaiseBoundsFault();
  ParseRecord *p = GetParseRecord(cmd);
  if (n == 0) {
    Rewind(p);
    return cmd->command;
  }
  if (n < 0) return nullptr;
  // The cursor only moves forward. With 3 read, ArgN(2) rewinds and skips one token; with 1 read,
  // ArgN(3) just skips one.
  if (n - 1 < p->count) Rewind(p);
  while (p->count + 1 < n) {
    if (p->cursor == nullptr) return nullptr;
    p->cursor = p->cursor->next;
    p->count++;
  }
  if (p->cursor == nullptr) return nullptr;
  ROPE r = Of(p->cursor->token, mode);
  p->cursor = p->cursor->next;
  p->count++;
  return r;
}

ArgumentVector Parse(CommanderHandle cmd, INT mode) {
  INT n = NumArgs(cmd);
  auto *v = ZM::New<ArgumentVectorRep>();
  v->size = n;
  v->elements = static_cast<ROPE *>(ZM_NewObject(sizeof(ROPE) * n, 0));
  // Also rewinds, so the loop below starts at the first argument and finds exactly n - 1 of them.
  // The position ends behind the last one.
  v->elements[0] = ArgN(cmd, 0, mode);
  for (INT i = 1; i < n; i++) v->elements[i] = NextArgument(cmd, mode);
  return v;
}

ParseListResult ParseToList(CommanderHandle cmd, INT mode) {
  // Called only to rewind. Unlike Parse, the list and its count leave out the command name.
  ArgN(cmd, 0, mode);
  ParseListResult r{nullptr, 0};
  List::LIST *link = &r.list;
  for (ROPE a; (a = NextArgument(cmd, mode)) != nullptr;) {
    *link = List::Cons(a, nullptr);
    link = &(*link)->rest;
    r.count++;
  }
  return r;
}

}  // namespace CommanderOps

namespace CommanderBackdoor {

// Answers NIL for a NIL handle, or when the value found under the handle is of another type;
// callers test for that.
PrivateData GetCommandToolData(CommanderHandle cmd) {
  if (cmd == nullptr) return nullptr;
  REF v = CommanderOps::GetProp(cmd, cmd);
  return ZM::IsType<PrivateDataRep>(v) ? static_cast<PrivateData>(v) : nullptr;
}

}  // namespace CommanderBackdoor
