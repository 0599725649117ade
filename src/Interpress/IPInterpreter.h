// The executor of masters: values (Any, a tagged value in which numbers
// travel unboxed), their type codes, conversions and equality; vectors; the
// interpreter state with its operand stack, activations and frames; body
// execution, error reports and operator dispatch.
#pragma once

#include <array>

#include "Atom.h"
#include "ImagerError.h"
#include "Morva.h"
#include "IPMaster.h"
#include "Rope.h"

namespace IPInterpreter {

enum class NumberTag : CARD { unset = 0, int_ = 1, real = 2, rational = 3 };

// Three words: the tag, the value (an INT, a REAL or a numerator) and the
// denominator of a rational (0 for the other tags).  A value, never shared.
struct Number {
  NumberTag tag = NumberTag::unset;
  union {
    INT integer;
    REAL real;
  } value = {0};
  INT denominator = 0;

  static Number Int(INT i) { Number n; n.tag = NumberTag::int_; n.value.integer = i; return n; }
  static Number Real(REAL r) { Number n; n.tag = NumberTag::real; n.value.real = r; return n; }
  static Number Rational(INT num, INT den) {
    Number n; n.tag = NumberTag::rational; n.value.integer = num; n.denominator = den; return n;
  }
};

struct VectorRep;
using Vector = VectorRep *;
struct OperatorRep;
using Operator = OperatorRep *;

// What an Any holds; nil reads as the unset number everywhere.
enum class Kind : uint8_t {
  nil, number, rope, vector, op, transformation, pixelArray, color, trajectory, outline, font,
  clipper, other,
};

struct Any {
  Kind kind = Kind::nil;
  Number number;     // kind number
  REF ref = nullptr; // every other kind

  static Any Of(Number n) { Any a; a.kind = Kind::number; a.number = n; return a; }
  static Any Of(ROPE r) { Any a; a.kind = Kind::rope; a.ref = r; return a; }
  static Any Of(Vector v) { Any a; a.kind = Kind::vector; a.ref = v; return a; }
  static Any Of(Operator o) { Any a; a.kind = Kind::op; a.ref = o; return a; }
  // An Imager object (transformation .. clipper) or any other REF.
  static Any Object(Kind k, REF r) { Any a; a.kind = k; a.ref = r; return a; }
};

using Identifier = ROPE;  // a flat text

enum TypeCode : INT {
  number = 1, identifier = 2, vector = 3, operator_ = 4, transformation = 5, pixelArray = 6,
  color = 7, trajectory = 8, outline = 9, font = 10, clipper = 11,
};
// "number" .. "clipper"; "unknownType" outside 1 .. 11.
const char *NameOfTypeCode(INT code);

// An Interpress CARDINAL: 0 .. 16777215.
constexpr INT kMaxCardinal = 16777215;

// Broken invariants of the executor (a number whose tag is none of the
// four, a body's activation not on top when it ends).
inline ZM::Error InternalError{"IPInterpreter.InternalError"};

// Reports of a master: level 0 is a master error, 10 a master warning, 50 an
// appearance error, 60 an appearance warning, any other the ERROR operator's
// own level.  ErrorSignal carries every report and is resumed by whoever
// logs it; a master error then unwinds with MasterErrorUnwind to the
// innermost recovery point of the running body.
using ErrorLevel = INT;
struct ErrorReport {
  ErrorLevel level;
  ImagerError::ErrorCode code;
  ROPE explanation;
  Atom::PropList props;
};
inline ZM::SignalOf<ErrorReport> ErrorSignal{"IPInterpreter.ErrorSignal"};
inline ZM::Error MasterErrorUnwind{"IPInterpreter.MasterErrorUnwind"};

void ReportError(ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation,
                 Atom::PropList props = nullptr);
[[noreturn]] void MasterError(ImagerError::ErrorCode code, ROPE explanation,
                              Atom::PropList props = nullptr);
void MasterWarning(ImagerError::ErrorCode code, ROPE explanation, Atom::PropList props = nullptr);
void AppearanceError(ImagerError::ErrorCode code, ROPE explanation, Atom::PropList props = nullptr);
void AppearanceWarning(ImagerError::ErrorCode code, ROPE explanation, Atom::PropList props = nullptr);
// The same with a C-string explanation.
[[noreturn]] void MasterErrorC(ImagerError::ErrorCode code, const char *explanation);
void MasterWarningC(ImagerError::ErrorCode code, const char *explanation);

CARD CardinalFromReal(REAL r);
CARD CardinalFromNum(Number n);
CARD CardinalFromAny(const Any &x);
INT IntegerFromReal(REAL r);
INT IntegerFromNum(Number n);
INT IntegerFromAny(const Any &x);
REAL RealFromNum(Number n);
REAL RealFromAny(const Any &x);
Number NumberFromAny(const Any &x);
Identifier IdentifierFromAny(const Any &x);
Vector VectorFromAny(const Any &x);
Operator OperatorFromAny(const Any &x);
BOOL Eq(const Any &a, const Any &b);
BOOL EqName(const Any &a, const Any &b);
INT Type(const Any &x);
// The wrong-type master error: "Wrong type (expected %g, found %g)" with the
// properties wanted, found and culprit (a REF to a copy of the Any).
[[noreturn]] void TypeError(INT wanted, const Any &culprit);

// ---------------------------------------------------------------- vectors
// A read-only indexed value; each kind supplies its procedures in a class
// record made when its module starts.
struct VectorShape {
  INT lowerBound;
  INT size;
};
struct PropFound {
  BOOL found;
  Any value;
};
struct VectorClassRep {
  Atom::ATOM type;
  VectorShape (*shape)(Vector v);
  Any (*get)(Vector v, INT i);                    // or null
  INT (*getInteger)(Vector v, INT i);             // or null
  PropFound (*getProp)(Vector v, const Any &key); // or null (merged vectors only)
  // A pixel vector's own pixel array (a PixelArray, REF until pixel arrays
  // exist), or null to take the general path.
  REF (*makePixelArray)(Vector v, INT xPixels, INT yPixels, INT samplesPerPixel,
                        Vector maxSampleValue, INT maxSample, BOOL samplesInterleaved);
  static constexpr const char *kTypeString = "IPInterpreter.VectorClassRep";
};
using VectorClass = VectorClassRep *;
struct VectorRep {
  VectorClass klass;
  REF data;
  static constexpr const char *kTypeString = "IPInterpreter.VectorRep";
};
// The elements of an "Array" vector (at most 30000).
struct ArrayRep {
  INT lowerBound;
  INT size;
  Any elements[];
  static constexpr const char *kTypeString = "IPInterpreter.ArrayRep";
};
using Array = ArrayRep *;
constexpr INT kMaxArraySize = 30000;
Array NewArray(INT lowerBound, INT size);

using PopProc = Rope::ProcRef<Any()>;
using CharAction = Rope::ProcRef<void(CARD code)>;
using StringProc = Rope::ProcRef<void(CharAction action)>;
using PropAction = Rope::ProcRef<BOOL(Vector v, INT keyIndex)>;

Any Get(Vector v, INT i);
CARD GetCardinal(Vector v, INT i);
INT GetInteger(Vector v, INT i);
REAL GetReal(Vector v, INT i);
VectorShape Shape(Vector v);
Vector ZeroVec(INT size);
Vector MakeVec(INT size, PopProc pop);
Vector MakeVecLU(INT lower, INT upper, PopProc pop);
Vector MergeProp(Vector base, Vector overriding);
BOOL MapProp(Vector v, PropAction action);
PropFound GetProp(Vector v, const Any &key);
Any GetP(Vector v, const Any &key);
PropFound GetPropR(Vector v, ROPE key);
Any GetPR(Vector v, ROPE key);
PropFound GetPropC(Vector v, CARD key);
CARD RunSize(Vector v);
Any RunGet(Vector v, INT i);
Vector VectorFromArray(Array a);
Array ArrayFromVector(Vector v);
Vector VectorFromString(StringProc string);
void StringFromVector(Vector v, CharAction action);
Vector VectorFromRope(ROPE r);
ROPE RopeFromVector(Vector v);
Vector VectorFromName(ROPE name);
ROPE NameFromVector(Vector v);
Vector VectorFromBytes(ROPE bytes, INT bytesPerElement, BOOL signedElements);
Vector VectorFromBits(ROPE bytes, INT dataBitsPerLine, INT padBitsPerLine);
// buffer: an ImagerSample.SampleBuffer with room for count samples.
void GetElements(Vector v, REF buffer, INT start, INT count);
BOOL EqVector(Vector a, Vector b);

// ---------------------------------------------------------------- operators
struct StateRep;
using State = StateRep *;
struct OperatorClassRep {
  Atom::ATOM type;
  void (*do_)(Operator op, State s);
  static constexpr const char *kTypeString = "IPInterpreter.OperatorClassRep";
};
using OperatorClass = OperatorClassRep *;
struct OperatorRep {
  OperatorClass klass;
  REF data;
  static constexpr const char *kTypeString = "IPInterpreter.OperatorRep";
};

// ---------------------------------------------------------------- the state
struct ActivationRep {
  ActivationRep *next;
  INT id;
  Vector frame;
  Array array;  // the copy the first FSET makes
  Vector env;
  static constexpr const char *kTypeString = "IPInterpreter.ActivationRep";
};
using Activation = ActivationRep *;
struct StackMarkRep {
  StackMarkRep *next;
  INT hidden;
  INT id;
  static constexpr const char *kTypeString = "IPInterpreter.StackMarkRep";
};
using StackMark = StackMarkRep *;

constexpr INT kInitialMaxStackLength = 1000;
// Stack elements beyond which an overflow is a master error, and live
// activations beyond which a call is one (a master's recursion would
// otherwise exhaust memory or the thread's stack).
constexpr INT kStackElementLimit = 1 << 20;
constexpr INT kMaxActivations = 1000;

struct StateRep {
  ROPE encoding = nullptr;  // the master, a composed operator's body or a preamble
  int64_t index = 0;        // the next token
  IPMaster::RopeBuffer buffer = nullptr;
  Rope::TEXT *scratchText = nullptr;
  Vector topFrame = nullptr;
  Vector topEnv = nullptr;
  INT callCount = 0;
  Activation activation = nullptr;
  Activation freeActivations = nullptr;
  INT freeActivationCount = 0;
  BOOL doPending = false;
  // The operand stack: one block of elements, bottom first, numbers held
  // unboxed in place, so that a push or pop is a store or a load; the top
  // `depth` of the stackCount elements lie above the active mark.
  Any *stack = nullptr;
  INT stackCount = 0;
  INT stackRoom = 0;
  INT depth = 0;
  INT maxStackLength = kInitialMaxStackLength;
  StackMark marks = nullptr;
  StackMark freeMarks = nullptr;
  INT freeMarkCount = 0;
  REF imager = nullptr;  // the Imager Context a page is drawn on, or NIL
  INT copy = 1;
  INT page = 1;
  Vector pageInstructions = nullptr;
  REF skeletonInfo = nullptr;
  // The bodies the token loop runs in place (records of IPExecImpl).
  REF inPlace = nullptr;
  INT inPlaceCount = 0;
  INT inPlaceRoom = 0;
  INT liveActivations = 0;
  INT peakActivations = 0;  // the most live activations seen (tests)
  // Tokens the loop may still read (tests); negative: no limit.  When it
  // runs out, TokenBudgetExhausted is raised.
  int64_t tokenBudget = -1;
  // Composed operators' bodies run from their decoded form where it
  // covers them (tests turn it off to compare with the token loop alone).
  BOOL decodedBodies = true;
  // Calls made since the last poll (Poll), and a poll the decoded road left
  // to the token loop.
  CARD pollTurns = 0;
  BOOL pollDue = false;
  static constexpr const char *kTypeString = "IPInterpreter.StateRep";
};
inline ZM::Error TokenBudgetExhausted{"IPInterpreter.TokenBudgetExhausted"};

// ---------------------------------------------------------------- time limits
// What a master may still take: the job's end on the monotonic clock (ns,
// all the time that passes: the job's limit is of its elapsed time) and
// the page's on this thread's CPU clock (ns), past which the executor
// stops it; 0 for none.  The decomposer sets them around a job's work; the
// executor checks them where it polls for an abort.
struct TimeLimits {
  int64_t jobNs = 0, pageNs = 0;
};
TimeLimits GetTimeLimits();
void SetTimeLimits(TimeLimits limits);
// This thread's CPU clock in ns.
int64_t ThreadCpuNs();
// The monotonic clock in ns.
int64_t MonotonicNs();
// Raised where a limit is passed; its argument is what was passed:
// kJobTimeLimit or kPageTimeLimit.  No master error: the job ends.
constexpr INT kJobTimeLimit = 0, kPageTimeLimit = 1;
inline ZM::ErrorOf<INT> TimeLimitExceeded{"IPInterpreter.TimeLimitExceeded"};
// Raises TimeLimitExceeded past one of this thread's limits.
void CheckTimeLimits();
// Every 1024 calls: a safe point, so that other threads (the signal
// watcher) run beside an endless loop, the abort check and the time limits.
void PollNow(State s);
inline void Poll(State s) {
  if ((++s->pollTurns & 1023u) == 0) PollNow(s);
}

// A fresh state on the master (no imager, an empty stack).
State NewState(ROPE encoding);

// ---------------------------------------------------------------- the stack
// The pushes and pops of numbers are inline: the common case touches the
// top of the block only; a full block, the length limit, an empty stack or
// an element of another kind goes to the out-of-line half, which reports.
namespace StackSlow {
void PushAny(State s, const Any &x);
void PushNum(State s, Number n);
Any PopAny(State s);
Number PopNum(State s);
CARD PopCardinal(State s);
REAL PopReal(State s);
}  // namespace StackSlow

inline bool StackHasRoom(State s) { return s->depth < s->maxStackLength && s->stackCount < s->stackRoom; }
// The top element when it is a number above the mark, else null.
inline const Number *TopNumber(State s) {
  if (s->depth <= 0) return nullptr;
  const Any &x = s->stack[s->stackCount - 1];
  return x.kind == Kind::number ? &x.number : nullptr;
}
inline void DropTop(State s) {
  --s->depth;
  --s->stackCount;
}
// The value of an element as PopReal and PopCardinal take it in place: a
// number of tag int_ or real, for a cardinal an integral one in 0 ..
// kMaxCardinal; false for what they leave to their out-of-line half.
[[gnu::always_inline]] inline bool RealInPlace(const Any &x, REAL &r) {
  if (x.kind != Kind::number) return false;
  if (x.number.tag == NumberTag::int_) {
    r = static_cast<REAL>(x.number.value.integer);
    return true;
  }
  if (x.number.tag == NumberTag::real) {
    r = x.number.value.real;
    return true;
  }
  return false;
}
[[gnu::always_inline]] inline bool CardinalInPlace(const Any &x, CARD &c) {
  if (x.kind != Kind::number) return false;
  const Number &n = x.number;
  if (n.tag == NumberTag::int_ && n.value.integer >= 0 && n.value.integer <= kMaxCardinal) {
    c = static_cast<CARD>(n.value.integer);
    return true;
  }
  if (n.tag == NumberTag::real) {
    REAL r = n.value.real;
    if (r >= 0.0f && r <= static_cast<REAL>(kMaxCardinal)) {
      auto i = static_cast<INT>(r);
      if (static_cast<REAL>(i) == r) {
        c = static_cast<CARD>(i);
        return true;
      }
    }
  }
  return false;
}
// A number stored in an element field by field: a Number built whole and
// copied would be written and read back through memory in pieces of
// different sizes.
[[gnu::always_inline]] inline void StoreNumberTag(Any &a, NumberTag tag) {
  a.kind = Kind::number;
  a.number.tag = tag;
  a.number.denominator = 0;
  a.ref = nullptr;
}
[[gnu::always_inline]] inline void StoreCardinal(Any &a, INT n) {
  StoreNumberTag(a, NumberTag::int_);
  a.number.value.integer = n;
}
[[gnu::always_inline]] inline void StoreReal(Any &a, REAL r) {
  StoreNumberTag(a, NumberTag::real);
  a.number.value.real = r;
}

inline void PushAny(State s, const Any &x) {
  if (StackHasRoom(s)) {
    s->stack[s->stackCount++] = x;
    ++s->depth;
    return;
  }
  StackSlow::PushAny(s, x);
}
inline void PushNum(State s, Number n) {
  if (StackHasRoom(s)) {
    Any &a = s->stack[s->stackCount++];
    a.kind = Kind::number;
    a.number = n;
    a.ref = nullptr;
    ++s->depth;
    return;
  }
  StackSlow::PushNum(s, n);
}
inline void PushCardinal(State s, INT n) {
  if (StackHasRoom(s)) {
    StoreCardinal(s->stack[s->stackCount++], n);
    ++s->depth;
    return;
  }
  StackSlow::PushNum(s, Number::Int(n));
}
inline void PushReal(State s, REAL r) {
  if (StackHasRoom(s)) {
    StoreReal(s->stack[s->stackCount++], r);
    ++s->depth;
    return;
  }
  StackSlow::PushNum(s, Number::Real(r));
}
inline void PushBool(State s, BOOL b) { PushCardinal(s, b ? 1 : 0); }
void PushIdentifier(State s, Identifier id);
void PushVector(State s, Vector v);
void PushOperator(State s, Operator op);

inline Any PopAny(State s) {
  if (s->depth > 0) {
    --s->depth;
    Any &slot = s->stack[--s->stackCount];
    Any x = slot;
    slot.ref = nullptr;  // the collector need not keep it
    return x;
  }
  return StackSlow::PopAny(s);
}
inline Number PopNum(State s) {
  if (const Number *n = TopNumber(s)) {
    Number x = *n;
    DropTop(s);
    return x;
  }
  return StackSlow::PopNum(s);
}
inline CARD PopCardinal(State s) {
  CARD c;
  if (s->depth > 0 && CardinalInPlace(s->stack[s->stackCount - 1], c)) {
    DropTop(s);
    return c;
  }
  return StackSlow::PopCardinal(s);
}
inline REAL PopReal(State s) {
  REAL r;
  if (s->depth > 0 && RealInPlace(s->stack[s->stackCount - 1], r)) {
    DropTop(s);
    return r;
  }
  return StackSlow::PopReal(s);
}
inline BOOL PopBool(State s) { return PopCardinal(s) != 0; }
Identifier PopIdentifier(State s);
Vector PopVector(State s);
Operator PopOperator(State s);
INT TopType(State s);
inline void Pop(State s) {
  if (s->depth > 0) {
    --s->depth;
    s->stack[--s->stackCount].ref = nullptr;
    return;
  }
  StackSlow::PopAny(s);
}
void Copy(State s, INT n);
void Roll(State s, INT depth, INT moveFirst);
// Copy(s, 1) and Roll(s, 2, 1), the common case in place.
inline void Dup(State s) {
  if (s->depth >= 1 && StackHasRoom(s)) {
    s->stack[s->stackCount] = s->stack[s->stackCount - 1];
    ++s->stackCount;
    ++s->depth;
    return;
  }
  Copy(s, 1);
}
inline void Exch(State s) {
  if (s->depth >= 2) {
    Any *top = s->stack + s->stackCount - 1;
    Any x = top[0];
    top[0] = top[-1];
    top[-1] = x;
    return;
  }
  Roll(s, 2, 1);
}
void Mark(State s, INT n);
void Unmark(State s, INT n);
INT Count(State s);
INT PopToActiveMark(State s);
// All elements, hidden ones too (tests and the overflow limit).
inline INT StackElements(State s) { return s->stackCount; }

// ---------------------------------------------------------------- execution
using Action = Rope::ProcRef<void()>;
using LogProc = Rope::ProcRef<void(ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation,
                                   Atom::PropList props)>;
void Call(State s, Action action, Vector frame, Vector env);
Vector Frame(State s);
Any FGet(State s, CARD index);
void FSet(State s, const Any &value, CARD index);
Vector Env(State s);
void DoSave(State s, Action action);
void DoSaveAll(State s, Action action);
void DoWithMarkProtection(State s, Action action);
void Do(State s, Operator op);
ROPE GetInlineBody(State s);
void SkipInlineBody(State s);
void CallInlineBody(State s, Vector frame, Vector env, BOOL tailCall);
void ExecuteInlineBody(State s);
Operator MakeCO(Vector frame, Vector env, ROPE body);
void DoPending(State s);
void LogMasterError(LogProc log, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList props);
void DoTopAction(State s, Action action, LogProc log);
// Runs the body whose `{` is at s->index in a top action (tests, preambles).
void ExecuteBodyAt(State s, int64_t index, LogProc log);
// The dispatch table: the procedure of each operator index (0 .. 120).
using ApplyProc = void (*)(State s);
extern const std::array<ApplyProc, IPMaster::kOpCount> applyEntries;
// Applies the operator of index op (0 .. 120).
inline void Apply(State s, IPMaster::Op op) { applyEntries[static_cast<uint8_t>(op)](s); }
// The decompressor of a pixel-vector sequence type, registered by the
// pixel-array module (none yet): the vector made of the sequence's data.
using SequenceDecompressor = Vector (*)(ROPE data);
void RegisterSequenceDecompressor(CARD type, SequenceDecompressor proc);
SequenceDecompressor FindSequenceDecompressor(CARD type);

}  // namespace IPInterpreter

extern "C" void ZM_install_IPTypesImpl();
extern "C" void ZM_run_IPTypesImpl();
extern "C" void ZM_install_IPVectorImpl();
extern "C" void ZM_run_IPVectorImpl();
extern "C" void ZM_install_IPStackImpl();
extern "C" void ZM_run_IPStackImpl();
extern "C" void ZM_install_IPExecImpl();
extern "C" void ZM_run_IPExecImpl();
extern "C" void ZM_install_IPApplyImpl();
extern "C" void ZM_run_IPApplyImpl();
