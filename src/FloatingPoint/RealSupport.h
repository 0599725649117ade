// REAL support for modules: classification, example values, range-checked
// conversions to INT, and the arithmetic as interface procedures.
#pragma once

#include "FloatingPointCommon.h"

namespace RealSupport {

// Class codes: 0 zero, 1 subnormal, 2 normal, 3 infinity, 4 the NaN whose
// fraction is exactly 1 (0x7F800001 with either sign), 5 any other NaN.
CARD Classify(REAL x);
// A representative value of a class: the smallest (min) or largest of the
// subnormals and of the normals, +infinity, 0x7F800001, 0x7F800002; 0 else.
REAL Example(CARD cls, BOOL min);
REAL IntToReal(INT i);
REAL CardToReal(CARD c);

// Fix, Round, Ceiling and Floor check the range first: |x| <= 2^31 and not
// an infinity or NaN, else FloatingPointCommon.Error with code 5.
INT Fix(REAL x);    // truncation; Fix(2^31) is 2147483647
INT Round(REAL x);  // halves away from zero
REAL FScale(REAL x, INT n);  // as Real.FScale
REAL Neg(REAL x);
REAL Abs(REAL x);
REAL Add(REAL a, REAL b);
REAL Sub(REAL a, REAL b);
REAL Mul(REAL a, REAL b);
REAL Div(REAL a, REAL b);
// IEEE comparisons: FALSE when either is a NaN, except Ne.
BOOL Gt(REAL a, REAL b);
BOOL Ge(REAL a, REAL b);
BOOL Lt(REAL a, REAL b);
BOOL Le(REAL a, REAL b);
BOOL Eq(REAL a, REAL b);
BOOL Ne(REAL a, REAL b);
REAL Min(REAL a, REAL b);
REAL Max(REAL a, REAL b);
REAL Pwr(REAL a, REAL b);
REAL Ceiling(REAL x);  // the smallest whole number not below x, as a REAL
REAL Floor(REAL x);    // the largest whole number not above x, as a REAL

}  // namespace RealSupport
