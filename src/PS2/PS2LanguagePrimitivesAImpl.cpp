// The general operators of the level 2 interpreter, registered into every
// instance in the order of the operator table: the stack, arithmetic and
// mathematical operators, and of the other families those the executor's
// inline codes stand for (get, def, load, the relational and bitwise
// operators, type, cvlit, cvx) with the array and dictionary brackets,
// array, dict, begin, end, bind and the clocks.

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "FloatingPointCommon.h"
#include "PS2Interpreter.h"
#include "PS2Operators.h"
#include "Real.h"
#include "RealFns.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Operators {

using namespace PS2Types;
namespace PI = PS2Interpreter;
using PS2InternalErrors::CommonError;

namespace {

inline PS2Object &Top(PS2Root root) {
  if (root->opCount == 0) PI::StackUnderflow();
  return root->opStack[root->opCount - 1];
}
inline bool IsNumber(const PS2Object &o) { return TypeOf(o) == integerType || TypeOf(o) == realType; }
inline REAL AsReal(const PS2Object &o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}
inline bool NotFinite(const PS2Object &o) { return (o.word & 0x7F800000u) == 0x7F800000u; }
inline PS2Object RealObject(REAL r) { return PI::ObjectFromReal(r); }

}  // namespace

// ---- stack ----

void Pop(PS2Root root) { PI::Pop(root); }
void Exch(PS2Root root) {
  if (root->opCount < 2) PI::StackUnderflow();
  std::swap(root->opStack[root->opCount - 1], root->opStack[root->opCount - 2]);
}
void Dup(PS2Root root) { PI::Push(root, Top(root)); }
void Index(PS2Root root) {
  INT n = PI::PopInt(root);
  if (n < 0) PI::RangeCheck();
  PI::Push(root, PI::Index(root, n));
}
void Roll(PS2Root root) {
  INT j = PI::PopInt(root);
  INT n = PI::PopInt(root);
  if (n < 0 || j == INT_MIN) PI::RangeCheck();
  PI::Roll(root, n, j);
}

namespace {
void Clear(PS2Root root) { PI::Clear(root); }
void Count(PS2Root root) { PI::PushInt(root, static_cast<INT>(root->opCount)); }
void Mark(PS2Root root) { PI::Push(root, markObject); }
void ClearToMark(PS2Root root) { PI::ClearToMark(root); }
void CountToMark(PS2Root root) { PI::PushInt(root, PI::CountToMark(root)); }
}  // namespace

// ---- arithmetic ----

namespace {
void AddSub(PS2Root root, bool add) {
  PS2Object b = PI::Pop(root);
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
    INT x = IntValue(a), y = IntValue(b);
    INT r = static_cast<INT>(add ? static_cast<CARD>(x) + static_cast<CARD>(y) : static_cast<CARD>(x) - static_cast<CARD>(y));
    bool ok = add ? (y >= 0 ? r >= x : r <= x) : (y >= 0 ? r <= x : r >= x);
    if (ok) {
      PI::PushInt(root, r);
      return;
    }
  }
  REAL x = AsReal(a);
  REAL y = AsReal(b);
  PI::Push(root, RealObject(add ? x + y : x - y));
}
}  // namespace

void Add(PS2Root root) { AddSub(root, true); }
void Sub(PS2Root root) { AddSub(root, false); }

void Mul(PS2Root root) {
  PS2Object b = PI::Pop(root);
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
    INT x = IntValue(a), y = IntValue(b);
    if (x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767) {
      PI::PushInt(root, x * y);
      return;
    }
    REAL p = static_cast<REAL>(x) * static_cast<REAL>(y);
    if (p >= 2147483648.0f || p < -2147483648.0f) {
      PI::Push(root, RealObject(p));
      return;
    }
    int64_t exact = int64_t{x} * int64_t{y};
    if (exact >= INT_MIN && exact <= INT_MAX) {
      PI::PushInt(root, static_cast<INT>(exact));
    } else {
      PI::Push(root, RealObject(p));
    }
    return;
  }
  REAL x = AsReal(a);
  REAL y = AsReal(b);
  PI::Push(root, RealObject(x * y));
}

void Div(PS2Root root) {
  REAL y = AsReal(PI::Pop(root));
  REAL x = AsReal(PI::Pop(root));
  if (y == 0.0f) PI::UndefinedResult();
  PI::Push(root, RealObject(x / y));
}

void IDiv(PS2Root root) {
  INT y = PI::PopInt(root);
  INT x = PI::PopInt(root);
  if (y == 0 || (x == INT_MIN && y == -1)) PI::UndefinedResult();
  PI::PushInt(root, x / y);
}

void Mod(PS2Root root) {
  INT y = PI::PopInt(root);
  INT x = PI::PopInt(root);
  if (y == 0) PI::UndefinedResult();
  PI::PushInt(root, y == -1 ? 0 : x % y);
}

void Abs(PS2Root root) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) {
    INT x = IntValue(a);
    if (x >= 0) return;
    a = x == INT_MIN ? RealObject(2147483648.0f) : PI::ObjectFromInt(-x);
    return;
  }
  if (TypeOf(a) != realType) PI::TypeCheck();
  if (NotFinite(a)) PI::RangeCheck();
  a.word &= 0x7FFFFFFFu;
}

void Neg(PS2Root root) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) {
    INT x = IntValue(a);
    if (x == 0) return;
    a = x == INT_MIN ? RealObject(2147483648.0f) : PI::ObjectFromInt(-x);
    return;
  }
  if (TypeOf(a) != realType) PI::TypeCheck();
  if (NotFinite(a)) PI::RangeCheck();
  a.word ^= 0x80000000u;
}

namespace {
enum Rounding { kCeiling, kFloor, kRound, kTruncate };
void Integral(PS2Root root, Rounding how) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) return;
  if (TypeOf(a) != realType) PI::TypeCheck();
  if (NotFinite(a)) PI::RangeCheck();
  REAL x = RealValue(a);
  if (x > 2147483648.0f || x < -2147483648.0f) return;
  double v;
  switch (how) {
    case kCeiling: v = std::ceil(static_cast<double>(x)); break;
    case kFloor: v = std::floor(static_cast<double>(x)); break;
    case kRound: v = std::floor(static_cast<double>(x + 0.5f)); break;
    default: v = std::trunc(static_cast<double>(x)); break;
  }
  REAL r = static_cast<REAL>(static_cast<int64_t>(v));
  if (r != x) a = RealObject(r);
}
void Ceiling(PS2Root root) { Integral(root, kCeiling); }
void Floor(PS2Root root) { Integral(root, kFloor); }
void Round(PS2Root root) { Integral(root, kRound); }
void Truncate(PS2Root root) { Integral(root, kTruncate); }

// The result codes of the elementary functions: 0 pushed, 2 push 0.0, 4
// rangecheck, 1, 3 and 5 undefinedresult.
template <typename F>
void DoReal(PS2Root root, F function) {
  INT code = 0;
  ZM::Outcome<void> o = ZM::Catch([&] { code = function(); },
                                  [&](const ZM::Raised &r) {
                                    if (const FloatingPointCommon::ErrorArgs *e = r.ArgsOf(FloatingPointCommon::Error)) {
                                      CARD k = e->code;
                                      code = k == 0 ? 3 : (k == 1 || k == 2) ? 1 : k == 3 ? 2 : 5;
                                      return ZM::UnwindWith(1);
                                    }
                                    if (r.Is(Real::RangeSignal)) {
                                      CARD f = r.Args<Real::RangeArgs>()->flags;
                                      code = (f & 0x22u) ? 1 : (f & 0x01u) ? 2 : (f & 0x08u) ? 3 : 5;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  (void)o;
  switch (code) {
    case 0: return;
    case 2: PI::PushReal(root, 0.0f); return;
    case 4: PI::RangeCheck();
    default: PI::UndefinedResult();
  }
}

INT Pushed(PS2Root root, REAL r) {
  if ((std::bit_cast<CARD>(r) & 0x7F800000u) == 0x7F800000u) return 4;
  PI::PushReal(root, r);
  return 0;
}

void Sqrt(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    if (x < 0.0f) return 4;
    PI::PushReal(root, RealFns::SqRt(x));
    return 0;
  });
}
void Atan(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL den = PI::PopReal(root);
    REAL num = PI::PopReal(root);
    if (num == 0.0f && den == 0.0f) return 5;
    REAL a = RealFns::ArcTanDeg(num, den);
    while (a < 0.0f) a += 360.0f;
    while (a > 360.0f) a -= 360.0f;
    PI::PushReal(root, a);
    return 0;
  });
}
void CosSin(PS2Root root, bool cos) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    if (x > 2147483648.0f || x < -2147483648.0f) return 1;
    PI::PushReal(root, cos ? RealFns::CosDeg(x) : RealFns::SinDeg(x));
    return 0;
  });
}
void Cos(PS2Root root) { CosSin(root, true); }
void Sin(PS2Root root) { CosSin(root, false); }
void Ln(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    if (x <= 0.0f) return 4;
    PI::PushReal(root, RealFns::Ln(x));
    return 0;
  });
}
void Log(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    if (x <= 0.0f) return 4;
    PI::PushReal(root, RealFns::Log(10.0f, x));
    return 0;
  });
}
}  // namespace

void Exp(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL e = PI::PopReal(root);
    REAL b = PI::PopReal(root);
    if (e == 0.0f) {
      if (b == 0.0f) return 5;
      return Pushed(root, 1.0f);
    }
    if (b == 0.0f || b == 1.0f || e == 1.0f) return Pushed(root, b);
    if (e > 2147483648.0f || e < -2147483648.0f) return 5;
    INT f = Real::Fix(e);
    if (e != static_cast<REAL>(f)) {
      if (b < 0.0f) return 5;
      if (e == 0.5f) return Pushed(root, RealFns::SqRt(b));
      if (e == -0.5f) return Pushed(root, RealFns::SqRt(1.0f / b));
      return Pushed(root, RealFns::Power(b, e));
    }
    double p = 1.0, q = b;
    CARD k = f < 0 ? static_cast<CARD>(0) - static_cast<CARD>(f) : static_cast<CARD>(f);
    for (;;) {
      if (k & 1u) p *= q;
      k >>= 1;
      if (k == 0) break;
      q *= q;
    }
    if (f < 0) p = 1.0 / p;
    return Pushed(root, static_cast<REAL>(p));
  });
}

namespace {
void RandOp(PS2Root root) { PI::PushInt(root, PI::Rand(root)); }
void SRandOp(PS2Root root) { PI::SRand(root, PI::PopInt(root)); }
void RRandOp(PS2Root root) { PI::PushInt(root, PI::RRand(root)); }
}  // namespace

// ---- polymorphic, array and dictionary operators ----

void Get(PS2Root root) {
  if (root->opCount < 2) PI::StackUnderflow();
  switch (TypeOf(root->opStack[root->opCount - 2])) {
    case arrayType: {
      INT i = PI::PopInt(root);
      PS2Object a = PI::Pop(root);
      if (Access(a) < readOnly) PI::AccessCheck();
      if (i < 0 || static_cast<CARD>(i) >= Length(a)) PI::RangeCheck();
      PI::Push(root, PI::ArrayElements(a)[i]);
      return;
    }
    case stringType: {
      INT i = PI::PopInt(root);
      PS2Object s = PI::Pop(root);
      if (Access(s) < readOnly) PI::AccessCheck();
      if (i < 0 || static_cast<CARD>(i) >= Length(s)) PI::RangeCheck();
      PI::PushInt(root, PI::StringBytes(s)[i]);
      return;
    }
    case dictType: {
      PS2Object key = PI::Pop(root);
      PS2Object d = PI::Pop(root);
      PI::DictBody(d);
      if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
      PI::Push(root, PI::DictGet(d, key));
      return;
    }
    default:
      PI::TypeCheck();
  }
}

namespace {
void ArrayOp(PS2Root root) {
  INT n = PI::PopInt(root);
  if (n < 0) PI::RangeCheck();
  if (n >= 65536) PI::LimitCheck();
  PI::Push(root, PI::ArrayCreate(root, static_cast<CARD>(n)));
}

void EndArray(PS2Root root) {
  INT n = PI::CountToMark(root);
  PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(n));
  if (n == 0) {
    PI::PopMark(root);
    PI::Push(root, a);
    return;
  }
  if (VMClass(a) == vmGlobal) {
    PI::AStore(root, a);
    PI::PopMark(root);
    PI::Push(root, a);
    return;
  }
  CARD k = static_cast<CARD>(n);
  std::memcpy(static_cast<void *>(PI::ArrayElements(a)), root->opStack + root->opCount - k, sizeof(PS2Object) * k);
  root->opCount -= k;
  root->opStack[root->opCount - 1] = a;
}

void EndDict(PS2Root root) {
  INT k = PI::CountToMark(root);
  if ((k & 1) != 0 || k > 131071) PI::RangeCheck();
  PS2Object d = PI::DictCreate(root, static_cast<CARD>(k / 2));
  CARD top = root->opCount;
  for (INT i = 0; i < k; i += 2)
    PI::DictPut(root, d, root->opStack[top - 2 - static_cast<CARD>(i)], root->opStack[top - 1 - static_cast<CARD>(i)]);
  root->opCount -= static_cast<CARD>(k);
  root->opStack[root->opCount - 1] = d;
}

void DictOp(PS2Root root) {
  INT n = PI::PopInt(root);
  if (n < 0 || n > 65536) PI::RangeCheck();
  PI::Push(root, PI::DictCreate(root, static_cast<CARD>(n)));
}

void BeginOp(PS2Root root) {
  PS2Object d = PI::PopDict(root);
  PI::DictBody(d);
  if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
  PI::Begin(root, d);
}
void EndOp(PS2Root root) { PI::End(root); }
}  // namespace

void Def(PS2Root root) {
  PS2Object value = PI::Pop(root);
  PS2Object key = PI::Pop(root);
  PI::Def(root, key, value);
}

void Load(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PI::Push(root, PI::Load(root, key));
}

// ---- relational, boolean and bitwise ----

namespace {
bool Equal(PS2Root root) {
  PS2Object b = PI::Pop(root);
  PS2Object a = PI::Pop(root);
  return Same(a, b) || PI::Eq(a, b);
}
INT Compared(PS2Root root) {
  PS2Object b = PI::Pop(root);
  PS2Object a = PI::Pop(root);
  return PI::Compare(a, b);
}
void Logical(PS2Root root, int op) {
  PS2Object &top = Top(root);
  CARD t = TypeOf(top);
  if (t != booleanType && t != integerType) PI::TypeCheck();
  PS2Object b = PI::Pop(root);
  PS2Object a = PI::PopTyped(root, t);
  CARD x = a.word, y = b.word;
  CARD r = op == 0 ? (x & y) : op == 1 ? (x | y) : (x ^ y);
  PI::Push(root, t == integerType ? PI::ObjectFromInt(static_cast<INT>(r)) : PI::ObjectFromBool(r != 0));
}
}  // namespace

void Eq(PS2Root root) { PI::PushBool(root, Equal(root)); }
void Ne(PS2Root root) { PI::PushBool(root, !Equal(root)); }
void Ge(PS2Root root) { PI::PushBool(root, Compared(root) != 0); }
void Gt(PS2Root root) { PI::PushBool(root, Compared(root) == 2); }
void Le(PS2Root root) { PI::PushBool(root, Compared(root) != 2); }
void Lt(PS2Root root) { PI::PushBool(root, Compared(root) == 0); }
void And(PS2Root root) { Logical(root, 0); }
void Or(PS2Root root) { Logical(root, 1); }
void Xor(PS2Root root) { Logical(root, 2); }
void Not(PS2Root root) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) {
    a = PI::ObjectFromInt(~IntValue(a));
  } else if (TypeOf(a) == booleanType) {
    a = PI::ObjectFromBool(!BoolValue(a));
  } else {
    PI::TypeCheck();
  }
}

// ---- type and attributes ----

namespace {
// Set only ever to the same value: unlocked.
PS2Object typeNames[16];
}  // namespace

PS2Object TypeNameOf(PS2Root root, const PS2Object &o) {
  CARD code = TypeOf(o);
  if (code == arrayType && IsPacked(o)) code = packedArrayType;
  if (code > 15) PI::InternalFailure();
  if (IsNil(typeNames[code])) typeNames[code] = PI::CvX(PI::NameFromType(root, code));
  return typeNames[code];
}

void Type(PS2Root root) { PI::Push(root, TypeNameOf(root, PI::Pop(root))); }
void CvLit(PS2Root root) { PI::Push(root, PI::CvLit(PI::Pop(root))); }
void CvX(PS2Root root) { PI::Push(root, PI::CvX(PI::Pop(root))); }

// ---- binding and time ----

namespace {
void BindOp(PS2Root root) { PI::Push(root, PI::Bind(root, PI::Pop(root))); }
void UserTimeOp(PS2Root root) { PI::PushInt(root, PI::UserTime()); }
void RealTimeOp(PS2Root root) { PI::PushInt(root, PI::RealTime()); }

// ---- registration ----

Rope::REFTEXT Text(const char *s) {
  CARD n = static_cast<CARD>(std::strlen(s));
  Rope::REFTEXT t = RefText::New(static_cast<INT>(n));
  std::memcpy(t->text, s, n);
  t->length = static_cast<uint16_t>(n);
  return t;
}

// The rows of the operator table that exist so far, in the table's order.
#define PS2_PRIMITIVES_A(R)                                                                                    \
  R("get", Get) R("pop", Pop) R("exch", Exch) R("dup", Dup) R("index", Index) R("roll", Roll)                 \
  R("clear", Clear) R("count", Count) R("mark", Mark) R("cleartomark", ClearToMark)                         \
  R("counttomark", CountToMark) R("add", Add) R("div", Div) R("idiv", IDiv) R("mod", Mod) R("mul", Mul)      \
  R("sub", Sub) R("abs", Abs) R("neg", Neg) R("ceiling", Ceiling) R("floor", Floor) R("round", Round)        \
  R("truncate", Truncate) R("sqrt", Sqrt) R("atan", Atan) R("cos", Cos) R("sin", Sin) R("exp", Exp)          \
  R("ln", Ln) R("log", Log) R("rand", RandOp) R("srand", SRandOp) R("rrand", RRandOp) R("array", ArrayOp)  \
  R("[", Mark) R("]", EndArray) R("<<", Mark) R(">>", EndDict) R("dict", DictOp) R("begin", BeginOp)        \
  R("end", EndOp) R("def", Def) R("load", Load) R("eq", Eq) R("ne", Ne) R("ge", Ge) R("gt", Gt) R("le", Le) \
  R("lt", Lt) R("and", And) R("not", Not) R("or", Or) R("xor", Xor) R("type", Type) R("cvlit", CvLit)       \
  R("cvx", CvX) R("bind", BindOp) R("usertime", UserTimeOp) R("realtime", RealTimeOp)

void InitializeLanguagePrimitivesA(PS2Root root) {
#define REGISTER(name, proc) PI::RegisterOperator(root, Text(name), ZM::ProcOf<&proc>());
  PS2_PRIMITIVES_A(REGISTER)
#undef REGISTER
}

void Start() { PI::NoteInitialization(ZM::ProcOf<&InitializeLanguagePrimitivesA>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2Operators

extern "C" void ZM_install_PS2LanguagePrimitivesAImpl() {
  ZM::DeclareProgram("PS2LanguagePrimitivesAImpl", {"PS2Operators"});
}
extern "C" void ZM_run_PS2LanguagePrimitivesAImpl() { PS2Operators::start.Ensure(); }
