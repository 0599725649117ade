// The black-generation and undercolour-removal functions of the level 1
// colour operators as the graphics state evaluates them (interface
// PSGraphicsColorPrivate).
#pragma once

#include "PSGraphics.h"

namespace PSGraphicsColorPrivate {

// The procedure's result for x, run on the record's instance (0.0 for a
// record without one); on an instance of version 0.0 a result outside
// -1..1 is rangecheck.  Not clamped.
REAL CalculateBlackGeneration(REAL x, PSGraphics::ProcRecord record);
REAL CalculateUnderColorRemoval(REAL x, PSGraphics::ProcRecord record);

}  // namespace PSGraphicsColorPrivate
