// Small runtime helpers of the Rope and Atom packages: type indexes by type
// string and the monitor lock that guards their shared tables.
#pragma once

#include <cstring>

#include "Morva.h"
#include "ZMLock.h"

namespace RopeSupport {

// Registers a type string (or finds it) and answers its index.
inline ZM_TypeIndex TypeFor(const char *typeString) {
  return ZM_GetTypeIndexN(typeString, std::strlen(typeString));
}

// The lock that guards the packages' shared tables: a kernel monitor lock
// (a waiter gives up its run permit); Guard holds it for a scope and releases
// it when an ERROR unwinds through.
using MonitorLock = ::ZM_TableLock;
using Guard = ::ZM_TableGuard;

}  // namespace RopeSupport
