// The host's address: a datagram socket connected (no packet is sent) to an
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

}  // namespace Arpa

void ZM_install_ArpaImpl() { ZM::DeclareProgram("ArpaImpl", {"Arpa"}); }
void ZM_run_ArpaImpl() {}
