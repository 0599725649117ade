// Classful address arithmetic, and the host's address: a datagram socket connected (no packet is sent) to an
// outside address, and the local address the host chose for it.
#include "Arpa.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "KRTXSysCalls.h"
#include "PosixSysCalls.h"
#include "ZMDeclare.h"

namespace Arpa {

Address MyAddress() {
  INT fd = KRTXSysCalls::CreateSocket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  // An address of the documentation range: any route to the outside serves.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(0xC0000201u);  // 192.0.2.1
  Address result = 0;
  if (KRTXSysCalls::Connect(fd, &to, sizeof to) >= 0) {
    sockaddr_in me{};
    if (KRTXSysCalls::GetSocketName(fd, &me) >= 0) result = ntohl(me.sin_addr.s_addr);
  }
  PosixSysCalls::Close(fd);
  return result;
}


namespace {
Address subnetted = 0x0A000000;  // 10.0.0.0
}  // namespace

INT NetClass(Address a) {
  if ((a & 0x80000000u) == 0) return 0;
  if ((a & 0xC0000000u) == 0x80000000u) return 1;
  return 2;
}
Address NetMask(Address a) {
  static const Address kMasks[] = {0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};
  return kMasks[NetClass(a)];
}
Address NetNumber(Address a) { return a & NetMask(a); }
Address SubnetAndHostNumber(Address a) { return a & ~NetMask(a); }
Address NetAndSubnetMask(Address a) {
  return NetClass(a) == 0 && NetNumber(a) == subnetted ? 0xFFFFFC00u : NetMask(a);
}
void SetSubnettedNetwork(Address netNumber) { subnetted = netNumber; }
Address SubnettedNetwork() { return subnetted; }

BOOL IsMyAddress(Address a) { return a != 0 && a == MyAddress(); }
List::LIST MyAddresses() {
  auto *r = ZM::New<AddressRep>();
  r->address = MyAddress();
  return List::Cons(r, nullptr);
}

}  // namespace Arpa

void ZM_install_ArpaImpl() { ZM::DeclareProgram("ArpaImpl", {"Arpa"}); }
void ZM_run_ArpaImpl() {}
