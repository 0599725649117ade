// UDP sockets on the loopback: a port the system chooses, sends and
// receives with their bounds, timeouts, destroy twice, and Kick ending a
// receive that waits.
#include <gtest/gtest.h>

#include <string>

#include "DatagramSocket.h"
#include "RefText.h"

namespace {

using namespace DatagramSocket;
constexpr Arpa::Address kLoopback = 0x7F000001;

ROPE R(const char *s) { return Rope::FromCString(s); }
std::string Name(Atom::ATOM a) {
  ROPE r = Atom::GetPName(a);
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// The error's code, or "" when none was raised.
template <class F>
std::string CodeOf(F f) {
  std::string code;
  ZM::Catch(f, [&](const ZM::Raised &r) {
    const ErrorArgs *a = r.ArgsOf(Error);
    if (a == nullptr) return ZM::Reject();
    code = Name(a->code);
    return ZM::UnwindWith(0);
  });
  return code;
}
Rope::REFTEXT Text(const char *s, INT max = 100) {
  Rope::REFTEXT t = RefText::New(max);
  t = RefText::AppendRope(t, R(s));
  return t;
}

TEST(DatagramSocket, SendAndReceive) {
  Object a = Create(0), b = Create(0);
  CARD port = GetLocal(b).port;
  EXPECT_NE(0u, port);
  EXPECT_EQ(8704, GetMaxDatagramSize());
  Rope::REFTEXT hello = Text("hello");
  Send(a, kLoopback, port, hello, 1, 100);
  Rope::REFTEXT in = RefText::New(100);
  RecvResult r = Recv(b, in, 90, 1000, 2000);
  EXPECT_EQ(4, r.bytes);
  EXPECT_EQ(kLoopback, r.address);
  EXPECT_EQ(GetLocal(a).port, r.port);
  EXPECT_EQ(94, INT(in->length));
  EXPECT_EQ("ello", std::string(in->text + 90, 4));
  // At most maxLength - start bytes: 100 from 90 is 10.
  Send(a, kLoopback, port, Text("0123456789abcdef"), 0, 16);
  r = Recv(b, in, 90, 1000, 2000);
  EXPECT_EQ(10, r.bytes);
  // An empty datagram from start = length; one beyond is too short.
  Send(a, kLoopback, port, hello, 5, 10);
  EXPECT_EQ(0, Recv(b, in, 0, 100, 2000).bytes);
  EXPECT_EQ("datagramTooShort", CodeOf([&] { Send(a, kLoopback, port, hello, 6, 1); }));
  EXPECT_EQ("invalidBuffer", CodeOf([&] { Recv(b, in, 101, 10, 100); }));
  Destroy(a);
  Destroy(a);
  Destroy(b);
}

TEST(DatagramSocket, TimeoutAndKick) {
  Object s = Create(0);
  Rope::REFTEXT in = RefText::New(100);
  INT t0 = INT(ZM_TicksSinceBoot() * ZM_MS_PER_TICK);
  EXPECT_EQ("timeout", CodeOf([&] { Recv(s, in, 0, 100, 250); }));
  EXPECT_GE(INT(ZM_TicksSinceBoot() * ZM_MS_PER_TICK) - t0, 200);
  // A receive waiting without limit ends at once when the socket is kicked.
  std::string code = "none";
  PROCESS p = ZM::Fork([&] { code = CodeOf([&] { Recv(s, in, 0, 100, -1); }); });
  Process::PauseMsec(200);
  Kick(s);
  ZM_Join(p);
  EXPECT_EQ("stopped", code);
  Kick(s);  // nobody waits: nothing happens
  Object t = Create(0);
  Send(t, kLoopback, GetLocal(s).port, Text("x"), 0, 1);
  EXPECT_EQ(1, Recv(s, in, 0, 100, 2000).bytes);
  Destroy(s);
  Destroy(t);
}

}  // namespace
