// The one raiser of PostScript errors (interface PS2InternalErrors).
#pragma once

#include "PS2Types.h"

namespace PS2InternalErrors {

// Raises PS2Types::Error with the code; never returns.
[[noreturn]] void CommonError(PS2Types::PS2ErrorCode code);

}  // namespace PS2InternalErrors
