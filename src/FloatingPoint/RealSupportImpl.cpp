// REAL support: classification and range-checked conversions.
#include "RealSupport.h"

#include "CompilerSingleReal.h"
#include "FloatingPointRaise.h"
#include "Real.h"

using namespace FloatingPointBits;

namespace RealSupport {

namespace {
// Clearing the sign bit lets one unsigned compare serve both signs: 0x4F000000 is 2^31, and
// infinities and NaNs have larger patterns. So 2^31 and -2^31 pass, while the next REAL up,
// 2147483904, raises.
void CheckRange(REAL x) {
  if ((Bits(x) & 0x7FFFFFFFu) > 0x4F000000u) FloatingPointRaise::Error(FloatingPointCommon::OutOfRange);
}
}  // namespace

CARD Classify(REAL x) {
  uint32_t b = Bits(x);
  // Neither field includes the sign bit, so -0.0 is class 0 and 0xFF800001 is class 4.
  uint32_t e = (b >> 23) & 0xFF, f = b & 0x7FFFFF;
  if (e == 0) return f == 0 ? 0 : 1;
  if (e != 255) return 2;
  if (f == 0) return 3;
  return f == 1 ? 4 : 5;
}

// Only classes 1 and 2 look at min; class 0 and codes above 5 take the default.
REAL Example(CARD cls, BOOL min) {
  switch (cls) {
    case 1: return RealOf(min ? 0x00000001u : 0x007FFFFFu);
    case 2: return RealOf(min ? 0x00800000u : 0x7F7FFFFFu);
    case 3: return RealOf(0x7F800000u);
    case 4: return RealOf(0x7F800001u);
    case 5: return RealOf(0x7F800002u);
    default: return 0.0f;
  }
}

REAL IntToReal(INT i) { return ZM_FloatInt(i); }
REAL CardToReal(CARD c) { return ZM_FloatCard(c); }

INT Fix(REAL x) {
  CheckRange(x);
  return SatTrunc(x);
}
INT Round(REAL x) {
  CheckRange(x);
  return RoundHalfAway(x);
}
REAL FScale(REAL x, INT n) { return Real::FScale(x, n); }
REAL Neg(REAL x) { return ZM_RealNeg(x); }
REAL Abs(REAL x) { return ZM_RealAbs(x); }
REAL Add(REAL a, REAL b) { return a + b; }
REAL Sub(REAL a, REAL b) { return a - b; }
REAL Mul(REAL a, REAL b) { return a * b; }
REAL Div(REAL a, REAL b) { return a / b; }
BOOL Gt(REAL a, REAL b) { return a > b; }
BOOL Ge(REAL a, REAL b) { return a >= b; }
BOOL Lt(REAL a, REAL b) { return a < b; }
BOOL Le(REAL a, REAL b) { return a <= b; }
BOOL Eq(REAL a, REAL b) { return a == b; }
// Written as a negated ==, so a NaN operand gives TRUE while 0.0 and -0.0 still count as equal.
BOOL Ne(REAL a, REAL b) { return !(a == b); }
REAL Min(REAL a, REAL b) { return ZM_RealMin(a, b); }
REAL Max(REAL a, REAL b) { return ZM_RealMax(a, b); }
REAL Pwr(REAL a, REAL b) { return ZM_RealPwr(a, b); }
// Going through an INT drops the sign of a zero result: -0.5 becomes INT 0 and then +0.0.
REAL Ceiling(REAL x) {
  CheckRange(x);
  return static_cast<REAL>(CeilingToInt(x));
}
REAL Floor(REAL x) {
  CheckRange(x);
  return static_cast<REAL>(FloorToInt(x));
}

}  // namespace RealSupport
