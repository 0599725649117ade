// REAL conversions: the four roundings to INT, scaling by powers of two, and
// decimal pairs (an integer significand and a power of ten).
#pragma once

#include "FloatingPointCommon.h"

namespace Real {

// Raised by Fix, Round, Ceiling and Floor when given an infinity or a NaN.
// The arguments are the flag set (0x20) and 0; the one result word is
// ignored.  Resumed, the conversion goes on with its saturated value.
struct RangeArgs {
  CARD flags;
  CARD zero;
};
inline ZM::SignalOf<RangeArgs> RangeSignal{"Real.RangeSignal"};
// A second error of the interface, kept for callers that name it; nothing
// raises it.
inline ZM::Error Error{"Real.Error"};

// x times 2^n: exact by the exponent field when the result stays normal,
// else step by step, each step rounding.
REAL FScale(REAL x, INT n);
// Truncation toward zero; values beyond INT saturate, a NaN gives 2147483647.
INT Fix(REAL x);
// Nearest, halves away from zero (the runtime's REAL rounding).
INT Round(REAL x);
INT Ceiling(REAL x);
INT Floor(REAL x);

// fr x 10^exp10, rounded at each step.
REAL PairToReal(INT fr, INT exp10);

enum PairType : INT { Normal = 0, Zero = 1, Infinity = 2, NaN = 3 };
struct Pair {
  INT type;
  INT fr;
  INT exp10;
};
// For a normal value: fr has `precision` digits (9 at most, the digits an INT
// always holds; below 1 counts as 1) and r = fr x 10^exp10 up to the rounding
// of the last digit.
Pair RealToPair(REAL r, INT precision);

}  // namespace Real

namespace Ieee {

struct Unpacked {
  uint32_t words[3];
};
struct Extended {
  uint32_t words[4];
};
// Not implemented: each raises RuntimeError.UnnamedError.
Unpacked Unpack(REAL r);
REAL Pack(Unpacked u);
Extended CVExtended(Unpacked u);

}  // namespace Ieee
