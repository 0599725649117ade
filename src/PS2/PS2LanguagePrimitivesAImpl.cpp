// The general operators of the level 2 interpreter, registered into every
// instance in the order of the operator table: the stack, arithmetic and
// mathematical operators, the polymorphic, array, dictionary and string
// operators, the relational, bitwise, type and attribute operators, bind and
// the clocks.

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "CompareOperators.h"
#include "FloatingPointCommon.h"
#include "LangBasics.h"
#include "PS2FileOps.h"
#include "PS2Graphics.h"
#include "PS2Interpreter.h"
#include "PS2Operators.h"
#include "PS2Prelude.h"
#include "PS2VMOps.h"
#include "Real.h"
#include "RealFns.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Operators {

using namespace PS2Prelude;

namespace {

// Returns a reference into the operand stack, so Abs, Neg, Not and the rounding operators can
// rewrite their operand in place without a pop and a push. The reference names a slot, not a
// value: after a pop or push it may show something else.
inline PS2Object &Top(PS2Root root) {
  if (root->opCount == 0) PI::StackUnderflow();
  return root->opStack[root->opCount - 1];
}
inline bool IsNumber(const PS2Object &o) { return TypeOf(o) == integerType || TypeOf(o) == realType; }
// Integers are accepted wherever a real is wanted. REAL keeps 24 significant bits, so a large
// integer may be rounded on the way: 16777217 becomes 16777216.0.
inline REAL AsReal(const PS2Object &o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}
// An exponent field of all ones means infinity or NaN. The test reads the object's word as the
// bits of a REAL, so it has meaning for realType operands alone; callers check the type first.
inline bool NotFinite(const PS2Object &o) { return (o.word & 0x7F800000u) == 0x7F800000u; }
inline PS2Object RealObject(REAL r) { return PI::ObjectFromReal(r); }

}  // namespace

// ---- stack ----

void Pop(PS2Root root) { PI::Pop(root); }
void Exch(PS2Root root) {
  // Checked before the swap, because with fewer than two operands the subtraction would index
  // outside the stack.
  if (root->opCount < 2) PI::StackUnderflow();
  std::swap(root->opStack[root->opCount - 1], root->opStack[root->opCount - 2]);
}
void Dup(PS2Root root) { PI::Push(root, Top(root)); }
void Index(PS2Root root) {
  // The count comes off first, so n is measured from the operand that lay beneath it: 0 names that
  // operand itself.
  INT n = PI::PopInt(root);
  if (n < 0) PI::RangeCheck();
  PI::Push(root, PI::Index(root, n));
}
void Roll(PS2Root root) {
  INT j = PI::PopInt(root);
  INT n = PI::PopInt(root);
  // INT_MIN is refused as a roll amount because it is the one INT whose negation does not fit an
  // INT.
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
// Shared body of add and sub. Two integers give an integer as long as the result fits; otherwise,
// and for mixed or real operands, the work is done in REAL.
void AddSub(PS2Root root, bool add) {
  PS2Object b = PI::Pop(root);
  PS2Object a = PI::Pop(root);
  if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
    INT x = IntValue(a), y = IntValue(b);
    // Computed in CARD, where overflow wraps by definition; the same overflow in INT would be
    // undefined behaviour.
    INT r = static_cast<INT>(add ? static_cast<CARD>(x) + static_cast<CARD>(y) : static_cast<CARD>(x) - static_cast<CARD>(y));
    // Detects the wrap by direction: adding a y that is not negative must not make the result
    // smaller. 2147483647 + 1 wraps to -2147483648, which is below x, so ok is false and the sum
    // is pushed as the real 2147483648.0.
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
    // When both factors fit 16 bits the product cannot overflow: the largest magnitude is 32768 *
    // 32768 = 1073741824.
    if (x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767) {
      PI::PushInt(root, x * y);
      return;
    }
    // The REAL product sorts out results that are clearly too large, which stay real. It is
    // rounded, so it cannot settle the cases close to the limits.
    REAL p = static_cast<REAL>(x) * static_cast<REAL>(y);
    if (p >= 2147483648.0f || p < -2147483648.0f) {
      PI::Push(root, RealObject(p));
      return;
    }
    // The exact 64-bit product decides the rest. For 715827883 times -3, p rounds to -2147483648.0
    // and passes the test above, but the exact value is -2147483649, one below INT_MIN, so the
    // real is pushed.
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

// Division gives a real even for two integers: 6 3 div is 2.0. The zero test also catches -0.0,
// which compares equal to 0.0.
void Div(PS2Root root) {
  REAL y = AsReal(PI::Pop(root));
  REAL x = AsReal(PI::Pop(root));
  if (y == 0.0f) PI::UndefinedResult();
  PI::Push(root, RealObject(x / y));
}

void IDiv(PS2Root root) {
  INT y = PI::PopInt(root);
  INT x = PI::PopInt(root);
  // INT_MIN / -1 would be 2147483648, which no INT can hold and which C++ leaves undefined, so it
  // is reported like a division by zero. Other quotients are cut towards zero: -7 2 idiv is -3.
  if (y == 0 || (x == INT_MIN && y == -1)) PI::UndefinedResult();
  PI::PushInt(root, x / y);
}

void Mod(PS2Root root) {
  INT y = PI::PopInt(root);
  INT x = PI::PopInt(root);
  if (y == 0) PI::UndefinedResult();
  // A divisor of -1 leaves no remainder, and answering 0 directly avoids INT_MIN % -1, which is
  // undefined in C++. Otherwise the sign follows the dividend: -5 3 mod is -2.
  PI::PushInt(root, y == -1 ? 0 : x % y);
}

void Abs(PS2Root root) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) {
    INT x = IntValue(a);
    if (x >= 0) return;
    // The magnitude of INT_MIN does not fit an INT, so the operand changes type and becomes the
    // real 2147483648.0.
    a = x == INT_MIN ? RealObject(2147483648.0f) : PI::ObjectFromInt(-x);
    return;
  }
  if (TypeOf(a) != realType) PI::TypeCheck();
  if (NotFinite(a)) PI::RangeCheck();
  // Clearing the sign bit is the whole operation on a REAL, with no rounding; -0.0 becomes 0.0.
  a.word &= 0x7FFFFFFFu;
}

void Neg(PS2Root root) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) {
    INT x = IntValue(a);
    if (x == 0) return;
    // As in Abs, INT_MIN has no integer counterpart and turns into a real.
    a = x == INT_MIN ? RealObject(2147483648.0f) : PI::ObjectFromInt(-x);
    return;
  }
  if (TypeOf(a) != realType) PI::TypeCheck();
  if (NotFinite(a)) PI::RangeCheck();
  // Flips the sign bit alone, so a real 0.0 becomes -0.0, whereas an integer 0 was returned
  // unchanged above.
  a.word ^= 0x80000000u;
}

namespace {
enum Rounding { kCeiling, kFloor, kRound, kTruncate };
// Common body of the four rounding operators. The result keeps the operand's type: an integer is
// left as it is, and a real stays a real with an integral value.
void Integral(PS2Root root, Rounding how) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) return;
  if (TypeOf(a) != realType) PI::TypeCheck();
  if (NotFinite(a)) PI::RangeCheck();
  REAL x = RealValue(a);
  // A REAL of this size has no fraction bits left, so it is integral already. Returning here also
  // keeps v within a range that converts to int64_t without overflow.
  if (x > 2147483648.0f || x < -2147483648.0f) return;
  double v;
  switch (how) {
    case kCeiling: v = std::ceil(static_cast<double>(x)); break;
    case kFloor: v = std::floor(static_cast<double>(x)); break;
    // Halves go up, towards positive infinity: 2.5 gives 3.0 and -2.5 gives -2.0.
    case kRound: v = std::floor(static_cast<double>(x + 0.5f)); break;
    default: v = std::trunc(static_cast<double>(x)); break;
  }
  // The trip through an integer drops the sign of a zero result: the ceiling of -0.5 is -0.0 in
  // double and comes out as 0.0.
  REAL r = static_cast<REAL>(static_cast<int64_t>(v));
  // Writes the slot only when the value changed. Since -0.0 equals 0.0, an operand of -0.0 stays
  // as it was.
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
  // Runs the function, which pops its operands, pushes its result and returns a code. Floating
  // point errors raised meanwhile are turned into the same codes, and the PostScript error is
  // raised after the catch has finished, outside the handler. Anything the handler does not
  // recognise is rejected.
  INT code = 0;
  ZM::Outcome<void> o = ZM::Catch([&] { code = function(); },
                                  [&](const ZM::Raised &r) {
                                    if (const FloatingPointCommon::ErrorArgs *e = r.ArgsOf(FloatingPointCommon::Error)) {
                                      CARD k = e->code;
                                      // Of these error codes only 3 maps to 2, the case that
                                      // yields 0.0; the others all end in undefinedresult,
                                      // whichever of 1, 3 or 5 they become.
                                      code = k == 0 ? 3 : (k == 1 || k == 2) ? 1 : k == 3 ? 2 : 5;
                                      return ZM::UnwindWith(1);
                                    }
                                    if (r.Is(Real::RangeSignal)) {
                                      CARD f = r.Args<Real::RangeArgs>()->flags;
                                      // The flags are tested in priority order, since several may
                                      // be set at once: 0x21 gives 1 and thus undefinedresult,
                                      // although the bit 0x01 alone would have given 0.0.
                                      code = (f & 0x22u) ? 1 : (f & 0x01u) ? 2 : (f & 0x08u) ? 3 : 5;
                                      return ZM::UnwindWith(1);
                                    }
                                    return ZM::Reject();
                                  });
  (void)o;
  switch (code) {
    case 0: return;
    // The function has taken its operands off by the time its computation fails, so 0.0 lands
    // where the result would have been.
    case 2: PI::PushReal(root, 0.0f); return;
    // No break follows: this case relies on RangeCheck not returning, as code after the other
    // error calls does.
    case 4: PI::RangeCheck();
    default: PI::UndefinedResult();
  }
}

// Pushes a result unless it is infinite or NaN, in which case nothing is pushed and code 4 makes
// DoReal raise rangecheck. Exp sends its results through here.
INT Pushed(PS2Root root, REAL r) {
  if ((std::bit_cast<CARD>(r) & 0x7F800000u) == 0x7F800000u) return 4;
  PI::PushReal(root, r);
  return 0;
}

void Sqrt(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    // A negative operand is a rangecheck. -0.0 is not below 0.0 and goes on to SqRt.
    if (x < 0.0f) return 4;
    PI::PushReal(root, RealFns::SqRt(x));
    return 0;
  });
}
void Atan(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL den = PI::PopReal(root);
    REAL num = PI::PopReal(root);
    // With both operands zero there is no direction to measure, so the answer is undefinedresult.
    // A single zero is fine.
    if (num == 0.0f && den == 0.0f) return 5;
    // The denominator was on top, the numerator below it. The angle is then moved by full turns
    // until it lies between 0 and 360: -90 becomes 270.
    REAL a = RealFns::ArcTanDeg(num, den);
    while (a < 0.0f) a += 360.0f;
    while (a > 360.0f) a -= 360.0f;
    PI::PushReal(root, a);
    return 0;
  });
}
// Shared body of cos and sin, with the angle in degrees. Angles beyond 2147483648 in magnitude are
// refused with undefinedresult.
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
    // Zero is refused together with the negative numbers, as the logarithm has no finite value
    // there.
    if (x <= 0.0f) return 4;
    PI::PushReal(root, RealFns::Ln(x));
    return 0;
  });
}
void Log(PS2Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    if (x <= 0.0f) return 4;
    // The correctly rounded double result, rounded once more to REAL:
    // 100 log is 2.0 exactly.
    PI::PushReal(root, static_cast<REAL>(std::log10(static_cast<DREAL>(x))));
    return 0;
  });
}
}  // namespace

// The exponent is on top, the base below. Special cases are taken first, then fractional
// exponents, and last integral ones by repeated multiplication. The order matters: the exponent is
// known to be nonzero and within bounds before it is converted to an integer.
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
    // If the exponent does not survive the conversion to INT and back, it has a fraction.
    if (e != static_cast<REAL>(f)) {
      // A negative base with a fractional exponent has no real result, hence undefinedresult.
      if (b < 0.0f) return 5;
      // Exponents of one half, positive or negative, use the square root instead of the general
      // power function.
      if (e == 0.5f) return Pushed(root, RealFns::SqRt(b));
      if (e == -0.5f) return Pushed(root, RealFns::SqRt(1.0f / b));
      return Pushed(root, RealFns::Power(b, e));
    }
    double p = 1.0, q = b;
    // The magnitude is formed in unsigned arithmetic, so that an f of INT_MIN gives 2147483648
    // rather than overflowing.
    CARD k = f < 0 ? static_cast<CARD>(0) - static_cast<CARD>(f) : static_cast<CARD>(f);
    // Square and multiply: q runs through b, b^2, b^4 and so on, and p collects those whose bit is
    // set in k. For 2 to the 10, k is binary 1010, so p takes 4 and then 256, giving 1024. Leaving
    // before the last squaring spares a product that would not be used.
    for (;;) {
      if (k & 1u) p *= q;
      k >>= 1;
      if (k == 0) break;
      q *= q;
    }
    // A negative exponent is the reciprocal of the positive power: 2 -1 exp computes p = 2 and
    // yields 0.5.
    if (f < 0) p = 1.0 / p;
    // The power is built in double and narrowed once. A result too large for a REAL, such as 10 to
    // the 39, becomes infinite here and is turned into a rangecheck by Pushed.
    return Pushed(root, static_cast<REAL>(p));
  });
}

namespace {
void RandOp(PS2Root root) { PI::PushInt(root, PI::Rand(root)); }
void SRandOp(PS2Root root) { PI::SRand(root, PI::PopInt(root)); }
void RRandOp(PS2Root root) { PI::PushInt(root, PI::RRand(root)); }
}  // namespace

// ---- polymorphic, array and dictionary operators ----

namespace {
// The operand at depth d (0 = top) without removing anything.
inline const PS2Object &Peek(PS2Root root, CARD d) {
  // Compares before subtracting: opCount is unsigned, so opCount - 1 - d would wrap to a huge
  // index if the stack were too short.
  if (root->opCount <= d) PI::StackUnderflow();
  return root->opStack[root->opCount - 1 - d];
}
// Access levels are ordered numbers. Reading needs at least readOnly; writing, checked by
// Writable, needs exactly unlimited.
inline void Readable(const PS2Object &o) {
  if (Access(o) < readOnly) PI::AccessCheck();
}
inline void Writable(const PS2Object &o) {
  if (Access(o) != unlimited) PI::AccessCheck();
}
// The access of a dictionary is asked from DictAccess, not from the operand's own Access as for
// arrays and strings. DictBody is called first for its effect alone; its result is dropped.
inline void DictReadable(const PS2Object &d) {
  PI::DictBody(d);
  if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
}
inline void DictWritable(const PS2Object &d) {
  PI::DictBody(d);
  if (PI::DictAccess(d) != unlimited) PI::AccessCheck();
}
// An index or count of an array (0..65535) or a string (0..262143).
inline CARD InRange(INT v, CARD limit) {
  // The limit itself is allowed. This tests against the largest index or count the type can have,
  // not against the length of the operand at hand.
  if (v < 0 || static_cast<CARD>(v) > limit) PI::RangeCheck();
  return static_cast<CARD>(v);
}
// These agree with the creation operators: ArrayOp refuses 65536 elements and StringOp refuses
// 262144 bytes with a limitcheck.
constexpr CARD kArrayLimit = 65535;
constexpr CARD kStringLimit = 262143;

// The top operand selects the meaning. An integer n copies the n operands beneath it; otherwise
// the top is the destination and the operand below it the source, which must have the same type.
// The destination needs write access, the source read access, except for graphics states, which
// are not tested here.
void CopyOp(PS2Root root) {
  switch (TypeOf(Peek(root, 0))) {
    case integerType:
      PI::Copy(root, PI::PopInt(root));
      return;
    case arrayType: {
      PS2Object d = PI::Pop(root);
      Writable(d);
      PS2Object s = PI::PopArray(root);
      Readable(s);
      PI::Push(root, PI::ArrayCopy(root, d, s));
      return;
    }
    case stringType: {
      PS2Object d = PI::Pop(root);
      Writable(d);
      PS2Object s = PI::PopString(root);
      Readable(s);
      PI::Push(root, PI::StringCopy(root, d, s));
      return;
    }
    case dictType: {
      PS2Object d = PI::Pop(root);
      DictWritable(d);
      PS2Object s = PI::PopDict(root);
      DictReadable(s);
      PI::Push(root, PI::DictCopy(root, d, s));
      return;
    }
    case gstateType: {
      PS2Object d = PI::Pop(root);
      PS2Object s = PI::PopGState(root);
      PS2Graphics::CopyGState(root->gh, d, s);
      // CopyGState gives back nothing that is used here, so the destination itself is pushed as
      // the result.
      PI::Push(root, d);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void LengthOp(PS2Root root) {
  // A copy, not a reference, because o is still needed after its slot has been popped. Type and
  // access are checked while the operand is on the stack, so a refused operand stays there.
  PS2Object o = Peek(root, 0);
  switch (TypeOf(o)) {
    case nameType:
      break;
    case arrayType:
    case stringType:
      Readable(o);
      break;
    case dictType:
      DictReadable(o);
      break;
    default:
      PI::TypeCheck();
  }
  PI::Pop(root);
  CARD t = TypeOf(o);
  // Names and dictionaries have their own length functions; arrays and strings carry the length in
  // the object. Names need no access check.
  CARD n = t == nameType ? PI::NameLength(o) : t == dictType ? PI::DictLength(o) : Length(o);
  PI::PushInt(root, static_cast<INT>(n));
}
}  // namespace

// The container lies under the index or key, so the second operand decides the case, and the depth
// is checked before it is read.
void Get(PS2Root root) {
  if (root->opCount < 2) PI::StackUnderflow();
  switch (TypeOf(root->opStack[root->opCount - 2])) {
    case arrayType: {
      INT i = PI::PopInt(root);
      PS2Object a = PI::Pop(root);
      if (Access(a) < readOnly) PI::AccessCheck();
      // The element is read straight from storage below, so this check is what keeps the index
      // inside. Valid indices run from 0 to length - 1, and an empty array has none.
      if (i < 0 || static_cast<CARD>(i) >= Length(a)) PI::RangeCheck();
      PI::Push(root, PI::ArrayElements(a)[i]);
      return;
    }
    case stringType: {
      INT i = PI::PopInt(root);
      PS2Object s = PI::Pop(root);
      if (Access(s) < readOnly) PI::AccessCheck();
      if (i < 0 || static_cast<CARD>(i) >= Length(s)) PI::RangeCheck();
      // The byte is pushed as an integer, not as a string of length one.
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
void Put(PS2Root root) {
  // The container is the third operand, under the index or key and the value. Peek reports an
  // underflow before anything is popped.
  switch (TypeOf(Peek(root, 2))) {
    case arrayType: {
      PS2Object v = PI::Pop(root);
      INT i = PI::PopInt(root);
      PS2Object a = PI::Pop(root);
      Writable(a);
      CARD k = InRange(i, kArrayLimit);
      // A global array must not refer to a value in local VM: a restore may discard the local
      // value while the array lives on and would keep a dangling reference.
      if (VMClass(a) == vmGlobal && VMClass(v) == vmLocal) PI::AccessCheck();
      PI::ArrayPut(root, a, k, v);
      return;
    }
    case stringType: {
      INT v = PI::PopInt(root);
      INT i = PI::PopInt(root);
      PS2Object s = PI::Pop(root);
      Writable(s);
      CARD k = InRange(i, kStringLimit);
      // Checked before the narrowing to a byte, where 256 would silently become 0.
      if (v < 0 || v > 255) PI::RangeCheck();
      PI::StringPut(root, s, k, static_cast<uint8_t>(v));
      return;
    }
    case dictType: {
      PS2Object v = PI::Pop(root);
      PS2Object key = PI::Pop(root);
      PS2Object d = PI::Pop(root);
      DictWritable(d);
      PI::DictPut(root, d, key, v);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void GetInterval(PS2Root root) {
  INT count = PI::PopInt(root);
  INT index = PI::PopInt(root);
  // Index and count are already off, so the top is now the array or string. It stays there until
  // its access and both numbers have been checked.
  PS2Object o = Peek(root, 0);
  switch (TypeOf(o)) {
    case arrayType:
      Readable(o);
      InRange(index, kArrayLimit);
      InRange(count, kArrayLimit);
      PI::Pop(root);
      PI::Push(root, PI::ArrayGetInterval(o, index, count));
      return;
    case stringType:
      Readable(o);
      InRange(index, kStringLimit);
      InRange(count, kStringLimit);
      PI::Pop(root);
      PI::Push(root, PI::StringGetInterval(o, index, count));
      return;
    default:
      PI::TypeCheck();
  }
}

// The type of the source fixes the type of the destination: PopTyped asks for the same one, so an
// array cannot be put into a string or the reverse.
void PutInterval(PS2Root root) {
  PS2Object src = Peek(root, 0);
  CARD t = TypeOf(src);
  if (t != arrayType && t != stringType) PI::TypeCheck();
  Readable(src);
  PI::Pop(root);
  INT index = PI::PopInt(root);
  PS2Object d = PI::PopTyped(root, t);
  Writable(d);
  if (t == arrayType) {
    PI::ArrayPutInterval(root, d, static_cast<INT>(InRange(index, kArrayLimit)), src);
  } else {
    PI::StringPutInterval(root, d, static_cast<INT>(InRange(index, kStringLimit)), src);
  }
}

// A failing token leaves the operand stack as it found it: the scanner may
// have pushed a mark and the elements of an unfinished procedure, over the
// very slot the operand was popped from.
void TokenOp(PS2Root root) {
  PS2Object o = Peek(root, 0);
  // The depth without the operand, to which every exit with no token returns. Peek has just shown
  // that the stack is not empty, so the subtraction cannot wrap.
  const CARD base = root->opCount - 1;
  // Sets the count back first and then pushes the saved copy, since the scanner may have
  // overwritten the operand's old slot.
  auto restore = [&] {
    root->opCount = base;
    PI::Push(root, o);
  };
  if (TypeOf(o) == stringType) {
    Readable(o);
    PI::Pop(root);
    PI::StringTokenResult r{};
    // Puts the operand back if an error leaves this function while the scanner runs. It is
    // dismissed once the scan has ended, because from there on the operand is meant to be gone.
    ZM::Cleanup repair(restore);
    ZM::Outcome<void> out = ZM::Catch([&] { r = PI::StringToken(root, o); },
                                      [&](const ZM::Raised &x) {
                                        const PS2ErrorCode *c = x.ArgsOf(PS2Types::Error);
                                        // A syntax error in a string is not passed on: it ends up
                                        // as the plain answer false. Other errors are rejected
                                        // here and leave through the cleanup.
                                        if (c != nullptr && *c == syntaxerror) return ZM::UnwindWith(1);
                                        return ZM::Reject();
                                      });
    repair.Dismiss();
    if (!out.Completed() || !r.found) {
      // Drops whatever an unfinished scan left above the base before false is pushed.
      root->opCount = base;
      PI::PushBool(root, false);
      return;
    }
    // The results from the bottom up are the rest of the string, the token and true.
    PI::Push(root, r.post);
    PI::Push(root, r.token);
    PI::PushBool(root, true);
    return;
  }
  if (TypeOf(o) != fileType) PI::TypeCheck();
  // Mode 2 is the one DoSetAccess also passes for readOnly.
  PS2Object f = PI::PopFile(root, 2);
  ZM::Cleanup repair(restore);
  PS2Object t = PI::FileToken(root, f, false);
  repair.Dismiss();
  root->opCount = base;
  // A nil token means that none was found. The file case then leaves false alone and, unlike the
  // string case, has no remainder to return on success.
  if (IsNil(t)) {
    PI::PushBool(root, false);
    return;
  }
  PI::Push(root, t);
  PI::PushBool(root, true);
}

void ArrayOp(PS2Root root) {
  INT n = PI::PopInt(root);
  // A negative size is a rangecheck, while one that is too large is a limitcheck; 65535 is the
  // largest accepted.
  if (n < 0) PI::RangeCheck();
  if (n >= 65536) PI::LimitCheck();
  PI::Push(root, PI::ArrayCreate(root, static_cast<CARD>(n)));
}

// Builds an array from the operands above the mark. The array is created while they are still on
// the stack, so a failing allocation leaves them in place.
void EndArray(PS2Root root) {
  INT n = PI::CountToMark(root);
  PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(n));
  // With no elements there is nothing to move: the mark is simply replaced by the empty array.
  if (n == 0) {
    PI::PopMark(root);
    PI::Push(root, a);
    return;
  }
  if (VMClass(a) == vmGlobal) {
    // Global arrays are filled through AStore instead of the collapse used below. The mark lies
    // beneath the elements, so it can go only after they have been taken.
    PI::AStore(root, a);
    PI::PopMark(root);
    PI::Push(root, a);
    return;
  }
  PI::Stack::CollapseToMark(root, PI::ArrayElements(a), static_cast<CARD>(n), a);
}

void ALoadOp(PS2Root root) {
  PS2Object a = Peek(root, 0);
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  Readable(a);
  // The array is popped first and pushed again last, so that it ends up above its own elements.
  PI::Pop(root);
  PI::ALoad(root, a);
  PI::Push(root, a);
}

void AStoreOp(PS2Root root) {
  PS2Object a = Peek(root, 0);
  if (TypeOf(a) != arrayType) PI::TypeCheck();
  Writable(a);
  // The array must be off the stack before the store, because the elements to take lie directly
  // beneath it.
  PI::Pop(root);
  PI::AStore(root, a);
  PI::Push(root, a);
}

void PackedArray(PS2Root root) {
  INT n = PI::PopInt(root);
  // An empty packed array is not created afresh; it is taken from EmptyPackedArray for the current
  // VM mode.
  if (n == 0) {
    PI::Push(root, PI::EmptyPackedArray(CurrentVMMode(root)));
    return;
  }
  if (n < 0) PI::RangeCheck();
  if (n > 65535) PI::LimitCheck();
  // Tested before the array is created, so a short stack costs no allocation.
  if (root->opCount < static_cast<CARD>(n)) PI::StackUnderflow();
  PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(n));
  PI::AStore(root, a);
  // Read-only access comes after the elements have been stored. That access and bit 29 of the word
  // are all that sets the object apart here: its elements are created and stored like those of a
  // plain array.
  a = PI::ArraySetAccess(a, readOnly);
  a.word |= 1u << 29;
  PI::Push(root, a);
}

void SetPacking(PS2Root root) {
  bool on = PI::PopBool(root);
  SetPackingBit(root->packingBits, root->saveLevel, on);
}
void CurrentPackingOp(PS2Root root) { PI::PushBool(root, CurrentPacking(root)); }

void EndDict(PS2Root root) {
  INT k = PI::CountToMark(root);
  // Keys and values must pair up, so an odd count is refused. The largest even count let through
  // is 131070, that is 65535 pairs.
  if ((k & 1) != 0 || k > 131071) PI::RangeCheck();
  PS2Object d = PI::DictCreate(root, static_cast<CARD>(k / 2));
  CARD top = root->opCount;
  // Goes from the topmost pair downwards, each with the value above its key. When a key occurs
  // twice, the pair written first is therefore stored last. The operands stay on the stack
  // throughout, so a failing DictPut finds them still there.
  for (INT i = 0; i < k; i += 2)
    PI::DictPut(root, d, root->opStack[top - 2 - static_cast<CARD>(i)], root->opStack[top - 1 - static_cast<CARD>(i)]);
  root->opCount -= static_cast<CARD>(k);
  // After the pairs are dropped the top slot is the mark's, and the dictionary takes its place.
  root->opStack[root->opCount - 1] = d;
}

void DictOp(PS2Root root) {
  INT n = PI::PopInt(root);
  // Unlike array, dict accepts 65536 itself, and it reports too large a size as a rangecheck.
  if (n < 0 || n > 65536) PI::RangeCheck();
  PI::Push(root, PI::DictCreate(root, static_cast<CARD>(n)));
}

void MaxLength(PS2Root root) {
  PS2Object d = PI::PopDict(root);
  DictReadable(d);
  PI::PushInt(root, static_cast<INT>(PI::DictMaxLength(d)));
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

namespace {
void UndefOp(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object d = PI::PopDict(root);
  PI::DictBody(d);
  PI::Undef(root, d, key);
}
}  // namespace

void Load(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PI::Push(root, PI::Load(root, key));
}

namespace {
void StoreOp(PS2Root root) {
  PS2Object value = PI::Pop(root);
  PS2Object key = PI::Pop(root);
  PI::Store(root, key, value);
}

// DictGetNoError answers nil for a missing key instead of raising an error; Where relies on the
// same convention.
void Known(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object d = PI::PopDict(root);
  DictReadable(d);
  PI::PushBool(root, !IsNil(PI::DictGetNoError(d, key)));
}

// The prolog compatibility probe of where: a known drawing prolog asks
// whether setcolor is defined from inside its ndf procedure and must be told
// no, or it replaces the operator by a procedure that does not work here.
bool HideFromProlog(PS2Root root, const PS2Object &key) {
  CARD t = TypeOf(key);
  if (t != nameType && t != stringType) return false;
  PS2Object text = t == nameType ? PI::NameRecord(key)->text : key;
  // The length is compared first, so memcmp reads eight bytes only from a text that has eight.
  if (Length(text) != 8 || std::memcmp(PI::StringBytes(text), "setcolor", 8) != 0) return false;
  // Looks in the current dictionary alone, not down the dictionary stack, and gives up unless the
  // value is an array, as a procedure is.
  PS2Object ndf = PI::DictGetNoError(root->currentDict, PI::NameFromChars(root, "ndf", 3));
  if (TypeOf(ndf) != arrayType) return false;
  // The running operator has an entry of its own on top; the procedure that
  // called where is the one below it.
  CARD top = root->execCount;
  // execCount is the index of the top entry itself, unlike opCount, which lies one past its top.
  if (top > 0 && (TypeOf(root->execStack[top]) == operatorType || TypeOf(root->execStack[top]) == operPlusType)) top--;
  if (top < 3 || !Same(root->execStack[top], ndf)) return false;
  // The last condition: the dictionary found under this name must be the current one.
  PS2Object fh = PI::LoadNoError(root, PI::NameFromChars(root, "FreeHandDict", 12));
  return Same(fh, root->currentDict);
}

void Where(PS2Root root) {
  PS2Object key = PI::Pop(root);
  // Searches from the top of the dictionary stack down, so the innermost definition wins.
  for (CARD i = root->dictCount; i > 0; i--) {
    PS2Object d = root->dictStack[i - 1];
    if (IsNil(PI::DictGetNoError(d, key))) continue;
    // Asked only once a definition has been found. The break ends the whole search and answers
    // false, without trying the dictionaries further down.
    if (HideFromProlog(root, key)) break;
    PI::Push(root, d);
    PI::PushBool(root, true);
    return;
  }
  PI::PushBool(root, false);
}

void ClearDictStackOp(PS2Root root) { PI::ClearDictStack(root); }
void CurrentDict(PS2Root root) { PI::Push(root, root->currentDict); }
void CountDictStack(PS2Root root) { PI::PushInt(root, static_cast<INT>(root->dictCount)); }
void DictStackOp(PS2Root root) {
  PS2Object a = PI::PopArray(root);
  Writable(a);
  PI::Push(root, PI::DictStack(root, a));
}

// ---- string operators ----

void StringOp(PS2Root root) {
  INT n = PI::PopInt(root);
  if (n < 0) PI::RangeCheck();
  if (n >= 262144) PI::LimitCheck();
  PI::Push(root, PI::StringCreate(root, static_cast<CARD>(n)));
}

// Without a match the string is returned under false. Both operands must be readable, even though
// the result is made of parts of the first one alone.
void SearchOp(PS2Root root, bool anchored) {
  PS2Object seek = PI::PopString(root);
  Readable(seek);
  PS2Object s = PI::PopString(root);
  Readable(s);
  PI::SearchResult r = PI::Search(s, seek, anchored);
  if (!r.found) {
    PI::Push(root, s);
    PI::PushBool(root, false);
    return;
  }
  CARD n = Length(s), m = Length(seek), p = r.offset;
  // Pushes the part after the match, the match and, for search, the part before it. For (abbc)
  // (bb) search, n is 4, m is 2 and p is 1, so the results are (c), (bb), (a) and true. An
  // anchored match starts at the beginning, so it has no part before it to return.
  PI::Push(root, PI::StringGetInterval(s, static_cast<INT>(p + m), static_cast<INT>(n - p - m)));
  PI::Push(root, PI::StringGetInterval(s, static_cast<INT>(p), static_cast<INT>(m)));
  if (!anchored) PI::Push(root, PI::StringGetInterval(s, 0, static_cast<INT>(p)));
  PI::PushBool(root, true);
}
void AnchorSearch(PS2Root root) { SearchOp(root, true); }
void Search(PS2Root root) { SearchOp(root, false); }
}  // namespace

// ---- relational, boolean and bitwise ----

namespace {
// Identical objects are equal without a call to Eq, which settles the remaining pairs.
bool Equal(PS2Object a, PS2Object b) { return Same(a, b) || PI::Eq(a, b); }
using Relations = CompareOperators::Relations<PS2Object, PS2Root, &PI::Pop, &PI::PushBool, &Equal, &PI::Compare>;
// Combines the words of two integers or two booleans; an op other than 0 or 1 means exclusive or.
// 12 and 10 give 8 for and, 14 for or and 6 for xor.
void Logical(PS2Root root, int op) {
  PS2Object &top = Top(root);
  CARD t = TypeOf(top);
  if (t != booleanType && t != integerType) PI::TypeCheck();
  PS2Object b = PI::Pop(root);
  // Asking for the type of the top operand rules out mixing a boolean with an integer.
  PS2Object a = PI::PopTyped(root, t);
  CARD x = a.word, y = b.word;
  CARD r = op == 0 ? (x & y) : op == 1 ? (x | y) : (x ^ y);
  PI::Push(root, t == integerType ? PI::ObjectFromInt(static_cast<INT>(r)) : PI::ObjectFromBool(r != 0));
}
}  // namespace

void And(PS2Root root) { Logical(root, 0); }
void Or(PS2Root root) { Logical(root, 1); }
void Xor(PS2Root root) { Logical(root, 2); }
void Not(PS2Root root) {
  PS2Object &a = Top(root);
  if (TypeOf(a) == integerType) {
    // The bitwise complement, not a negation: 5 not is -6.
    a = PI::ObjectFromInt(~IntValue(a));
  } else if (TypeOf(a) == booleanType) {
    a = PI::ObjectFromBool(!BoolValue(a));
  } else {
    PI::TypeCheck();
  }
}

namespace {
void BitShift(PS2Root root) {
  INT shift = PI::PopInt(root);
  INT v = PI::PopInt(root);
  CARD u = static_cast<CARD>(v);
  // Shifts by 32 or more are undefined in C++, so they are answered with 0. A right shift works on
  // the unsigned value and fills with zeros, not with the sign: -1 -28 bitshift is 15, and 7 3
  // bitshift is 56.
  CARD r = shift > 31 || shift < -31 ? 0u : shift >= 0 ? u << shift : u >> -shift;
  PI::PushInt(root, static_cast<INT>(r));
}
}  // namespace

// ---- type and attributes ----

namespace {
// Set only ever to the same value: unlocked.
PS2Object typeNames[16];
}  // namespace

// Packed arrays share arrayType with plain ones and are told apart by IsPacked, so they get a name
// of their own. The code is checked against the 16 entries of the table before it is used as an
// index, and an entry still nil is filled on first use with an executable name.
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

namespace {
void XCheck(PS2Root root) { PI::PushBool(root, IsExec(PI::Pop(root))); }

// Changes the access of the top operand to at most the requested one.
void DoSetAccess(PS2Root root, CARD requested) {
  PS2Object o = Top(root);
  switch (TypeOf(o)) {
    case fileType: {
      INT mode = requested == readOnly ? 2 : requested == executeOnly ? 1 : 0;
      PS2Object f = PI::PopFile(root, mode);
      PI::Push(root, PI::FileSetAccess(f, requested));
      return;
    }
    case arrayType:
    case stringType:
      PI::Pop(root);
      // Access can be kept or lowered but not raised: readonly on an execute-only string is an
      // invalidaccess.
      if (Access(o) < requested) PI::AccessCheck();
      PI::Push(root, TypeOf(o) == arrayType ? PI::ArraySetAccess(o, requested) : PI::StringSetAccess(o, requested));
      return;
    case dictType: {
      PI::Pop(root);
      // Execute-only has no meaning for a dictionary, so it is refused as a wrong type.
      if (requested == executeOnly) PI::TypeCheck();
      PI::DictBody(o);
      CARD now = PI::DictAccess(o);
      // Two combinations do not reach DictSetAccess: noaccess on a read-only dictionary is an
      // error, while readonly on one without access returns it unchanged, so it never gains
      // access.
      if (requested == noAccess && now == readOnly) PI::AccessCheck();
      if (requested == readOnly && now == noAccess) {
        PI::Push(root, o);
        return;
      }
      PI::Push(root, PI::DictSetAccess(root, o, requested));
      return;
    }
    default:
      PI::TypeCheck();
  }
}
void ReadOnlyOp(PS2Root root) { DoSetAccess(root, readOnly); }
void ExecuteOnlyOp(PS2Root root) { DoSetAccess(root, executeOnly); }
void NoAccessOp(PS2Root root) { DoSetAccess(root, noAccess); }

// The operand is popped only after its type has proved suitable. The answer for arrays, strings
// and dictionaries is a comparison of ordered levels.
void DoCheckAccess(PS2Root root, CARD required) {
  PS2Object o = Top(root);
  bool ok;
  switch (TypeOf(o)) {
    case arrayType:
    case stringType:
      ok = Access(o) >= required;
      break;
    case dictType:
      PI::DictBody(o);
      ok = PI::DictAccess(o) >= required;
      break;
    case fileType:
      // The word of a file is compared for equality, 2 for reading and 3 for writing, so a file
      // that passes rcheck fails wcheck.
      ok = o.word == (required == readOnly ? 2u : 3u);
      break;
    default:
      PI::TypeCheck();
  }
  PI::Pop(root);
  PI::PushBool(root, ok);
}
void RCheck(PS2Root root) { DoCheckAccess(root, readOnly); }
void WCheck(PS2Root root) { DoCheckAccess(root, unlimited); }

// ---- conversions ----

void CvI(PS2Root root) {
  PS2Object o = Top(root);
  switch (TypeOf(o)) {
    case integerType:
      return;
    case realType:
      PI::Pop(root);
      PI::PushInt(root, PI::IntFromReal(RealValue(o)));
      return;
    case stringType:
      if (Access(o) < readOnly) PI::AccessCheck();
      PI::Pop(root);
      PI::PushInt(root, PI::IntFromString(root, o));
      return;
    default:
      PI::TypeCheck();
  }
}

void CvR(PS2Root root) {
  PS2Object o = Top(root);
  switch (TypeOf(o)) {
    case integerType:
      PI::Pop(root);
      PI::PushReal(root, static_cast<REAL>(IntValue(o)));
      return;
    case realType:
      return;
    case stringType:
      if (Access(o) < readOnly) PI::AccessCheck();
      PI::Pop(root);
      PI::PushReal(root, PI::RealFromString(root, o));
      return;
    default:
      PI::TypeCheck();
  }
}

void CvN(PS2Root root) {
  PS2Object s = PI::PopString(root);
  if (Access(s) < readOnly) PI::AccessCheck();
  // Names are limited to 128 characters; the check comes before a name is made from the string.
  if (Length(s) >= 129) PI::LimitCheck();
  PS2Object n = PI::NameFromString(root, s);
  // The executable attribute carries over, so an executable string yields an executable name.
  PI::Push(root, IsExec(s) ? PI::CvX(n) : n);
}

void CvRS(PS2Root root) {
  PS2Object s = PI::PopString(root);
  if (Access(s) != unlimited) PI::AccessCheck();
  INT radix = PI::PopInt(root);
  // The string was on top, then the radix; the number stays on the stack until its type has been
  // checked.
  PS2Object num = Top(root);
  if (TypeOf(num) == integerType) {
    PI::Pop(root);
    PI::Push(root, PI::StringFromInt(root, s, IntValue(num), radix));
    return;
  }
  if (TypeOf(num) != realType) PI::TypeCheck();
  PI::Pop(root);
  REAL r = RealValue(num);
  // Only radix 10 writes a real with its fraction. In other radices it is first converted to an
  // integer.
  if (radix == 10) {
    PI::Push(root, PI::StringFromReal(root, s, r));
    return;
  }
  // Values at or beyond the INT limits are clamped instead of being handed to IntFromReal:
  // 3000000000.0 is written as 2147483647 in the given radix.
  INT v = r >= 2147483648.0f ? INT_MAX : r <= -2147483648.0f ? INT_MIN : PI::IntFromReal(r);
  PI::Push(root, PI::StringFromInt(root, s, v, radix));
}

// Writes the text to the start of dest and returns just the part written, which shares its bytes:
// "true" in a string of ten gives a string of four, and the other six bytes keep their contents. A
// dest that is too short raises rangecheck before anything is written.
PS2Object CopyChars(PS2Object dest, const char *text) {
  CARD n = static_cast<CARD>(std::strlen(text));
  if (n > Length(dest)) PI::RangeCheck();
  PS2Object d = PI::StringGetInterval(dest, 0, static_cast<INT>(n));
  if (n > 0) std::memcpy(PI::StringBytes(d), text, n);
  return d;
}

void CvS(PS2Root root) {
  PS2Object s = PI::PopString(root);
  if (Access(s) != unlimited) PI::AccessCheck();
  PS2Object o = PI::Pop(root);
  switch (TypeOf(o)) {
    case integerType:
      PI::Push(root, PI::StringFromInt(root, s, IntValue(o), 10));
      return;
    case realType:
      PI::Push(root, PI::StringFromReal(root, s, RealValue(o)));
      return;
    case booleanType:
      PI::Push(root, CopyChars(s, BoolValue(o) ? "true" : "false"));
      return;
    case nameType:
      PI::Push(root, PI::StringFromName(root, s, o));
      return;
    case operatorType:
    case operPlusType: {
      // The two kinds of operator objects point to different records, so the reference must be
      // cast according to the type. An operator without a name is written as --oper--.
      Rope::REFTEXT n = TypeOf(o) == operatorType ? static_cast<OperatorRep *>(o.ref)->name
                                                  : static_cast<OperPlusRep *>(o.ref)->name;
      if (n == nullptr || n->length == 0) {
        PI::Push(root, CopyChars(s, "--oper--"));
        return;
      }
      if (n->length > Length(s)) PI::RangeCheck();
      PI::Push(root, PI::StringFromText(root, s, n, 0, n->length));
      return;
    }
    case stringType:
      if (Access(o) < readOnly) PI::AccessCheck();
      PI::Push(root, PI::StringCopy(root, s, o));
      return;
    default:
      // Types without a text form, such as arrays and dictionaries, get this fixed text of 15
      // characters; a shorter destination string is a rangecheck here too.
      PI::Push(root, CopyChars(s, "--nostringval--"));
      return;
  }
}
}  // namespace

// ---- binding and time ----

namespace {
void BindOp(PS2Root root) { PI::Push(root, PI::Bind(root, PI::Pop(root))); }
void UserTimeOp(PS2Root root) { PI::PushInt(root, PI::UserTime()); }
void RealTimeOp(PS2Root root) { PI::PushInt(root, PI::RealTime()); }

// ---- registration ----

constexpr auto Text = &LangBasics::TextFromChars;

// The rows of the operator table that exist so far, in the table's order.
#define PS2_PRIMITIVES_A(R)                                                                                    \
  R("copy", CopyOp) R("length", LengthOp) R("get", Get) R("put", Put) R("getinterval", GetInterval)         \
  R("putinterval", PutInterval) R("token", TokenOp) R("pop", Pop) R("exch", Exch) R("dup", Dup)             \
  R("index", Index) R("roll", Roll) R("clear", Clear) R("count", Count) R("mark", Mark)                    \
  R("cleartomark", ClearToMark) R("counttomark", CountToMark) R("add", Add) R("div", Div) R("idiv", IDiv)   \
  R("mod", Mod) R("mul", Mul) R("sub", Sub) R("abs", Abs) R("neg", Neg) R("ceiling", Ceiling)              \
  R("floor", Floor) R("round", Round) R("truncate", Truncate) R("sqrt", Sqrt) R("atan", Atan) R("cos", Cos) \
  R("sin", Sin) R("exp", Exp) R("ln", Ln) R("log", Log) R("rand", RandOp) R("srand", SRandOp)               \
  R("rrand", RRandOp) R("array", ArrayOp) R("[", Mark) R("]", EndArray) R("<<", Mark) R(">>", EndDict)     \
  R("aload", ALoadOp) R("astore", AStoreOp) R("dict", DictOp) R("maxlength", MaxLength) R("begin", BeginOp) \
  R("end", EndOp) R("def", Def) R("undef", UndefOp) R("load", Load) R("store", StoreOp) R("known", Known)  \
  R("where", Where) R("cleardictstack", ClearDictStackOp) R("currentdict", CurrentDict)                     \
  R("countdictstack", CountDictStack) R("dictstack", DictStackOp) R("string", StringOp)                    \
  R("anchorsearch", AnchorSearch) R("search", Search) R("eq", Relations::Eq) R("ne", Relations::Ne)         \
  R("ge", Relations::Ge) R("gt", Relations::Gt) R("le", Relations::Le) R("lt", Relations::Lt) R("and", And) \
  R("not", Not) R("or", Or) R("xor", Xor) R("bitshift", BitShift) R("type", Type)                           \
  R("cvlit", CvLit) R("cvx", CvX) R("xcheck", XCheck) R("executeonly", ExecuteOnlyOp)                     \
  R("noaccess", NoAccessOp) R("readonly", ReadOnlyOp) R("rcheck", RCheck) R("wcheck", WCheck) R("cvi", CvI) \
  R("cvn", CvN) R("cvr", CvR) R("cvrs", CvRS) R("cvs", CvS) PS2_FILE_OPERATORS(R) PS2_VM_OPERATORS(R) R("bind", BindOp) R("usertime", UserTimeOp) R("realtime", RealTimeOp)    \
  R("packedarray", PackedArray) R("setpacking", SetPacking) R("currentpacking", CurrentPackingOp)

// Expands the table with REGISTER, one registration a row, so a new row in the table is enough to
// register an operator. The rows from the file and VM headers join in at their place in the order.
void InitializeLanguagePrimitivesA(PS2Root root) {
#define REGISTER(name, proc) PI::RegisterOperator(root, Text(name), ZM::ProcOf<&proc>());
  PS2_PRIMITIVES_A(REGISTER)
#undef REGISTER
}

// Registers no operators itself: it hands the initializer to NoteInitialization, and the
// initializer then takes the interpreter instance as its argument.
void Start() { PI::NoteInitialization(ZM::ProcOf<&InitializeLanguagePrimitivesA>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2Operators

extern "C" void ZM_install_PS2LanguagePrimitivesAImpl() {
  ZM::DeclareProgram("PS2LanguagePrimitivesAImpl", {"PS2Operators"});
}
// Start is reached through the LazyStart object, by way of Ensure, and not called directly.
extern "C" void ZM_run_PS2LanguagePrimitivesAImpl() { PS2Operators::start.Ensure(); }
