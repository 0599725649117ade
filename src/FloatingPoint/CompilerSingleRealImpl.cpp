// The REAL entry points of module code.
#include <cmath>

#include "CompilerSingleReal.h"
#include "FloatingPointRaise.h"

using namespace FloatingPointBits;

// Carries out REAL operations with the host's float arithmetic, apart from negation and absolute
// value, which edit the sign bit so that no rounding or comparison is involved. The integer powers
// settle their special bases first and then square and multiply in unsigned arithmetic, where
// overflow wraps instead of being undefined.
REAL ZM_FloatInt(INT i) { return static_cast<REAL>(i); }

REAL ZM_FloatCard(CARD c) {
  // 0x43300000:c is 2^52 + c exactly; subtracting 2^52 leaves c.
  DREAL d = DRealOf((uint64_t{0x43300000} << 32) | c) - 4503599627370496.0;
  return static_cast<REAL>(d);
}

REAL ZM_RealNeg(REAL x) { return RealOf(Bits(x) ^ 0x80000000u); }
REAL ZM_RealAbs(REAL x) { return RealOf(Bits(x) & 0x7FFFFFFFu); }
REAL ZM_RealAdd(REAL a, REAL b) { return a + b; }
REAL ZM_RealSub(REAL a, REAL b) { return a - b; }
REAL ZM_RealMul(REAL a, REAL b) { return a * b; }
REAL ZM_RealDiv(REAL a, REAL b) { return a / b; }
REAL ZM_RealMin(REAL a, REAL b) { return a <= b ? a : b; }
REAL ZM_RealMax(REAL a, REAL b) { return a >= b ? a : b; }
BOOL ZM_RealGt(REAL a, REAL b) { return a > b; }
BOOL ZM_RealGe(REAL a, REAL b) { return a >= b; }
BOOL ZM_RealEq(REAL a, REAL b) { return a == b; }

INT ZM_SignedPwr(INT base, INT exp) {
  // Bases -1, 1 and 0 come before the test for negative exponents, as their results there differ
  // from 0: -1 to the power -3 is -1.
  if (base == -1) return (exp & 1) ? -1 : 1;
  if (base == 1) return 1;
  if (base == 0) {
    if (exp > 0) return 0;
    FloatingPointRaise::ArithmeticFault();
  }
  // The true value is a fraction below 1 in magnitude, cut to 0.
  if (exp < 0) return 0;
  uint32_t b = static_cast<uint32_t>(base), r = 1;
  while (exp > 0) {
    if (exp & 1) {
      r *= b;
      exp -= 1;
      // Leaves before a squaring whose result would go unused. For 3 to the power 5, r becomes 3,
      // b goes to 9 and 81, and r ends as 243.
      if (exp == 0) break;
    }
    b *= b;
    exp >>= 1;
  }
  return static_cast<INT>(r);
}

CARD ZM_UnsignedPwr(CARD base, CARD exp) {
  if (base == 0) FloatingPointRaise::ArithmeticFault();
  uint32_t r = 1;
  while (exp > 0) {
    if (exp & 1) {
      r *= base;
      exp -= 1;
      if (exp == 0) break;
    }
    base *= base;
    exp >>= 1;
  }
  return r;
}

REAL ZM_RealPwr(REAL base, REAL exp) {
  return static_cast<REAL>(std::pow(static_cast<DREAL>(base), static_cast<DREAL>(exp)));
}
