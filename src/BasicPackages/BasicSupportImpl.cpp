/*
 * Hands both conversions on to UXStrings, adding no checks of its own.
 */
#include "BasicSupport.h"

#include "UXStrings.h"

namespace BasicSupport {

char *HostString(ROPE r) { return UXStrings::Create(r); }

ROPE RopeFromHostString(const char *s) { return UXStrings::ToRope(s); }

}  // namespace BasicSupport
