// The host's own IPv4 address (interface Arpa).
#pragma once

#include "Morva.h"

namespace Arpa {
// An IPv4 address, most significant byte first; 0 is the null address.
using Address = CARD;
// The address of the interface that would carry traffic to the outside
// world, found through a datagram socket; 0 when there is none.
Address MyAddress();
}  // namespace Arpa

extern "C" void ZM_install_ArpaImpl();
extern "C" void ZM_run_ArpaImpl();
