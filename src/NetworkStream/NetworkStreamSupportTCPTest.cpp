// The TCP socket layer on the loopback interface: address texts, timeouts,
// readiness, sends that time out, refused and unanswered connects, urgent
// bytes, and an echo through socat.
#include <gtest/gtest.h>

#include <cstring>

#include "CommTimer.h"
#include "NetworkStreamSupportTCP.h"
#include "NetworkStreamTestSupport.h"

namespace {

using namespace NetworkStreamSupportTCP;
using NSTest::R;
using NSTest::S;

// The dotted port form means high byte times 256 plus low byte, so ":1.0" is 1 * 256 + 0 = 256 and
// ":.5" is 5. A trailing H makes the digits hexadecimal, so 12H is 18. Empty text is valid and
// gives address 0 and port 0, while ":65536" and ":256.0" fall outside the ranges and fail.
TEST(NetworkStreamSupportTCP, AddressTexts) {
  struct Row {
    const char *text;
    bool ok;
    CARD address, port;
  } rows[] = {
      {"", true, 0, 0},
      {":1.0", true, 0, 256},
      {":.5", true, 0, 5},
      {":5000", true, 0, 5000},
      {"[10.1.2.3]", true, 0x0A010203, 0},
      {"10.1.2.3:80", true, 0x0A010203, 80},
      {"[127.0.0.1]:12H", true, 0x7F000001, 18},
      {"10.1.2:80", false, 0, 0},
      {"10.1.2.3:http", false, 0, 0},
      {":65536", false, 0, 0},
      {":256.0", false, 0, 0},
  };
  for (const Row &r : rows) {
    SocketAddress a = ParseAddress(R(r.text));
    EXPECT_EQ(r.ok, Ok(a.cc)) << r.text;
    if (!r.ok) {
      EXPECT_EQ(kAddressSyntax, a.cc) << r.text;
      continue;
    }
    EXPECT_EQ(r.address, a.address) << r.text;
    EXPECT_EQ(r.port, a.port) << r.text;
  }
  // Printing leaves out a part that is zero, so address 0 with port 5000 gives ":5000", and two
  // zeros give empty text. The host comes out in brackets, a form the rows above parse.
  EXPECT_EQ(":5000", S(PrintAddress(0, 5000)));
  EXPECT_EQ("[127.0.0.1]:80", S(PrintAddress(0x7F000001, 80)));
  EXPECT_EQ("[10.1.2.3]", S(PrintAddress(0x0A010203, 0)));
  EXPECT_EQ("", S(PrintAddress(0, 0)));
}

TEST(NetworkStreamSupportTCP, CompletionCodes) {
  EXPECT_EQ("success", S(RopeFromCC(kSuccess)));
  EXPECT_EQ("address syntax error", S(RopeFromCC(kAddressSyntax)));
  // A code without a name of its own falls back to its errno number; the result -111 does not show
  // in the text.
  EXPECT_EQ("PosixErrno.Errno(141)", S(RopeFromCC({-111, 141})));
  struct Row {
    CARD code;
    const char *atom;
  } rows[] = {{0, "success"}, {132, "brokenPipe"}, {155, "timeout"}, {156, "wouldBlock"},
              {12049, "addressSyntax"}, {141, "PosixErrno141"}};
  // The result is -1 even in the row for success, so the atom follows from the code.
  for (const Row &r : rows) EXPECT_EQ(r.atom, NSTest::AtomName(AtomFromCC({-1, r.code}))) << r.code;
}

// A connected pair on the loopback: the client's and the accepted end.
struct Pair {
  ListenerDescriptor listener = nullptr;
  StreamDescriptor client = nullptr, server = nullptr;
  Pair() {
    // Port 0 lets the system pick a free port, so the real address is read back below before the
    // client connects to it.
    auto l = CreateListenerDescriptor(R("127.0.0.1:0"));
    EXPECT_TRUE(Ok(l.cc));
    listener = l.descriptor;
    auto at = AddressFromListenerDescriptor(listener);
    // One thread is enough here: the kernel completes the connect in the listener's backlog before
    // the accept is called.
    auto c = CreateStreamDescriptor(at.address, 5000);
    EXPECT_TRUE(Ok(c.cc)) << S(RopeFromCC(c.cc));
    client = c.descriptor;
    auto s = AcceptConnection(listener);
    // A failed EXPECT goes on, so server may stay null; the tests that use a Pair assert p.server
    // before touching it.
    EXPECT_TRUE(Ok(s.cc));
    server = s.descriptor;
  }
  ~Pair() {
    if (client) DestroyStreamDescriptor(client, true);
    if (server) DestroyStreamDescriptor(server, true);
    if (listener) DestroyListenerDescriptor(listener);
  }
};

TEST(NetworkStreamSupportTCP, LoopbackConnection) {
  Pair p;
  ASSERT_NE(nullptr, p.server);
  auto names = AddressesFromStreamDescriptor(p.client);
  ASSERT_TRUE(Ok(names.cc));
  auto listenerAt = AddressFromListenerDescriptor(p.listener);
  EXPECT_EQ(S(listenerAt.address), S(names.remote));
  // The client's own port is picked by the system, so just the host prefix is compared.
  EXPECT_EQ(0u, S(names.local).find("[127.0.0.1]:"));

  for (INT ms : {-1, 0, 250}) {
    SetGetTimeout(p.client, ms);
    SetPutTimeout(p.client, ms);
    EXPECT_EQ(ms, GetGetTimeout(p.client).ms);
    EXPECT_EQ(ms, GetPutTimeout(p.client).ms);
  }
  auto idle = InputReady(p.server, false);
  EXPECT_TRUE(Ok(idle.cc));
  EXPECT_FALSE(idle.value);

  EXPECT_TRUE(Ok(Send(p.client, "hello", 0, 5)));
  auto ready = InputReady(p.server, true);
  EXPECT_TRUE(ready.value);
  char got[16] = {};
  // Asks for 10 bytes at offset 2 and gets the 5 that are there, since a receive does not wait for
  // the full count. The array is zero-filled, so got[7] ends the string.
  auto r = Receive(p.server, got, 2, 10);
  EXPECT_TRUE(Ok(r.cc));
  EXPECT_EQ(5, r.bytes);
  EXPECT_STREQ("hello", got + 2);

  SetGetTimeout(p.server, 100);
  INT t0 = CommTimer::Now();
  r = Receive(p.server, got, 0, 10);
  EXPECT_EQ(155u, r.cc.code);
  // Half of the 100 ms is accepted, which leaves room for coarse timers.
  EXPECT_GE(CommTimer::Now() - t0, 50);

  // 256 does not fit in a byte; the next line checks that the refusal sent nothing.
  EXPECT_EQ(kBadAttention, SendAttn(p.client, 256));
  EXPECT_FALSE(InputReady(p.server, false).value);
}

// With the peer reading nothing, sends fill the socket's buffers until one
// times out; one that writes nothing answers [-1, 156].
TEST(NetworkStreamSupportTCP, SendTimesOut) {
  Pair p;
  ASSERT_NE(nullptr, p.server);
  SetPutTimeout(p.client, 100);
  static char block[65536];
  CC cc = kSuccess;
  // Offers up to 1000 * 64 KiB and stops at the first send that fails.
  for (int i = 0; i < 1000 && Ok(cc); i++) cc = Send(p.client, block, 0, sizeof block);
  EXPECT_TRUE(cc == kShortSend || cc == kSendTimedOut) << cc.result << " " << cc.code;
  // What the peer's window frees meanwhile may still take a few bytes.
  for (int i = 0; i < 100 && !(cc == kSendTimedOut); i++) cc = Send(p.client, block, 0, 4096);
  EXPECT_EQ(kSendTimedOut, cc);
  EXPECT_EQ("wouldBlock", NSTest::AtomName(AtomFromCC(kSendTimedOut)));
}

TEST(NetworkStreamSupportTCP, RefusedAndUnansweredConnects) {
  auto l = CreateListenerDescriptor(R("127.0.0.1:0"));
  ASSERT_TRUE(Ok(l.cc));
  // The address must be read before the listener goes. Its port then has nobody listening, so the
  // connect below is refused.
  ROPE at = AddressFromListenerDescriptor(l.descriptor).address;
  DestroyListenerDescriptor(l.descriptor);
  auto c = CreateStreamDescriptor(at, 2000);
  EXPECT_EQ(nullptr, c.descriptor);
  EXPECT_EQ("PosixErrno.Errno(141)", S(RopeFromCC(c.cc)));

  EXPECT_EQ(kAddressSyntax, CreateStreamDescriptor(R("nohost:1"), 100).cc);
  EXPECT_EQ(kAddressSyntax, CreateListenerDescriptor(R("1.2.3:0")).cc);

  // An address of the documentation range: nothing answers (or there is no
  // route), and the connect gives up by its timeout.
  INT t0 = CommTimer::Now();
  auto u = CreateStreamDescriptor(R("192.0.2.1:9"), 500);
  EXPECT_FALSE(Ok(u.cc));
  EXPECT_EQ(nullptr, u.descriptor);
  EXPECT_LT(CommTimer::Now() - t0, 5000);
}

// socat connects to a listener of ours and echoes through cat.
TEST(NetworkStreamSupportTCP, EchoThroughSocat) {
  auto l = CreateListenerDescriptor(R("127.0.0.1:0"));
  ASSERT_TRUE(Ok(l.cc));
  CARD port = NSTest::PortOf(AddressFromListenerDescriptor(l.descriptor).address);
  pid_t socat = NSTest::Spawn({"socat", "TCP:127.0.0.1:" + std::to_string(port), "EXEC:cat"});
  ASSERT_GT(socat, 0);
  auto s = AcceptConnection(l.descriptor);
  ASSERT_TRUE(Ok(s.cc));
  static char out[10240], in[10240];
  // i * 7 alone repeats after 256 bytes; i / 251 breaks that, so byte 0 is 0 and byte 256 is 1793
  // mod 256 = 1. A shifted echo would show.
  for (size_t i = 0; i < sizeof out; i++) out[i] = char(i * 7 + i / 251);
  ASSERT_TRUE(Ok(Send(s.descriptor, out, 0, sizeof out)));
  SetGetTimeout(s.descriptor, 10000);
  INT got = 0;
  // The echo may come back in pieces. The check for more than 0 bytes ends the test at an early
  // end of stream instead of looping forever.
  while (got < INT(sizeof in)) {
    auto r = Receive(s.descriptor, in, got, INT(sizeof in) - got);
    ASSERT_TRUE(Ok(r.cc));
    ASSERT_GT(r.bytes, 0);
    got += r.bytes;
  }
  EXPECT_EQ(0, memcmp(in, out, sizeof in));
  DestroyStreamDescriptor(s.descriptor, false);
  DestroyListenerDescriptor(l.descriptor);
  EXPECT_EQ(0, NSTest::WaitFor(socat, 10000));
}

}  // namespace
