// The clocks of usertime and realtime (interface PS2UserTime).
#pragma once

#include "Morva.h"

namespace PS2UserTime {

// kind 1: a process-wide counter, advanced by each call; kind 2: milliseconds
// since the module started; kind 3: user plus system CPU time of the process
// in milliseconds.  Any other kind raises RuntimeError.BoundsFault.
INT GetUserTime(INT kind);

}  // namespace PS2UserTime
