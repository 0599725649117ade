// The floating-point state interface and the number types of the package.
//
// REAL is IEEE single precision, DREAL double precision, EXTENDED quadruple
// precision (used only inside the DREAL conversions), DCARD and DINT the
// 64-bit unsigned and two's-complement integers.  The host FPU stays in IEEE
// default mode for the whole life of the process: arithmetic never traps,
// rounds to nearest even, and the package looks at values to decide what to
// raise.
#pragma once

#include <cstdint>

#include "MorvaTypes.h"
#include "RuntimeError.h"

typedef uint64_t DCARD;
typedef int64_t DINT;
typedef __float128 EXTENDED;

namespace FloatingPointCommon {

// The one-word argument of Error.  Code 5 is an out-of-range conversion,
// code 0 a domain or range failure of an elementary function; codes 1 to 4
// exist for callers (who tell 1 and 3 from the others) but are never raised.
struct ErrorArgs {
  CARD code;
};
enum : CARD { FunctionFailure = 0, OutOfRange = 5 };
inline ZM::ErrorOf<ErrorArgs> Error{"FloatingPointCommon.Error"};

// 0x38 when the state word is not 0, else 0.
CARD SupportedExceptionErrors();
// No sticky flags are kept: all three answer 0.
CARD SupportedStickyFlags();
CARD GetStickyFlags();
CARD SetStickyFlags(CARD flags);

}  // namespace FloatingPointCommon

namespace FloatingPointPrivate {

// The state word: 0, and nothing in the package sets it.
extern CARD state;
// Answers the current state word and changes nothing.
CARD SetState(CARD newState);

}  // namespace FloatingPointPrivate
