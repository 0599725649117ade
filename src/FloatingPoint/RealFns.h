// Elementary functions of REAL arguments, computed entirely in single
// precision by the system's own algorithms and constants (not the host
// library): page geometry depends on their exact results.
//
// Domain and range failures raise FloatingPointCommon.Error with code 0; the
// argument reductions raise it with code 5 when the reduced quantity exceeds
// 2^31 (a NaN included).
#pragma once

#include "FloatingPointCommon.h"

namespace RealFns {

REAL Exp(REAL x);
REAL Ln(REAL x);
REAL Log(REAL base, REAL arg);        // Ln(arg) / Ln(base)
REAL Power(REAL base, REAL exponent);  // 0^0 = 1, 0^y = 0, else Exp(y Ln(base))
REAL Root(REAL index, REAL arg);       // Exp(Ln(arg) / index)
REAL SqRt(REAL x);
REAL Sin(REAL x);
REAL SinDeg(REAL x);
REAL Cos(REAL x);
REAL CosDeg(REAL x);
REAL Tan(REAL x);
REAL TanDeg(REAL x);
REAL ArcTan(REAL y, REAL x);  // the angle of (x, y), in (-pi, pi]
REAL ArcTanDeg(REAL y, REAL x);
REAL CoTan(REAL x);
REAL CoTanDeg(REAL x);
REAL ArcSin(REAL x);
REAL ArcSinDeg(REAL x);
REAL ArcCos(REAL x);
REAL ArcCosDeg(REAL x);
REAL SinH(REAL x);
REAL CosH(REAL x);
REAL TanH(REAL x);
REAL CotH(REAL x);
REAL InvSinH(REAL x);
REAL InvCosH(REAL x);
REAL InvTanH(REAL x);
REAL InvCotH(REAL x);
REAL LnGamma(REAL x);
REAL Gamma(REAL x);
REAL J0(REAL x);
REAL J1(REAL x);
REAL Jn(INT n, REAL x);

struct Rational {
  INT num, den;
};
// The best approximation num / den of x with |num| and den at most limit,
// by continued fractions in exact integer arithmetic.
Rational RationalFromReal(REAL x, INT limit);
// TRUE when the biased exponent of x is at most distance.
BOOL AlmostZero(REAL x, INT distance);
// TRUE when a and b agree to within a distance measured on their biased
// exponents (126 admits any two finite values of one sign).
BOOL AlmostEqual(REAL a, REAL b, INT distance);

}  // namespace RealFns
