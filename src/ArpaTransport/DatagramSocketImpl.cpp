// UDP sockets over the runtime's socket calls; host errors by name.
#include "DatagramSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "KRTXSysCalls.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"

namespace DatagramSocket {

namespace {

// Wraps each host socket call so that a failure leaves as Error with a code atom, chosen from the
// negative result. The socket's lock guards its descriptor, the list of receivers and the kick
// count, but is not held during a host call, so Kick can get in while a receive waits. A receive
// enters itself in the list, waits, and on an abort compares kick counts to tell Kick from other
// aborts.
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

[[noreturn]] void Fail(const char *code) { ZM::Raise(Error, ErrorArgs{A(code)}); }

// A result of 0 or more carries no errno; it comes here from a send that took fewer bytes than
// asked.
[[noreturn]] void FailFromRes(INT r) {
  if (r >= 0) Fail("failure");
  switch (PosixErrno::ErrnoFromRes(r)) {
    case PosixErrno::kEIO:
    case PosixErrno::kEMFILE:
    case PosixErrno::kENFILE:
      Fail("transientError");
    case PosixErrno::kEDESTADDRREQ:
    case PosixErrno::kEHOSTDOWN:
    case PosixErrno::kEHOSTUNREACH:
    case PosixErrno::kENETDOWN:
    case PosixErrno::kENETUNREACH:
      Fail("unreachable");
    case PosixErrno::kEMSGSIZE:
      Fail("datagramTooLong");
    case PosixErrno::kETIMEDOUT:
      Fail("timeout");
    default:
      Fail("failure");
  }
}

sockaddr_in SockAddr(Arpa::Address address, CARD port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

INT FD(Object s) {
  ZM::MonitorGuard g(s->lock);
  return s->fd;
}

}  // namespace

Object Create(CARD localPort) { return CreateAt(0, localPort); }

Object CreateAt(Arpa::Address localAddress, CARD localPort) {
  INT fd = KRTXSysCalls::CreateSocket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) FailFromRes(fd);
  sockaddr_in at = SockAddr(localAddress, localPort);
  INT r = KRTXSysCalls::Bind(fd, &at, sizeof at);
  if (r < 0) {
    // No object owns the descriptor yet, so it is closed before the raise.
    PosixSysCalls::Close(fd);
    FailFromRes(r);
  }
  auto *s = ZM::New<ObjectRep>();
  s->fd = fd;
  return s;
}

Local GetLocal(Object s) {
  sockaddr_in a{};
  INT r = KRTXSysCalls::GetSocketName(FD(s), &a);
  if (r < 0) FailFromRes(r);
  return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

INT GetMaxDatagramSize() { return kMaxDatagramSize; }

void Destroy(Object s) {
  INT fd;
  {
    ZM::MonitorGuard g(s->lock);
    fd = s->fd;
    // Taking the descriptor and leaving -1 under one hold of the lock lets only one caller close
    // it.
    s->fd = -1;
  }
  if (fd >= 0) PosixSysCalls::Close(fd);
}

void UnsafeSend(Object s, Arpa::Address address, CARD port, const CHAR *base, INT start, INT count) {
  sockaddr_in to = SockAddr(address, port);
  INT r = KRTXSysCalls::SendTo(FD(s), base + start, count, 0, &to, sizeof to, 0);
  if (r != count) FailFromRes(r);
}

void Send(Object s, Arpa::Address address, CARD port, Rope::REFTEXT buffer, INT start, INT count) {
  if (start < 0 || start > INT(buffer->length)) Fail("datagramTooShort");
  INT n = INT(buffer->length) - start;
  // With length 5, start 1 and count 100, n is 4; start 5 gives 0, an empty datagram.
  if (count < n) n = count < 0 ? 0 : count;
  UnsafeSend(s, address, port, buffer->text, start, n);
}

RecvResult UnsafeRecv(Object s, CHAR *base, INT start, INT count, INT timeout) {
  INT fd, generation;
  {
    ZM::MonitorGuard g(s->lock);
    fd = s->fd;
    generation = s->kicks;
    if (s->receiverCount < 8) s->receivers[s->receiverCount++] = Process::GetCurrent();
  }
  PROCESS me = Process::GetCurrent();
  // Leaves the list on a return and on a raise alike, so that a later Kick does not abort a
  // process that has moved on. The last entry fills the gap; order does not matter.
  ZM::Cleanup leave([&] {
    ZM::MonitorGuard g(s->lock);
    for (INT i = 0; i < s->receiverCount; i++)
      if (s->receivers[i].thread == me.thread) {
        s->receivers[i] = s->receivers[--s->receiverCount];
        break;
      }
  });
  sockaddr_in from{};
  INT fromLength = sizeof from;
  INT r = 0;
  BOOL stopped = false;
  // 0 stands for no limit in the call below, so a timeout of 0 becomes 1 and 250 becomes 251.
  INT limit = timeout < 0 ? 0 : timeout + 1;
  ZM::Catch([&] { r = KRTXSysCalls::RecvFrom(fd, base + start, count, 0, &from, &fromLength, limit); },
            [&](const ZM::Raised &raised) {
              if (!raised.Is(RuntimeError::Aborted)) return ZM::Reject();
              ZM::MonitorGuard g(s->lock);
              // An unchanged count means the abort was not from Kick, and it passes on to the
              // caller.
              if (s->kicks == generation) return ZM::Reject();
              stopped = true;
              return ZM::UnwindWith(0);
            });
  if (stopped) Fail("stopped");
  if (r < 0) FailFromRes(r);
  return {r, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
}

RecvResult Recv(Object s, Rope::REFTEXT buffer, INT start, INT count, INT timeout) {
  if (start < 0 || start > INT(buffer->maxLength)) Fail("invalidBuffer");
  INT n = INT(buffer->maxLength) - start;
  if (count < n) n = count < 0 ? 0 : count;
  RecvResult r = UnsafeRecv(s, buffer->text, start, n, timeout);
  // Counts from the start of the buffer: 4 bytes received at 90 give length 94.
  buffer->length = uint16_t(start + r.bytes);
  return r;
}

void Kick(Object s) {
  ZM::MonitorGuard g(s->lock);
  // Counted under the same hold of the lock as the aborts, so a receiver that catches one finds
  // the count changed.
  s->kicks++;
  for (INT i = 0; i < s->receiverCount; i++) Process::Abort(s->receivers[i]);
}

}  // namespace DatagramSocket

void ZM_install_DatagramSocketImpl() { ZM::DeclareProgram("DatagramSocketImpl", {"DatagramSocket"}); }
void ZM_run_DatagramSocketImpl() {}
