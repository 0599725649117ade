// The spy's shell commands (module SpyCommandsImpl of SpyPackage):
// "SpyStart" and "SpyStop" run a measurement and write its log,
// "SpyPCFilter" puts the counts of spy logs in front of the lines of a
// disassembly listing, "SpyDUFilter" turns the output of the host's du
// into a spy log.
//
// A spy log: comment lines beginning with ";", then trees in parentheses;
// every node is "(" count, a quoted description, start, offset, its child
// nodes, ")"; start + offset is the node's key (a code address, or for a
// thread the process value plus 3 with offset 0).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "Convert.h"
#include "IO.h"
#include "PFS.h"
#include "PFSNameFormats.h"
#include "RefText.h"
#include "Spy.h"
#include "SpyCommands.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace SpyCommands {
namespace {

using Commander::CommanderHandle;
using Commander::CommandResult;
using CommanderOps::Fail;

// Shell commands here control a Spy measurement and convert text to and from its log format. Start
// registers them; StartCommand condenses its switches into one Spy::Start call, and StopCommand
// passes the tree from Spy::Stop to Spy::WriteTree. PCFilterCommand first sums logs into a table
// with ReadSpyCounts, then looks up the address LineAddress finds in each listing line.
// DUFilterCommand has ReadDu collect records, which DuMatching writes as nested nodes. The running
// measurement belongs to Spy, and errors leave through CommanderOps::Fail, which the code expects
// not to return.
ROPE R(const char *s) { return Rope::FromCString(s); }
ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
// A null rope gives an empty string.
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; r != nullptr && i < Rope::Size(r); i++) s.push_back(Rope::Fetch(r, i));
  return s;
}

// This text is both the registered help and the failure message for a SpyStart line that cannot be
// read, so a change to the switches in StartCommand belongs here too.
const char *const kStartDoc =
    "Start the spy.  Arguments:\n-a   \t=> watch allocations\n-w\t=> watch words allocated\n-t   \t=> watch "
    "thread switches (default)\n-s\t=> watch SIGNALs and ERRORs\n-n <n> => preallocate n spy tree nodes (default "
    "10000)\n-d <n> => limit attention to hottest n frames";
const char *const kStopDoc =
    "Stop the spy, write results to specified file (or to standard out, if no argument is provided).";
const char *const kPCFilterDoc = "Prepend counts onto disassembled code.\n args: spy log name(s)";
const char *const kDUFilterDoc = "Convert output of du command into a spy log";

// Runs body; a PFS.Error fails the command with its explanation.
template <class F>
void FileErrorsFail(F body) {
  ROPE why = nullptr;
  // The handler only saves the explanation; Fail is called after the unwinding, outside the catch.
  // Errors other than PFS::Error are rejected.
  ZM::Outcome<void> o = ZM::Catch(body, [&](const ZM::Raised &e) {
    if (const PFS::ErrorDesc *d = e.ArgsOf(PFS::Error)) {
      why = d->explanation;
      return ZM::UnwindWith(0);
    }
    return ZM::Reject();
  });
  if (o.Unwound()) Fail(why != nullptr ? why : R("PFS.Error"));
}

// A missing operand arrives as null and fails just like a malformed number. The message is
// SpyStart's help, so this helper suits that command only.
CARD Number(ROPE a) {
  CARD v = 0;
  if (a == nullptr || ZM::Catches(Convert::Error, [&] { v = Convert::CardFromRope(a); })) Fail(R(kStartDoc));
  return v;
}

CommandResult StartCommand(CommanderHandle cmd) {
  bool watchTime = true, watchSignals = false;
  INT kind = 0, depth = INT32_MAX;
  CARD nodes = 10000;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    if (Rope::Size(a) == 0 || Rope::Fetch(a, 0) != '-') Fail(R(kStartDoc));
    // "~" inverts only a following "t" in the same argument: "-~t" turns the timer off. The other
    // switches ignore it.
    bool sense = true;
    for (INT i = 1; i < Rope::Size(a); i++) {
      // Setting bit 0x20 makes the switch letters independent of case.
      switch (Rope::Fetch(a, i) | 0x20) {
        case 'a':
          // "a", "w" and "s" each turn timer sampling off, so order matters: "-at" watches
          // allocations and time, "-ta" allocations only. Between "a" and "w" the later one
          // decides kind.
          watchTime = false;
          kind = 1;
          break;
        case 'w':
          watchTime = false;
          kind = 2;
          break;
        case 's':
          watchTime = false;
          watchSignals = true;
          break;
        case 't':
          watchTime = sense;
          sense = true;
          break;
        case '~' | 0x20:
          sense = !sense;
          break;
        case 'n':
          // The operand is the next whole argument, not the rest of this one, and the scan of this
          // one then goes on: "-nd 500 20" sets 500 nodes and depth 20.
          nodes = Number(CommanderOps::NextArgument(cmd));
          break;
        case 'd': {
          CARD d = Number(CommanderOps::NextArgument(cmd));
          // INT32_MAX means no frame limit, so a larger number amounts to none.
          depth = d > CARD(INT32_MAX) ? INT32_MAX : INT(d);
          break;
        }
        default:
          Fail(R(kStartDoc));
      }
    }
  }
  // Clamping to kNodeLimit keeps a huge request from becoming a small or negative INT; Spy::Start
  // still refuses the clamped value with CannotStart.
  INT n = nodes >= CARD(Spy::kNodeLimit) ? Spy::kNodeLimit : INT(nodes);
  BOOL started = false;
  ROPE why = nullptr;
  ZM::Outcome<void> o = ZM::Catch([&] { started = Spy::Start(watchTime, kind, watchSignals, n, depth); },
                                  [&](const ZM::Raised &e) {
                                    if (const Spy::CannotStartArgs *c = e.ArgsOf(Spy::CannotStart)) {
                                      why = c->msg;
                                      return ZM::UnwindWith(0);
                                    }
                                    return ZM::Reject();
                                  });
  if (o.Unwound()) Fail(why);
  if (!started) Fail(R("Spy already running!"));
  return {};
}

CommandResult StopCommand(CommanderHandle cmd) {
  // The spy is stopped before the file name is read and the file opened, so that this work is not
  // part of the measurement.
  Spy::SpyRef spy = Spy::Stop();
  ROPE name = CommanderOps::NextArgument(cmd);
  if (spy == nullptr) Fail(R("Spy not running!"));
  IO::STREAM out = cmd->out, file = nullptr;
  if (name != nullptr) {
    // If the file cannot be opened, file stays null and the tree goes to the command's output, so
    // the measurement is not lost.
    ZM::Catch([&] { file = PFS::StreamOpen(PFS::PathFromRope(name), PFS::AccessOptions::create); },
              [&](const ZM::Raised &e) {
                if (const PFS::ErrorDesc *d = e.ArgsOf(PFS::Error)) {
                  IO::PutF1(cmd->err, R("PFS.Error[%g] - writing to standard out instead\n"),
                            IO::rope(d->explanation));
                  return ZM::UnwindWith(0);
                }
                return ZM::Reject();
              });
    if (file != nullptr) out = file;
  }
  // Set up before the tree is written, so the file is closed even if writing raises. The command's
  // own output stream is not closed here.
  ZM::Cleanup close([&] {
    if (file != nullptr) IO::Close(file);
  });
  Spy::WriteTree(out, spy);
  IO::PutChar(out, '\n');
  return {};
}

// ---- reading spy logs ----

using Counts = std::unordered_map<uint64_t, uint64_t>;

[[noreturn]] void ParseError(IO::STREAM in) {
  Fail(IO::PutFR1(R("Parse error near %g"), IO::int_(IO::GetIndex(in))));
}

// Returns false, leaving *v alone, for a decimal token with anything but digits in it. Values wrap
// modulo 2^64.
bool Decimal(const IO::MorvaTokenResult &t, uint64_t *v) {
  if (t.kind != IO::TokenKind::decimal) return false;
  uint64_t x = 0;
  for (INT i = 0; i < INT(t.token->length); i++) {
    CHAR c = t.token->text[i];
    if (c < '0' || c > '9') return false;
    x = x * 10 + uint64_t(c - '0');
  }
  *v = x;
  return true;
}

void ReadSpyCounts(Counts &table, IO::STREAM in) {
  // The state names what comes next: 0 a first tree, 1 the count, 2 the description, 3 the start,
  // 4 the offset, 5 a child, ")" or another tree. A node is added to the table as soon as its
  // offset is read, so its children may overwrite count and start and no stack is needed, only the
  // depth. For example, (12 "A" 4096 16 (5 "B" 8192 4)) adds 12 at 4112 and 5 at 8196.
  int state = 0;
  INT depth = 0;
  uint64_t count = 0, start = 0;
  Rope::REFTEXT buffer = RefText::New(100);
  for (;;) {
    IO::MorvaTokenResult t = IO::GetMorvaToken(in, buffer, true);
    // The token's text is reused as the buffer of the next read, so anything needed from it must
    // be taken out before then.
    if (t.token != nullptr) buffer = t.token;
    auto is = [&](CHAR c) {
      return t.kind == IO::TokenKind::singleChar && INT(t.token->length) == 1 && t.token->text[0] == c;
    };
    uint64_t v = 0;
    // An empty log is valid and adds nothing; ending inside a tree is an error.
    if (t.kind == IO::TokenKind::endOfStream) {
      if (depth != 0) ParseError(in);
      return;
    } else if (is(';')) {
      // Tested ahead of the states, so a comment may stand anywhere, even inside a node.
      IO::GetLine(in);
    } else if (is('(') && (state == 0 || state == 5)) {
      state = 1;
      depth++;
    } else if (is(')') && state == 5) {
      if (--depth < 0) ParseError(in);
    } else if (state == 1 && Decimal(t, &v)) {
      count = v;
      state = 2;
    } else if (state == 2 && (t.kind == IO::TokenKind::identifier || t.kind == IO::TokenKind::ropeLiteral)) {
      state = 3;
    } else if (state == 3 && Decimal(t, &v)) {
      start = v;
      state = 4;
    } else if (state == 4 && Decimal(t, &v)) {
      // Adding rather than storing merges nodes with the same key, within one log and across logs
      // read into the same table.
      table[start + v] += count;
      state = 5;
    } else {
      ParseError(in);
    }
  }
}

// The address of a disassembly line: 8 or 16 hexadecimal digits, after "0x"
// or at the start, followed by ":".  FALSE when the line has none.
bool LineAddress(const std::string &line, uint64_t *address) {
  size_t from = line.size() >= 3 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X') ? 2 : 0;
  size_t digits = 0;
  // Trying 8 digits first is unambiguous, as a 16-digit address has a digit, not ":", in that
  // place. In "0x0000abcd:" from is 2, the colon is at index 10 and the address is 43981.
  if (line.size() > from + 8 && line[from + 8] == ':') digits = 8;
  else if (line.size() > from + 16 && line[from + 16] == ':') digits = 16;
  else return false;
  // Once the colon has fixed the length, a character that is not hexadecimal fails the command
  // instead of marking a line without an address.
  uint64_t v = 0;
  for (size_t i = from; i < from + digits; i++) {
    CHAR c = line[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
    else Fail(R("Convert.Error[syntax]: not a hexadecimal address: " + line.substr(from, digits)));
    v = v * 16 + uint64_t(d);
  }
  *address = v;
  return true;
}

CommandResult PCFilterCommand(CommanderHandle cmd) {
  Counts table;
  INT logs = 0;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    logs++;
    IO::STREAM in = nullptr;
    FileErrorsFail([&] { in = PFS::StreamOpen(PFS::PathFromRope(a)); });
    // Declared inside the loop, so each log is closed before the next is opened, also when reading
    // it fails.
    ZM::Cleanup close([&] { IO::Close(in); });
    FileErrorsFail([&] { ReadSpyCounts(table, in); });
  }
  if (logs == 0) Fail(R(kPCFilterDoc));
  IO::PutF1(cmd->out, R("%L"), IO::rope(R("f")));
  while (!IO::EndOf(cmd->in)) {
    std::string line = S(Rope::FromRefText(IO::GetLine(cmd->in)));
    uint64_t address = 0;
    // Only an exact match counts: the line's address must equal a node's start + offset. Lines
    // without an address or without a count get eight blanks, the width of "%7g ", which keeps the
    // listing aligned.
    auto c = LineAddress(line, &address) ? table.find(address) : table.end();
    if (c != table.end()) IO::PutF1(cmd->out, R("%7g "), IO::dcard(c->second));
    else IO::PutRope(cmd->out, R("        "));
    IO::PutRope(cmd->out, R(line + "\n"));
  }
  IO::PutF1(cmd->out, R("%L"), IO::rope(R("F")));
  return {};
}

// ---- du output as a spy log ----

struct DuRecord {
  int64_t size;
  // Extends compares these by pointer, so every component must come from Atom::GetPName; a rope
  // made directly would never match.
  std::vector<ROPE> components;  // unique ropes: equal names are the same rope
};

// The lines of du: a signed decimal size, blanks, a path; other lines are
// skipped.  The records come out in the reverse of the reading order.
std::vector<DuRecord> ReadDu(IO::STREAM in) {
  std::vector<DuRecord> records;
  while (!IO::EndOf(in)) {
    std::string line = S(Rope::FromRefText(IO::GetLine(in)));
    size_t i = 0;
    bool negative = false;
    // The index moves past either sign, but only "-" makes the size negative.
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    if (i >= line.size() || line[i] < '0' || line[i] > '9') continue;
    int64_t size = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++) size = size * 10 + (line[i] - '0');
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    DuRecord r{negative ? -size : size, {}};
    while (i < line.size()) {
      size_t end = line.find('/', i);
      if (end == std::string::npos) end = line.size();
      // Empty components are dropped, so "/usr//lib/" gives usr and lib.
      if (end > i) r.components.push_back(Atom::GetPName(Atom::MakeAtom(R(line.substr(i, end - i)))));
      i = end + 1;
    }
    records.push_back(std::move(r));
  }
  // du prints a directory after its contents; reversed, each directory precedes them, which is the
  // order DuMatching needs to nest children in their parent.
  return std::vector<DuRecord>(records.rbegin(), records.rend());
}

// The record must be strictly longer than the prefix, so a record never extends its own path.
bool Extends(const DuRecord &r, const std::vector<ROPE> &prefix) {
  if (r.components.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (r.components[i] != prefix[i]) return false;
  return true;
}

// The records from next on that extend prefix, as nested nodes.
void DuMatching(IO::STREAM out, const std::vector<DuRecord> &records, size_t &next, std::vector<ROPE> &prefix) {
  // next is shared by all levels of the recursion: each call consumes the records below its prefix
  // and leaves the first other one to its caller. The lines "4 a/b" and "8 a" arrive reversed, so
  // node a with 8 is opened, the inner call writes b with 4 inside it, and then a is closed.
  while (next < records.size() && Extends(records[next], prefix)) {
    const DuRecord &r = records[next++];
    ROPE name = r.components[prefix.size()];
    IO::PutF1(out, R("(%g "), IO::dint(r.size));
    IO::PutRope(out, Convert::RopeFromRope(name, true));
    // The unique rope's address identifies the name.
    IO::PutF1(out, R(" %g 0 "), IO::dcard(reinterpret_cast<uintptr_t>(name)));
    // Each push is matched by a pop after the recursive call, so the caller finds its prefix
    // unchanged.
    prefix.push_back(name);
    DuMatching(out, records, next, prefix);
    prefix.pop_back();
    IO::PutChar(out, ')');
  }
}

void SpyLogFromDU(IO::STREAM in, IO::STREAM out) {
  std::vector<DuRecord> records = ReadDu(in);
  if (records.empty()) return;
  // The first record is du's last line, the top directory; its parent path becomes the prefix. For
  // "/usr/lib" the prefix is usr and the outermost node is lib.
  std::vector<ROPE> prefix = records[0].components;
  // pop_back on an empty vector is undefined, and a line without path components gives one.
  if (!prefix.empty()) prefix.pop_back();
  size_t next = 0;
  DuMatching(out, records, next, prefix);
}

CommandResult DUFilterCommand(CommanderHandle cmd) {
  INT args = 0;
  for (ROPE a; (a = CommanderOps::NextArgument(cmd)) != nullptr;) {
    args++;
    // "-" filters the command's input to its output; any other argument names a file whose log
    // goes to the same name with ".spy" added.
    if (Rope::Equal(a, R("-"), true)) {
      SpyLogFromDU(cmd->in, cmd->out);
      continue;
    }
    IO::STREAM in = nullptr, out = nullptr;
    // The input is opened first, so a missing file fails the command before an output file is
    // created.
    FileErrorsFail([&] { in = PFS::StreamOpen(PFS::PathFromRope(a)); });
    ZM::Cleanup closeIn([&] { IO::Close(in); });
    FileErrorsFail([&] {
      out = PFS::StreamOpen(PFS::PathFromRope(Rope::Concat(a, R(".spy"))), PFS::AccessOptions::create);
    });
    // Cleanups run in reverse order of declaration, so the output is closed before the input.
    ZM::Cleanup closeOut([&] { IO::Close(out); });
    FileErrorsFail([&] { SpyLogFromDU(in, out); });
  }
  if (args == 0) Fail(R(kDUFilterDoc));
  return {};
}

}  // namespace

void Start() {
  Commander::Register(R("SpyStart"), ZM::ProcOf<&StartCommand>(), R(kStartDoc), nullptr, true);
  Commander::Register(R("SpyStop"), ZM::ProcOf<&StopCommand>(), R(kStopDoc), nullptr, true);
  Commander::Register(R("SpyPCFilter"), ZM::ProcOf<&PCFilterCommand>(), R(kPCFilterDoc), nullptr, true);
  Commander::Register(R("SpyDUFilter"), ZM::ProcOf<&DUFilterCommand>(), R(kDUFilterDoc), nullptr, true);
}

}  // namespace SpyCommands
