// Text forms of IO.Error: the code's name and the one-line description.
#pragma once

#include "IO.h"

namespace IOErrorFormatting {

// The code atom's name, or "code <n>" for a code without one.
Rope::ROPE RopeFromErrorCode(IO::ErrorCode ec);
// "IO.Error[<code>: <msg> (<detail>/<detail>...)]"; the ": <msg>" part only
// for a non-empty msg, the parenthesis only with details.
Rope::ROPE FormatError(IO::ErrorCode ec, List::LIST details, Rope::ROPE msg);

}  // namespace IOErrorFormatting
