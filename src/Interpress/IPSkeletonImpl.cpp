// IPSkeleton: the reader of a master's skeleton.  The master is walked
// once; body ropes are made of its substrings with comments left out and
// inserted files spliced in, so neither the master nor a body is rewritten
// in place, and every reader sees the same master bytes.
#include "IPSkeleton.h"

#include "IO.h"
#include "IPMaster.h"
#include "Imager.h"
#include "ImagerError.h"
#include "ZMDeclare.h"

namespace IPSkeleton {
namespace {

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

// The tokens that stand for an inserted file: no file is read yet, so each
// counts as missing and its place reports it when the page runs.
ROPE FetchInsertedFile(ROPE name) {
  Rope::REFTEXT printable = Rope::ToRefText(name);
  for (INT i = 0; printable != nullptr && i < printable->length; ++i)
    if (static_cast<uint8_t>(printable->text[i]) == 255) printable->text[i] = '?';
  IO::STREAM s = IO::ROS();
  IPMaster::PutString(s, Rope::Concat(Rope::FromCString("Missing insert file: "), Rope::FromRefText(printable)));
  IPMaster::PutInt(s, 0);
  IPMaster::PutLongOp(s, IPMaster::EncodingValueFromOp(IPMaster::Op::ERROR));
  return IO::RopeFromROS(s);
}

struct BodyRead {
  ROPE body;
  int64_t next;
};

BodyRead GetBody(Reader &r, int64_t i) {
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
      body = Rope::Concat(body, FetchInsertedFile(name.rope));
      at = copy = name.next;
    } else if (t.token.type == TokenType::sequence) {
      at = t.next + t.token.seqLength;
    } else {
      at = t.next;
    }
  }
  body = Rope::Concat(body, Piece(r, copy, at));
  return {Rope::Flatten(body), at};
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

BlockRead GetBlock(Reader &r, int64_t i, INT start, Instructions instructions, Vector frame, Vector env) {
  if (r.depth >= kMaxBlockDepth) Fail(ErrorCode::syntax, "Blocks nested too deep in skeleton.");
  ++r.depth;
  struct Leave {
    Reader &r;
    ~Leave() { --r.depth; }
  } leave{r};
  i = SkipComments(r, i);
  IPMaster::TokenAt t = TokenAt(r, i);
  if (IsSequence(t, IPMaster::sequenceInsertMaster)) {
    // Inserted masters are not read yet: each counts as missing.
    IPMaster::SequenceRope name = SequenceData(r, t);
    ZM::Raise(ImagerError::Error, {ErrorCode::fileNotFound,
                                   IO::PutFR1(Rope::FromCString("Could not open %g"), IO::rope(name.rope)),
                                   nullptr});
  }
  if (!IsOp(t, kBegin)) Fail(ErrorCode::syntax, "Missing BEGIN in skeleton.");
  BodyRead pre = GetBody(r, t.next);
  Preamble preamble = ZM::New<PreambleRep>();
  preamble->body = pre.body;
  State instance = NewInstance(r, frame, env);
  instance->encoding = pre.body;
  DoPreamble(instance, preamble, frame, env, r.log);
  preamble->frame = instance->topFrame;
  preamble->env = instance->topEnv;
  Block block = ZM::New<BlockRep>();
  block->start = start;
  block->preamble = preamble;
  int64_t pages = 0, next = pre.next;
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

NodeRead GetNode(Reader &r, int64_t i, INT page, Instructions instructions, Vector frame, Vector env) {
  i = SkipComments(r, i);
  IPMaster::TokenAt t = TokenAt(r, i);
  // Content instructions stand before the node they apply to and are merged
  // over the instructions in force for it (and what it holds).
  while (IsOp(t, kContentInstructions)) {
    BodyRead ci = GetBody(r, t.next);
    instructions = MergeContent(r, ci.body, instructions, frame, env);
    i = SkipComments(r, ci.next);
    t = TokenAt(r, i);
    bool node = IsOp(t, kBegin) || IsOp(t, kOpenBody) || IsOp(t, kContentInstructions) ||
                IsSequence(t, IPMaster::sequenceInsertMaster);
    if (!node) Fail(ErrorCode::syntax, "Missing node after CONTENTINSTRUCTIONS");
  }
  Node node = ZM::New<NodeRep>();
  node->instructions = instructions;
  if (IsOp(t, kBegin) || IsSequence(t, IPMaster::sequenceInsertMaster)) {
    BlockRead b = GetBlock(r, i, page, instructions, frame, env);
    node->kind = NodeKind::block;
    node->block = b.block;
    return {node, b.next};
  }
  if (IsOp(t, kOpenBody)) {
    BodyRead b = GetBody(r, i);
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
    PropFound f = GetPropR(instructions, Rope::FromCString(key));
    if (!f.found) continue;
    Vector mapping = VectorFromAny(f.value);
    INT entries = Shape(mapping).size, first = -1;
    // More hops than entries: a cycle that does not pass the first hit.
    for (INT hops = 0;; ++hops) {
      Hit h = FindName(current, mapping);
      if (h.entry < 0) break;
      if (h.entry == first || hops >= entries) return name;
      if (first < 0) first = h.entry;
      current = h.target;
    }
  }
  return current;
}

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
                 IPInstructionsOps::InstructionsProvider defaults, REF info) {
  if (start < 0 || start > Rope::Length(encoding)) ZM_RaiseBoundsFault();
  Reader r{Rope::Substr(encoding, static_cast<INT>(start)), IPMaster::MakeRopeBuffer(0), log, nullptr, 0, nullptr};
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
      BodyRead b = GetBody(r, next);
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
