// DREAL support: the entry points of module code for DREAL arithmetic,
// comparisons and conversions (operands by reference, the result reference
// first), the quadruple-precision entries behind the exact conversions, and
// the interface DRealSupport.
#pragma once

#include "FloatingPointCommon.h"

void ZM_DFloatInt(DREAL *r, INT i);
void ZM_DFloatCard(DREAL *r, CARD c);
void ZM_DFloatReal(DREAL *r, REAL x);
REAL ZM_FloatDRealI(const DREAL *d);
void ZM_DRealNegI(DREAL *r, const DREAL *d);
void ZM_DRealAbsI(DREAL *r, const DREAL *d);
void ZM_DRealAddI(DREAL *r, const DREAL *a, const DREAL *b);
void ZM_DRealSubI(DREAL *r, const DREAL *a, const DREAL *b);
void ZM_DRealMulI(DREAL *r, const DREAL *a, const DREAL *b);
void ZM_DRealDivI(DREAL *r, const DREAL *a, const DREAL *b);
BOOL ZM_DRealGtI(const DREAL *a, const DREAL *b);
BOOL ZM_DRealGeI(const DREAL *a, const DREAL *b);
BOOL ZM_DRealLtI(const DREAL *a, const DREAL *b);
BOOL ZM_DRealLeI(const DREAL *a, const DREAL *b);
BOOL ZM_DRealEqI(const DREAL *a, const DREAL *b);
BOOL ZM_DRealNeI(const DREAL *a, const DREAL *b);
void ZM_DRealMinI(DREAL *r, const DREAL *a, const DREAL *b);  // b when either is a NaN
void ZM_DRealMaxI(DREAL *r, const DREAL *a, const DREAL *b);
void ZM_DRealPwrI(DREAL *r, const DREAL *a, const DREAL *b);
void ZM_DRealFloorI(DREAL *r, const DREAL *d);
void ZM_DRealCeilingI(DREAL *r, const DREAL *d);
// frac := the signed fractional part, whole := the whole part (toward zero).
void ZM_DRealModfI(const DREAL *d, DREAL *frac, DREAL *whole);
// 0 zero, 3 infinity, 5 NaN, 2 everything else (subnormals included).
CARD DRealClassifyI(const DREAL *d);

// Quadruple precision, rounded to nearest even; all operands by reference.
void ZM_ExtendedFloatAdd(const EXTENDED *a, const EXTENDED *b, EXTENDED *r);
void ZM_ExtendedFloatSubtract(const EXTENDED *a, const EXTENDED *b, EXTENDED *r);
void ZM_ExtendedFloatMultiply(const EXTENDED *a, const EXTENDED *b, EXTENDED *r);
void ZM_ExtendedFloatDivide(const EXTENDED *a, const EXTENDED *b, EXTENDED *r);
BOOL ZM_ExtendedFloatLess(const EXTENDED *a, const EXTENDED *b);
BOOL ZM_ExtendedFloatEqual(const EXTENDED *a, const EXTENDED *b);
void ZM_ExtendedFromDReal(const DREAL *d, EXTENDED *r);
void ZM_DRealFromExtended(const EXTENDED *e, DREAL *r);

namespace DRealSupport {

// As DRealClassifyI; a class of 7 or more would raise BoundsFault.
CARD Classify(DREAL d);
// 1: smallest/largest subnormal; 2: smallest normal/largest finite;
// 3: +infinity; 4: a quiet NaN; 5: a signalling NaN; else 0.0.
DREAL Example(CARD cls, BOOL min);
REAL DRealToReal(DREAL d);
DREAL IntToDReal(INT i);
DREAL CardToDReal(CARD c);
DREAL RealToDReal(REAL x);
// The largest whole number not above d (it floors, unlike RealSupport.Fix).
// d outside [-2^31, 2^31), or a NaN: FloatingPointCommon.Error, code 5.
INT Fix(DREAL d);
// Nearest, ties to even; the same error when d rounds outside INT or is a NaN.
INT Round(DREAL d);
// d x 2^n, by halving n: FScale(1.0, h) x FScale(d, n - h), h = n / 2.
DREAL FScale(DREAL d, INT n);
DREAL Neg(DREAL d);
DREAL Abs(DREAL d);
DREAL Add(DREAL a, DREAL b);
DREAL Sub(DREAL a, DREAL b);
DREAL Mul(DREAL a, DREAL b);
DREAL Div(DREAL a, DREAL b);
BOOL Gt(DREAL a, DREAL b);
BOOL Ge(DREAL a, DREAL b);
BOOL Lt(DREAL a, DREAL b);
BOOL Le(DREAL a, DREAL b);
BOOL Eq(DREAL a, DREAL b);
BOOL Ne(DREAL a, DREAL b);
DREAL Min(DREAL a, DREAL b);
DREAL Max(DREAL a, DREAL b);
DREAL Pwr(DREAL a, DREAL b);
DREAL Floor(DREAL d);
DREAL Ceiling(DREAL d);

}  // namespace DRealSupport
