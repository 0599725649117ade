// Scaled: the 16.16 fixed-point number.  A Value v stands for v / 65536
// (integer part in the upper 16 bits, fraction in the lower 16), so sums and
// comparisons are plain integer operations; these are the operations that
// need more.
#pragma once

#include "MorvaTypes.h"

namespace Scaled {

typedef INT Value;

// r x 65536 rounded to the nearest integer, halves away from zero (Real.Round
// of Real.FScale(r, 16)); an infinity or NaN raises Real.RangeSignal.
Value FromReal(REAL r);
// The product, rounded at the last bit.  A product outside the range of a
// Value raises RuntimeError.BoundsFault.
Value TIMES(Value a, Value b);
// FromReal(Float(a) / Float(b)), the quotient in single precision.
Value DIVIDE(Value a, Value b);
// The value in single precision (beyond 2^24 the lowest bits are lost).
REAL Float(Value a);
// a x 2^n rounded to the nearest integer, ties to even, in double
// precision; a result outside INT raises RuntimeError.BoundsFault.
INT Scale(Value a, INT n);
// a x 0.5 rounded to the nearest integer, ties to even.
INT Halve(Value a);

}  // namespace Scaled

void ZM_install_ScaledImpl();
void ZM_run_ScaledImpl();
