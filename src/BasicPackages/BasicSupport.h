// Host strings for the basic packages: NUL-terminated copies of ropes in the
// collected heap, and ropes back from them.
#pragma once

#include "BootSupport.h"
#include "Rope.h"

namespace BasicSupport {
// A fresh NUL-terminated copy of the rope (an empty string for NIL).
char *HostString(ROPE r);
// NIL for NIL or the empty string.
ROPE RopeFromHostString(const char *s);
}  // namespace BasicSupport
