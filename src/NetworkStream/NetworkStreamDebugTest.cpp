// The debugging procedures of the network streams over a real loopback
// connection: the pair, its information, characters and blocks through the
// protection, the complex echoer's steps and the peer's end, the errors
// reported and swallowed with the messages on and passed on with them off;
// the TCP transport's own character procedures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NetworkStream.h"
#include "NetworkStreamDebug.h"
#include "NetworkStreamTCP.h"
#include "NetworkStreamTestSupport.h"
#include "ZMMonitor.h"

namespace {

namespace NS = NetworkStream;
using NSTest::A;
using NSTest::R;
using NSTest::S;

// The messages the sink got; the echoer's process writes them too.
ZM::MonitorLock sinkLock;
std::vector<std::string> sunk;
void Sink(const char *m) {
  ZM::MonitorGuard g(sinkLock);
  sunk.emplace_back(m);
}
std::vector<std::string> Sunk() {
  ZM::MonitorGuard g(sinkLock);
  return sunk;
}
void ClearSunk() {
  ZM::MonitorGuard g(sinkLock);
  sunk.clear();
}
bool Has(const std::string &m) {
  std::vector<std::string> s = Sunk();
  return std::find(s.begin(), s.end(), m) != s.end();
}

// Messages on and going to Sink for the scope.
struct Messages {
  BOOL was = NS::SetDebugMsgs(true);
  NS::DebugSink sink = NS::SetDebugSink(&Sink);
  Messages() { ClearSunk(); }
  ~Messages() {
    NS::SetDebugMsgs(was);
    NS::SetDebugSink(sink);
  }
};

std::string What(const std::function<void()> &body) {
  std::string what = "";
  ZM::Catch(body, [&](const ZM::Raised &r) {
    if (r.Is(IO::EndOfStream)) what = "IO.EndOfStream";
    else if (r.Is(IO::Error)) what = "IO.Error";
    else if (r.Is(NS::Error)) what = "NetworkStream.Error";
    else return ZM::Reject();
    return ZM::UnwindWith(0);
  });
  return what;
}

// The peer of the short reads: writes "ab" and closes.
void Greeter(NS::Listener, IO::STREAM in, IO::STREAM out) {
  IO::PutRope(out, R("ab"));
  IO::Close(out);
  IO::Close(in);
}

TEST(NetworkStreamDebug, OverARealConnection) {
  Messages on;
  NS::Listener l = NS::DBStartComplexEchoer(A("ARPA"), R("127.0.0.1:0"), A("TCP"));
  NS::ListenerInfoRep *li = NS::DBGetListenerInfo(l);
  EXPECT_EQ("ARPA TCP", NSTest::AtomName(li->protocolFamily) + " " + NSTest::AtomName(li->transportClass));
  ASSERT_GT(NSTest::PortOf(li->local), 0u);
  NS::StreamPairRep *p = NS::DBCreateStreamPair(NS::DBAtomFromString("ARPA"), li->local, NS::DBAtomFromString("TCP"), 5000);
  NS::StreamInfoRep *si = NS::DBGetStreamInfo(p->out);
  EXPECT_EQ("ARPA TCP", NSTest::AtomName(si->protocolFamily) + " " + NSTest::AtomName(si->transportClass));
  EXPECT_EQ(S(li->local), S(si->remote));
  EXPECT_EQ(S(NS::GetStreamInfo(p->in).local), S(si->local));

  NS::DBPutC(p->out, 'h');
  NS::DBPutC(p->out, 'i');
  NS::DBFlushC(p->out);
  EXPECT_EQ('h', NS::DBGetC(p->in));
  EXPECT_EQ('i', NS::DBGetC(p->in));
  NS::DBPutBlock(p->out, 3000, 'z');
  NS::DBFlushC(p->out);
  Rope::REFTEXT block = NS::DBGetBlock(p->in, 3000);
  ASSERT_EQ(3000, block->length);
  EXPECT_EQ(std::string(3000, 'z'), std::string(block->text, 3000));
  NetworkStreamTCP::PutC(p->out, 'q');
  NetworkStreamTCP::FlushC(p->out);
  EXPECT_EQ('q', NetworkStreamTCP::GetC(p->in));
  // At an attention mark the echoer resets the state and goes on.
  NS::DBPutC(p->out, 'a');
  NS::DBFlushC(p->out);
  NS::SendAttention(p->out, '!');
  NS::DBPutC(p->out, 'b');
  NS::DBFlushC(p->out);
  block = NS::DBGetBlock(p->in, 3);
  EXPECT_EQ("a!b", std::string(block->text, block->length));
  EXPECT_TRUE(Has("Echoer atEndOfStream, state 4 sst 0 attn 0\n"));

  // Errors reported and swallowed.
  IO::Close(p->out);
  ClearSunk();
  NS::DBPutC(p->out, 'x');
  EXPECT_EQ(Sunk(), std::vector<std::string>{"IO.Err codes: streamClosed , msg: stream closed\n"});
  ClearSunk();
  EXPECT_TRUE(NS::DBCallProtected([] { NS::DBCreateStreamPair(A("nowhere"), R(""), A("TCP"), 0); }));
  EXPECT_EQ(Sunk(), std::vector<std::string>{"NS.Err codes: notRegistered , msg: specified transport not registered\n"});
  EXPECT_FALSE(NS::DBCallProtected([] {}));

  // Both our streams closed: the echoer sees the peer's end and stops.
  IO::Close(p->in);
  for (INT waited = 0; waited < 10000 && !Has("Echoer exit\n"); waited += 20) Process::PauseMsec(20);
  std::vector<std::string> steps = Sunk();
  auto at = [&](const std::string &m) { return std::find(steps.begin(), steps.end(), m) - steps.begin(); };
  EXPECT_LT(at("Echoer atEndOfStream, state 1 sst 0 attn 0\n"), at("Echoer exit\n"));
  EXPECT_LT(at("Echoer exit\n"), std::ptrdiff_t(steps.size()));
  NS::DestroyListener(l);
}

// What the echoer reported of the characters it echoed.
TEST(NetworkStreamDebug, TheComplexEchoersSteps) {
  Messages on;
  NS::Listener l = NS::DBStartComplexEchoer(A("ARPA"), R("127.0.0.1:0"), A("TCP"));
  NS::StreamPairRep *p = NS::DBCreateStreamPair(A("ARPA"), NS::DBGetListenerInfo(l)->local, A("TCP"), 5000);
  NS::DBPutBlock(p->out, 2, 'k');
  NS::DBFlushC(p->out);
  EXPECT_EQ("kk", S(Rope::FromRefText(NS::DBGetBlock(p->in, 2))));
  IO::Close(p->out);
  IO::Close(p->in);
  for (INT waited = 0; waited < 10000 && !Has("Echoer exit\n"); waited += 20) Process::PauseMsec(20);
  std::vector<std::string> once = {"Echoer got k, replying ...\n", "echoer done putchar ...\n", "echoer done SendSoon.\n"};
  std::vector<std::string> expected = {"Echoer entered\n"};
  expected.insert(expected.end(), once.begin(), once.end());
  expected.insert(expected.end(), once.begin(), once.end());
  expected.push_back("Echoer atEndOfStream, state 1 sst 0 attn 0\n");
  expected.push_back("Echoer exit\n");
  EXPECT_EQ(Sunk(), expected);
  NS::DestroyListener(l);
}

// Reads that the peer's end cuts short; with the messages off the end
// passes on and nothing is reported.
TEST(NetworkStreamDebug, ShortReadsAtThePeersEnd) {
  Messages on;
  NS::Listener l = NS::CreateListener(A("ARPA"), R("127.0.0.1:0"), A("TCP"), 0, &Greeter, nullptr);
  NS::StreamPairRep *p = NS::DBCreateStreamPair(A("ARPA"), NS::DBGetListenerInfo(l)->local, A("TCP"), 5000);
  Rope::REFTEXT block = NS::DBGetBlock(p->in, 10);
  EXPECT_EQ("ab", std::string(block->text, block->length));
  EXPECT_EQ(Sunk(), std::vector<std::string>{"GetBlock got only 2 of 10\n"});
  ClearSunk();
  EXPECT_EQ('?', NS::DBGetC(p->in));
  EXPECT_EQ(Sunk(), std::vector<std::string>{"IO.EndOfStream codes: , msg: \n"});
  ClearSunk();
  NS::SetDebugMsgs(false);
  EXPECT_EQ("IO.EndOfStream", What([&] { NS::DBGetC(p->in); }));
  EXPECT_EQ(0, NS::DBGetBlock(p->in, 5)->length);
  IO::Close(p->out);
  EXPECT_EQ("IO.Error", What([&] { NS::DBPutC(p->out, 'x'); }));
  EXPECT_EQ("NetworkStream.Error", What([] { NS::DBCreateStreamPair(A("nowhere"), R(""), A("TCP"), 0); }));
  EXPECT_TRUE(Sunk().empty());
  IO::Close(p->in);
  NS::DestroyListener(l);
}

// A receive timeout on a stream that signals its timeouts: the signal
// carries the stream and the details, and the protection swallows it.
TEST(NetworkStreamDebug, TimeoutsAreReportedWithTheirDetails) {
  Messages on;
  NS::Listener l = NS::DBStartEchoer(A("ARPA"), R("127.0.0.1:0"), A("basicStream"));
  NS::StreamPairRep *p = NS::DBCreateStreamPair(A("ARPA"), NS::DBGetListenerInfo(l)->local, A("basicStream"), 5000);
  NS::SetTimeout(p->in, 100, true);
  IO::STREAM signalled = nullptr;
  std::string codes;
  ZM::Catch([&] { IO::GetChar(p->in); },
            [&](const ZM::Raised &r) {
              const NS::ErrorArgs *a = r.ArgsOf(NS::Timeout);
              if (a == nullptr) return ZM::Reject();
              signalled = a->stream;
              codes = NSTest::CodesText(a->codes) + ", " + S(a->msg);
              return ZM::UnwindWith(0);
            });
  EXPECT_EQ(p->in, signalled);
  EXPECT_EQ("timeout Read, read error", codes);
  EXPECT_EQ('?', NS::DBGetC(p->in));
  EXPECT_EQ(Sunk(), std::vector<std::string>{"NS.Timeout codes: timeout Read , msg: read error\n"});
  IO::Close(p->out);
  IO::Close(p->in);
  NS::DestroyListener(l);
}

TEST(NetworkStreamDebug, AtomFromString) {
  EXPECT_EQ(A("ARPA"), NS::DBAtomFromString("ARPA"));
  EXPECT_EQ(A(std::string(100, 'a').c_str()), NS::DBAtomFromString(std::string(150, 'a').c_str()));
  EXPECT_EQ(A(""), NS::DBAtomFromString(""));
}

}  // namespace
