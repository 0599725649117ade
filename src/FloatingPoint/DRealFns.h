// Elementary functions of DREAL arguments over the host mathematics library.
// No domains are checked: the host's NaNs and infinities are returned.
#pragma once

#include "FloatingPointCommon.h"

// The runtime entries: each stores the host function's result through r.
void ZM_DRealExpI(DREAL *r, const DREAL *x);
void ZM_DRealLogI(DREAL *r, const DREAL *x);
void ZM_DRealSqrtI(DREAL *r, const DREAL *x);
void ZM_DRealSinI(DREAL *r, const DREAL *x);
void ZM_DRealCosI(DREAL *r, const DREAL *x);
void ZM_DRealTanI(DREAL *r, const DREAL *x);
void ZM_DRealArcTanI(DREAL *r, const DREAL *y, const DREAL *x);
void ZM_DRealSinHI(DREAL *r, const DREAL *x);
void ZM_DRealCosHI(DREAL *r, const DREAL *x);
void ZM_DRealTanHI(DREAL *r, const DREAL *x);
void ZM_DRealInvSinHI(DREAL *r, const DREAL *x);
void ZM_DRealInvCosHI(DREAL *r, const DREAL *x);
void ZM_DRealInvTanHI(DREAL *r, const DREAL *x);
void ZM_DRealLnGammaI(DREAL *r, const DREAL *x);
void ZM_DRealJ0I(DREAL *r, const DREAL *x);
void ZM_DRealJ1I(DREAL *r, const DREAL *x);
void ZM_DRealJnI(DREAL *r, INT n, const DREAL *x);
void ZM_DRealY0I(DREAL *r, const DREAL *x);
void ZM_DRealY1I(DREAL *r, const DREAL *x);
void ZM_DRealYnI(DREAL *r, INT n, const DREAL *x);

namespace DRealFns {

DREAL Exp(DREAL x);
DREAL Ln(DREAL x);
DREAL Log(DREAL base, DREAL arg);        // Ln(arg) / Ln(base)
DREAL Power(DREAL base, DREAL exponent);  // Exp(exponent x Ln(base))
DREAL Root(DREAL index, DREAL arg);       // Exp(Ln(arg) / index)
DREAL SqRt(DREAL x);
DREAL Sin(DREAL x);
DREAL SinDeg(DREAL x);
DREAL Cos(DREAL x);
DREAL CosDeg(DREAL x);
DREAL Tan(DREAL x);
DREAL TanDeg(DREAL x);
DREAL ArcTan(DREAL y, DREAL x);
DREAL ArcTanDeg(DREAL y, DREAL x);
DREAL SinH(DREAL x);
DREAL CosH(DREAL x);
DREAL TanH(DREAL x);
DREAL CotH(DREAL x);  // 1 / TanH(x)
DREAL InvSinH(DREAL x);
DREAL InvCosH(DREAL x);
DREAL InvTanH(DREAL x);
DREAL InvCotH(DREAL x);  // InvTanH(1 / x)
DREAL LnGamma(DREAL x);
DREAL Gamma(DREAL x);  // Exp(LnGamma(x)): always positive
DREAL J0(DREAL x);
DREAL J1(DREAL x);
DREAL Jn(INT n, DREAL x);
DREAL Y0(DREAL x);
DREAL Y1(DREAL x);
DREAL Yn(INT n, DREAL x);

struct Rational {
  INT num, den;
};
// A continued-fraction approximation whose terms stay within limit; a limit
// below 1 raises FloatingPointCommon.Error with code 5.
Rational RationalFromDReal(DREAL d, INT limit);
// TRUE when x = 0 or |x| < 2^distance.
BOOL AlmostZero(DREAL x, INT distance);
// TRUE when |a - b| <= max(|a|, |b|) x 2^distance (both finite).
BOOL AlmostEqual(DREAL a, DREAL b, INT distance);

}  // namespace DRealFns
