// The TCP socket layer over the runtime's socket calls.  Host numbers
// (families, socket types, option levels and names, the urgent-mark ioctl,
// the out-of-band flag) are the host's own, taken by name.
#include "NetworkStreamSupportTCP.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "Commander.h"
#include "Convert.h"
#include "HostDependentSysCalls.h"
#include "IO.h"
#include "KRTXSysCalls.h"
#include "KRT_IO.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "SysCallsUtils.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace NetworkStreamSupportTCP {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }

// Tracing: NIL is off.
IO::STREAM debugStream = nullptr;
// Successful sends still to be traced in full; failed ones are traced without using up the count.
INT sendsToTrace = 0;

// Tracing must not disturb the socket call around it: an IO::Error from the trace stream switches
// tracing off and is swallowed, while other raises pass on.
void Trace(const char *format, IO::Value v1 = {}, IO::Value v2 = {}, IO::Value v3 = {}) {
  // The stream is copied once, so a command that switches tracing off between the test and the
  // write cannot leave PutF with a null stream.
  IO::STREAM s = debugStream;
  if (s == nullptr) return;
  ZM::Catch([&] { IO::PutF(s, R(format), v1, v2, v3); },
            [&](const ZM::Raised &r) {
              if (r.Is(IO::Error)) {
                debugStream = nullptr;
                return ZM::UnwindWith(0);
              }
              return ZM::Reject();
            });
}

// Keeps the raw negative result beside its errno code; call it for failures.
CC CCFromRes(INT r) { return CC{r, PosixErrno::ErrnoFromRes(r)}; }

// Takes host-order numbers and stores them in network order. The cast drops bits above 16 of the
// port, so callers rely on PortPart having limited it to 65535.
sockaddr_in SockAddr(CARD address, CARD port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

ROPE PrintSockAddr(const sockaddr_in &a) { return PrintAddress(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)); }

// SO_OOBINLINE, then TCP_NODELAY; the first failure is the answer.
CC Condition(INT fd) {
  // Inline urgent data keeps the attention byte in its place in the stream, which AtIBAttn needs
  // to find the mark; without the delay option small writes could be held back to be merged. The
  // caller still owns fd and closes it on failure.
  int one = 1;
  INT r = KRTXSysCalls::SetSocketOption(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
  if (r < 0) return CCFromRes(r);
  r = KRTXSysCalls::SetSocketOption(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (r < 0) return CCFromRes(r);
  return kSuccess;
}

StreamDescriptor NewDescriptor(INT fd) {
  auto *d = ZM::New<StreamDescriptorObject>();
  d->fd = fd;
  // Zero is the internal form of no limit, so a new descriptor waits without end until a timeout
  // is set.
  d->getTimeout = 0;
  d->putTimeout = 0;
  return d;
}

// Reads the port part of an address, empty meaning 0. "4.1" gives 4 * 256 + 1 = 1025, ".80" gives
// 80 and "4." gives 1024. Bad text raises Convert::Error, which ParseAddress turns into a code.
CARD PortPart(ROPE p) {
  INT colon = Rope::Find(p, R(":"));
  if (colon >= 0) p = Rope::Substr(p, colon + 1);
  if (Rope::Size(p) == 0) return 0;
  INT dot = Rope::Find(p, R("."));
  CARD high = 0, low = 0;
  ROPE lowText = p;
  if (dot >= 0) {
    if (dot >= 1) high = Convert::CardFromWholeNumberLiteral(Rope::Substr(p, 0, dot));
    lowText = Rope::Substr(p, dot + 1);
  }
  if (Rope::Size(lowText) > 0) low = Convert::CardFromWholeNumberLiteral(lowText);
  // Worked out in 64 bits so that a large high part cannot wrap round into a valid port. "255.255"
  // gives 65535 and passes; "256.0" gives 65536 and is refused.
  uint64_t port = uint64_t(high) * 256 + low;
  if (high > 0xFFFF || low > 0xFFFF || port > 0xFFFF) ZM::Raise(Convert::Error, {Convert::overflow, 0});
  return CARD(port);
}

// ---- the tracing commands ----
Commander::CommandResult DebuggingOn(Commander::CommanderHandle cmd) {
  debugStream = cmd->out;
  return {};
}
Commander::CommandResult DebuggingOff(Commander::CommanderHandle) {
  debugStream = nullptr;
  return {};
}
// Besides setting the count this turns on all the other tracing, which stays on after the ten
// sends.
Commander::CommandResult ShowSends10(Commander::CommanderHandle cmd) {
  debugStream = cmd->out;
  sendsToTrace = 10;
  return {};
}

void Start() {
  Commander::Register(R("NWSDebuggingOn"), ZM::ProcOf<&DebuggingOn>(), nullptr, nullptr, true);
  Commander::Register(R("NWSDebuggingOff"), ZM::ProcOf<&DebuggingOff>(), nullptr, nullptr, true);
  Commander::Register(R("NWSShowSends10"), ZM::ProcOf<&ShowSends10>(), nullptr, nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

ROPE RopeFromCC(CC cc) {
  if (cc == kSuccess) return R("success");
  if (cc == kAddressSyntax) return R("address syntax error");
  return IO::PutFR1(R("PosixErrno.Errno(%g)"), IO::card(cc.code));
}

// Looks at the code alone and ignores the result, so outcomes that differ only in result give the
// same atom.
ATOM AtomFromCC(CC cc) {
  switch (cc.code) {
    case 0: return Atom::MakeAtom(R("success"));
    case PosixErrno::kEPIPE: return Atom::MakeAtom(R("brokenPipe"));
    case PosixErrno::kETIMEDOUT: return Atom::MakeAtom(R("timeout"));
    case PosixErrno::kEWOULDBLOCK: return Atom::MakeAtom(R("wouldBlock"));
    case 12049: return Atom::MakeAtom(R("addressSyntax"));
    default: return Atom::MakeAtom(IO::PutFR1(R("PosixErrno%g"), IO::card(cc.code)));
  }
}

SocketAddress ParseAddress(ROPE text) {
  SocketAddress out{kSuccess, 0, 0};
  auto o = ZM::Catch(
      [&] {
        INT colon = Rope::Find(text, R(":"));
        ROPE host, port;
        if (colon >= 0) {
          host = Rope::Substr(text, 0, colon);
          port = Rope::Substr(text, colon + 1);
        } else {
          INT bracket = Rope::Find(text, R("]"));
          host = bracket >= 0 ? Rope::Substr(text, 0, bracket + 1) : text;
          port = bracket >= 0 ? Rope::Substr(text, bracket + 1) : nullptr;
        }
        out.address = Convert::ArpaAddressFromRope(host);
        out.port = PortPart(port);
      },
      [](const ZM::Raised &r) { return r.Is(Convert::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
  // The address may already be stored when the port fails, so the whole answer is replaced and no
  // half-parsed address gets out.
  if (o.Unwound()) out = SocketAddress{kAddressSyntax, 0, 0};
  return out;
}

// The parts drop out separately: a null address with port 80 prints as ":80", and both zero give a
// null rope.
ROPE PrintAddress(CARD address, CARD port) {
  ROPE a = address == 0 ? nullptr : Convert::RopeFromArpaAddress(address);
  if (port == 0) return a;
  return Rope::Concat(a, IO::PutFR1(R(":%g"), IO::card(port)));
}

StreamDescriptorResult CreateStreamDescriptor(ROPE remote, INT timeout) {
  SocketAddress sa = ParseAddress(remote);
  if (!Ok(sa.cc)) return {sa.cc, nullptr};
  INT fd = KRTXSysCalls::CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  Trace("CreateStreamDescriptor (%g) %g\n", IO::rope(remote), IO::int_(fd));
  if (fd < 0) return {CCFromRes(fd), nullptr};
  sockaddr_in to = SockAddr(sa.address, sa.port);
  // A timeout bounds the connect (the host would wait minutes for an
  // address that does not answer).
  INT limit = timeout <= 0 ? 0 : timeout + 1;
  // The limit is 0 for a timeout of 0 or -1 and otherwise one more than asked: 5000 gives 5001 and
  // 1 gives 2. It is thus never 1, which in the internal form means no wait.
  INT r = KRTXSysCalls::Connect(fd, &to, sizeof to, limit);
  if (r < 0) {
    Trace("Connect to %g failed %g\n", IO::rope(remote), IO::int_(r));
    // No descriptor owns fd until NewDescriptor, so each failure before that must close it here or
    // it leaks.
    PosixSysCalls::Close(fd);
    return {CCFromRes(r), nullptr};
  }
  CC c = Condition(fd);
  if (!Ok(c)) {
    PosixSysCalls::Close(fd);
    return {c, nullptr};
  }
  return {kSuccess, NewDescriptor(fd)};
}

CC DestroyStreamDescriptor(StreamDescriptor d, BOOL abort) {
  BOOL shut = true;
  if (abort) {
    struct linger off{0, 0};
    KRT_Res r = KRT_IOSocket_SetOpt(d->fd, SOL_SOCKET, SO_LINGER, &off, sizeof off, SysCallsUtils::abortableMask,
                                    KRT_WAKE_FOREVER);
    // If the option cannot be set the shutdown is skipped, but the close below still runs.
    if (r < 0) shut = false;
  }
  // Shutdown acts on the connection itself, so threads blocked in a read on it are woken; its
  // result is ignored and only the close decides the answer.
  if (shut) KRTXSysCalls::Shutdown(d->fd, SHUT_RDWR);
  // The descriptor object keeps the number after this, so callers must drop it: the kernel may
  // give the same number to a new socket.
  INT r = PosixSysCalls::Close(d->fd);
  Trace("DestroyStreamDescriptor %g (%g)\n", IO::int_(d->fd), IO::int_(r));
  return r < 0 ? CCFromRes(r) : kSuccess;
}

AddressesResult AddressesFromStreamDescriptor(StreamDescriptor d) {
  sockaddr_in remote{}, local{};
  // The peer is asked first; a socket that is no longer connected fails here, and then neither
  // address is returned.
  INT r = KRTXSysCalls::GetPeerName(d->fd, &remote);
  if (r < 0) return {CCFromRes(r), nullptr, nullptr};
  r = KRTXSysCalls::GetSocketName(d->fd, &local);
  if (r < 0) return {CCFromRes(r), nullptr, nullptr};
  return {kSuccess, PrintSockAddr(local), PrintSockAddr(remote)};
}

// Repeats partial writes until all of count is out; a count of zero succeeds without a write. The
// put timeout applies to each write, not to the whole, so a slow peer can stretch the call well
// beyond it.
CC Send(StreamDescriptor d, const CHAR *base, INT start, INT count, INT *writtenOut) {
  Trace("StartSend %g, %gbytes\n", IO::int_(d->fd), IO::int_(count));
  INT written = 0;
  INT outcome = 0;
  CC failure = kSuccess;
  while (written < count) {
    INT r = KRTXSysCalls::Write(d->fd, base + start + written, count - written, d->putTimeout);
    if (r < 0) {
      Trace("ans: %g, nBytes: %g, nWritten: %g\n", IO::int_(r), IO::int_(count), IO::int_(written));
      failure = CCFromRes(r);
      // A timeout is told apart by progress. If 600 of 1000 bytes went out the answer is
      // kShortSend with written at 600; if none did it is kSendTimedOut, and the whole send can be
      // repeated. Other errors keep their own code even after a partial write, so the caller must
      // look at written.
      if (failure.code == PosixErrno::kETIMEDOUT) {
        if (written == 0) failure = kSendTimedOut;
        else failure = kShortSend;
      }
      outcome = r;
      break;
    }
    written += r;
    if (written < count) Trace("nBytes: %g, nWritten: %g\n", IO::int_(count), IO::int_(written));
  }
  if (Ok(failure) && written < count) failure = kShortSend;
  if (writtenOut != nullptr) *writtenOut = written;
  if (!Ok(failure) || sendsToTrace > 0) {
    if (Ok(failure)) sendsToTrace--;
    Trace("Send (%g) %g (%g)\n", IO::int_(d->fd), IO::int_(count), IO::int_(Ok(failure) ? written : outcome));
  }
  return failure;
}

CC SetPutTimeout(StreamDescriptor d, INT ms) {
  // Stored in the internal form, ready to be handed to the kernel calls as it is; a write already
  // under way keeps the value it was given.
  d->putTimeout = InternalTimeout(ms);
  return kSuccess;
}
TimeoutResult GetPutTimeout(StreamDescriptor d) { return {kSuccess, ExternalTimeout(d->putTimeout)}; }
CC SetGetTimeout(StreamDescriptor d, INT ms) {
  d->getTimeout = InternalTimeout(ms);
  return kSuccess;
}
TimeoutResult GetGetTimeout(StreamDescriptor d) { return {kSuccess, ExternalTimeout(d->getTimeout)}; }

CC SendAttn(StreamDescriptor d, INT byte) {
  // Checked before the narrowing to a character, which would turn 256 into 0.
  if (byte < 0 || byte > 255) return kBadAttention;
  CHAR c = CHAR(byte);
  INT r = KRTXSysCalls::Send(d->fd, &c, 1, MSG_OOB, d->putTimeout);
  Trace("SendAttn %g\n", IO::int_(d->putTimeout));
  return r < 0 ? CCFromRes(r) : kSuccess;
}

// Returns what one read gives, which may be less than count. Success with zero bytes, for a count
// above zero, means that the peer has ended its side.
ReceiveResult Receive(StreamDescriptor d, CHAR *base, INT start, INT count) {
  INT r = KRTXSysCalls::Read(d->fd, base + start, count, d->getTimeout);
  Trace("Receive %g\n", IO::int_(r));
  if (r < 0) return {CCFromRes(r), 0};
  return {kSuccess, r};
}

namespace {
// A wait that an abort cut short raises Aborted, as the other calls do.
INT Wait(INT fd, CARD bits, CARD *answered, INT internalTimeout) {
  INT r = KRTXSysCalls::WaitReady(fd, bits, answered, internalTimeout);
  if (r == -EINTR) r = SysCallsUtils::ConvertKRTERes(PosixErrno::ResFromErrno(PosixErrno::kEINTR));
  return r;
}
}  // namespace

BoolResult InputReady(StreamDescriptor d, BOOL wait) {
  CARD answered = 0;
  // Without wait the limit is 1, the internal form of no wait; with it the descriptor's get
  // timeout applies.
  INT r = Wait(d->fd, KRTXSysCalls::kReadyInput, &answered, wait ? d->getTimeout : 1);
  if (r < 0) {
    CC cc = CCFromRes(r);
    // Running out of time is an ordinary answer here, not ready, rather than a failure.
    if (cc.code == PosixErrno::kETIMEDOUT) return {kSuccess, false};
    return {cc, false};
  }
  return {kSuccess, (answered & KRTXSysCalls::kReadyInput) != 0};
}

// Uses the timeout given, already in internal form, and not the descriptor's own. Running out of
// time comes back as a failure code, unlike in InputReady.
BoolResult WaitOOBAttn(StreamDescriptor d, INT internalTimeout) {
  CARD answered = 0;
  INT r = Wait(d->fd, KRTXSysCalls::kReadyPriority, &answered, internalTimeout);
  Trace("WaitOOBAttn %g\n", IO::int_(r));
  if (r < 0) return {CCFromRes(r), false};
  return {kSuccess, false};
}

// Asks whether the next byte to be read is at the urgent mark. It does not wait and consumes
// nothing.
BoolResult AtIBAttn(StreamDescriptor d) {
  int flag = 0;
  INT r = HostDependentSysCalls::IOCtl(d->fd, INT(SIOCATMARK), intptr_t(&flag));
  if (r < 0) return {CCFromRes(r), false};
  return {kSuccess, flag > 0};
}

ListenerDescriptorResult CreateListenerDescriptor(ROPE local) {
  SocketAddress sa = ParseAddress(local);
  if (!Ok(sa.cc)) return {sa.cc, nullptr};
  INT fd = KRTXSysCalls::CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  Trace("CreateListenerDescriptor %g\n", IO::int_(fd));
  if (fd < 0) return {CCFromRes(fd), nullptr};
  sockaddr_in at = SockAddr(sa.address, sa.port);
  INT r = KRTXSysCalls::Bind(fd, &at, sizeof at);
  // Listen is tried only after a good bind, so r holds the first failure and one branch cleans up
  // for both. With port 0 the host picks a port, which AddressFromListenerDescriptor then reports.
  if (r >= 0) r = KRTXSysCalls::Listen(fd, 5);
  if (r < 0) {
    PosixSysCalls::Close(fd);
    Trace("CreateListenerDescriptor Failed %g\n", IO::int_(r));
    return {CCFromRes(r), nullptr};
  }
  auto *l = ZM::New<ListenerDescriptorObject>();
  l->fd = fd;
  return {kSuccess, l};
}

CC DestroyListenerDescriptor(ListenerDescriptor l) {
  Trace("DestroyListenerDescriptor %g\n", IO::int_(l->fd));
  INT r = PosixSysCalls::Close(l->fd);
  return r < 0 ? CCFromRes(r) : kSuccess;
}

AddressResult AddressFromListenerDescriptor(ListenerDescriptor l) {
  sockaddr_in a{};
  INT r = KRTXSysCalls::GetSocketName(l->fd, &a);
  if (r < 0) return {CCFromRes(r), nullptr};
  return {kSuccess, PrintSockAddr(a)};
}

// Blocks without a timeout of its own. The peer's address is not kept;
// AddressesFromStreamDescriptor asks for it when needed.
StreamDescriptorResult AcceptConnection(ListenerDescriptor l) {
  sockaddr_in from{};
  INT len = sizeof from;
  INT fd = KRTXSysCalls::Accept(l->fd, &from, &len);
  if (fd < 0) return {CCFromRes(fd), nullptr};
  CC c = Condition(fd);
  if (!Ok(c)) {
    // Only the new connection is given up; the listener stays usable.
    PosixSysCalls::Close(fd);
    return {c, nullptr};
  }
  Trace("AcceptConnection %g, (%g)\n", IO::int_(l->fd), IO::int_(fd));
  return {kSuccess, NewDescriptor(fd)};
}

}  // namespace NetworkStreamSupportTCP

void ZM_install_NetworkStreamSupportTCPImpl() {
  ZM::DeclareProgram("NetworkStreamSupportTCPImpl", {"NetworkStreamSupportTCP"});
}
void ZM_run_NetworkStreamSupportTCPImpl() { NetworkStreamSupportTCP::start.Ensure(); }
