// The file-listing form of a time: "05-Jan-1999 13:45:07 PST".
#pragma once

#include "Convert.h"

namespace ConvertExtras {

using Rope::REFTEXT;
using Rope::ROPE;

// In the default zone when its name is one of the system's own zone names
// and agrees with the zone's rules; otherwise, and always when gmt, in
// Greenwich time with the name "GMT".
REFTEXT AppendFileDate(REFTEXT to, BasicTime::GMT from, BOOL gmt);
ROPE RopeFromFileDate(BasicTime::GMT from, BOOL gmt);

}  // namespace ConvertExtras
