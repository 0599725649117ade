// The REAL entry points of module code: arithmetic, comparisons, integer
// conversions and powers.  Plain IEEE single precision; nothing traps.
#pragma once

#include "FloatingPointCommon.h"

REAL ZM_FloatInt(INT i);    // rounded to nearest
REAL ZM_FloatCard(CARD c);  // made exact in double precision, then rounded once
REAL ZM_RealNeg(REAL x);    // flips the sign bit (of zeros and NaNs too)
REAL ZM_RealAbs(REAL x);    // clears the sign bit
REAL ZM_RealAdd(REAL a, REAL b);
REAL ZM_RealSub(REAL a, REAL b);
REAL ZM_RealMul(REAL a, REAL b);
REAL ZM_RealDiv(REAL a, REAL b);
REAL ZM_RealMin(REAL a, REAL b);  // a when a <= b, else b (b when either is a NaN)
REAL ZM_RealMax(REAL a, REAL b);  // a when a >= b, else b (b when either is a NaN)
BOOL ZM_RealGt(REAL a, REAL b);
BOOL ZM_RealGe(REAL a, REAL b);
BOOL ZM_RealEq(REAL a, REAL b);  // +0 = -0; a NaN equals nothing
// Integer powers by repeated squaring, wrapping modulo 2^32.  0 to a power
// <= 0 (signed) and any power of 0 (unsigned) raise ArithmeticFault.
INT ZM_SignedPwr(INT base, INT exp);
CARD ZM_UnsignedPwr(CARD base, CARD exp);
// Both widened to double, the host pow, rounded to REAL.
REAL ZM_RealPwr(REAL base, REAL exp);
