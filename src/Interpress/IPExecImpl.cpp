// IPInterpreter's executor: error reports, activations with their frames,
// the token loop that turns numbers and sequences into values and hands
// operators to dispatch, bodies, DO as a tail call, composed operators and
// the recovery of master errors at the innermost MARK ... UNMARK0.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "FloatingPointCommon.h"
#include "IO.h"
#include "IPBase.h"
#include "IPImage.h"
#include "IPInterpreter.h"
#include "ImagerSys.h"
#include "InterpressInterpreter.h"
#include "KRT_Th.h"
#include "RuntimeError.h"
#include "IPMaster.h"
#include "Imager.h"
#include "ImagerFont.h"
#include "ImagerTransformation.h"
#include "Process.h"
#include "Real.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IPInterpreter {
namespace {

using ImagerError::ErrorCode;
using IPMaster::TokenType;

constexpr CARD kOpenBody = 106, kCloseBody = 107, kDo = 231, kUnmark0 = 192, kShow = 22,
               kShowAndXRel = 146;
constexpr INT kMaxText = 32767;

// The Op of each encoding value, as IPMaster's table, for the token loop.
struct OpTable {
  uint8_t op[IPMaster::kEncodingValues];
  constexpr OpTable() : op() {
#define IP_OP(n, id, name, ev) op[ev] = n;
#include "IPMasterOps.def"
#undef IP_OP
  }
};
constexpr OpTable opTable;

// Decodes the token at s->index straight from the reader's view of the
// encoding and advances past its header; a token whose header runs past
// the end, or a view not yet aimed, goes through the reader with its checks.
[[gnu::always_inline]] inline IPMaster::Token NextToken(State s) {
  IPMaster::RopeBuffer b = s->buffer;
  int64_t i = s->index;
  if (b != nullptr && b->rope == s->encoding && b->bytes != nullptr && i >= 0 && i < b->size) {
    const uint8_t *p = b->bytes + i;
    const int64_t avail = b->size - i;
    CARD b0 = p[0];
    IPMaster::Token t;
    switch (b0 >> 5) {
      case 0: case 1: case 2: case 3:
        if (avail < 2) break;
        t.type = TokenType::shortNumber;
        t.shortNumber = static_cast<INT>(b0 * 256 + p[1]) - 4000;
        s->index = i + 2;
        return t;
      case 4:
        t.type = TokenType::op;
        t.ev = b0 - 0x80;
        s->index = i + 1;
        return t;
      case 5:
        if (avail < 2) break;
        t.type = TokenType::op;
        t.ev = (b0 - 0xA0) * 256 + p[1];
        s->index = i + 2;
        return t;
      case 6:
        if (avail < 2) break;
        t.type = TokenType::sequence;
        t.seqType = b0 - 0xC0;
        t.seqLength = p[1];
        s->index = i + 2;
        return t;
      default:
        if (avail < 4) break;
        t.type = TokenType::sequence;
        t.seqType = b0 - 0xE0;
        t.seqLength = static_cast<INT>((CARD{p[1]} << 16) | (CARD{p[2]} << 8) | p[3]);
        s->index = i + 4;
        return t;
    }
  }
  IPMaster::TokenAt t = IPMaster::GetToken(s->encoding, i, b);
  s->index = t.next;
  return t.token;
}

OperatorClass composedClass;
SequenceDecompressor decompressors[32];

struct FastCode;
struct ComposedData {
  Vector frame;
  Vector env;
  ROPE body;
  IPMaster::RopeBuffer buffer;  // aimed at body alone, so never re-aimed
  FastCode *code;               // body decoded once (null: not yet; see DecodeBody)
  static constexpr const char *kTypeString = "IPInterpreter.ComposedData";
};

void ComposedDo(Operator op, State s);

void Start() {
  composedClass = ZM::New<OperatorClassRep>();
  composedClass->type = Atom::MakeAtom(Rope::FromCString("Composed"));
  composedClass->do_ = &ComposedDo;
}
ZM::LazyStart start{&Start};

inline INT CurrentId(State s) { return s->activation != nullptr ? s->activation->id : 0; }

Activation AllocContext(State s) {
  Activation a = s->freeActivations;
  if (a == nullptr) return ZM::New<ActivationRep>();
  s->freeActivations = a->next;
  --s->freeActivationCount;
  return a;
}

void FreeContext(State s, Activation a) {
  if (s->freeActivationCount >= 8) return;
  a->frame = nullptr;
  a->array = nullptr;
  a->env = nullptr;
  a->next = s->freeActivations;
  s->freeActivations = a;
  ++s->freeActivationCount;
}

// A new activation of frame and env on top of the chain (the nesting limit
// checked first), and its end: off the chain and back to the pool.
inline Activation BeginActivation(State s, Vector frame, Vector env) {
  if (s->liveActivations >= kMaxActivations)
    MasterErrorC(ErrorCode::stackOverflow, "Execution nesting too deep");
  Activation a = AllocContext(s);
  a->next = s->activation;
  a->id = ++s->callCount;
  a->frame = frame;
  a->array = nullptr;
  a->env = env;
  s->activation = a;
  if (++s->liveActivations > s->peakActivations) s->peakActivations = s->liveActivations;
  return a;
}

inline void EndActivation(State s, Activation a) {
  s->activation = a->next;
  --s->liveActivations;
  FreeContext(s, a);
}

inline void BeginBody(State s) {
  IPMaster::Token t = NextToken(s);
  if (t.type != TokenType::op || t.ev != kOpenBody) MasterErrorC(ErrorCode::syntax, "Missing body");
}
void ExecuteWithRecovery(State s);

// ---------------------------------------------------------------- sequences

enum class SeqKind : uint8_t { none, text, runs, ignored };
struct RunCell {
  RunCell *next;
  int64_t start;
  INT length;
  static constexpr const char *kTypeString = "IPInterpreter.RunCell";
};
struct Accumulator {
  SeqKind kind = SeqKind::none;
  CARD type = 0;
  INT pieces = 0;
  int64_t total = 0;
  Rope::TEXT *text = nullptr;
  RunCell *runs = nullptr;  // first run
  RunCell *last = nullptr;
};

ROPE Fmt(const char *format, INT value) { return IO::PutFR1(Rope::FromCString(format), IO::int_(value)); }

void BeginSequence(State s, Accumulator &acc, CARD type) {
  acc.type = type;
  acc.pieces = 0;
  acc.total = 0;
  switch (type) {
    case 1: case 2: case 4: case 5: case 6: case 11:
      acc.kind = SeqKind::text;
      acc.text = s->scratchText;
      acc.text->length = 0;
      break;
    case 8: case 9: case 10: case 12: case 13:
      acc.kind = SeqKind::runs;
      acc.runs = acc.last = nullptr;
      break;
    default: acc.kind = SeqKind::ignored; break;
  }
}

void ExtendSequence(State s, Accumulator &acc, INT length) {
  switch (acc.kind) {
    case SeqKind::none:
      MasterWarningC(ErrorCode::invalidEncoding, "Misplaced sequenceContinued");
      break;
    case SeqKind::text: {
      Rope::TEXT *t = acc.text;
      if (int64_t{t->length} + length > kMaxText)
        MasterError(ErrorCode::bounds, Fmt("Sequence data too long (length=%g)",
                                           static_cast<INT>(acc.total + length)));
      if (t->maxLength - t->length < length) {
        t = RefText::ReserveChars(t, length);
        acc.text = t;
        s->scratchText = t;
      }
      // The bytes come straight from the reader's view of the master.
      IPMaster::RopeBuffer b = s->buffer;
      if (b == nullptr || b->rope != s->encoding) {
        Rope::AppendChars(t, s->encoding, static_cast<INT>(s->index), length);
        break;
      }
      int64_t avail = b->size - s->index;
      INT n = avail < length ? static_cast<INT>(avail < 0 ? 0 : avail) : length;
      if (n > 0) std::memcpy(t->text + t->length, b->bytes + s->index, static_cast<size_t>(n));
      t->length = static_cast<uint16_t>(t->length + n);
      break;
    }
    case SeqKind::runs: {
      RunCell *r = ZM::New<RunCell>();
      r->start = s->index;
      r->length = length;
      if (acc.last != nullptr) acc.last->next = r;
      else acc.runs = r;
      acc.last = r;
      break;
    }
    case SeqKind::ignored: break;
  }
  s->index += length;
  ++acc.pieces;
  acc.total += length;
}

ROPE RopeFromRuns(State s, const Accumulator &acc) {
  ROPE r = nullptr;
  for (RunCell *c = acc.runs; c != nullptr; c = c->next)
    r = Rope::Concat(r, Rope::Substr(s->encoding, static_cast<INT>(c->start), c->length));
  if (Rope::Length(r) != acc.total) ZM_RaiseUnnamedError();
  return r;
}

void DoString(State s, Rope::TEXT *text) {
  auto string = [&](CharAction action) {
    auto each = [&](ImagerFont::ZChar c) { action(static_cast<CARD>(c)); };
    ImagerFont::MapText(text, 0, text->length, ImagerFont::CharAction(each));
  };
  PushVector(s, VectorFromString(StringProc(string)));
}

bool IsLetter(CHAR c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A letter, then letters, digits and hyphens.
bool ValidIdentifier(const Rope::TEXT *t) {
  if (t->length == 0 || !IsLetter(t->text[0])) return false;
  for (INT i = 1; i < t->length; ++i) {
    CHAR c = t->text[i];
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

void FinishSequence(State s, Accumulator &acc) {
  SeqKind kind = acc.kind;
  acc.kind = SeqKind::none;
  Rope::TEXT *t = acc.text;
  switch (acc.type) {
    case IPMaster::sequenceString: DoString(s, t); return;
    case IPMaster::sequenceInteger:
      if (t->length == 0) MasterError(ErrorCode::invalidEncoding, Fmt("Invalid sequenceInteger (length=%g)", 0));
      if (t->length < 5) PushNum(s, Number::Int(IPMaster::IntFromSequenceData(t, 0, t->length)));
      else PushNum(s, Number::Real(IPMaster::RealFromSequenceData(t, 0, t->length)));
      return;
    case IPMaster::sequenceRational: {
      INT length = t->length, half = length / 2;
      if (half < 1)
        MasterError(ErrorCode::invalidEncoding, Fmt("Invalid sequenceRational (length=%g)", length));
      if (length > 9) {
        REAL num = IPMaster::RealFromSequenceData(t, 0, half);
        REAL den = IPMaster::RealFromSequenceData(t, half, half);
        PushNum(s, Number::Real(num / den));
        return;
      }
      INT num = IPMaster::IntFromSequenceData(t, 0, half);
      INT den = IPMaster::IntFromSequenceData(t, half, half);
      PushNum(s, Number::Rational(num, den));
      if (length % 2 != 0)
        MasterWarning(ErrorCode::invalidEncoding, Fmt("Invalid sequenceRational (length=%g)", length));
      return;
    }
    case IPMaster::sequenceIdentifier: {
      ROPE id = Rope::FromRefText(t);
      PushAny(s, Any::Of(id));
      if (!ValidIdentifier(t)) MasterWarningC(ErrorCode::invalidEncoding, "Invalid Identifier");
      return;
    }
    case IPMaster::sequenceComment: return;
    case IPMaster::sequenceLargeVector: {
      ROPE data = RopeFromRuns(s, acc);
      if (Rope::Length(data) == 0)
        MasterError(ErrorCode::invalidEncoding, Fmt("Invalid sequenceLargeVector (length=%g)", 0));
      INT b = static_cast<uint8_t>(Rope::Fetch(data, 0));
      PushVector(s, VectorFromBytes(Rope::Substr(data, 1), b, true));
      return;
    }
    case IPMaster::sequenceInsertFile:
      MasterWarningC(ErrorCode::unimplemented, "sequenceInsertFile found after PreScanning");
      return;
    default: break;
  }
  SequenceDecompressor d = FindSequenceDecompressor(acc.type);
  if (d != nullptr && kind == SeqKind::runs) {
    PushVector(s, d(RopeFromRuns(s, acc)));
    return;
  }
  INT type = static_cast<INT>(acc.type);
  if (type >= 8 && type <= 13) MasterWarning(ErrorCode::unimplemented, Fmt("Unimplemented sequence type (%g)", type));
  else MasterWarning(ErrorCode::invalidEncoding, Fmt("Invalid sequence type (%g)", type));
}

// ---------------------------------------------------------------- the token loop

constexpr CARD kMark = 186, kIf = 239;
// A body the token loop runs in place (an IF body, or the body of a
// composed operator that a pending DO performs): its activation and, for a
// composed operator's, what it replaced (the encoding, the index and the
// token read after the DO, handled when the body ends).  The state keeps
// them in one block, innermost last; each run of the loop owns those above
// the count it started with.
struct InPlaceBody {
  Activation a;
  bool composed;
  ROPE encoding;
  int64_t index;
  IPMaster::RopeBuffer buffer;
  TokenType type;
  INT shortNumber;
  CARD ev, seqType;
  INT seqLength;
};
struct InPlaceBlock {
  static constexpr const char *kTypeString = "IPInterpreter.InPlaceBlock";
};

// The next free record, the block grown when full (the count is raised by
// the caller once the record is filled).
InPlaceBody &NextInPlace(State s) {
  if (s->inPlaceCount >= s->inPlaceRoom) {
    INT room = s->inPlaceRoom < 8 ? 8 : s->inPlaceRoom * 2;
    auto block = static_cast<InPlaceBody *>(
        ZM_NewObject(sizeof(InPlaceBody) * static_cast<size_t>(room), ZM::TypeOf<InPlaceBlock>()));
    if (s->inPlaceCount > 0)
      std::memcpy(static_cast<void *>(block), s->inPlace, sizeof(InPlaceBody) * static_cast<size_t>(s->inPlaceCount));
    s->inPlace = block;
    s->inPlaceRoom = room;
  }
  return static_cast<InPlaceBody *>(s->inPlace)[s->inPlaceCount];
}

// ---------------------------------------------------------------- decoded bodies
// A composed operator's body is immutable, so its tokens are decoded once
// into instructions: numbers resolved, common pairs joined, an IF body
// entered or skipped by a jump.  The token loop runs them while each finds
// the stack as it needs it (numbers above the mark, room to push, an
// operator to call); anything else, and every operator they do not cover,
// hands the rest of the body to the token loop at the instruction's first
// token, which then does exactly what it would have done from there.  An IF
// body entered here gets its activation only when the token loop takes over
// inside it: nothing these instructions do can tell it apart.
enum FastOp : uint8_t {
  fSlow, fPush, fPop, fDup, fExch, fExchDup, fAdd, fSub, fMul, fDiv, fGt, fGe, fEq, fAddK, fSubK,
  fMulK, fDivK, fGtK, fGeK, fNeg, fNot, fAnd, fOr, fIf, fDupIf, fClose, fTailDo, fDupTailDo, kFastOps
};
struct FastIns {
  const void *label;
  INT offset;   // in the body, of the first token: where the token loop goes on
  INT tokens;   // the tokens it stands for
  INT jump;     // fIf, fDupIf: the instruction after the body
  INT integer;  // fPush and the ...K pairs: the number
};
struct FastCode {
  bool usable;  // false: the body is left to the token loop
  INT count;
  FastIns ins[];
  static constexpr const char *kTypeString = "IPInterpreter.FastCode";
};

struct RawToken {
  INT offset;
  TokenType type;
  INT shortNumber;
  CARD ev;
};

// The tokens of the body in bytes[0 .. size-1], its `{` to its matching
// `}`; false when the bytes are anything else.
bool BodyTokens(const uint8_t *p, int64_t size, std::vector<RawToken> &out) {
  INT depth = 0;
  int64_t i = 0;
  while (i < size) {
    const CARD b0 = p[i];
    const int64_t header = b0 < 0x80 ? 2 : b0 < 0xA0 ? 1 : b0 < 0xE0 ? 2 : 4;
    if (size - i < header) return false;
    RawToken t{static_cast<INT>(i), TokenType::op, 0, 0};
    int64_t data = 0;
    if (b0 < 0x80) {
      t.type = TokenType::shortNumber;
      t.shortNumber = static_cast<INT>(b0 * 256 + p[i + 1]) - 4000;
    } else if (b0 < 0xA0) {
      t.ev = b0 - 0x80;
    } else if (b0 < 0xC0) {
      t.ev = (b0 - 0xA0) * 256 + p[i + 1];
    } else {
      t.type = TokenType::sequence;
      data = b0 < 0xE0 ? p[i + 1] : (int64_t{p[i + 1]} << 16) | (int64_t{p[i + 2]} << 8) | p[i + 3];
    }
    if (i == 0 && !(t.type == TokenType::op && t.ev == kOpenBody)) return false;
    i += header + data;
    if (i > size) return false;
    out.push_back(t);
    if (t.type == TokenType::op && t.ev == kOpenBody) ++depth;
    if (t.type == TokenType::op && t.ev == kCloseBody && --depth == 0) return i == size;
  }
  return false;
}

bool IsOp(const std::vector<RawToken> &t, size_t k, CARD ev) {
  return k < t.size() && t[k].type == TokenType::op && t[k].ev == ev;
}

// The instructions of the body in bytes[0 .. size-1] (labels: the token
// loop's, by FastOp).
FastCode *DecodeBody(const uint8_t *bytes, int64_t size, const void *const *labels) {
  std::vector<RawToken> t;
  const bool ok = size > 0 && size <= INT32_MAX && BodyTokens(bytes, size, t);
  const size_t room = ok ? t.size() : 0;
  auto code = static_cast<FastCode *>(
      ZM_NewObject(sizeof(FastCode) + sizeof(FastIns) * room, ZM::TypeOf<FastCode>()));
  code->usable = ok;
  code->count = 0;
  if (!ok) return code;
  using IPMaster::Op;
  auto opOf = [&](size_t k) {
    return t[k].type == TokenType::op ? static_cast<Op>(opTable.op[t[k].ev & (IPMaster::kEncodingValues - 1)])
                                      : Op::NOP;
  };
  auto emit = [&](FastOp f, size_t k, INT tokens) -> FastIns & {
    FastIns &in = code->ins[code->count++];
    in = FastIns{labels[f], t[k].offset, tokens, 0, 0};
    return in;
  };
  // The open bodies: the instruction of an IF whose body it is, or -1.
  std::vector<INT> open;
  // The `}`s after a DO at k when the DO is a tail call (only `}`s follow,
  // closing IF bodies and this body), else 0.
  auto tailClosers = [&](size_t k) -> INT {
    if (!IsOp(t, k, kDo)) return 0;
    size_t j = k + 1;
    while (IsOp(t, j, kCloseBody)) ++j;
    bool tail = j == t.size() && j - k - 1 == open.size() + 1;
    for (INT o : open) tail = tail && o >= 0;
    return tail ? static_cast<INT>(j - k - 1) : 0;
  };
  for (size_t k = 1; k < t.size(); ++k) {
    const RawToken &x = t[k];
    if (x.type == TokenType::shortNumber) {
      FastOp pair = fSlow;
      if (k + 1 < t.size() && t[k + 1].type == TokenType::op) {
        switch (opOf(k + 1)) {
          case Op::ADD: pair = fAddK; break;
          case Op::SUB: pair = fSubK; break;
          case Op::MUL: pair = fMulK; break;
          case Op::DIV: pair = fDivK; break;
          case Op::GT: pair = fGtK; break;
          case Op::GE: pair = fGeK; break;
          default: break;
        }
      }
      emit(pair != fSlow ? pair : fPush, k, pair != fSlow ? 2 : 1).integer = x.shortNumber;
      if (pair != fSlow) ++k;
      continue;
    }
    if (x.type != TokenType::op) {
      emit(fSlow, k, 0);
      continue;
    }
    if (x.ev == kOpenBody) {  // a body some other operator takes
      open.push_back(-1);
      emit(fSlow, k, 0);
      continue;
    }
    if (x.ev == kCloseBody) {
      if (open.empty() || open.back() < 0) {
        emit(fSlow, k, 0);
      } else {
        emit(fClose, k, 1);
        code->ins[open.back()].jump = code->count;
      }
      if (!open.empty()) open.pop_back();
      continue;
    }
    switch (opOf(k)) {
      case Op::POP: emit(fPop, k, 1); break;
      case Op::DUP:
        if (IsOp(t, k + 1, kIf) && IsOp(t, k + 2, kOpenBody)) {
          open.push_back(code->count);
          emit(fDupIf, k, 2);
          k += 2;
        } else if (INT closers = tailClosers(k + 1)) {
          emit(fDupTailDo, k, 2 + closers);
          ++k;
        } else {
          emit(fDup, k, 1);
        }
        break;
      case Op::EXCH:
        if (k + 1 < t.size() && opOf(k + 1) == Op::DUP && !IsOp(t, k + 2, kIf) && tailClosers(k + 2) == 0) {
          emit(fExchDup, k, 2);
          ++k;
        } else {
          emit(fExch, k, 1);
        }
        break;
      case Op::ADD: emit(fAdd, k, 1); break;
      case Op::SUB: emit(fSub, k, 1); break;
      case Op::MUL: emit(fMul, k, 1); break;
      case Op::DIV: emit(fDiv, k, 1); break;
      case Op::GT: emit(fGt, k, 1); break;
      case Op::GE: emit(fGe, k, 1); break;
      case Op::EQ: emit(fEq, k, 1); break;
      case Op::NEG: emit(fNeg, k, 1); break;
      case Op::NOT: emit(fNot, k, 1); break;
      case Op::AND: emit(fAnd, k, 1); break;
      case Op::OR: emit(fOr, k, 1); break;
      case Op::IF:
        if (IsOp(t, k + 1, kOpenBody)) {
          open.push_back(code->count);
          emit(fIf, k, 1);
          ++k;
        } else {
          emit(fSlow, k, 0);
        }
        break;
      case Op::DO:
        if (INT closers = tailClosers(k)) emit(fTailDo, k, 1 + closers);
        else emit(fSlow, k, 0);
        break;
      default: emit(fSlow, k, 0); break;
    }
  }
  return code;
}

// The operators the token loop runs in place (the others go through the
// dispatch table), and the handler of each encoding value: the table, the
// body's end, DO, MARK, or one of these.
#define IP_LOOP_OPERATORS(X)                                                                      \
  X(POP) X(DUP) X(EXCH) X(COPY) X(ROLL) X(ADD) X(SUB) X(MUL) X(DIV) X(NEG) X(GT) X(GE) X(EQ) X(AND) \
  X(OR) X(NOT) X(IFELSE) X(GET) X(FGET) X(FSET)
enum Handler : uint8_t {
  hTable, hClose, hDo, hMark, hIf,
#define IP_LOOP_HANDLER(name) h##name,
  IP_LOOP_OPERATORS(IP_LOOP_HANDLER)
#undef IP_LOOP_HANDLER
  kHandlers
};
struct HandlerTable {
  uint8_t of[IPMaster::kEncodingValues];
  constexpr HandlerTable() : of() {
    uint8_t byOp[IPMaster::kOpCount] = {};
#define IP_LOOP_HANDLER(name) byOp[static_cast<uint8_t>(IPMaster::Op::name)] = h##name;
    IP_LOOP_OPERATORS(IP_LOOP_HANDLER)
#undef IP_LOOP_HANDLER
    for (INT ev = 0; ev < IPMaster::kEncodingValues; ++ev) of[ev] = byOp[opTable.op[ev]];
    of[kCloseBody] = hClose;
    of[kDo] = hDo;
    of[kMark] = hMark;
    of[kIf] = hIf;
  }
};
constexpr HandlerTable handlers;

// Runs a composed operator's decoded body, whose `{` the token loop has
// read, from its first instruction, through the tail calls it makes, until
// an instruction leaves the rest to the token loop: then the stack, the
// budget and the activations of the IF bodies it is in are as the token
// loop would have left them, and s->index is at that instruction's first
// token.  While it runs, the top of the stack, the bottom of what lies
// above the mark, the end of the room to push in and the budget are kept
// in locals.  Each instruction checks what it needs, then takes its tokens
// from the budget; nothing is changed before both.  With labels, it only
// hands out the instructions' labels (for DecodeBody).
void RunDecoded(State s, const FastCode *code, const void *const **labels = nullptr) {
  static const void *const fastLabels[kFastOps] = {
      &&F_slow, &&F_push, &&F_pop, &&F_dup, &&F_exch, &&F_exchDup, &&F_add, &&F_sub, &&F_mul, &&F_div,
      &&F_gt, &&F_ge, &&F_eq, &&F_addK, &&F_subK, &&F_mulK, &&F_divK, &&F_gtK, &&F_geK, &&F_neg,
      &&F_not, &&F_and, &&F_or, &&F_if, &&F_dupIf, &&F_close, &&F_tailDo, &&F_dupTailDo,
  };
  if (labels != nullptr) {
    *labels = fastLabels;
    return;
  }
  const FastIns *ip = code->ins;
  INT elided = 0;  // IF bodies entered without their activation
  Any *sp = s->stack + s->stackCount;
  Any *const bottom = sp - s->depth;
  Any *const limit = sp + std::max<INT>(std::min(s->maxStackLength - s->depth, s->stackRoom - s->stackCount), 0);
  int64_t budget = s->tokenBudget;
  Operator lastOp = nullptr;  // the last operator a tail call ran, and its data
  const ComposedData *lastData = nullptr;
  bool keepCallee = false;  // DUP DO: the operator stays on the stack
  goto *ip->label;
#define FAST_TAKE()                                 \
  do {                                              \
    if (budget >= 0) {                              \
      if (budget < ip->tokens) goto F_slow;         \
      budget -= ip->tokens;                         \
    }                                               \
  } while (0)
#define FAST_NEXT()  \
  do {               \
    ++ip;            \
    goto *ip->label; \
  } while (0)
#define FAST_HAS(n) (sp - bottom >= (n))
#define FAST_BINARY(name, result)                                                        \
  F_##name : {                                                                           \
    REAL a, b;                                                                           \
    if (!FAST_HAS(2) || !RealInPlace(sp[-1], b) || !RealInPlace(sp[-2], a)) goto F_slow; \
    FAST_TAKE();                                                                         \
    --sp;                                                                                \
    result;                                                                              \
    FAST_NEXT();                                                                         \
  }
  // A number, then the operator: the number is never pushed.
#define FAST_CONSTANT(name, result)                                                      \
  F_##name##K : {                                                                        \
    REAL a;                                                                              \
    if (!FAST_HAS(1) || sp >= limit || !RealInPlace(sp[-1], a)) goto F_slow;             \
    FAST_TAKE();                                                                         \
    const REAL b = static_cast<REAL>(ip->integer);                                       \
    result;                                                                              \
    FAST_NEXT();                                                                         \
  }
#define FAST_ARITHMETIC(X)                        \
  X(add, StoreReal(sp[-1], a + b))                \
  X(sub, StoreReal(sp[-1], a - b))                \
  X(mul, StoreReal(sp[-1], a * b))                \
  X(div, StoreReal(sp[-1], a / b))                \
  X(gt, StoreCardinal(sp[-1], a > b ? 1 : 0))     \
  X(ge, StoreCardinal(sp[-1], a >= b ? 1 : 0))
  FAST_ARITHMETIC(FAST_BINARY)
  FAST_ARITHMETIC(FAST_CONSTANT)
  FAST_BINARY(eq, StoreCardinal(sp[-1], a == b ? 1 : 0))
#undef FAST_ARITHMETIC
#undef FAST_BINARY
#undef FAST_CONSTANT
F_push:
  if (sp >= limit) goto F_slow;
  FAST_TAKE();
  StoreCardinal(*sp++, ip->integer);
  FAST_NEXT();
F_pop:
  if (!FAST_HAS(1)) goto F_slow;
  FAST_TAKE();
  (--sp)->ref = nullptr;
  FAST_NEXT();
F_dup:
  if (!FAST_HAS(1) || sp >= limit) goto F_slow;
  FAST_TAKE();
  sp[0] = sp[-1];
  ++sp;
  FAST_NEXT();
F_exch:
  if (!FAST_HAS(2)) goto F_slow;
  FAST_TAKE();
  std::swap(sp[-1], sp[-2]);
  FAST_NEXT();
F_exchDup:
  if (!FAST_HAS(2) || sp >= limit) goto F_slow;
  FAST_TAKE();
  {
    const Any x = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = x;
    sp[0] = sp[-1];
  }
  ++sp;
  FAST_NEXT();
F_neg: {
  REAL a;
  if (!FAST_HAS(1) || !RealInPlace(sp[-1], a)) goto F_slow;
  FAST_TAKE();
  StoreReal(sp[-1], -a);
  FAST_NEXT();
}
F_not: {
  CARD a;
  if (!FAST_HAS(1) || !CardinalInPlace(sp[-1], a)) goto F_slow;
  FAST_TAKE();
  StoreCardinal(sp[-1], a != 0 ? 0 : 1);
  FAST_NEXT();
}
#define FAST_LOGICAL(at, op)                                                                   \
  at : {                                                                                       \
    CARD a, b;                                                                                 \
    if (!FAST_HAS(2) || !CardinalInPlace(sp[-1], b) || !CardinalInPlace(sp[-2], a)) goto F_slow;    \
    FAST_TAKE();                                                                               \
    --sp;                                                                                      \
    StoreCardinal(sp[-1], (a != 0 op b != 0) ? 1 : 0);                                         \
    FAST_NEXT();                                                                               \
  }
  FAST_LOGICAL(F_and, &&)
  FAST_LOGICAL(F_or, ||)
#undef FAST_LOGICAL
  // IF pops its condition; DUP IF leaves it.  A body taken counts as a
  // nesting level and an activation, as the token loop's would.
#define FAST_IF(at, dup)                                                                                   \
  at : {                                                                                                   \
    CARD c;                                                                                                \
    if (!FAST_HAS(1) || !CardinalInPlace(sp[-1], c) || (dup && sp >= limit)) goto F_slow;                    \
    if (c != 0 && s->liveActivations + elided >= kMaxActivations) goto F_slow;                            \
    FAST_TAKE();                                                                                           \
    if (!dup) --sp;                                                                                        \
    if (c == 0) {                                                                                          \
      ip = code->ins + ip->jump;                                                                           \
      goto *ip->label;                                                                                     \
    }                                                                                                      \
    ++elided;                                                                                              \
    ++s->callCount;                                                                                        \
    if (s->liveActivations + elided > s->peakActivations) s->peakActivations = s->liveActivations + elided; \
    FAST_NEXT();                                                                                           \
  }
  FAST_IF(F_if, false)
  FAST_IF(F_dupIf, true)
#undef FAST_IF
F_close:
  FAST_TAKE();
  --elided;
  FAST_NEXT();
  // DO (or DUP DO) of a decoded composed operator as this body's last
  // action: the body's activation and record become the callee's.
F_dupTailDo:
  keepCallee = true;
  if (sp >= limit) goto F_slow;
  goto F_callTail;
F_tailDo:
  keepCallee = false;
F_callTail: {
  if (!FAST_HAS(1) || sp[-1].kind != Kind::op) goto F_slow;
  const auto op = static_cast<Operator>(sp[-1].ref);
  if (op != lastOp) {
    if (op->klass != composedClass) goto F_slow;
    auto d = ZM::Narrow<ComposedData>(op->data);
    const FastCode *decoded = d != nullptr ? __atomic_load_n(&d->code, __ATOMIC_ACQUIRE) : nullptr;
    if (decoded == nullptr || !decoded->usable) goto F_slow;
    lastOp = op;
    lastData = d;
  }
  // A due poll goes to the token loop, which takes this DO next.
  if ((++s->pollTurns & 1023u) == 0) {
    s->pollDue = true;
    goto F_slow;
  }
  FAST_TAKE();
  if (!keepCallee) (--sp)->ref = nullptr;
  const ComposedData *d = lastData;
  Activation a = s->activation;
  a->id = ++s->callCount;
  a->frame = d->frame;
  a->array = nullptr;
  a->env = d->env;
  s->encoding = d->body;
  s->buffer = d->buffer;
  code = d->code;
  elided = 0;
  ip = code->ins;
  goto *ip->label;
}
F_slow:
  // The token loop goes on at this instruction, inside the IF bodies
  // entered here, each now with its activation.
  s->stackCount = static_cast<INT>(sp - s->stack);
  s->depth = static_cast<INT>(sp - bottom);
  s->tokenBudget = budget;
  s->callCount -= elided;
  while (elided > 0) {
    const Activation a = s->activation;
    Vector frame = a->array != nullptr ? VectorFromArray(a->array) : a->frame;
    InPlaceBody &b = NextInPlace(s);
    b.a = BeginActivation(s, frame, a->env);
    b.composed = false;
    ++s->inPlaceCount;
    --elided;
  }
  s->index = ip->offset;
#undef FAST_TAKE
#undef FAST_NEXT
#undef FAST_HAS
}

const void *const *DecodedLabels() {
  const void *const *labels = nullptr;
  RunDecoded(nullptr, nullptr, &labels);
  return labels;
}

// Runs tokens to the body's `}`.  With stopAtMark it returns false just
// after a MARK, so that the caller goes on under its recovery catch; else
// it returns true at the end of the body.
//
// Each token is counted against the budget first.  A number or an
// operator that nothing delays (no DO pending, no sequence open) is decoded in place and dispatched by a jump of its
// own from the end of each handler, which the processor predicts far better
// than one shared jump; every other token takes the general path.
bool ExecuteToEndOfBody(State s, bool stopAtMark) {
  static const void *const labels[kHandlers] = {
      &&L_table, &&L_close, &&L_do, &&L_mark, &&L_if,
#define IP_LOOP_LABEL(name) &&L_##name,
      IP_LOOP_OPERATORS(IP_LOOP_LABEL)
#undef IP_LOOP_LABEL
  };
  Accumulator acc;
  CARD ev = 0;
  IPMaster::Token tk;
  // The bodies this run put in place.  However the loop ends, their
  // activations leave the chain and the encodings come back, innermost
  // first.
  struct InPlace {
    State s;
    INT base;
    explicit InPlace(State state) : s(state), base(state->inPlaceCount) {}
    INT Count() const { return s->inPlaceCount - base; }
    InPlaceBody &Top() const { return static_cast<InPlaceBody *>(s->inPlace)[s->inPlaceCount - 1]; }
    void End() {
      InPlaceBody &b = Top();
      --s->inPlaceCount;
      EndActivation(s, b.a);
      if (b.composed) {
        s->encoding = b.encoding;
        s->index = b.index;
        s->buffer = b.buffer;
      }
    }
    ~InPlace() {
      while (Count() > 0) End();
    }
  } inPlace{s};
#define IP_NEXT()                                                                                  \
  do {                                                                                             \
    if (s->tokenBudget >= 0) {                                                                     \
      if (s->tokenBudget == 0) ZM::Raise(TokenBudgetExhausted);                                    \
      --s->tokenBudget;                                                                            \
    }                                                                                              \
    if (s->doPending || acc.kind != SeqKind::none) goto L_general;                                 \
    const IPMaster::RopeBuffer b_ = s->buffer;                                                     \
    const int64_t i_ = s->index;                                                                   \
    if (b_ == nullptr || b_->rope != s->encoding || b_->bytes == nullptr || i_ < 0 || b_->size - i_ < 2) \
      goto L_general;                                                                              \
    const uint8_t *p_ = b_->bytes + i_;                                                            \
    const CARD b0_ = p_[0];                                                                        \
    if (b0_ < 0x80) {                                                                              \
      s->index = i_ + 2;                                                                           \
      PushCardinal(s, static_cast<INT>(b0_ * 256 + p_[1]) - 4000);                                 \
      goto L_number;                                                                               \
    }                                                                                              \
    if (b0_ < 0xA0) {                                                                              \
      ev = b0_ - 0x80;                                                                             \
      s->index = i_ + 1;                                                                           \
    } else if (b0_ < 0xC0) {                                                                       \
      ev = (b0_ - 0xA0) * 256 + p_[1];                                                             \
      s->index = i_ + 2;                                                                           \
    } else {                                                                                       \
      goto L_general;                                                                              \
    }                                                                                              \
    goto *labels[handlers.of[ev]];                                                                 \
  } while (0)

  IP_NEXT();
L_number:
  IP_NEXT();
L_table:
  applyEntries[opTable.op[ev]](s);
  IP_NEXT();
L_close:
  if (inPlace.Count() == 0) return true;
  if (s->activation != inPlace.Top().a) ZM::Raise(InternalError);
  if (!inPlace.Top().composed) {
    inPlace.End();
    IP_NEXT();
  }
  {
    // The token after the DO goes on where DoPending would have left it: a
    // DO the body ended with first.
    const InPlaceBody &b = inPlace.Top();
    tk.type = b.type;
    tk.shortNumber = b.shortNumber;
    tk.ev = b.ev;
    tk.seqType = b.seqType;
    tk.seqLength = b.seqLength;
    inPlace.End();
  }
  if (s->doPending) goto L_doPending;
  goto L_afterDo;
L_if:
  if (!PopBool(s)) {
    SkipInlineBody(s);
    IP_NEXT();
  }
  {
    // Frame(s) and Env(s) of the current activation.
    const Activation a = s->activation;
    if (a == nullptr) ZM::Raise(InternalError);
    Vector frame = a->array != nullptr ? VectorFromArray(a->array) : a->frame;
    InPlaceBody &b = NextInPlace(s);
    b.a = BeginActivation(s, frame, a->env);
    b.composed = false;
    ++s->inPlaceCount;
  }
  BeginBody(s);
  IP_NEXT();
L_do:
  s->doPending = true;  // performed when the next token is read
  IP_NEXT();
L_mark:
  IPBase::ApplyMARK(s);
  if (inPlace.Count() > 0) {
    // A mark in a body run in place: the rest of that body, through its
    // `}`, runs under the body's recovery catch.
    ExecuteWithRecovery(s);
    goto L_close;
  }
  if (stopAtMark) return false;
  IP_NEXT();
#define IP_LOOP_CASE(name)   \
  L_##name:                  \
  IPBase::Apply##name(s);    \
  IP_NEXT();
  IP_LOOP_OPERATORS(IP_LOOP_CASE)
#undef IP_LOOP_CASE

L_general:
  {
    tk = NextToken(s);
    if (s->doPending && tk.ev != kCloseBody) {
    L_doPending:
      // DoPending, with a composed operator's body run in place.
      s->doPending = false;
      if (s->pollDue) {
        s->pollDue = false;
        PollNow(s);
      } else {
        Poll(s);
      }
      const Any x = PopAny(s);
      Operator op = x.kind == Kind::op ? static_cast<Operator>(x.ref) : OperatorFromAny(x);
      if (op->klass != composedClass) {
        op->klass->do_(op, s);
        if (s->doPending) goto L_doPending;
        goto L_afterDo;
      }
      auto d = ZM::Narrow<ComposedData>(op->data);
      if (d == nullptr) ZM::Raise(RuntimeError::NarrowFault);
      InPlaceBody &b = NextInPlace(s);
      b.a = BeginActivation(s, d->frame, d->env);
      b.composed = true;
      b.encoding = s->encoding;
      b.index = s->index;
      b.buffer = s->buffer;
      b.type = tk.type;
      b.shortNumber = tk.shortNumber;
      b.ev = tk.ev;
      b.seqType = tk.seqType;
      b.seqLength = tk.seqLength;
      ++s->inPlaceCount;
      s->encoding = d->body;
      s->index = 0;
      s->buffer = d->buffer;
      BeginBody(s);
      if (s->decodedBodies && acc.kind == SeqKind::none) {
        // A composed operator may be shared by the states of several
        // threads: its decoded body is published whole.
        FastCode *decoded = __atomic_load_n(&d->code, __ATOMIC_ACQUIRE);
        if (decoded == nullptr && s->buffer->rope == d->body && s->buffer->bytes != nullptr) {
          decoded = DecodeBody(s->buffer->bytes, s->buffer->size, DecodedLabels());
          __atomic_store_n(&d->code, decoded, __ATOMIC_RELEASE);
        }
        if (decoded != nullptr && decoded->usable) RunDecoded(s, decoded);
      }
      IP_NEXT();
    }
  L_afterDo:
    if (tk.type == TokenType::sequence && tk.seqType == IPMaster::sequenceContinued) {
      ExtendSequence(s, acc, tk.seqLength);
      IP_NEXT();
    }
    if (acc.kind != SeqKind::none) {
      if (acc.type == IPMaster::sequenceString && tk.type == TokenType::op &&
          (tk.ev == kShow || tk.ev == kShowAndXRel) && s->imager != nullptr) {
        acc.kind = SeqKind::none;
        Imager::ShowText(static_cast<Imager::Context>(s->imager), acc.text, 0, Rope::MaxLen,
                         tk.ev == kShowAndXRel);
        IP_NEXT();
      }
      FinishSequence(s, acc);
    }
    switch (tk.type) {
      case TokenType::shortNumber: PushCardinal(s, tk.shortNumber); break;
      case TokenType::op:
        if (tk.ev == kCloseBody) goto L_close;
        if (tk.ev == kMark) goto L_mark;
        if (tk.ev == kDo) {
          s->doPending = true;
          break;
        }
        Apply(s, static_cast<IPMaster::Op>(opTable.op[tk.ev & (IPMaster::kEncodingValues - 1)]));
        break;
      case TokenType::sequence:
        BeginSequence(s, acc, tk.seqType);
        ExtendSequence(s, acc, tk.seqLength);
        break;
      default: ZM_RaiseUnnamedError();
    }
    IP_NEXT();
  }

#undef IP_NEXT
}

bool CatchUnwind(const ZM::Raised &r) { return r.Is(MasterErrorUnwind); }

void ExecuteInlineBodyExceptTailCall(State s) {
  BeginBody(s);
  // Recovery needs a mark of this activation: until this body makes one
  // (or when one is there already), a master error could only be passed on,
  // so the body runs without the catch until its first MARK.
  if (s->marks == nullptr || s->marks->id != CurrentId(s)) {
    if (ExecuteToEndOfBody(s, true)) return;
  }
  ExecuteWithRecovery(s);
}

// The bodies opened and not yet closed between from and to of the encoding.
INT OpenBodies(State s, int64_t from, int64_t to) {
  INT open = 0;
  for (int64_t i = from; i < to;) {
    IPMaster::TokenAt t = IPMaster::GetToken(s->encoding, i, s->buffer);
    i = t.next;
    if (t.token.type == TokenType::sequence) i += t.token.seqLength;
    else if (t.token.type == TokenType::op && t.token.ev == kOpenBody) ++open;
    else if (t.token.type == TokenType::op && t.token.ev == kCloseBody && open > 0) --open;
  }
  return open;
}

// The rest of the current body, through its `}`, under the recovery of
// master errors at its UNMARK0s.
void ExecuteWithRecovery(State s) {
  for (;;) {
    const int64_t from = s->index;
    auto o = ZM::Catch([&] { ExecuteToEndOfBody(s, false); },
                       [](const ZM::Raised &r) { return CatchUnwind(r) ? ZM::UnwindWith(0) : ZM::Reject(); });
    if (o.Completed()) return;
    s->doPending = false;
    INT id = PopToActiveMark(s);
    if (id != CurrentId(s)) ZM::Raise(MasterErrorUnwind);
    // An error raised in an inline body nested in this one (IF, IFELSE,
    // DOSAVESIMPLEBODY) leaves the index inside it: this body has no
    // recovery point there (an UNMARK0 of the inner body is not one).
    if (OpenBodies(s, from, s->index) > 0) ZM::Raise(MasterErrorUnwind);
    // Skip to the recovery point, UNMARK0 of this body.
    for (;;) {
      IPMaster::TokenAt t = IPMaster::GetToken(s->encoding, s->index, s->buffer);
      s->index = t.next;
      if (t.token.type == TokenType::sequence) {
        s->index += t.token.seqLength;
      } else if (t.token.type == TokenType::op) {
        if (t.token.ev == kOpenBody) s->index = IPMaster::SkipToEndOfBody(s->encoding, s->index, s->buffer);
        else if (t.token.ev == kCloseBody) ZM::Raise(MasterErrorUnwind);
        else if (t.token.ev == kUnmark0) {
          Unmark(s, 0);
          break;
        }
      }
    }
  }
}

void ComposedDo(Operator op, State s) {
  auto d = ZM::Narrow<ComposedData>(op->data);
  if (d == nullptr) ZM::Raise(RuntimeError::NarrowFault);
  // Restored however the body ends, an unwinding included.
  struct Restore {
    State s;
    ROPE encoding;
    int64_t index;
    IPMaster::RopeBuffer buffer;
    ~Restore() {
      s->encoding = encoding;
      s->index = index;
      s->buffer = buffer;
    }
  } restore{s, s->encoding, s->index, s->buffer};
  s->encoding = d->body;
  s->index = 0;
  s->buffer = d->buffer;
  CallInlineBody(s, d->frame, d->env, true);
}

Rope::TEXT *NewScratchText() { return RefText::New(200); }

}  // namespace

// ---------------------------------------------------------------- reports

void ReportError(ErrorLevel level, ErrorCode code, ROPE explanation, Atom::PropList props) {
  ZM::RaiseSignal(ErrorSignal, ErrorReport{level, code, explanation, props});
  if (level == 0) ZM::Raise(MasterErrorUnwind);
}
void MasterError(ErrorCode code, ROPE explanation, Atom::PropList props) {
  ReportError(0, code, explanation, props);
  ZM::Raise(MasterErrorUnwind);
}
void MasterWarning(ErrorCode code, ROPE explanation, Atom::PropList props) {
  ReportError(10, code, explanation, props);
}
void AppearanceError(ErrorCode code, ROPE explanation, Atom::PropList props) {
  ReportError(50, code, explanation, props);
}
void AppearanceWarning(ErrorCode code, ROPE explanation, Atom::PropList props) {
  ReportError(60, code, explanation, props);
}
void MasterErrorC(ErrorCode code, const char *explanation) { MasterError(code, Rope::FromCString(explanation)); }
void MasterWarningC(ErrorCode code, const char *explanation) {
  MasterWarning(code, Rope::FromCString(explanation));
}

void LogMasterError(LogProc log, ErrorCode code, ROPE explanation, Atom::PropList props) {
  if (log) log(0, code, explanation, props);
  else ZM::RaiseSignal(ErrorSignal, ErrorReport{0, code, explanation, props});
}

// ---------------------------------------------------------------- the state

State NewState(ROPE encoding) {
  State s = ZM::New<StateRep>();
  s->encoding = encoding;
  s->buffer = IPMaster::MakeRopeBuffer(0);
  s->scratchText = NewScratchText();
  s->topFrame = ZeroVec(50);
  s->topEnv = ZeroVec(0);
  return s;
}

namespace {

// Runs f in a new activation of frame and env; the activation leaves the
// chain and goes back to the pool however f ends.
template <class F>
inline void WithActivation(State s, Vector frame, Vector env, F f) {
  Activation a = BeginActivation(s, frame, env);
  // Off the chain and back to the pool however the action ends.
  struct End {
    State s;
    Activation a;
    ~End() { EndActivation(s, a); }
  } end{s, a};
  f();
  if (s->activation != a) ZM::Raise(InternalError);
}

}  // namespace

void Call(State s, Action action, Vector frame, Vector env) { WithActivation(s, frame, env, action); }

Vector Frame(State s) {
  Activation a = s->activation;
  if (a == nullptr) ZM::Raise(InternalError);
  return a->array != nullptr ? VectorFromArray(a->array) : a->frame;
}

Any FGet(State s, CARD i) {
  Activation a = s->activation;
  if (a == nullptr) ZM::Raise(InternalError);
  if (a->array == nullptr) return Get(a->frame, static_cast<INT>(i));
  int64_t j = int64_t{i} - a->array->lowerBound;
  if (j < 0 || j >= a->array->size) MasterErrorC(ErrorCode::bounds, "Frame index out of bounds");
  return a->array->elements[j];
}

void FSet(State s, const Any &x, CARD i) {
  Activation a = s->activation;
  if (a == nullptr) ZM::Raise(InternalError);
  Array array = a->array != nullptr ? a->array : ArrayFromVector(a->frame);
  a->array = array;
  int64_t j = int64_t{i} - array->lowerBound;
  if (j < 0 || j >= array->size) MasterErrorC(ErrorCode::bounds, "Frame index out of bounds");
  array->elements[j] = x;
}

Vector Env(State s) {
  if (s->activation == nullptr) ZM::Raise(InternalError);
  return s->activation->env;
}

void DoSave(State s, Action action) {
  if (s->imager == nullptr) action();
  else Imager::DoSave(static_cast<Imager::Context>(s->imager), action);
}

void DoSaveAll(State s, Action action) {
  if (s->imager == nullptr) action();
  else Imager::DoSaveAll(static_cast<Imager::Context>(s->imager), action);
}

void DoWithMarkProtection(State s, Action action) {
  auto o = ZM::Catch(
      [&] {
        Mark(s, 0);
        action();
        Unmark(s, 0);
      },
      [](const ZM::Raised &r) { return CatchUnwind(r) ? ZM::UnwindWith(0) : ZM::Reject(); });
  if (o.Completed()) return;
  INT id = PopToActiveMark(s);
  if (id != CurrentId(s)) ZM::Raise(MasterErrorUnwind);
  Unmark(s, 0);
}

void DoPending(State s) {
  while (s->doPending) {
    s->doPending = false;
    Apply(s, IPMaster::Op::DO);
  }
}

void Do(State s, Operator op) {
  op->klass->do_(op, s);
  DoPending(s);
}

void SkipInlineBody(State s) {
  BeginBody(s);
  s->index = IPMaster::SkipToEndOfBody(s->encoding, s->index, s->buffer);
}

ROPE GetInlineBody(State s) {
  int64_t first = s->index;
  SkipInlineBody(s);
  // A flat text holds at most 32767 bytes: a longer body stays a rope.
  const int64_t len = s->index - first;
  if (len <= 32767) return Rope::Flatten(s->encoding, static_cast<INT>(first), static_cast<INT>(len));
  return Rope::Balance(Rope::Substr(s->encoding, static_cast<INT>(first), static_cast<INT>(len)));
}

// What a body must leave of the thread's stack: the operators it runs (a
// collection that an allocation starts marks on this stack) and the error
// road, whose report is logged by a handler on top of the nested bodies.
constexpr int64_t kBodyStackReserve = 65536;

void CallInlineBody(State s, Vector frame, Vector env, BOOL tailCall) {
  // Bodies nested deeper than the thread's stack holds (IF inside IF, an
  // operator that calls itself) end in a master error, not a stack overflow.
  if (!ProcessStackCheck::StackPushTest(kBodyStackReserve))
    MasterErrorC(ErrorCode::stackOverflow, "Bodies nested too deeply");
  Poll(s);
  WithActivation(s, frame, env, [s] { ExecuteInlineBodyExceptTailCall(s); });
  if (!tailCall) DoPending(s);
}

void ExecuteInlineBody(State s) {
  ExecuteInlineBodyExceptTailCall(s);
  DoPending(s);
}

Operator MakeCO(Vector frame, Vector env, ROPE body) {
  start.Ensure();
  ComposedData *d = ZM::New<ComposedData>();
  d->frame = frame;
  d->env = env;
  d->body = body;
  d->buffer = IPMaster::MakeRopeBuffer(0);
  d->code = nullptr;
  Operator op = ZM::New<OperatorRep>();
  op->klass = composedClass;
  op->data = d;
  return op;
}

void DoTopAction(State s, Action action, LogProc log) {
  auto protect = [&] {
    auto imagerErrors = [&](const ZM::Raised &r) {
      if (const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error)) MasterError(e->code, e->explanation);
      if (const ImagerError::ErrorDesc *w = r.ArgsOf(ImagerError::Warning)) {
        AppearanceError(w->code, w->explanation);
        return ZM::Resume();
      }
      // A number the imager's arithmetic cannot take (a huge gray, angle or
      // coordinate) is the page's master error.
      if (r.ArgsOf(FloatingPointCommon::Error) != nullptr || r.Is(Real::RangeSignal))
        MasterError(ErrorCode::overflow, Rope::FromCString("Number out of range"), nullptr);
      if (r.Is(ImagerTransformation::InexactFactor)) {
        AppearanceWarning(ErrorCode::numericalInstability,
                          Rope::FromCString("Transformation is numerically unstable"));
        return ZM::Resume();
      }
      return ZM::Reject();
    };
    ZM::Catch([&] { DoWithMarkProtection(s, action); }, imagerErrors);
  };
  auto top = [&] {
    auto inner = [&] {
      if (s->imager != nullptr) Imager::SetWarn(static_cast<Imager::Context>(s->imager), true);
      Call(s, Action(protect), ZeroVec(0), ZeroVec(0));
    };
    if (s->imager != nullptr) Imager::DoSaveAll(static_cast<Imager::Context>(s->imager), Action(inner));
    else inner();
  };
  if (!log) {
    top();
    return;
  }
  ZM::Catch(top, [&](const ZM::Raised &r) {
    if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) {
      log(e->level, e->code, e->explanation, e->props);
      return ZM::Resume();
    }
    return ZM::Reject();
  });
}

void ExecuteBodyAt(State s, int64_t index, LogProc log) {
  s->index = index;
  auto action = [&] { CallInlineBody(s, s->topFrame, s->topEnv, false); };
  DoTopAction(s, Action(action), log);
}

namespace {
thread_local TimeLimits timeLimits;
}

TimeLimits GetTimeLimits() { return timeLimits; }
void SetTimeLimits(TimeLimits limits) { timeLimits = limits; }

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void CheckTimeLimits() {
  const TimeLimits l = timeLimits;
  if (l.jobNs != 0 && MonotonicNs() > l.jobNs) ZM::Raise(TimeLimitExceeded, kJobTimeLimit);
  if (l.pageNs != 0 && ThreadCpuNs() > l.pageNs) ZM::Raise(TimeLimitExceeded, kPageTimeLimit);
}

void PollNow(State) {
  KRT_Th_SafePoint();
  Process::CheckForAbort();
  CheckTimeLimits();
}

void RegisterSequenceDecompressor(CARD type, SequenceDecompressor proc) {
  if (type >= 32) ZM_RaiseBoundsFault();
  decompressors[type] = proc;
}
SequenceDecompressor FindSequenceDecompressor(CARD type) { return type < 32 ? decompressors[type] : nullptr; }

}  // namespace IPInterpreter


// ---------------------------------------------------------------- masters and pages

namespace InterpressInterpreter {
namespace {

using namespace IPInterpreter;
using IPSkeleton::Block;
using IPSkeleton::Node;
using IPSkeleton::NodeKind;
using IPSkeleton::Skeleton;

[[noreturn]] void Inconsistent() { ZM_RaiseUnnamedError(); }

Master FromSkeleton(Skeleton skeleton) {
  State s = NewState(nullptr);
  MasterImpl impl = ZM::New<MasterImplRep>();
  impl->skeleton = skeleton;
  impl->state = s;
  Master m = ZM::New<MasterRep>();
  Vector instructions = skeleton->instructions->vector;
  m->copies = static_cast<INT>(RunSize(VectorFromAny(GetPR(instructions, IPInstructions::NameRopeFromName(23)))));
  m->pages = skeleton->topBlock->pageCount;
  m->impl = impl;
  // A media list that cannot be read (an entry that is no vector) has been
  // reported as a master error: the master goes on without media, and each
  // page asking for its medium reports it again.
  if (ZM::Catches(MasterErrorUnwind, [&] { impl->media = IPInstructions::GetMediaForMaster(m); }))
    impl->media = {0, nullptr};
  return m;
}

// Hands every report to log and resumes it.
template <class Body>
void Logged(LogProc log, Body body) {
  if (!log) {
    body();
    return;
  }
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (const ErrorReport *e = r.ArgsOf(ErrorSignal)) {
      log(e->level, e->code, e->explanation, e->props);
      return ZM::Resume();
    }
    return ZM::Reject();
  });
}

// What the page search finds: the block and node of the page, or nothing
// (found FALSE) when the page lies beyond the block.
struct Found {
  Block block;
  Node node;
};

Found Find(Block block, INT page) {
  if (block == nullptr || page <= block->start) Inconsistent();
  if (page > block->start + block->pageCount) return {nullptr, nullptr};
  INT p = block->start + 1;
  for (INT i = 0; i < block->nodeCount; ++i) {
    Node n = block->nodes[i];
    if (n == nullptr) Inconsistent();
    if (n->kind == NodeKind::page) {
      if (p == page) return {block, n};
      ++p;
    } else if (n->kind == NodeKind::block) {
      if (n->block == nullptr) Inconsistent();
      if (page < p + n->block->pageCount) {
        Found f = Find(n->block, page);
        if (f.node != nullptr) return f;
      }
      p += n->block->pageCount;
    } else {
      Inconsistent();
    }
  }
  Inconsistent();
}

// The state set for the page (the context kept until the page ends).
Found SetUpPage(Master master, INT page, Imager::Context context, INT copy) {
  Found f = Find(master->impl->skeleton->topBlock, page);
  if (f.node == nullptr) Inconsistent();
  State s = master->impl->state;
  s->imager = context;
  s->topFrame = f.block->preamble->frame;
  s->topEnv = f.block->preamble->env;
  s->pageInstructions = f.node->instructions != nullptr ? f.node->instructions->vector : nullptr;
  s->skeletonInfo = master->impl->skeleton->info;
  s->copy = copy;
  s->page = page;
  return f;
}

void RunPage(State s, Node node, LogProc log) {
  if (node->kind != NodeKind::page) Inconsistent();
  auto call = [&] {
    s->encoding = node->body;
    s->index = 0;
    CallInlineBody(s, s->topFrame, s->topEnv, false);
  };
  DoTopAction(s, Action(call), log);
}

struct ClearImager {
  State s;
  ~ClearImager() { s->imager = nullptr; }
};

}  // namespace

Block BlockForPage(Skeleton skeleton, INT page) { return Find(skeleton->topBlock, page).block; }
Node NodeForPage(Block block, INT page) { return Find(block, page).node; }

Master FromRope(ROPE rope, LogProc log, REF ignored, Provider external, Provider defaults, ROPE masterFile) {
  Master m = nullptr;
  Logged(log, [&] {
    IPSkeleton::Read read = IPSkeleton::GetSkeleton(rope, 0, log, ignored, external, defaults, nullptr, masterFile);
    m = FromSkeleton(read.skeleton);
  });
  return m;
}

Master FromStream(IO::STREAM stream, LogProc log, REF ignored, Provider external, Provider defaults) {
  return FromRope(ImagerSys::RopeFromStream(stream), log, ignored, external, defaults,
                  ImagerSys::StreamFileName(stream));
}

Master Open(ROPE fileName, LogProc log, REF ignored, Provider external, Provider defaults) {
  ROPE rope = nullptr;
  ROPE why = nullptr;
  ZM::Catch([&] { rope = ImagerSys::RopeFromFile(fileName); },
            [&](const ZM::Raised &r) {
              if (const ImagerSys::FileErrorArgs *e = r.ArgsOf(ImagerSys::FileError)) {
                why = e->explanation != nullptr ? e->explanation : Rope::FromCString("file error");
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (why != nullptr) {
    LogMasterError(log, ErrorCode::ioError, why, nullptr);
    return nullptr;
  }
  if (rope == nullptr) {
    LogMasterError(log, ErrorCode::fileNotFound,
                   IO::PutFR1(Rope::FromCString("Could not open %g"), IO::rope(fileName)),
                   Atom::PutPropOnList(nullptr, Rope::FromCString("name"), fileName));
    return nullptr;
  }
  return FromRope(rope, log, ignored, external, defaults, ImagerSysExtras::HostFileName(fileName));
}

Master FromMaster(Master master) {
  if (master == nullptr || master->impl == nullptr) return nullptr;
  return FromSkeleton(master->impl->skeleton);
}

void DoPage(Master master, INT page, Imager::Context context, LogProc log, INT copy) {
  if (master == nullptr || master->impl == nullptr || page < 1 || page > master->pages) return;
  Found f = SetUpPage(master, page, context, copy);
  State s = master->impl->state;
  ClearImager clear{s};
  RunPage(s, f.node, log);
}

PageInstructions DecodedInstructions(Master master, INT copy, INT page, LogProc log) {
  PageInstructions result{false, {false, 0, 0}};
  if (master == nullptr || master->impl == nullptr || page < 1 || page > master->pages) return result;
  // Instructions that cannot be read are reported; the page is not drawn.
  bool abandoned = false;
  Logged(log, [&] {
    abandoned = ZM::Catches(MasterErrorUnwind,
                            [&] { result.decoded = IPInstructions::GetDecodedInstructions(master, copy, page); });
  });
  result.valid = !abandoned;
  return result;
}

PageInstructions DoPageWithInstructions(Master master, INT page, Imager::Context context, LogProc log, INT copy) {
  PageInstructions result = DecodedInstructions(master, copy, page, log);
  if (!result.valid) return result;
  State s = master->impl->state;
  ClearImager clear{s};
  Found f = SetUpPage(master, page, context, copy);
  IPInstructions::Medium medium{};
  bool abandoned = false;
  Logged(log, [&] {
    abandoned = ZM::Catches(MasterErrorUnwind, [&] { medium = IPInstructions::GetMedium(master, copy, page); });
  });
  if (!abandoned && medium.name != nullptr) IPImage::SetMedium(s, {medium.name, medium.xSize, medium.ySize});
  RunPage(s, f.node, log);
  return result;
}

void Close(Master master) {
  if (master == nullptr || master->impl == nullptr) return;
  MasterImpl impl = master->impl;
  master->impl = nullptr;
  impl->media = {0, nullptr};
  State s = impl->state;
  s->encoding = nullptr;
  s->buffer = nullptr;
  s->scratchText = nullptr;
  s->topFrame = nullptr;
  s->topEnv = nullptr;
  s->activation = nullptr;
  s->freeActivations = nullptr;
  s->stack = nullptr;
}

}  // namespace InterpressInterpreter

extern "C" void ZM_install_IPExecImpl() { ZM::DeclareProgram("IPExecImpl", {"IPInterpreter", "InterpressInterpreter"}); }
extern "C" void ZM_run_IPExecImpl() { IPInterpreter::start.Ensure(); }
