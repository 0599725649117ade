// Small runtime helpers of the Rope and Atom packages: type indexes by type
// string.
#pragma once

#include <cstring>

#include "Morva.h"
#include "ZMMonitor.h"

namespace RopeSupport {

// Registers a type string (or finds it) and answers its index.
inline ZM_TypeIndex TypeFor(const char *typeString) {
  return ZM_GetTypeIndexN(typeString, std::strlen(typeString));
}

// Deprecated names of ZM::MonitorLock and ZM::MonitorGuard, kept only until
// code written against them has been converted.
using MonitorLock = ::ZM::MonitorLock;
using Guard = ::ZM::MonitorGuard;

}  // namespace RopeSupport
