// The language operators of the level 1 interpreter, registered into every
// instance in the order of the operator table; this file holds the table,
// the polymorphic operators, and the stack, arithmetic and mathematical
// operators (the others are in PSLanguagePrimitivesB.cpp).

#include <climits>
#include <cmath>
#include <cstring>

#include "FloatingPointCommon.h"
#include "PSInterpreter.h"
#include "PSOperators.h"
#include "PSPrelude.h"
#include "Real.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PSOperators {

using namespace PSPrelude;

namespace {

// Returns the slot itself, not a copy, so a caller can rewrite the top operand in place as
// Integral does. The reference is good only until the stack changes.
inline PSObject &Top(Root root) {
  if (root->opCount == 0) CommonError(stackunderflow);
  return root->opItems[root->opCount - 1];
}
// Widens an integer to REAL, which has 24 significant bits, so 16777217 comes out as 16777216.
// Anything but an integer or a real is a typecheck.
inline REAL AsReal(const PSObject &o) {
  if (TypeOf(o) == integerType) return static_cast<REAL>(IntValue(o));
  if (TypeOf(o) != realType) PI::TypeCheck();
  return RealValue(o);
}
// All eight exponent bits set means an infinity or a NaN. The test reads the raw word, so it has
// meaning only for an object already known to be a real.
inline bool NotFinite(const PSObject &o) { return (o.word & 0x7F800000u) == 0x7F800000u; }

}  // namespace

// The depth d counts down from the top, with 0 as the top itself. The test comes first because
// opCount - 1 - d would wrap around on a stack that is too short.
const PSObject &Peek(Root root, CARD d) {
  if (root->opCount <= d) CommonError(stackunderflow);
  return root->opItems[root->opCount - 1 - d];
}
// The sign is tested before the cast, since -1 as a CARD would be 4294967295. The limit itself is
// accepted. This bounds a value by what its type can hold, not by the length of the object being
// indexed.
CARD InRange(INT v, CARD limit) {
  if (v < 0 || static_cast<CARD>(v) > limit) PI::RangeCheck();
  return static_cast<CARD>(v);
}

// ---- stack ----

namespace {
void PopOp(Root root) { PI::Pop(root); }
void Exch(Root root) {
  if (root->opCount < 2) CommonError(stackunderflow);
  std::swap(root->opItems[root->opCount - 1], root->opItems[root->opCount - 2]);
}
void Dup(Root root) { PI::Push(root, Top(root)); }
void IndexOp(Root root) {
  // The count is popped first, so 0 index refers to the operand that lay just under it.
  INT n = PI::PopInt(root);
  if (n < 0) PI::RangeCheck();
  PI::Push(root, PI::Index(root, n));
}
void RollOp(Root root) {
  // The amount j lies on top and the size n under it. INT_MIN is refused along with a negative n,
  // because it is the one INT whose negation does not fit.
  INT j = PI::PopInt(root);
  INT n = PI::PopInt(root);
  if (n < 0 || j == INT_MIN) PI::RangeCheck();
  PI::Roll(root, n, j);
}
void ClearOp(Root root) { PI::Clear(root); }
// The count is taken before the push, so the answer does not include itself.
void Count(Root root) { PI::PushInt(root, static_cast<INT>(root->opCount)); }
void Mark(Root root) { PI::Push(root, markObject); }
void ClearToMarkOp(Root root) { PI::ClearToMark(root); }
void CountToMarkOp(Root root) { PI::PushInt(root, PI::CountToMark(root)); }

// ---- arithmetic ----

void AddSub(Root root, bool add) {
  // The right operand lies on top and is popped first; the order matters for sub.
  PSObject b = PI::Pop(root);
  PSObject a = PI::Pop(root);
  if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
    INT x = IntValue(a), y = IntValue(b);
    // The sum is formed in unsigned arithmetic, which wraps, because signed overflow is undefined
    // in C++. The test that follows needs the wrapped value.
    INT r = static_cast<INT>(add ? static_cast<CARD>(x) + static_cast<CARD>(y)
                                 : static_cast<CARD>(x) - static_cast<CARD>(y));
    // An overflow shows as a result that moved the wrong way. For 2147483647 + 1, r wraps to
    // -2147483648, which is less than x although y is not negative, so the sum is redone in reals
    // and gives 2147483648.0.
    bool overflow = add ? (y < 0 ? r > x : r < x) : (y < 0 ? r < x : r > x);
    if (!overflow) {
      PI::PushInt(root, r);
      return;
    }
  }
  // Reached with a real operand or after an integer overflow. AsReal also does the type checking
  // here, the left operand first.
  REAL x = AsReal(a);
  REAL y = AsReal(b);
  PI::PushReal(root, add ? x + y : x - y);
}
void Add(Root root) { AddSub(root, true); }
void Sub(Root root) { AddSub(root, false); }

void Mul(Root root) {
  PSObject b = PI::Pop(root);
  PSObject a = PI::Pop(root);
  if (TypeOf(a) == integerType && TypeOf(b) == integerType) {
    INT x = IntValue(a), y = IntValue(b);
    // Two 32-bit factors have a product of at most 2^62 in magnitude, so the 64-bit product is
    // exact and can be compared with the INT range directly. For 65536 times 65536 it is
    // 4294967296, which is then pushed as a real.
    int64_t exact = int64_t{x} * int64_t{y};
    if (exact >= INT_MIN && exact <= INT_MAX) {
      PI::PushInt(root, static_cast<INT>(exact));
    } else {
      PI::PushReal(root, static_cast<REAL>(x) * static_cast<REAL>(y));
    }
    return;
  }
  REAL x = AsReal(a);
  REAL y = AsReal(b);
  PI::PushReal(root, x * y);
}

void IDiv(Root root) {
  INT y, x;
  // Version 23.0 also takes real operands and converts them to integers; the other versions go
  // through PopInt.
  if (root->version == 23.0f) {
    y = PI::IntFromReal(AsReal(PI::Pop(root)));
    x = PI::IntFromReal(AsReal(PI::Pop(root)));
  } else {
    y = PI::PopInt(root);
    x = PI::PopInt(root);
  }
  // INT_MIN / -1 would be 2147483648, which no INT holds and which is undefined in C++, so it is
  // refused together with a zero divisor.
  if (y == 0 || (x == INT_MIN && y == -1)) CommonError(undefinedresult);
  // C++ division drops the fraction toward zero, so -7 idiv 2 is -3.
  PI::PushInt(root, x / y);
}

void Mod(Root root) {
  INT y = PI::PopInt(root);
  INT x = PI::PopInt(root);
  if (y == 0) CommonError(undefinedresult);
  // The remainder is taken on unsigned magnitudes. INT_MIN then has the magnitude 2147483648, and
  // INT_MIN mod -1 gives 0 instead of an overflowing signed division.
  CARD ux = x < 0 ? 0u - static_cast<CARD>(x) : static_cast<CARD>(x);
  CARD uy = y < 0 ? 0u - static_cast<CARD>(y) : static_cast<CARD>(y);
  CARD r = ux % uy;
  // The result takes the sign of the dividend. For -5 mod 3 the magnitudes 5 and 3 leave 2, and -2
  // is pushed.
  PI::PushInt(root, x < 0 ? static_cast<INT>(0u - r) : static_cast<INT>(r));
}

void AbsNeg(Root root, bool neg) {
  PSObject a = PI::Pop(root);
  if (TypeOf(a) == integerType) {
    INT x = IntValue(a);
    // -INT_MIN does not fit an INT, so both abs and neg answer with the real 2147483648.0.
    if (x == INT_MIN) {
      PI::PushReal(root, 2147483648.0f);
    } else {
      PI::PushInt(root, neg ? -x : (x < 0 ? -x : x));
    }
    return;
  }
  if (TypeOf(a) != realType) PI::TypeCheck();
  // Only the sign bit changes, so infinities and NaNs pass through without arithmetic, and neg of
  // 0.0 is -0.0. The object's header stays as it was.
  a.word = neg ? a.word ^ 0x80000000u : a.word & 0x7FFFFFFFu;
  PI::Push(root, a);
}
void Abs(Root root) { AbsNeg(root, false); }
void Neg(Root root) { AbsNeg(root, true); }

// The mathematical functions' answers: 0 pushed, 1 +infinity, 2 0.0, 3 the
// NaN 7F800002, 4 rangecheck, 5 undefinedresult.
template <typename F>
void DoReal(Root root, F computation) {
  // The computation pops its own operands and, when it returns 0, has already pushed its result.
  // For the other codes it pushes nothing, and the switch below supplies a substitute value or
  // raises the error.
  INT code = 0;
  (void)ZM::Catch([&] { code = computation(); },
                  [&](const ZM::Raised &r) {
                    // A floating-point trap is turned into an answer code: e->code 0 gives the
                    // NaN, 1 and 2 give infinity, 3 gives 0.0, and the rest give undefinedresult.
                    if (const FloatingPointCommon::ErrorArgs *e = r.ArgsOf(FloatingPointCommon::Error)) {
                      CARD k = e->code;
                      code = k == 0 ? 3 : (k == 1 || k == 2) ? 1 : k == 3 ? 2 : 5;
                      return ZM::UnwindWith(1);
                    }
                    if (r.Is(Real::RangeSignal)) {
                      code = 5;
                      return ZM::UnwindWith(1);
                    }
                    // Other signals, such as a typecheck raised while popping the operands, are
                    // rejected and so left to an outer handler.
                    return ZM::Reject();
                  });
  // The errors are raised out here, after the Catch has ended, so the handler above does not see
  // them.
  switch (code) {
    case 0:
      return;
    case 1:
      PI::Push(root, MakeObject(MakeHeader(realType), 0x7F800000u));
      return;
    case 2:
      PI::Push(root, realZero);
      return;
    case 3:
      PI::Push(root, MakeObject(MakeHeader(realType), 0x7F800002u));
      return;
    case 4:
      // There is no break, so this case depends on RangeCheck not returning.
      PI::RangeCheck();
    default:
      CommonError(undefinedresult);
  }
}

// The mathematical functions compute in double and round once: the shared
// single-precision approximations are off by several units in the last place.
REAL Rounded(DREAL x) { return static_cast<REAL>(x); }

// sin or cos of degrees: the angle reduced exactly, multiples of 90 exact.
REAL SinCosDeg(REAL x, bool cos) {
  // fmod is exact, so large angles lose nothing here. Its result has the sign of x, hence the
  // added turn: -90 becomes 270.
  DREAL r = std::fmod(static_cast<DREAL>(x), 360.0);
  if (r < 0) r += 360.0;
  // Going through radians would leave a tiny residue instead of 0 for cos 90, because pi is not
  // exact in a DREAL. For -90, r is 270 and k is 3, giving sin -1.0 and cos 0.0.
  if (std::fmod(r, 90.0) == 0.0) {
    static const REAL kSin[4] = {0.0f, 1.0f, 0.0f, -1.0f}, kCos[4] = {1.0f, 0.0f, -1.0f, 0.0f};
    // The mask folds 4 back to 0. A tiny negative angle such as -1e-20 rounds to exactly 360.0
    // when 360 is added, and must then answer as 0 degrees does.
    int k = static_cast<int>(r / 90.0) & 3;
    return cos ? kCos[k] : kSin[k];
  }
  DREAL rad = r * (M_PI / 180.0);
  return Rounded(cos ? std::cos(rad) : std::sin(rad));
}

void Div(Root root) {
  DoReal(root, [&]() -> INT {
    REAL y = AsReal(PI::Pop(root));
    REAL x = AsReal(PI::Pop(root));
    // The comparison also holds for -0.0, so a zero divisor of either sign gives undefinedresult,
    // even for 0 0 div.
    if (y == 0.0f) return 5;
    // Both operands have been widened, so 6 3 div is the real 2.0 and not an integer.
    PI::PushReal(root, x / y);
    return 0;
  });
}

enum Rounding { kCeiling, kFloor, kRound, kTruncate };
void Integral(Root root, Rounding how) {
  // Works on the operand in its slot: nothing is popped or pushed, and an operand that already has
  // an integral value stays untouched, its type included.
  PSObject &a = Top(root);
  if (TypeOf(a) == integerType) return;
  if (TypeOf(a) != realType) PI::TypeCheck();
  if (NotFinite(a)) CommonError(undefinedresult);
  REAL x = RealValue(a);
  // A REAL this large has no fraction bits left, so it is its own answer for all four roundings.
  if (x >= 2147483648.0f || x <= -2147483648.0f) return;
  REAL r;
  switch (how) {
    case kCeiling:
      r = std::ceil(x);
      break;
    case kFloor:
      r = std::floor(x);
      break;
    case kRound:
      // Halves go up, not away from zero: 2.5 gives 3.0 and -2.5 gives -2.0.
      r = std::floor(x + 0.5f);
      break;
    default:
      r = std::trunc(x);
      break;
  }
  if (how == kRound) {
    // Bits are compared here rather than values, so that round turns -0.0 into 0.0: the two are
    // equal as values but differ in the sign bit. The other three roundings compare values and
    // leave -0.0 alone.
    if (RealBits(r) != a.word) a = PI::ObjectFromReal(r == 0.0f ? 0.0f : r);
  } else if (r != x) {
    a = PI::ObjectFromReal(r);
  }
}
void Ceiling(Root root) { Integral(root, kCeiling); }
void Floor(Root root) { Integral(root, kFloor); }
void RoundOp(Root root) { Integral(root, kRound); }
void TruncateOp(Root root) { Integral(root, kTruncate); }

void Sqrt(Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    // -0.0 is not below zero and goes on to the root; minus infinity is, and ends as a rangecheck
    // before the infinity test.
    if (x < 0.0f) return 4;
    if (std::isinf(x)) return 1;
    // The correctly rounded root (the shared RealFns::SqRt may be one unit in
    // the last place off).
    PI::PushReal(root, std::sqrt(x));
    return 0;
  });
}
void Atan(Root root) {
  DoReal(root, [&]() -> INT {
    // The denominator lies on top, the numerator under it.
    REAL den = PI::PopReal(root);
    REAL num = PI::PopReal(root);
    if (num == 0.0f && den == 0.0f) return 5;
    // atan2 picks the quadrant from both signs and answers between -180 and 180 degrees; the loops
    // bring that into 0 to 360. With num -1 and den 0 it gives -90, which becomes 270.
    REAL a = Rounded(std::atan2(static_cast<DREAL>(num), static_cast<DREAL>(den)) * (180.0 / M_PI));
    while (a < 0.0f) a += 360.0f;
    while (a > 360.0f) a -= 360.0f;
    PI::PushReal(root, a);
    return 0;
  });
}
void CosSin(Root root, bool cos) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    // Written as a negation so that a NaN, which fails both comparisons, is caught too. Such
    // angles answer with infinity rather than with an error.
    if (!(x <= 2147483648.0f && x >= -2147483648.0f)) return 1;
    PI::PushReal(root, SinCosDeg(x, cos));
    return 0;
  });
}
void Cos(Root root) { CosSin(root, true); }
void Sin(Root root) { CosSin(root, false); }
void Exp(Root root) {
  DoReal(root, [&]() -> INT {
    // The exponent lies on top, the base under it.
    REAL e = PI::PopReal(root);
    REAL b = PI::PopReal(root);
    REAL f = std::trunc(e);
    // Undefined cases leave here: 0 to the power 0, and a negative base with a fractional
    // exponent, whose result would not be real.
    if ((b == 0.0f && e == 0.0f) || (b < 0.0f && e != f)) return 5;
    // The power is taken of the base's magnitude and the sign put back below. For -2 3 exp, m is
    // 2, p is 8, f is odd, and the result is -8.0.
    DREAL m = b < 0.0f ? -static_cast<DREAL>(b) : static_cast<DREAL>(b);
    // A zero base gives 0.0 whatever the (non-zero) exponent; a result beyond
    // the reals is the NaN of an overflowing power.
    DREAL p = m == 0.0 ? 0.0 : std::pow(m, static_cast<DREAL>(e));
    // The bound is the largest finite REAL, tested before narrowing. The negated form also sends a
    // NaN from pow this way.
    if (!(std::fabs(p) <= 3.4028234663852886e38)) return 3;
    REAL r = static_cast<REAL>(p);
    // fmod keeps the sign of f, so an odd negative exponent yields -1 here; the test is therefore
    // against 0, not 1.
    if (b < 0.0f && std::fmod(f, 2.0f) != 0.0f) r = -r;
    PI::PushReal(root, r);
    return 0;
  });
}
void Ln(Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    // The negated test refuses a NaN as well as zero and negative operands, all with rangecheck.
    if (!(x > 0.0f)) return 4;
    PI::PushReal(root, Rounded(std::log(static_cast<DREAL>(x))));
    return 0;
  });
}
void Log(Root root) {
  DoReal(root, [&]() -> INT {
    REAL x = PI::PopReal(root);
    if (!(x > 0.0f)) return 4;
    // The correctly rounded result: 100 log is 2.0 exactly.
    PI::PushReal(root, static_cast<REAL>(std::log10(static_cast<DREAL>(x))));
    return 0;
  });
}

void RandOp(Root root) { PI::PushInt(root, PI::Rand(root)); }
void SRandOp(Root root) { PI::SRand(root, PI::PopInt(root)); }
void RRandOp(Root root) { PI::PushInt(root, PI::RRand(root)); }

// ---- the polymorphic operators ----

inline void Readable(const PSObject &o) {
  // Access codes form an ordered scale, so one comparison refuses every level below readOnly.
  if (Access(o) < readOnly) PI::AccessCheck();
}

void CopyOp(Root root) {
  // The top operand selects the form: an integer asks for that many stack elements to be
  // duplicated, a composite is the destination, with the source under it.
  switch (TypeOf(Peek(root, 0))) {
    case integerType: {
      INT n = PI::PopInt(root);
      if (n < 0) PI::RangeCheck();
      PI::Copy(root, n);
      return;
    }
    case arrayType: {
      PSObject d = PI::PopArray(root, unlimited);
      // The destination is already popped, so depth 0 is now the source. An array may be filled
      // from either kind of array.
      CARD t = TypeOf(Peek(root, 0));
      if (t == arrayType) {
        PSObject s = PI::PopArray(root, readOnly);
        PI::Push(root, PI::ArrayCopy(root, d, s));
      } else if (t == packedArrayType) {
        PSObject s = PI::PopPackedArray(root, readOnly);
        PI::Push(root, PI::PackedArrayCopy(root, d, s));
      } else {
        PI::TypeCheck();
      }
      return;
    }
    case packedArrayType:
      // A packed array cannot be a destination, whatever its access. The case depends on
      // AccessCheck not returning.
      PI::AccessCheck();
    case stringType: {
      PSObject d = PI::PopString(root, unlimited);
      PSObject s = PI::PopString(root, readOnly);
      PI::Push(root, PI::StringCopy(root, d, s));
      return;
    }
    case dictType: {
      PSObject d = PI::PopDict(root, unlimited);
      PSObject s = PI::PopDict(root, readOnly);
      PI::Push(root, PI::DictCopy(root, d, s));
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void LengthOp(Root root) {
  const PSObject &o = Peek(root, 0);
  switch (TypeOf(o)) {
    case arrayType:
    case packedArrayType:
    case stringType: {
      PSObject a = PI::Pop(root);
      // Pop checks neither type nor access, so the access is tested here; the dictionary case
      // leaves that to PopDict.
      Readable(a);
      PI::PushInt(root, static_cast<INT>(Length(a)));
      return;
    }
    case dictType: {
      PSObject d = PI::PopDict(root, readOnly);
      PI::PushInt(root, static_cast<INT>(PI::DictLength(d)));
      return;
    }
    case nameType: {
      PSObject n = PI::Pop(root);
      // Version 0.0 has no length for names and reports a typecheck.
      if (root->version == 0.0f) PI::TypeCheck();
      PI::PushInt(root, static_cast<INT>(PI::NameLength(n)));
      return;
    }
    default:
      // Versions from 23.0 up to, but not including, 47.0 answer 1 for the remaining types; the
      // others raise a typecheck.
      if (root->version >= 23.0f && root->version < 47.0f) {
        PI::PushInt(root, 1);
        return;
      }
      PI::TypeCheck();
  }
}

void Get(Root root) {
  // The container lies under the index or key, so its type is read at depth 1 before anything is
  // popped.
  switch (TypeOf(Peek(root, 1))) {
    case arrayType:
    case packedArrayType: {
      INT i = PI::PopInt(root);
      PSObject a = PI::Pop(root);
      Readable(a);
      // This refuses negative indices and those beyond the type's limit; it does not compare the
      // index with this array's own length.
      CARD k = InRange(i, kArrayLimit);
      PI::Push(root, TypeOf(a) == arrayType ? PI::ArrayGet(a, k) : PI::PackedArrayGet(a, k));
      return;
    }
    case stringType: {
      INT i = PI::PopInt(root);
      PSObject s = PI::PopString(root, readOnly);
      PI::PushInt(root, PI::StringGet(s, InRange(i, kStringLimit)));
      return;
    }
    case dictType: {
      // A key may be of any type, so it is popped without a check.
      PSObject key = PI::Pop(root);
      PSObject d = PI::PopDict(root, readOnly);
      PI::Push(root, PI::DictGet(d, key));
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void Put(Root root) {
  // The value and the index or key lie above the container, which puts it at depth 2.
  switch (TypeOf(Peek(root, 2))) {
    case arrayType: {
      PSObject v = PI::Pop(root);
      INT i = PI::PopInt(root);
      PSObject a = PI::PopArray(root, unlimited);
      PI::ArrayPut(root, a, InRange(i, kArrayLimit), v);
      return;
    }
    case packedArrayType:
      PI::AccessCheck();
    case stringType: {
      INT v = PI::PopInt(root);
      INT i = PI::PopInt(root);
      PSObject s = PI::PopString(root, unlimited);
      // The index is checked before the value, so with both out of range the index is what gets
      // reported.
      CARD k = InRange(i, kStringLimit);
      PI::StringPut(root, s, k, static_cast<uint8_t>(PI::CharFromInt(v)));
      return;
    }
    case dictType: {
      PSObject v = PI::Pop(root);
      PSObject key = PI::Pop(root);
      PSObject d = PI::PopDict(root, unlimited);
      PI::DictPut(root, d, key, v);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void GetInterval(Root root) {
  // Count and index are popped ahead of the type test, which leaves the container at depth 0.
  INT count = PI::PopInt(root);
  INT index = PI::PopInt(root);
  switch (TypeOf(Peek(root, 0))) {
    case arrayType:
    case packedArrayType: {
      PSObject a = PI::Pop(root);
      Readable(a);
      // Called only for the check; the results are dropped because the interval functions take the
      // INT values.
      InRange(index, kArrayLimit);
      InRange(count, kArrayLimit);
      PI::Push(root, TypeOf(a) == arrayType ? PI::ArrayGetInterval(a, index, count)
                                            : PI::PackedArrayGetInterval(a, index, count));
      return;
    }
    case stringType: {
      PSObject s = PI::PopString(root, readOnly);
      InRange(index, kStringLimit);
      InRange(count, kStringLimit);
      PI::Push(root, PI::StringGetInterval(s, index, count));
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void ArrayPutPackedInterval(Root root, PSObject d, CARD p, PSObject s) {
  CARD n = Length(s), L = Length(d);
  // Testing p > L first keeps L - p from wrapping, and comparing with the difference avoids the
  // sum p + n. With L 5, p 3 and n 3, only 2 slots remain and the store is refused before anything
  // is written.
  if (p > L || L - p < n) PI::RangeCheck();
  // An empty source is accepted even at p equal to L, and must leave before element 0 is read.
  if (n == 0) return;
  PI::ArrayPut(root, d, p, PI::PackedElements(s)[0]);
  // The slots are fetched after the first store has gone through ArrayPut. The loop writes
  // directly with no check of its own, relying on the range test above.
  PSObject *slots = PI::ArrayElements(d);
  for (CARD i = 1; i < n; i++) slots[p + i] = PI::PackedElements(s)[i];
}

void PutInterval(Root root) {
  // The source lies on top and selects the case; a packed source still needs an ordinary array as
  // its destination.
  switch (TypeOf(Peek(root, 0))) {
    case arrayType: {
      PSObject s = PI::PopArray(root, readOnly);
      INT index = PI::PopInt(root);
      PSObject d = PI::PopArray(root, unlimited);
      PI::ArrayPutInterval(root, d, static_cast<INT>(InRange(index, kArrayLimit)), s);
      return;
    }
    case packedArrayType: {
      PSObject s = PI::PopPackedArray(root, readOnly);
      INT index = PI::PopInt(root);
      PSObject d = PI::PopArray(root, unlimited);
      ArrayPutPackedInterval(root, d, InRange(index, kArrayLimit), s);
      return;
    }
    case stringType: {
      PSObject s = PI::PopString(root, readOnly);
      INT index = PI::PopInt(root);
      PSObject d = PI::PopString(root, unlimited);
      PI::StringPutInterval(root, d, static_cast<INT>(InRange(index, kStringLimit)), s);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void TokenOp(Root root) {
  switch (TypeOf(Peek(root, 0))) {
    case stringType: {
      PSObject s = PI::PopString(root, readOnly);
      // Taken after the string is popped, this is the depth to return to if the scan fails partway
      // and leaves operands behind.
      CARD base = root->opCount;
      PI::StringTokenResult r{};
      ZM::Outcome<void> out = ZM::Catch([&] { r = PI::StringToken(root, s); },
                                        [&](const ZM::Raised &x) {
                                          const ErrorCode *c = x.ArgsOf(PSTypes::Error);
                                          // Only a syntaxerror counts as finding no token; other
                                          // errors are not turned into false.
                                          if (c != nullptr && *c == syntaxerror) return ZM::UnwindWith(1);
                                          return ZM::Reject();
                                        });
      if (!out.Completed() || !r.found) {
        root->opCount = base;
        PI::PushBool(root, false);
        return;
      }
      // The rest goes under the token and true on top, so a caller can test first, use the token,
      // and scan the remainder again.
      PI::Push(root, r.rest);
      PI::Push(root, r.token);
      PI::PushBool(root, true);
      return;
    }
    case fileType: {
      PSObject f = PI::PopFile(root, readOnly);
      PSObject t = PI::FileToken(root, f, false);
      // nullObject marks that no token came back. Unlike the string form, no rest is pushed, since
      // the file object itself remains the source.
      if (Same(t, nullObject)) {
        PI::PushBool(root, false);
        return;
      }
      PI::Push(root, t);
      PI::PushBool(root, true);
      return;
    }
    default:
      PI::TypeCheck();
  }
}

void Initialize(Root root) {
// The name becomes a text and the function a procedure value. The macro uses the variable root of
// the enclosing function and is undefined again right after the table.
#define R(name, f) PI::RegisterOperator(root, PI::TextFromChars(name), ZM::ProcOf<f>())
  // The order of these lines is the order of registration, so an entry moved here moves in the
  // operator table.
  R("copy", &CopyOp);
  R("length", &LengthOp);
  R("get", &Get);
  R("put", &Put);
  R("getinterval", &GetInterval);
  R("putinterval", &PutInterval);
  R("token", &TokenOp);
  R("pop", &PopOp);
  R("exch", &Exch);
  R("dup", &Dup);
  R("index", &IndexOp);
  R("roll", &RollOp);
  R("clear", &ClearOp);
  R("count", &Count);
  R("mark", &Mark);
  R("cleartomark", &ClearToMarkOp);
  R("counttomark", &CountToMarkOp);
  R("add", &Add);
  R("div", &Div);
  R("idiv", &IDiv);
  R("mod", &Mod);
  R("mul", &Mul);
  R("sub", &Sub);
  R("abs", &Abs);
  R("neg", &Neg);
  R("ceiling", &Ceiling);
  R("floor", &Floor);
  R("round", &RoundOp);
  R("truncate", &TruncateOp);
  R("sqrt", &Sqrt);
  R("atan", &Atan);
  R("cos", &Cos);
  R("sin", &Sin);
  R("exp", &Exp);
  R("ln", &Ln);
  R("log", &Log);
  R("rand", &RandOp);
  R("srand", &SRandOp);
  R("rrand", &RRandOp);
#undef R
  // Mark is local to this file, so its procedure is handed over to be registered under the bracket
  // names as well.
  RegisterComposite(root, ZM::ProcOf<&Mark>());
  RegisterRelational(root);
  RegisterFiles(root);
  RegisterVM(root);
  RegisterPacking(root);
  RegisterFilePosition(root);
}

// Starting registers no operators by itself; it leaves Initialize with the interpreter, which
// needs a root to run it on.
void Start() { PI::NoteInitialization(ZM::ProcOf<&Initialize>()); }
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PSOperators

extern "C" void ZM_install_PSLanguagePrimitivesAImpl() { ZM::DeclareProgram("PSLanguagePrimitivesAImpl", {"PSOperators"}); }
extern "C" void ZM_run_PSLanguagePrimitivesAImpl() {
  // Sets the origin from which RealTime counts before the start code is made to run.
  PSOperators::StartClock();
  PSOperators::start.Ensure();
}
