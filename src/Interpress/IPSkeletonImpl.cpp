// IPSkeleton: the reader of a master's skeleton.  The master is walked
// once; body ropes are made of its substrings with comments left out and
// inserted files spliced in, so neither the master nor a body is rewritten
// in place, and every reader sees the same master bytes.  An inserted master
// makes a new master rope (and a new reading buffer) with its text spliced
// in; what was read before keeps its meaning.
//
// Inserted files and masters are named by the master, so they are looked up
// only in the directory of the master's own file and in the insert
// directory, checked after canonicalisation, and only regular files of
// bounded size are read.  Anything else counts as missing.
#include "IPSkeleton.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "HostLib.h"
#include "IO.h"
#include "IPMaster.h"
#include "Imager.h"
#include "ImagerError.h"
#include "Process.h"
#include "ZMDeclare.h"

namespace IPSkeleton {
namespace {

// A body or master as one flat text when it fits in one (32767 bytes), else
// the rope balanced: the token reader's buffer takes either.
ROPE FlatWhenShort(ROPE r) { return Rope::Size(r) <= 32767 ? Rope::Flatten(r) : Rope::Balance(r); }

using namespace IPInterpreter;
using ImagerError::ErrorCode;
using IPMaster::TokenType;

constexpr CARD kBegin = 102, kEnd = 103, kContentInstructions = 105, kOpenBody = 106, kCloseBody = 107;

[[noreturn]] void Fail(ErrorCode code, const char *explanation) { ImagerError::RaiseError(code, explanation); }

struct NodeList {
  static constexpr const char *kTypeString = "IPSkeleton.NodeList";
};

struct Reader {
  ROPE master;
  IPMaster::RopeBuffer buffer;
  LogProc log;
  Imager::Context context;  // the scratch context preambles draw on
  INT depth;                // blocks open
  Vector external;          // the client's instructions, over the master's
  std::vector<std::string> dirs;  // canonical host directories inserts come from
  INT insertNesting = 0;          // inserts being expanded
  int64_t spliced = 0;            // bytes read for inserts so far
};

IPMaster::TokenAt TokenAt(Reader &r, int64_t i) { return IPMaster::GetToken(r.master, i, r.buffer); }

// The data of the sequence at t with its continuations; a sequence that
// ends the master has none.
IPMaster::SequenceRope SequenceData(Reader &r, const IPMaster::TokenAt &t) {
  int64_t end = t.next + t.token.seqLength;
  if (end == Rope::Length(r.master))
    return {Rope::Substr(r.master, static_cast<INT>(t.next), t.token.seqLength), end};
  return IPMaster::GetSequenceRope(r.master, t.next, t.token.seqLength, r.buffer);
}

bool IsOp(const IPMaster::TokenAt &t, CARD ev) { return t.token.type == TokenType::op && t.token.ev == ev; }
bool IsSequence(const IPMaster::TokenAt &t, CARD type) {
  return t.token.type == TokenType::sequence && t.token.seqType == type;
}

// The index of the first token at or after i that is no comment (nor the
// continuation of one).
int64_t SkipComments(Reader &r, int64_t i) {
  bool passed = false;
  for (;;) {
    IPMaster::TokenAt t = TokenAt(r, i);
    if (!IsSequence(t, IPMaster::sequenceComment) && !(passed && IsSequence(t, IPMaster::sequenceContinued)))
      return i;
    passed = true;
    i = t.next + t.token.seqLength;
  }
}

ROPE Piece(Reader &r, int64_t from, int64_t to) {
  return Rope::Substr(r.master, static_cast<INT>(from), static_cast<INT>(to - from));
}

// The tokens that stand for a missing inserted file: when the page runs
// they report it through ERROR.
ROPE MissingInsertTokens(ROPE name) {
  Rope::REFTEXT printable = Rope::ToRefText(name);
  for (INT i = 0; printable != nullptr && i < printable->length; ++i)
    if (static_cast<uint8_t>(printable->text[i]) == 255) printable->text[i] = '?';
  IO::STREAM s = IO::ROS();
  IPMaster::PutString(s, Rope::Concat(Rope::FromCString("Missing insert file: "), Rope::FromRefText(printable)));
  IPMaster::PutInt(s, 0);
  IPMaster::PutLongOp(s, IPMaster::EncodingValueFromOp(IPMaster::Op::ERROR));
  return IO::RopeFromROS(s);
}

std::string Chars(ROPE r) {
  std::string out(static_cast<size_t>(Rope::Length(r)), '\0');
  if (!out.empty()) Rope::UnsafeMoveChars({out.data(), 0, static_cast<INT>(out.size())}, r, 0);
  return out;
}

bool Under(const std::string &path, const std::vector<std::string> &dirs) {
  for (const std::string &d : dirs) {
    std::string prefix = d == "/" ? d : d + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// The canonical host form of a directory, "" when there is none.
std::string CanonicalDirectory(const std::string &dir) {
  if (dir.empty()) return "";
  char resolved[PATH_MAX];
  bool ok;
  {
    HostWait wait;
    struct stat st;
    ok = realpath(dir.c_str(), resolved) != nullptr && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode);
  }
  return ok ? std::string(resolved) : std::string();
}

// The host directory inserts are also looked for in (SetInsertDirectory).
ROPE insertDirectory = nullptr;

// The bytes of the file an insert names, or NIL when it counts as missing:
// outside the directories, no regular file, too large, too deep or over
// the master's budget.
ROPE ReadConfined(Reader &r, ROPE name) {
  std::string n = Chars(name);
  if (n.empty() || n.find('\0') != std::string::npos || r.dirs.empty()) return nullptr;
  if (r.insertNesting >= kMaxInsertNesting) return nullptr;
  std::vector<std::string> candidates;
  if (n[0] == '/') candidates.push_back(n);
  else
    for (const std::string &d : r.dirs) candidates.push_back(d + "/" + n);
  for (const std::string &candidate : candidates) {
    std::string data;
    bool ok = false;
    {
      HostWait wait;
      char resolved[PATH_MAX];
      if (realpath(candidate.c_str(), resolved) == nullptr || !Under(resolved, r.dirs)) continue;
      int fd = open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) continue;
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxInsertBytes &&
          r.spliced + st.st_size <= kMaxSplicedBytes) {
        data.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < data.size()) {
          ssize_t k = read(fd, &data[got], data.size() - got);
          if (k <= 0) break;
          got += static_cast<size_t>(k);
        }
        ok = got == data.size();
      }
      close(fd);
    }
    if (!ok) continue;
    r.spliced += static_cast<int64_t>(data.size());
    Rope::TEXT *t = Rope::NewText(static_cast<INT>(data.size()));
    if (!data.empty()) std::memcpy(t->text, data.data(), data.size());
    return Rope::AsRope(t);
  }
  return nullptr;
}

int64_t GetHeader(ROPE text);

ROPE OpenRope(Reader &r, ROPE name, Vector instructions) { return ReadConfined(r, TrueName(name, instructions)); }

// The part of an inserted file or master a block walk keeps: the walk
// starts at the BEGIN at begin and ends at the END of that block; the bytes
// between BEGIN and END (file) or from BEGIN to the end (master).
ROPE InsertedBlock(ROPE text, int64_t begin, bool master) {
  const char *what = master ? "} before { in inserted master" : "} before { in inserted file";
  const char *invalid = master ? "not a valid inserted master" : "not a valid inserted file";
  IPMaster::RopeBuffer b = IPMaster::MakeRopeBuffer(0);
  int64_t length = Rope::Length(text);
  IPMaster::TokenAt t = IPMaster::GetToken(text, begin, b);
  if (!IsOp(t, kBegin)) Fail(ErrorCode::invalidEncoding, "Missing BEGIN");
  int64_t bodyStart = t.next, at = t.next;
  for (INT blocks = 1, braces = 0;;) {
    t = IPMaster::GetToken(text, at, b);
    int64_t next = t.next + (t.token.type == TokenType::sequence ? t.token.seqLength : 0);
    if (next > length) Fail(ErrorCode::invalidEncoding, invalid);
    if (IsOp(t, kBegin)) {
      ++blocks;
    } else if (IsOp(t, kEnd)) {
      if (blocks == 1) {
        if (braces != 0) Fail(ErrorCode::invalidEncoding, "Mismatched { }");
        if (master) return Rope::Substr(text, static_cast<INT>(begin));
        return Rope::Substr(text, static_cast<INT>(bodyStart), static_cast<INT>(at - bodyStart));
      }
      --blocks;
    } else if (IsOp(t, kOpenBody)) {
      ++braces;
    } else if (IsOp(t, kCloseBody)) {
      if (braces == 0) Fail(ErrorCode::invalidEncoding, what);
      --braces;
    }
    at = next;
  }
}

ROPE ExpandInserts(Reader &r, ROPE text, Vector instructions);

// The tokens an inserted file stands for: its block's contents with the
// comments left out and its own inserts expanded, or the tokens that report
// it missing.
ROPE FetchInsertedFile(Reader &r, ROPE name, Vector instructions) {
  ROPE text = OpenRope(r, name, instructions);
  if (text == nullptr) return MissingInsertTokens(name);
  ROPE block = InsertedBlock(text, GetHeader(text), false);
  ++r.insertNesting;
  struct Leave {
    Reader &r;
    ~Leave() { --r.insertNesting; }
  } leave{r};
  return ExpandInserts(r, block, instructions);
}

// Walks tokens that are known to be whole: comments are left out and
// inserted files expanded.
ROPE ExpandInserts(Reader &r, ROPE text, Vector instructions) {
  IPMaster::RopeBuffer b = IPMaster::MakeRopeBuffer(0);
  int64_t length = Rope::Length(text), copy = 0, at = 0;
  ROPE out = nullptr;
  auto piece = [&](int64_t from, int64_t to) {
    return Rope::Substr(text, static_cast<INT>(from), static_cast<INT>(to - from));
  };
  bool afterComment = false;
  while (at < length) {
    IPMaster::TokenAt t = IPMaster::GetToken(text, at, b);
    int64_t next = t.next + (t.token.type == TokenType::sequence ? t.token.seqLength : 0);
    bool comment = IsSequence(t, IPMaster::sequenceComment) ||
                   (afterComment && IsSequence(t, IPMaster::sequenceContinued));
    if (comment) {
      out = Rope::Concat(out, piece(copy, at));
      copy = next;
    } else if (IsSequence(t, IPMaster::sequenceInsertFile)) {
      out = Rope::Concat(out, piece(copy, at));
      IPMaster::SequenceRope name = next == length
                                        ? IPMaster::SequenceRope{piece(t.next, next), next}
                                        : IPMaster::GetSequenceRope(text, t.next, t.token.seqLength, b);
      out = Rope::Concat(out, FetchInsertedFile(r, name.rope, instructions));
      next = copy = name.next;
    }
    afterComment = comment;
    at = next;
  }
  return Rope::Concat(out, piece(copy, length));
}

// The text of an inserted master from its first block's BEGIN on; a master
// that cannot be read is error 20.
ROPE FetchInsertedMaster(Reader &r, ROPE name, Vector instructions) {
  ROPE text = r.insertNesting < kMaxInsertNesting ? OpenRope(r, name, instructions) : nullptr;
  if (text == nullptr)
    ZM::Raise(ImagerError::Error, {ErrorCode::fileNotFound,
                                   IO::PutFR1(Rope::FromCString("Could not open %g"), IO::rope(name)), nullptr});
  int64_t i = GetHeader(text);
  IPMaster::TokenAt t = IPMaster::GetToken(text, i);
  // Its own instructions are not used.
  if (IsOp(t, kOpenBody)) i = IPMaster::SkipToEndOfBody(text, t.next);
  return InsertedBlock(text, i, true);
}

struct BodyRead {
  ROPE body;
  int64_t next;
};

[[gnu::noinline]] BodyRead GetBody(Reader &r, int64_t i, Vector instructions) {
  i = SkipComments(r, i);
  IPMaster::TokenAt t = TokenAt(r, i);
  if (!IsOp(t, kOpenBody)) Fail(ErrorCode::syntax, "Missing { in skeleton.");
  ROPE body = nullptr;
  int64_t copy = i, at = t.next;
  for (int64_t depth = 1; depth > 0;) {
    t = TokenAt(r, at);
    if (t.token.type == TokenType::op) {
      if (t.token.ev == kOpenBody) ++depth;
      else if (t.token.ev == kCloseBody) --depth;
      at = t.next;
    } else if (IsSequence(t, IPMaster::sequenceComment)) {
      body = Rope::Concat(body, Piece(r, copy, at));
      at = copy = SkipComments(r, at);
    } else if (IsSequence(t, IPMaster::sequenceInsertFile)) {
      body = Rope::Concat(body, Piece(r, copy, at));
      IPMaster::SequenceRope name = SequenceData(r, t);
      body = Rope::Concat(body, FetchInsertedFile(r, name.rope, instructions));
      at = copy = name.next;
    } else if (t.token.type == TokenType::sequence) {
      at = t.next + t.token.seqLength;
    } else {
      at = t.next;
    }
  }
  body = Rope::Concat(body, Piece(r, copy, at));
  return {FlatWhenShort(body), at};
}

State NewInstance(Reader &r, Vector frame, Vector env) {
  State s = NewState(nullptr);
  s->topFrame = frame;
  s->topEnv = env;
  s->imager = r.context;
  return s;
}

struct BlockRead {
  Block block;
  int64_t next;
};
struct NodeRead {
  Node node;  // NIL: no node at next
  int64_t next;
};

NodeRead GetNode(Reader &r, int64_t i, INT page, Instructions instructions, Vector frame, Vector env);

// The instructions of a node under CONTENTINSTRUCTIONS body; a body that
// fails is reported and leaves the instructions as they were.
Instructions MergeContent(Reader &r, ROPE body, Instructions current, Vector frame, Vector env) {
  State s = NewInstance(r, frame, env);
  s->encoding = body;
  s->index = 0;
  Vector merged = nullptr;
  auto action = [&] {
    merged = IPInstructionsOps::MergeContentInstructions(s, r.external, current->vector, r.log);
  };
  DoTopAction(s, Action(action), r.log);
  if (merged == nullptr) return current;
  Instructions result = ZM::New<InstructionsRep>();
  result->vector = merged;
  return result;
}

// The block of an inserted master: its text takes the sequence's place.
// Out of GetBlock, so that the frames of nested blocks stay small.
[[gnu::noinline]] BlockRead GetInsertedBlock(Reader &r, int64_t i, IPMaster::TokenAt t, INT start,
                                             Instructions instructions, Vector frame, Vector env) {
  // The inserted master's text takes the sequence's place in a new master
  // rope; its block is read from there as this block's one node.
  IPMaster::SequenceRope name = SequenceData(r, t);
  ROPE text = FetchInsertedMaster(r, name.rope, instructions->vector);
  r.master = FlatWhenShort(Rope::Cat(Piece(r, 0, i), text, Rope::Substr(r.master, static_cast<INT>(name.next))));
  r.buffer = IPMaster::MakeRopeBuffer(0);
  ++r.insertNesting;
  struct Unnest {
    Reader &r;
    ~Unnest() { --r.insertNesting; }
  } unnest{r};
  NodeRead n = GetNode(r, i, start, instructions, frame, env);
  if (n.node == nullptr) Fail(ErrorCode::syntax, "Missing BEGIN in skeleton.");
  Block block = ZM::New<BlockRep>();
  block->start = start;
  block->pageCount = n.node->kind == NodeKind::page ? 1 : n.node->block->pageCount;
  block->preamble = ZM::New<PreambleRep>();
  block->nodeCount = 1;
  block->nodes = static_cast<Node *>(ZM_NewObject(sizeof(Node), ZM::TypeOf<NodeList>()));
  block->nodes[0] = n.node;
  return {block, n.next};
}

// Reads a block's preamble at i (its BEGIN's token t) and runs it; next is
// where its nodes begin.  Out of GetBlock, as above.
[[gnu::noinline]] Preamble ReadPreamble(Reader &r, IPMaster::TokenAt t, Instructions instructions, Vector frame,
                                        Vector env, int64_t &next) {
  BodyRead pre = GetBody(r, t.next, instructions->vector);
  Preamble preamble = ZM::New<PreambleRep>();
  preamble->body = pre.body;
  State instance = NewInstance(r, frame, env);
  instance->encoding = pre.body;
  DoPreamble(instance, preamble, frame, env, r.log);
  preamble->frame = instance->topFrame;
  preamble->env = instance->topEnv;
  next = pre.next;
  return preamble;
}

// What a block's reading must leave of the thread's stack: its preamble runs
// the executor (whose bodies check their own room), an allocation there may
// collect and clears the stack below it (about 16 KB), and the error road
// logs its report from a handler on top of the nested blocks.  The deepest
// block of a shell thread (100 KB) needed 21 KB; a level takes about 300
// bytes, so such a thread reads some 160 levels.
constexpr int64_t kBlockStackReserve = 32768;

BlockRead GetBlock(Reader &r, int64_t i, INT start, Instructions instructions, Vector frame, Vector env) {
  // The depth limit holds where the thread's stack does; deeper than the
  // stack holds is the same error, never a stack overflow.
  if (r.depth >= kMaxBlockDepth || !ProcessStackCheck::StackPushTest(kBlockStackReserve))
    Fail(ErrorCode::syntax, "Blocks nested too deep in skeleton.");
  ++r.depth;
  struct Leave {
    Reader &r;
    ~Leave() { --r.depth; }
  } leave{r};
  i = SkipComments(r, i);
  IPMaster::TokenAt t = TokenAt(r, i);
  if (IsSequence(t, IPMaster::sequenceInsertMaster)) return GetInsertedBlock(r, i, t, start, instructions, frame, env);
  if (!IsOp(t, kBegin)) Fail(ErrorCode::syntax, "Missing BEGIN in skeleton.");
  int64_t next = 0;
  Preamble preamble = ReadPreamble(r, t, instructions, frame, env, next);
  Block block = ZM::New<BlockRep>();
  block->start = start;
  block->preamble = preamble;
  int64_t pages = 0;
  INT count = 0, room = 0;
  Node *nodes = nullptr;
  for (;;) {
    NodeRead n = GetNode(r, next, static_cast<INT>(start + pages), instructions, preamble->frame, preamble->env);
    next = n.next;
    if (n.node == nullptr) break;
    if (count == room) {
      room = room == 0 ? 8 : room * 2;
      auto grown = static_cast<Node *>(ZM_NewObject(sizeof(Node) * static_cast<size_t>(room), ZM::TypeOf<NodeList>()));
      for (INT k = 0; k < count; ++k) grown[k] = nodes[k];
      nodes = grown;
    }
    nodes[count++] = n.node;
    pages += n.node->kind == NodeKind::page ? 1 : n.node->block->pageCount;
    if (start + pages > INT32_MAX) Fail(ErrorCode::syntax, "Too many pages in skeleton.");
  }
  t = TokenAt(r, next);
  if (!IsOp(t, kEnd)) Fail(ErrorCode::syntax, "Missing END");
  block->pageCount = static_cast<INT>(pages);
  block->nodeCount = count;
  block->nodes = nodes;
  return {block, t.next};
}

// The content instructions at i (token t) merged over instructions; i and t
// move on to the node they stand before.  Out of GetNode, so that the frames
// of nested blocks stay small.
[[gnu::noinline]] Instructions ReadContentInstructions(Reader &r, int64_t &i, IPMaster::TokenAt &t,
                                                       Instructions instructions, Vector frame, Vector env) {
  while (IsOp(t, kContentInstructions)) {
    BodyRead ci = GetBody(r, t.next, instructions->vector);
    instructions = MergeContent(r, ci.body, instructions, frame, env);
    i = SkipComments(r, ci.next);
    t = TokenAt(r, i);
    bool node = IsOp(t, kBegin) || IsOp(t, kOpenBody) || IsOp(t, kContentInstructions) ||
                IsSequence(t, IPMaster::sequenceInsertMaster);
    if (!node) Fail(ErrorCode::syntax, "Missing node after CONTENTINSTRUCTIONS");
  }
  return instructions;
}

NodeRead GetNode(Reader &r, int64_t i, INT page, Instructions instructions, Vector frame, Vector env) {
  i = SkipComments(r, i);
  IPMaster::TokenAt t = TokenAt(r, i);
  // Content instructions stand before the node they apply to and are merged
  // over the instructions in force for it (and what it holds).
  if (IsOp(t, kContentInstructions)) instructions = ReadContentInstructions(r, i, t, instructions, frame, env);
  Node node = ZM::New<NodeRep>();
  node->instructions = instructions;
  if (IsOp(t, kBegin) || IsSequence(t, IPMaster::sequenceInsertMaster)) {
    BlockRead b = GetBlock(r, i, page, instructions, frame, env);
    node->kind = NodeKind::block;
    node->block = b.block;
    return {node, b.next};
  }
  if (IsOp(t, kOpenBody)) {
    BodyRead b = GetBody(r, i, instructions->vector);
    node->kind = NodeKind::page;
    node->body = b.body;
    return {node, b.next};
  }
  return {nullptr, i};
}

// The header's end: after the first space from index 11.
int64_t GetHeader(ROPE text) {
  ROPE prefix = Rope::FromCString("Interpress/");
  if (Rope::Run(text, 0, prefix, 0, false) < 11)
    ZM::Raise(ImagerError::Error,
              {ErrorCode::invalidHeader,
               IO::PutFR1(Rope::FromCString("Header does not begin with \"%g\"."), IO::rope(prefix)), nullptr});
  INT end = Rope::SkipTo(text, 11, Rope::FromCString(" "));
  if (Rope::Run(text, 0, prefix, 0, true) < 11)
    MasterWarning(ErrorCode::invalidHeader, Rope::Concat(Rope::FromCString("Ignoring unusual case in header: "),
                                                         Rope::Substr(text, 0, end)));
  return int64_t{end} + 1;
}

struct Hit {
  INT entry;  // -1: none
  ROPE target;
};

Hit FindName(ROPE name, Vector mapping) {
  VectorShape sh = Shape(mapping);
  for (INT j = 0; j < sh.size; ++j) {
    Vector entry = VectorFromAny(Get(mapping, sh.lowerBound + j));
    INT lb = Shape(entry).lowerBound;
    if (Rope::Equal(RopeFromVector(VectorFromAny(Get(entry, lb))), name, false))
      return {j, RopeFromVector(VectorFromAny(Get(entry, lb + 1)))};
  }
  return {-1, nullptr};
}

}  // namespace

ROPE TrueName(ROPE name, Vector instructions) {
  if (instructions == nullptr) return name;
  ROPE current = name;
  for (const char *key : {"contentInsertFileMapping", "insertFileMapping"}) {
    bool cycle = false;
    ROPE mapped = current;
    auto map = [&] {
      PropFound f = GetPropR(instructions, Rope::FromCString(key));
      if (!f.found) return;
      Vector mapping = VectorFromAny(f.value);
      INT entries = Shape(mapping).size, first = -1;
      // More hops than entries: a cycle that does not pass the first hit.
      for (INT hops = 0;; ++hops) {
        Hit h = FindName(mapped, mapping);
        if (h.entry < 0) break;
        if (h.entry == first || hops >= entries) {
          cycle = true;
          return;
        }
        if (first < 0) first = h.entry;
        mapped = h.target;
      }
    };
    // A mapping that cannot be read (no vector of pairs of names) is a
    // master error, reported; the name goes on unmapped by it.
    if (ZM::Catches(MasterErrorUnwind, map)) continue;
    if (cycle) return name;
    current = mapped;
  }
  return current;
}

void SetInsertDirectory(ROPE hostDirectory) { insertDirectory = hostDirectory; }

void DoPreamble(State s, Preamble preamble, Vector frame, Vector env, LogProc log) {
  auto action = [&] {
    if (preamble->frame != nullptr) {
      s->topFrame = preamble->frame;
      return;
    }
    {
      struct Restore {
        State s;
        ROPE encoding;
        int64_t index;
        ~Restore() {
          s->encoding = encoding;
          s->index = index;
        }
      } restore{s, s->encoding, s->index};
      s->encoding = preamble->body;
      s->index = 0;
      s->topFrame = frame;
      s->topEnv = env;
      auto body = [&] {
        Mark(s, 0);
        ExecuteInlineBody(s);
        if (Count(s) < 1) PushVector(s, Env(s));
        if (Count(s) < 2) PushVector(s, Frame(s));
        Unmark(s, 2);
      };
      Call(s, Action(body), frame, env);
    }
    preamble->frame = s->topFrame;
    s->topFrame = PopVector(s);
    s->topEnv = PopVector(s);
  };
  DoTopAction(s, Action(action), log);
}

Read GetSkeleton(ROPE encoding, int64_t start, LogProc log, REF, IPInstructionsOps::InstructionsProvider external,
                 IPInstructionsOps::InstructionsProvider defaults, REF info, ROPE masterFile) {
  if (start < 0 || start > Rope::Length(encoding)) ZM_RaiseBoundsFault();
  Reader r{Rope::Substr(encoding, static_cast<INT>(start)), IPMaster::MakeRopeBuffer(0), log, nullptr, 0, nullptr, {}, 0, 0};
  if (masterFile != nullptr) {
    std::string file = Chars(masterFile);
    size_t slash = file.rfind('/');
    std::string dir = CanonicalDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash));
    if (!dir.empty()) r.dirs.push_back(dir);
  }
  std::string inserts = insertDirectory != nullptr ? CanonicalDirectory(Chars(insertDirectory)) : "";
  if (!inserts.empty()) r.dirs.push_back(inserts);
  Read result{};
  auto read = [&] {
    int64_t next = GetHeader(r.master);
    r.context = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16));
    Vector frame = ZeroVec(50), env = ZeroVec(0);
    next = SkipComments(r, next);
    Skeleton skeleton = ZM::New<SkeletonRep>();
    skeleton->instructions = ZM::New<InstructionsRep>();
    skeleton->info = info;
    // The master's instructions: its own body (when it has one) between the
    // client's defaults and external instructions.
    State s = NewInstance(r, frame, env);
    Vector defaultVector = IPInstructionsOps::GetDefaultInstructions(s, defaults);
    r.external = IPInstructionsOps::GetExternalInstructions(s, external);
    State body = nullptr;
    if (IsOp(TokenAt(r, next), kOpenBody)) {
      BodyRead b = GetBody(r, next, nullptr);
      next = b.next;
      body = s;
      body->encoding = b.body;
      body->index = 0;
    }
    skeleton->instructions->vector =
        IPInstructionsOps::AddInstructionsDefaults(body, defaultVector, r.external, log);
    BlockRead top = GetBlock(r, next, 0, skeleton->instructions, frame, env);
    skeleton->topBlock = top.block;
    result = {skeleton, start + top.next};
  };
  if (!log) {
    read();
    return result;
  }
  ZM::Catch(read, [&](const ZM::Raised &r) {
    if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) {
      log(e->level, e->code, e->explanation, e->props);
      return ZM::Resume();
    }
    return ZM::Reject();
  });
  return result;
}

}  // namespace IPSkeleton

extern "C" void ZM_install_IPSkeletonImpl() { ZM::DeclareProgram("IPSkeletonImpl", {"IPSkeleton"}); }
extern "C" void ZM_run_IPSkeletonImpl() {}
