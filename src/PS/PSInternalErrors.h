// The one raiser of level 1 PostScript errors (interface PSInternalErrors).
#pragma once

#include "PSTypes.h"

namespace PSInternalErrors {

// Raises PSTypes::Error with the code; never returns.
[[noreturn]] void CommonError(PSTypes::ErrorCode code);
// invalidfont.
[[noreturn]] void CommonInvalidFont();

}  // namespace PSInternalErrors
