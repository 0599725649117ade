// The package Communication: this host's identity as a Quern host number.
#pragma once

#include <cstdint>

#include "MorvaTypes.h"

namespace Quern {
// A 48-bit host number: its six bytes in order, in two words (the last two
// bytes of the second word are 0).  The first byte's least significant bit
// is the group bit, as in an Ethernet address.
struct Host {
  uint8_t bytes[8];
  bool operator==(const Host &o) const;
};
// A copy of the processor identity's first six bytes.
Host GetThisHost();
// True when the group bit of the first byte is set.
BOOL IsMulticastHost(Host host);
}  // namespace Quern

extern "C" void ZM_install_QuernImpl();
extern "C" void ZM_run_QuernImpl();
extern "C" void ZM_install_Communication();
extern "C" void ZM_run_Communication();
