// Small runtime helpers of the Rope and Atom packages: type indexes by type
// string.
#pragma once

#include <cstring>

#include "Morva.h"

namespace RopeSupport {

// Registers a type string (or finds it) and answers its index.
inline ZM_TypeIndex TypeFor(const char *typeString) {
  return ZM_GetTypeIndexN(typeString, std::strlen(typeString));
}

}  // namespace RopeSupport
