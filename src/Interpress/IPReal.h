// The REAL arithmetic of the Interpress operators (FLOOR, CEILING, TRUNC,
// ROUND, MOD, REM) and the conversion of a REAL into a rational pair that the
// master writer uses for non-integral numbers.  All values are REALs.
#pragma once

#include "Morva.h"

namespace IPReal {

// Integral REALs by truncation toward zero; a value that is not finite, or
// too large to have a fraction (2^31 or more), is returned unchanged.
REAL Floor(REAL x);
REAL Ceiling(REAL x);
REAL Trunc(REAL x);
REAL Round(REAL x);  // Floor(x + 0.5): halves round upward
REAL Mod(REAL a, REAL b);  // a - b * Floor(a / b): the sign of b
REAL Rem(REAL a, REAL b);  // a - b * Trunc(a / b): the sign of a

// The sign travels in the numerator; the denominator is never negative.
struct Rational {
  INT numerator;
  INT denominator;
};
// Continued fractions with integer convergents, numerator at most 32767 and
// denominator at most 65535 (the first convergent is not checked).
Rational ShortRationalFromReal(REAL x);
// Continued fractions in REAL arithmetic until the convergent agrees with x
// to about 21 bits or a term would pass kMaxConvertible.  A value that is not
// finite gives (0, 0).
Rational RationalFromReal(REAL x);

// The significand bits of a REAL and the largest numerator or denominator
// RationalFromReal gives (2^31 - 256, the largest REAL below 2^31).
constexpr INT kMantissaBits = 24;
constexpr INT kMaxConvertible = 2147483392;

}  // namespace IPReal

extern "C" void ZM_install_IPRealImpl();
extern "C" void ZM_run_IPRealImpl();
