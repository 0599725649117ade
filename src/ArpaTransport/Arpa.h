// IPv4 addresses (interface Arpa): the classful arithmetic of addresses,
// the network-and-subnet mask that tells broadcast addresses, and this
// machine's own address.
#pragma once

#include "List.h"
#include "Morva.h"

namespace Arpa {
// An IPv4 address, most significant byte first; 0 is the null address.
using Address = CARD;

// 0 for class A (top bit 0), 1 for class B (top bits 10), 2 for every
// address from 0xC0000000 up.
INT NetClass(Address a);
inline INT NetType(Address a) { return NetClass(a); }
Address NetMask(Address a);
Address NetNumber(Address a);
Address SubnetAndHostNumber(Address a);
// 0xFFFFFC00 for an address of the subnetted class A network, otherwise
// the class mask.
Address NetAndSubnetMask(Address a);
// The subnetted class A network's number (a setting; 10.0.0.0 at start).
void SetSubnettedNetwork(Address netNumber);
Address SubnettedNetwork();

// The address of the interface that would carry traffic to the outside
// world, found through a datagram socket; 0 when there is none.
Address MyAddress();
BOOL IsMyAddress(Address a);
// A list of one REF to MyAddress.
List::LIST MyAddresses();

struct AddressRep {
  Address address;
  static constexpr const char *kTypeString = "Arpa.AddressRep";
};
}  // namespace Arpa

extern "C" void ZM_install_ArpaImpl();
extern "C" void ZM_run_ArpaImpl();
