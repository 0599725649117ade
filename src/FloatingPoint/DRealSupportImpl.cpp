// DREAL arithmetic for module code, the quadruple-precision entries, and
// the DRealSupport interface.
#include <cmath>

#include "DRealSupport.h"
#include "FloatingPointRaise.h"

using namespace FloatingPointBits;

// Conversions from INT and CARD are exact, because the 53-bit significand of a DREAL holds any
// 32-bit integer.
void ZM_DFloatInt(DREAL *r, INT i) { *r = i; }
void ZM_DFloatCard(DREAL *r, CARD c) { *r = c; }
void ZM_DFloatReal(DREAL *r, REAL x) { *r = x; }
REAL ZM_FloatDRealI(const DREAL *d) { return static_cast<REAL>(*d); }
// Flipping the sign bit, instead of subtracting from zero, also turns 0.0 into -0.0 and changes
// the sign of a NaN.
void ZM_DRealNegI(DREAL *r, const DREAL *d) { *r = DRealOf(Bits(*d) ^ (uint64_t{1} << 63)); }
void ZM_DRealAbsI(DREAL *r, const DREAL *d) { *r = std::fabs(*d); }
void ZM_DRealAddI(DREAL *r, const DREAL *a, const DREAL *b) { *r = *a + *b; }
void ZM_DRealSubI(DREAL *r, const DREAL *a, const DREAL *b) { *r = *a - *b; }
void ZM_DRealMulI(DREAL *r, const DREAL *a, const DREAL *b) { *r = *a * *b; }
void ZM_DRealDivI(DREAL *r, const DREAL *a, const DREAL *b) { *r = *a / *b; }
BOOL ZM_DRealGtI(const DREAL *a, const DREAL *b) { return *a > *b; }
BOOL ZM_DRealGeI(const DREAL *a, const DREAL *b) { return *a >= *b; }
BOOL ZM_DRealLtI(const DREAL *a, const DREAL *b) { return *a < *b; }
BOOL ZM_DRealLeI(const DREAL *a, const DREAL *b) { return *a <= *b; }
BOOL ZM_DRealEqI(const DREAL *a, const DREAL *b) { return *a == *b; }
BOOL ZM_DRealNeI(const DREAL *a, const DREAL *b) { return !(*a == *b); }
// The choice of b for a NaN comes from the comparison being false. Zeros of opposite sign compare
// equal, so there a is taken.
void ZM_DRealMinI(DREAL *r, const DREAL *a, const DREAL *b) { *r = *a <= *b ? *a : *b; }
void ZM_DRealMaxI(DREAL *r, const DREAL *a, const DREAL *b) { *r = *a >= *b ? *a : *b; }
void ZM_DRealPwrI(DREAL *r, const DREAL *a, const DREAL *b) { *r = std::pow(*a, *b); }
void ZM_DRealFloorI(DREAL *r, const DREAL *d) { *r = std::floor(*d); }
void ZM_DRealCeilingI(DREAL *r, const DREAL *d) { *r = std::ceil(*d); }
// For -3.75 this stores -0.75 and -3.0; both parts carry the sign of the operand. The two results
// need separate variables.
void ZM_DRealModfI(const DREAL *d, DREAL *frac, DREAL *whole) { *frac = std::modf(*d, whole); }

CARD DRealClassifyI(const DREAL *d) {
  // Without the sign bit the remaining patterns are ordered as integers: zero, then the finite
  // values, then infinity, then the NaNs. Three comparisons therefore settle the class.
  uint64_t b = Bits(*d) & ~(uint64_t{1} << 63);
  if (b == 0) return 0;
  if (b == 0x7FF0000000000000u) return 3;
  if (b > 0x7FF0000000000000u) return 5;
  return 2;
}

void ZM_ExtendedFloatAdd(const EXTENDED *a, const EXTENDED *b, EXTENDED *r) { *r = *a + *b; }
// The operands are read before the result is stored, so r may point to the same variable as a or
// b.
void ZM_ExtendedFloatSubtract(const EXTENDED *a, const EXTENDED *b, EXTENDED *r) { *r = *a - *b; }
void ZM_ExtendedFloatMultiply(const EXTENDED *a, const EXTENDED *b, EXTENDED *r) { *r = *a * *b; }
void ZM_ExtendedFloatDivide(const EXTENDED *a, const EXTENDED *b, EXTENDED *r) { *r = *a / *b; }
BOOL ZM_ExtendedFloatLess(const EXTENDED *a, const EXTENDED *b) { return *a < *b; }
BOOL ZM_ExtendedFloatEqual(const EXTENDED *a, const EXTENDED *b) { return *a == *b; }
void ZM_ExtendedFromDReal(const DREAL *d, EXTENDED *r) { *r = *d; }
// The reverse conversion is exact, but this one rounds, since quadruple precision carries more
// digits than a DREAL.
void ZM_DRealFromExtended(const EXTENDED *e, DREAL *r) { *r = static_cast<DREAL>(*e); }

namespace DRealSupport {

CARD Classify(DREAL d) {
  CARD c = DRealClassifyI(&d);
  if (c >= 7) FloatingPointRaise::BoundsFault();
  return c;
}

// The classes here are finer than those Classify returns: examples of class 1 classify as 2, and
// both NaN examples, 4 and 5, classify as 5. min matters for classes 1 and 2 only.
DREAL Example(CARD cls, BOOL min) {
  switch (cls) {
    case 1: return DRealOf(min ? 0x0000000000000001u : 0x000FFFFFFFFFFFFFu);
    case 2: return DRealOf(min ? 0x0010000000000000u : 0x7FEFFFFFFFFFFFFFu);
    case 3: return DRealOf(0x7FF0000000000000u);
    case 4: return DRealOf(0x7FF8000000000000u);
    // The top fraction bit is clear, which makes the NaN signalling. The next bit must be set,
    // because an all-zero fraction would be infinity.
    case 5: return DRealOf(0x7FF4000000000000u);
    default: return 0.0;
  }
}

REAL DRealToReal(DREAL d) { return static_cast<REAL>(d); }
DREAL IntToDReal(INT i) { return i; }
DREAL CardToDReal(CARD c) { return c; }
DREAL RealToDReal(REAL x) { return x; }

INT Fix(DREAL d) {
  // The range is checked before the conversion to INT, which is undefined for values that do not
  // fit. A NaN fails both range comparisons, hence the separate d != d. The code below relies on
  // Error not returning.
  if (d < -2147483648.0 || d >= 2147483648.0 || d != d) FloatingPointRaise::Error(FloatingPointCommon::OutOfRange);
  DREAL whole;
  DREAL f = std::modf(d, &whole);
  INT w = static_cast<INT>(whole);
  // modf truncates toward zero, so a negative value with a fraction needs one more step down: -2.5
  // splits into -2 and -0.5 and gives -3. The step cannot overflow, because INT32_MIN itself has
  // no fraction here.
  return (d < 0 && f != 0.0) ? w - 1 : w;
}

INT Round(DREAL d) {
  if (d != d) FloatingPointRaise::Error(FloatingPointCommon::OutOfRange);
  // Values at or beyond the ends of INT are settled here, without a conversion that might not fit.
  // -2147483648.4 plus 0.5 is above the limit and gives INT32_MIN, while -2147483649.0 stays below
  // it and is an error.
  if (d <= -2147483648.0) {
    if (d + 0.5 >= -2147483648.0) return INT32_MIN;
    FloatingPointRaise::Error(FloatingPointCommon::OutOfRange);
  }
  if (d >= 2147483647.0) {
    // 2147483647.5 is still accepted and gives INT32_MAX; from 2147483648.0 on, the error is
    // raised.
    if (d - 0.5 <= 2147483647.0) return INT32_MAX;
    FloatingPointRaise::Error(FloatingPointCommon::OutOfRange);
  }
  DREAL whole;
  DREAL f = std::modf(d, &whole);
  INT w = static_cast<INT>(whole);
  DREAL af = std::fabs(f);
  // A tie moves only when the truncated part is odd: 2.5 stays at 2, 3.5 goes to 4. The values at
  // the ends of INT have already been handled, so w - 1 and w + 1 both fit.
  if (af > 0.5 || (af == 0.5 && (w & 1) != 0)) return d < 0 ? w - 1 : w + 1;
  return w;
}

namespace {
// 2^h for |h| up to 1022 is exact and equals the halving recursion's result.
DREAL PowerOfTwo(INT h) {
  // Inside these bounds 2^h is a normal number and ldexp gives it exactly. Outside them FScale and
  // this function call each other with ever smaller counts, until the power overflows, becomes
  // subnormal or vanishes.
  if (h >= -1022 && h <= 1023) return std::ldexp(1.0, h);
  return FScale(1.0, h);
}
}  // namespace

DREAL FScale(DREAL d, INT n) {
  switch (n) {
    case 0: return d;
    case 1: return d * 2.0;
    case 2: return d * 4.0;
    case -1: return d * 0.5;
    case -2: return d * 0.25;
    default: break;
  }
  // Zeros and infinities are what they are at any scale (the halving would
  // otherwise multiply 0 by an overflowed power, or infinity by an
  // underflowed one, and give a NaN).  Beyond +-4200 every finite non-zero
  // value has overflowed or vanished, so the scale stops growing there.
  if (d == 0.0 || std::isinf(d)) return d;
  if (n > 4200) n = 4200;
  if (n < -4200) n = -4200;
  INT h = n / 2;
  // FScale(3.0, 5) takes h = 2 and computes 4 x FScale(3.0, 3), that is 4 x 24 = 96. The count
  // roughly halves per level and ends at one of the cases above. When an intermediate product is
  // subnormal, the result can be rounded more than once.
  return PowerOfTwo(h) * FScale(d, n - h);
}

DREAL Neg(DREAL d) {
  DREAL r;
  // Going through the entry point keeps the sign-bit flip, and with it the treatment of zeros and
  // NaNs, in one place.
  ZM_DRealNegI(&r, &d);
  return r;
}
DREAL Abs(DREAL d) { return std::fabs(d); }
DREAL Add(DREAL a, DREAL b) { return a + b; }
DREAL Sub(DREAL a, DREAL b) { return a - b; }
DREAL Mul(DREAL a, DREAL b) { return a * b; }
DREAL Div(DREAL a, DREAL b) { return a / b; }
BOOL Gt(DREAL a, DREAL b) { return a > b; }
BOOL Ge(DREAL a, DREAL b) { return a >= b; }
BOOL Lt(DREAL a, DREAL b) { return a < b; }
BOOL Le(DREAL a, DREAL b) { return a <= b; }
BOOL Eq(DREAL a, DREAL b) { return a == b; }
BOOL Ne(DREAL a, DREAL b) { return !(a == b); }
DREAL Min(DREAL a, DREAL b) { return a <= b ? a : b; }
DREAL Max(DREAL a, DREAL b) { return a >= b ? a : b; }
DREAL Pwr(DREAL a, DREAL b) { return std::pow(a, b); }
// The result stays a DREAL, so unlike Fix there is no range to check and no error to raise.
DREAL Floor(DREAL d) { return std::floor(d); }
DREAL Ceiling(DREAL d) { return std::ceil(d); }

}  // namespace DRealSupport
