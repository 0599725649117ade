// Elementary functions of DREALs: the host library, and a few formulas over
// it.
#include <cmath>

#include "DRealFns.h"
#include "DRealSupport.h"
#include "FloatingPointRaise.h"

// Provides the DREAL functions in two layers. The entries at the top pass their arguments to the
// host library and store the result through a pointer; the functions in the namespace take and
// return plain values and reach the host through those entries. Logarithms to a base, powers,
// roots and degree variants are formulas over the simpler functions, so they carry on their
// rounding, NaNs and infinities. The comparisons and the rational approximation at the end rest on
// DRealSupport for scaling, classifying and truncating.
void ZM_DRealExpI(DREAL *r, const DREAL *x) { *r = std::exp(*x); }
void ZM_DRealLogI(DREAL *r, const DREAL *x) { *r = std::log(*x); }
void ZM_DRealSqrtI(DREAL *r, const DREAL *x) { *r = std::sqrt(*x); }
void ZM_DRealSinI(DREAL *r, const DREAL *x) { *r = std::sin(*x); }
void ZM_DRealCosI(DREAL *r, const DREAL *x) { *r = std::cos(*x); }
void ZM_DRealTanI(DREAL *r, const DREAL *x) { *r = std::tan(*x); }
void ZM_DRealArcTanI(DREAL *r, const DREAL *y, const DREAL *x) { *r = std::atan2(*y, *x); }
void ZM_DRealSinHI(DREAL *r, const DREAL *x) { *r = std::sinh(*x); }
void ZM_DRealCosHI(DREAL *r, const DREAL *x) { *r = std::cosh(*x); }
void ZM_DRealTanHI(DREAL *r, const DREAL *x) { *r = std::tanh(*x); }
void ZM_DRealInvSinHI(DREAL *r, const DREAL *x) { *r = std::asinh(*x); }
void ZM_DRealInvCosHI(DREAL *r, const DREAL *x) { *r = std::acosh(*x); }
void ZM_DRealInvTanHI(DREAL *r, const DREAL *x) { *r = std::atanh(*x); }
// lgamma_r: the sign goes to a local, not to the process-wide signgam.
void ZM_DRealLnGammaI(DREAL *r, const DREAL *x) {
  int sign;
  *r = ::lgamma_r(*x, &sign);
}
void ZM_DRealJ0I(DREAL *r, const DREAL *x) { *r = ::j0(*x); }
void ZM_DRealJ1I(DREAL *r, const DREAL *x) { *r = ::j1(*x); }
void ZM_DRealJnI(DREAL *r, INT n, const DREAL *x) { *r = ::jn(n, *x); }
void ZM_DRealY0I(DREAL *r, const DREAL *x) { *r = ::y0(*x); }
void ZM_DRealY1I(DREAL *r, const DREAL *x) { *r = ::y1(*x); }
void ZM_DRealYnI(DREAL *r, INT n, const DREAL *x) { *r = ::yn(n, *x); }

namespace DRealFns {

namespace {
constexpr DREAL kPi = 3.141592653589793;
typedef void (*Unary)(DREAL *, const DREAL *);
// Turns an entry that works through pointers into a call by value. Entries with a second argument
// do not fit Unary, so ArcTan, Jn and Yn do the same by hand.
DREAL Call(Unary f, DREAL x) {
  DREAL r;
  f(&r, &x);
  return r;
}
}  // namespace

DREAL Exp(DREAL x) { return Call(ZM_DRealExpI, x); }
DREAL Ln(DREAL x) { return Call(ZM_DRealLogI, x); }
DREAL Log(DREAL base, DREAL arg) { return Ln(arg) / Ln(base); }
// Needs a positive base for an ordinary result: Ln of a negative number is a NaN that carries
// through, so even Power(-2, 2) is a NaN.
DREAL Power(DREAL base, DREAL exponent) { return Exp(exponent * Ln(base)); }
DREAL Root(DREAL index, DREAL arg) { return Exp(Ln(arg) / index); }
DREAL SqRt(DREAL x) { return Call(ZM_DRealSqrtI, x); }
DREAL Sin(DREAL x) { return Call(ZM_DRealSinI, x); }
DREAL SinDeg(DREAL x) { return Sin((kPi / 180.0) * x); }
DREAL Cos(DREAL x) { return Call(ZM_DRealCosI, x); }
// The factor kPi / 180 is rounded, so exact angles give near results: CosDeg(90) is a tiny number,
// not 0.
DREAL CosDeg(DREAL x) { return Cos((kPi / 180.0) * x); }
DREAL Tan(DREAL x) { return Call(ZM_DRealTanI, x); }
DREAL TanDeg(DREAL x) { return Tan((kPi / 180.0) * x); }
DREAL ArcTan(DREAL y, DREAL x) {
  DREAL r;
  ZM_DRealArcTanI(&r, &y, &x);
  return r;
}
DREAL ArcTanDeg(DREAL y, DREAL x) { return (180.0 / kPi) * ArcTan(y, x); }
DREAL SinH(DREAL x) { return Call(ZM_DRealSinHI, x); }
DREAL CosH(DREAL x) { return Call(ZM_DRealCosHI, x); }
DREAL TanH(DREAL x) { return Call(ZM_DRealTanHI, x); }
DREAL CotH(DREAL x) { return 1.0 / TanH(x); }
DREAL InvSinH(DREAL x) { return Call(ZM_DRealInvSinHI, x); }
DREAL InvCosH(DREAL x) { return Call(ZM_DRealInvCosHI, x); }
DREAL InvTanH(DREAL x) { return Call(ZM_DRealInvTanHI, x); }
DREAL InvCotH(DREAL x) { return InvTanH(1.0 / x); }
DREAL LnGamma(DREAL x) { return Call(ZM_DRealLnGammaI, x); }
DREAL Gamma(DREAL x) { return Exp(LnGamma(x)); }
DREAL J0(DREAL x) { return Call(ZM_DRealJ0I, x); }
DREAL J1(DREAL x) { return Call(ZM_DRealJ1I, x); }
DREAL Jn(INT n, DREAL x) {
  DREAL r;
  ZM_DRealJnI(&r, n, &x);
  return r;
}
DREAL Y0(DREAL x) { return Call(ZM_DRealY0I, x); }
DREAL Y1(DREAL x) { return Call(ZM_DRealY1I, x); }
DREAL Yn(INT n, DREAL x) {
  DREAL r;
  ZM_DRealYnI(&r, n, &x);
  return r;
}

BOOL AlmostZero(DREAL x, INT distance) {
  // Zero is tested on its own because the scaled bound can underflow to 0 for a very negative
  // distance, and 0 > 0 would fail. With distance -10 the bound is 1/1024, so 0.0005 passes and
  // 0.001 does not.
  return x == 0.0 || DRealSupport::FScale(1.0, distance) > std::fabs(x);
}

BOOL AlmostEqual(DREAL a, DREAL b, INT distance) {
  if (DRealSupport::Classify(b) > 2 || DRealSupport::Classify(a) > 2) return false;
  DREAL diff = std::fabs(a - b);
  DREAL m = std::fmax(std::fabs(a), std::fabs(b));
  if (diff == m) return true;
  // The tolerance grows with the larger operand: for 1000 and 1001, distance -9 allows about 1.96
  // and passes, while -10 allows about 0.98 and fails.
  return DRealSupport::FScale(m, distance) >= diff;
}

Rational RationalFromDReal(DREAL d, INT limit) {
  if (limit < 1) FloatingPointRaise::Error(FloatingPointCommon::OutOfRange);
  if (d > static_cast<DREAL>(limit)) return {limit, 1};
  if (-d > static_cast<DREAL>(static_cast<REAL>(limit))) return {-limit, 1};
  INT sign = 1;
  if (d < 0) {
    sign = -1;
    d = -d;
  }
  if (d == 1.0) return {sign, 1};
  // Must come before the inversion: x * limit would then be about 1, the loop could be skipped,
  // and the swapped result would have denominator 0.
  if (d == static_cast<DREAL>(limit)) return {sign * limit, 1};
  bool inverted = false;
  // Working on a value below 1 makes the denominator the larger term, so keeping curD within limit
  // bounds the numerator too.
  if (d > 1.0) {
    d = 1.0 / d;
    inverted = true;
  }
  DREAL x = d;
  int64_t prevN = 1, curN = 0, prevD = 0, curD = 1;
  // A value too small for any denominator within limit stays 0/1; this also keeps 0 away from the
  // division below.
  if (x * limit > 1.0) {
    for (;;) {
      DREAL y = 1.0 / x;
      int64_t A = DRealSupport::Fix(y);
      // Each step builds the next convergent from the last two. For 3.14159 and limit 100, x
      // starts at 0.3183 and A is 3 then 7, giving 1/3 and 7/22, which is returned inverted as
      // 22/7.
      int64_t nd = A * curD + prevD, nn = A * curN + prevN;
      prevD = curD;
      curD = nd;
      prevN = curN;
      curN = nn;
      x = y - static_cast<DREAL>(A);
      // Stops when the next denominator, about curD / x + prevD, would reach limit. An exact
      // fraction leaves x at 0 and stops here too, before the next 1.0 / x.
      if (static_cast<DREAL>(static_cast<REAL>(curD)) >= x * (limit - prevD)) break;
    }
  }
  if (inverted) return {static_cast<INT>(sign * curD), static_cast<INT>(curN)};
  return {static_cast<INT>(sign * curN), static_cast<INT>(curD)};
}

}  // namespace DRealFns
