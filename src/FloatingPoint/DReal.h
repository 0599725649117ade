// DREAL conversions to DINT and to decimal pairs, exact through quadruple
// precision.
#pragma once

#include "FloatingPointCommon.h"

namespace DReal {

DREAL FScale(DREAL d, INT n);  // DRealSupport.FScale
// Fix truncates, Round takes the nearest with ties to even; Ceiling and Floor
// step from Round.  A magnitude that does not fit a DINT, an infinity or a
// NaN raises RuntimeError.BoundsFault.
DINT Fix(DREAL d);
DINT Round(DREAL d);
DINT Ceiling(DREAL d);
DINT Floor(DREAL d);

enum PairType : INT { Normal = 0, Zero = 1, Infinity = 2, NaN = 3 };
struct Pair {
  INT type;
  DINT fr;
  INT exp10;
};
// For a normal value fr has `precision` digits (at most 18, the digits a DINT
// always holds) and d = fr x 10^exp10 up to the rounding of the last digit.
// A precision below 1 raises RuntimeError.ArithmeticFault.
Pair RealToPair(DREAL d, INT precision);

}  // namespace DReal
