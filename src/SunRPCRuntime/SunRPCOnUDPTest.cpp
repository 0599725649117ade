// Sun RPC over UDP on the loopback: the retransmission schedule, client
// exchanges against a scripted peer socket, and servers answering calls
// from our client and from hand-built datagrams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "DatagramSocket.h"
#include "Process.h"
#include "RefText.h"
#include "SunRPC.h"
#include "SunRPCOnUDP.h"
#include "SunRPCTestSupport.h"

namespace {

using namespace SunRPCTest;
using SunRPC::Handle;
constexpr Arpa::Address kLoopback = 0x7F000001;

INT NowMs() { return INT(ZM_TicksSinceBoot() * ZM_MS_PER_TICK); }

TEST(SunRPCOnUDP, Schedule) {
  struct Row {
    CARD timeout, retries, attempt, wait;
  };
  const Row rows[] = {
      {60000, 0, 0, 60000}, {60000, 3, 0, 15000}, {60000, 3, 3, 15000}, {50, 0, 0, 250},   {100, 2, 1, 250},
      {500, 10, 0, 500},    {500, 10, 3, 1000},   {500, 10, 6, 8000},   {500, 10, 10, 8000}, {1000, 10, 2, 1000},
      {1000, 10, 4, 2000},  {1000, 50, 20, 8000},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.wait, SunRPCOnUDP::AttemptTimeout(r.timeout, r.retries, r.attempt))
        << r.timeout << " " << r.retries << " " << r.attempt;
  EXPECT_EQ(1u, SunRPCOnUDP::Attempts(0));
  EXPECT_EQ(4u, SunRPCOnUDP::Attempts(3));
  EXPECT_EQ(21u, SunRPCOnUDP::Attempts(50));
  // 500 ms and 10 retries wait 50 s in all, as the port mapper's calls do.
  CARD sum = 0;
  for (CARD i = 0; i < SunRPCOnUDP::Attempts(10); i++) sum += SunRPCOnUDP::AttemptTimeout(1000, 10, i);
  EXPECT_EQ(50000u, sum);
}

// A reply datagram: xid, REPLY, accepted, null verifier, success, one word.
Rope::REFTEXT Reply(CARD xid, CARD result) {
  Handle w = SunRPCOnUDP::OpenWriter(64);
  w->xid = xid;
  w->auth = nullptr;
  SunRPC::StartReply(w);
  w->procs->putF(w, result);
  Rope::REFTEXT t = SunRPCOnUDP::TextFromWriter(w);
  w->procs->destroy(w);
  return t;
}
CARD XidOf(Rope::REFTEXT t) {
  const auto *b = reinterpret_cast<const unsigned char *>(t->text);
  return CARD(b[0]) << 24 | CARD(b[1]) << 16 | CARD(b[2]) << 8 | b[3];
}

struct Peer {
  DatagramSocket::Object socket = DatagramSocket::Create(0);
  DatagramSocket::Object other = DatagramSocket::Create(0);
  CARD port = DatagramSocket::GetLocal(socket).port;
  Rope::REFTEXT in = RefText::New(8704);
  DatagramSocket::RecvResult Receive(INT timeout = 3000) {
    return DatagramSocket::Recv(socket, in, 0, 8704, timeout);
  }
  void Send(DatagramSocket::Object from, const DatagramSocket::RecvResult &to, Rope::REFTEXT t) {
    DatagramSocket::Send(from, to.address, to.port, t, 0, t->length);
  }
  ~Peer() {
    DatagramSocket::Destroy(socket);
    DatagramSocket::Destroy(other);
  }
};

Handle Call(Peer &p, CARD procedure) {
  Handle h = SunRPCOnUDP::Create(kLoopback, p.port);
  SunRPC::StartCall(h, SunRPCAuth::Initiate(0, 0, 0, 0), 7, 1, procedure);
  return h;
}

TEST(SunRPCOnUDP, ClientTakesOnlyItsReply) {
  Peer p;
  Handle h = Call(p, 1);
  PROCESS peer = ZM::Fork([&] {
    DatagramSocket::RecvResult c = p.Receive();
    CARD xid = XidOf(p.in);
    p.Send(p.other, c, Reply(xid, 1));    // right xid, wrong port
    p.Send(p.socket, c, Reply(xid + 1, 2));  // wrong xid
    p.Send(p.socket, c, Bytes("short"));     // too short for a header
    p.Send(p.socket, c, Reply(xid, 42));
  });
  h->procs->sendCallAndReceiveReply(h, 2000, 0);
  EXPECT_EQ(42u, h->procs->getF(h));
  h->procs->releaseReply(h);
  ZM_Join(peer);
  // Told to, it takes the reply from another port of the remote host (as
  // the port mapper answers an indirect call), but still not a wrong xid.
  SunRPCOnUDP::SetReplyFromAnyPort(h, true);
  SunRPC::StartCall(h, SunRPCAuth::Initiate(0, 0, 0, 0), 7, 1, 1);
  peer = ZM::Fork([&] {
    DatagramSocket::RecvResult c = p.Receive();
    CARD xid = XidOf(p.in);
    p.Send(p.other, c, Reply(xid + 1, 2));
    p.Send(p.other, c, Reply(xid, 43));
  });
  h->procs->sendCallAndReceiveReply(h, 2000, 0);
  EXPECT_EQ(43u, h->procs->getF(h));
  EXPECT_EQ(DatagramSocket::GetLocal(p.other).port, SunRPCOnUDP::GetReplyAddress(h).port);
  h->procs->releaseReply(h);
  ZM_Join(peer);
  h->procs->destroy(h);
}

TEST(SunRPCOnUDP, TenIgnoredDatagramsResend) {
  Peer p;
  Handle h = Call(p, 1);
  std::atomic<INT> copies{0};
  PROCESS peer = ZM::Fork([&] {
    DatagramSocket::RecvResult c = p.Receive();
    CARD xid = XidOf(p.in);
    copies++;
    for (int i = 0; i < 10; i++) p.Send(p.socket, c, Reply(xid + 100, 0));
    c = p.Receive(1500);  // the call again, long before its 5 s time-out
    copies++;
    p.Send(p.socket, c, Reply(XidOf(p.in), 7));
  });
  h->procs->sendCallAndReceiveReply(h, 5000, 1);
  EXPECT_EQ(7u, h->procs->getF(h));
  ZM_Join(peer);
  EXPECT_EQ(2, copies.load());
  h->procs->destroy(h);
}

TEST(SunRPCOnUDP, IgnoredLastAttemptTimesOut) {
  Peer p;
  Handle h = Call(p, 1);
  PROCESS peer = ZM::Fork([&] {
    DatagramSocket::RecvResult c = p.Receive();
    for (int i = 0; i < 10; i++) p.Send(p.socket, c, Reply(XidOf(p.in) + 1, 0));
  });
  INT t0 = NowMs();
  EXPECT_EQ("timeout", CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 5000, 0); }));
  EXPECT_LT(NowMs() - t0, 4000);
  ZM_Join(peer);
  // Nothing answers at all: a time-out after the one attempt.
  SunRPC::StartCall(h, SunRPCAuth::Initiate(0, 0, 0, 0), 7, 1, 1);
  t0 = NowMs();
  EXPECT_EQ("timeout", CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 300, 0); }));
  EXPECT_GE(NowMs() - t0, 250);
  h->procs->destroy(h);
}

TEST(SunRPCOnUDP, BroadcastTakesAnySourceThenTimesOut) {
  Peer p;
  Handle h = Call(p, 1);
  PROCESS peer = ZM::Fork([&] {
    DatagramSocket::RecvResult c = p.Receive();
    CARD xid = XidOf(p.in);
    p.Send(p.socket, c, Reply(xid, 1));
    Process::PauseMsec(100);
    p.Send(p.other, c, Reply(xid, 2));  // from another port
  });
  h->procs->sendCallAndReceiveReply(h, 2000, 0);
  EXPECT_EQ(1u, h->procs->getF(h));
  h->procs->releaseReply(h);
  // Taken as the further reply of a call to the broadcast address.
  SunRPCOnUDP::SetRemote(h, 0xFFFFFFFF, p.port);
  h->procs->receiveAnotherReply(h, 2000);
  EXPECT_EQ(2u, h->procs->getF(h));
  EXPECT_EQ(DatagramSocket::GetLocal(p.other).port, SunRPCOnUDP::GetReplyAddress(h).port);
  h->procs->releaseReply(h);
  EXPECT_EQ("timeout", CodeOf([&] { h->procs->receiveAnotherReply(h, 300); }));
  ZM_Join(peer);
  h->procs->destroy(h);
}

// The same exchanges against a peer of another implementation (Python's
// sockets, tests/rpc/udp_peer.py): unicast replies from another port or
// host, wrong xids and short datagrams are ignored; ten ignored datagrams
// resend at once; an all-ignored last attempt times out; a call to the
// broadcast address takes a further reply from any port.
TEST(SunRPCOnUDP, AgainstAPythonPeer) {
  HostProgram peer("python3 " RASTELLE_SUNRPC_TESTS_DIR "/udp_peer.py");
  ASSERT_TRUE(peer.AwaitOutput("port ", 5000)) << peer.Output();
  unsigned port = 0;
  ASSERT_EQ(1, std::sscanf(peer.Output().c_str(), "port %u", &port));
  Handle h = SunRPCOnUDP::Create(kLoopback, port);
  auto start = [&](CARD procedure) { SunRPC::StartCall(h, SunRPCAuth::Initiate(0, 0, 0, 0), 7, 1, procedure); };
  start(1);
  h->procs->sendCallAndReceiveReply(h, 2000, 0);
  EXPECT_EQ(42u, h->procs->getF(h));
  h->procs->releaseReply(h);
  start(2);
  INT t0 = NowMs();
  h->procs->sendCallAndReceiveReply(h, 5000, 1);
  EXPECT_EQ(7u, h->procs->getF(h));
  EXPECT_LT(NowMs() - t0, 4000);  // resent long before the attempt's 5 s
  h->procs->releaseReply(h);
  EXPECT_TRUE(peer.AwaitOutput("resent", 2000));
  start(3);
  t0 = NowMs();
  EXPECT_EQ("timeout", CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 5000, 0); }));
  EXPECT_LT(NowMs() - t0, 4000);
  start(4);
  h->procs->sendCallAndReceiveReply(h, 2000, 0);
  EXPECT_EQ(1u, h->procs->getF(h));
  h->procs->releaseReply(h);
  SunRPCOnUDP::SetRemote(h, 0xFFFFFFFF, port);
  h->procs->receiveAnotherReply(h, 2000);
  EXPECT_EQ(2u, h->procs->getF(h));
  EXPECT_NE(port, SunRPCOnUDP::GetReplyAddress(h).port);
  h->procs->releaseReply(h);
  EXPECT_EQ("timeout", CodeOf([&] { h->procs->receiveAnotherReply(h, 300); }));
  SunRPCOnUDP::SetRemote(h, kLoopback, port);
  start(9);
  CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 100, 0); });
  EXPECT_EQ(0, peer.Wait(3000));
  h->procs->destroy(h);
}

TEST(SunRPCOnUDP, ReplyStatusesBecomeErrors) {
  struct Row {
    std::string words;  // after xid and REPLY
    const char *code;
  };
  auto W = [](std::initializer_list<CARD> ws) {
    std::string s;
    for (CARD w : ws) s += std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    return s;
  };
  const Row rows[] = {
      {W({0, 0, 0, 1}), "wrongProgram"},   {W({0, 0, 0, 2, 1, 1}), "wrongProgramVersion"},
      {W({0, 0, 0, 3}), "wrongProc"},      {W({0, 0, 0, 9}), "protocolError"},
      {W({1, 0, 2, 2}), "wrongRPCVersion"}, {W({1, 1, 5}), "weakCredentials"},
      {W({1, 1, 6}), "protocolError"},     {W({2}), "protocolError"},
      {W({0, 0}), "protocolError"},  // cut short
  };
  Peer p;
  for (const Row &r : rows) {
    Handle h = Call(p, 1);
    PROCESS peer = ZM::Fork([&] {
      DatagramSocket::RecvResult c = p.Receive();
      p.Send(p.socket, c, Bytes(std::string(p.in->text, 4) + W({1}) + r.words));
    });
    EXPECT_EQ(r.code, CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 2000, 0); })) << Hex(r.words);
    ZM_Join(peer);
    h->procs->destroy(h);
  }
}

// ---- servers ----

struct Counters {
  std::atomic<INT> slow{0}, fresh{0}, running{0}, most{0}, aged{0}, released{0};
};
Counters counters;

// 1 echoes a text; 2 counts and takes 300 ms; 3 counts with no cached reply;
// 4 ends without a reply; 6 counts with its reply kept for two ageing steps;
// 7 waits (up to 10 s) until a call of 8 has released it, and answers
// whether it was; others are refused as wrongProc.
SunRPC::ServerResult Serve(Handle h, SunRPCAuth::Conversation, CARD procedure, REF) {
  switch (procedure) {
    case 1: {
      Rope::REFTEXT t = SunRPC::GetRefText(h);
      SunRPC::StartReply(h);
      SunRPC::PutRefText(h, t);
      return {true, 5};
    }
    case 2: {
      counters.slow++;
      INT now = ++counters.running;
      if (now > counters.most) counters.most = now;
      Process::PauseMsec(300);
      counters.running--;
      SunRPC::StartReply(h);
      return {true, 5};
    }
    case 3:
      counters.fresh++;
      SunRPC::StartReply(h);
      return {true, 0};
    case 4:
      SunRPC::Raise("abortWithoutReturn");
    case 6:
      counters.aged++;
      SunRPC::StartReply(h);
      return {true, 2};
    case 7: {
      for (int i = 0; i < 1000 && counters.released.load() == 0; i++) Process::PauseMsec(10);
      SunRPC::StartReply(h);
      h->procs->putF(h, CARD(counters.released.exchange(0)));
      return {true, 0};
    }
    case 8:
      counters.released = 1;
      SunRPC::StartReply(h);
      return {true, 0};
    default:
      SunRPC::Raise("wrongProc");
  }
}

// A call datagram built by hand.
Rope::REFTEXT CallBytes(CARD xid, CARD rpcVersion, CARD program, CARD version, CARD procedure) {
  Handle w = SunRPCOnUDP::OpenWriter(256);
  w->xid = xid - 1;
  SunRPC::StartCall(w, SunRPCAuth::Initiate(0, 0, 0, 0), program, version, procedure);
  Rope::REFTEXT t = SunRPCOnUDP::TextFromWriter(w);
  t->text[11] = char(rpcVersion);
  w->procs->destroy(w);
  return t;
}

struct Server {
  SunRPCOnUDP::UDPServer s;
  CARD port;
  DatagramSocket::Object raw = DatagramSocket::Create(0);
  Rope::REFTEXT in = RefText::New(8704);
  explicit Server(CARD concurrency) {
    s = SunRPCOnUDP::CreateServer(0x20000099, 1, &Serve, 0, concurrency, nullptr);
    port = SunRPCOnUDP::GetServerPort(s);
  }
  void Send(Rope::REFTEXT t) { DatagramSocket::Send(raw, kLoopback, port, t, 0, t->length); }
  std::string Receive(INT timeout = 3000) {
    DatagramSocket::Recv(raw, in, 0, 8704, timeout);
    return Hex(Str(in));
  }
  ~Server() {
    s->procs->destroyServer(s);
    DatagramSocket::Destroy(raw);
  }
};

TEST(SunRPCOnUDPServer, CallsAndRefusals) {
  Server sv(3);
  EXPECT_EQ(4, SunRPCOnUDP::ServerHandleCount(sv.s));
  Handle h = SunRPCOnUDP::Create(kLoopback, sv.port);
  SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
  for (INT n : {0, 5, 8000}) {
    SunRPC::StartCall(h, c, 0x20000099, 1, 1);
    SunRPC::PutRefText(h, Bytes(std::string(size_t(n), 'e')));
    h->procs->sendCallAndReceiveReply(h, 2000, 2);
    EXPECT_EQ(std::string(size_t(n), 'e'), Str(SunRPC::GetRefText(h)));
    h->procs->releaseReply(h);
  }
  SunRPC::StartCall(h, c, 0x20000099, 1, 0);
  h->procs->sendCallAndReceiveReply(h, 2000, 2);
  EXPECT_EQ(0u, h->procs->bytesRemaining(h));
  struct Row {
    CARD program, version, procedure;
    const char *code;
  };
  for (Row r : {Row{0x20000099, 4, 1, "wrongProgramVersion"}, Row{0x20000098, 1, 1, "wrongProgram"},
                Row{0x20000099, 1, 5, "wrongProc"}}) {
    SunRPC::StartCall(h, c, r.program, r.version, r.procedure);
    EXPECT_EQ(r.code, CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 2000, 2); }));
  }
  // No reply at all: the client waits out its time.
  SunRPC::StartCall(h, c, 0x20000099, 1, 4);
  EXPECT_EQ("timeout", CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 300, 0); }));
  h->procs->destroy(h);
  // The replies on the wire: RPC version 3 rejected with 2 to 2; program
  // version 4 with the server's 1 to 1.
  sv.Send(CallBytes(77, 3, 0x20000099, 1, 1));
  EXPECT_EQ("0000004d00000001000000010000000000000002" "00000002", sv.Receive());
  sv.Send(CallBytes(78, 2, 0x20000099, 4, 1));
  EXPECT_EQ("0000004e0000000100000000000000000000000000000002" "0000000100000001", sv.Receive());
  // A truncated call gets no reply; the server goes on.
  sv.Send(Bytes(std::string("\0\0\0\x4f\0\0\0\0\0\0\0\2", 12)));
  sv.Send(CallBytes(80, 2, 0x20000099, 1, 0));
  EXPECT_EQ("0000005000000001000000000000000000000000" "00000000", sv.Receive());
}

TEST(SunRPCOnUDPServer, RetransmissionsAndTheReplyCache) {
  Server sv(3);
  counters.slow = 0;
  counters.fresh = 0;
  Rope::REFTEXT slow = CallBytes(500, 2, 0x20000099, 1, 2);
  sv.Send(slow);
  Process::PauseMsec(50);
  sv.Send(slow);  // while served: dropped
  std::string first = sv.Receive();
  EXPECT_EQ("000001f4", first.substr(0, 8));
  EXPECT_TRUE(ZM::Catches(DatagramSocket::Error, [&] { DatagramSocket::Recv(sv.raw, sv.in, 0, 8704, 400); }));
  sv.Send(slow);  // after the reply: answered from the cache
  EXPECT_EQ(first, sv.Receive(1000));
  EXPECT_EQ(1, counters.slow.load());
  // A reply kept for no ageing steps: the retransmission runs again.
  Rope::REFTEXT fresh = CallBytes(600, 2, 0x20000099, 1, 3);
  sv.Send(fresh);
  sv.Receive();
  sv.Send(fresh);
  sv.Receive();
  EXPECT_EQ(2, counters.fresh.load());
}

// A reply kept for two ageing steps: its own free is the first, so it
// answers a retransmission until one more handle has been freed.
TEST(SunRPCOnUDPServer, EachFreeAgesTheCachedReplies) {
  Server sv(3);
  counters.aged = 0;
  CARD xid = 900;
  for (INT othersBetween : {0, 1, 2}) {
    Rope::REFTEXT call = CallBytes(xid, 2, 0x20000099, 1, 6);
    sv.Send(call);
    std::string first = sv.Receive();
    for (INT i = 0; i < othersBetween; i++) {
      sv.Send(CallBytes(xid + 50 + CARD(i), 2, 0x20000099, 1, 0));
      sv.Receive();
    }
    Process::PauseMsec(50);  // the worker frees its handle after sending
    INT before = counters.aged.load();
    sv.Send(call);
    EXPECT_EQ(first, sv.Receive()) << othersBetween;
    EXPECT_EQ(othersBetween == 0 ? before : before + 1, counters.aged.load()) << othersBetween;
    xid += 100;
  }
}

TEST(SunRPCOnUDPServer, ConcurrencyOneQueuesCalls) {
  Server sv(1);
  EXPECT_EQ(2, SunRPCOnUDP::ServerHandleCount(sv.s));
  // A slow call an earlier test's server took may still be running: the
  // count is of this server's calls.
  for (int i = 0; i < 200 && counters.running.load() != 0; i++) Process::PauseMsec(10);
  ASSERT_EQ(0, counters.running.load());
  counters.most = 0;
  INT t0 = NowMs();
  sv.Send(CallBytes(700, 2, 0x20000099, 1, 2));
  sv.Send(CallBytes(701, 2, 0x20000099, 1, 2));
  sv.Receive();
  sv.Receive();
  EXPECT_GE(NowMs() - t0, 550);
  EXPECT_EQ(1, counters.most.load());
}

// A call that waits for a later call of the same server: the later one is
// received and served while the first waits (with concurrency 1 it would
// wait for the first to end).
TEST(SunRPCOnUDPServer, ACallWaitingForALaterCallIsNotInItsWay) {
  for (CARD concurrency : {2, 6}) {
    Server sv(concurrency);
    counters.released = 0;
    sv.Send(CallBytes(740, 2, 0x20000099, 1, 7));
    Process::PauseMsec(20);
    sv.Send(CallBytes(741, 2, 0x20000099, 1, 8));
    // Both answered (in either order: the first may see the release before
    // the second's reply is sent), the first accepted and released.
    std::string a = sv.Receive(), b = sv.Receive();
    if (a > b) std::swap(a, b);
    EXPECT_EQ("000002e4" "00000001" "00000000" "00000000" "00000000" "00000000" "00000001", a) << concurrency;
    EXPECT_EQ("000002e5", b.substr(0, 8)) << concurrency;
  }
}

// Every handle busy: the receiving process waits for a free handle with a
// call in hand when the server is destroyed; the stop ends that wait at once
// and the port is free when DestroyServer returns.
TEST(SunRPCOnUDPServer, DestroyWhileEveryHandleIsBusy) {
  CARD port;
  std::chrono::steady_clock::time_point t0;
  {
    Server sv(1);
    port = sv.port;
    sv.Send(CallBytes(710, 2, 0x20000099, 1, 2));
    sv.Send(CallBytes(711, 2, 0x20000099, 1, 2));
    Process::PauseMsec(50);
    t0 = std::chrono::steady_clock::now();
  }
  // The first call still has about 250 ms to run.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  DatagramSocket::Object again = nullptr;
  EXPECT_FALSE(ZM::Catches(DatagramSocket::Error, [&] { again = DatagramSocket::CreateAt(kLoopback, port); }));
  if (again != nullptr) DatagramSocket::Destroy(again);
}

// Repeated: the port stayed bound for a moment after the close while the
// runtime's I/O daemon was still polling the socket (about one run in 30).
TEST(SunRPCOnUDPServer, DestroyFreesThePortAtOnce) {
  for (int round = 0; round < 40; round++) {
    CARD port;
    {
      Server sv(2);
      port = sv.port;
      EXPECT_EQ("UDP", Name(sv.s->flavor));
      if (round % 2 == 1) Process::PauseMsec(5);  // the receiver blocked in its receive
    }
    DatagramSocket::Object again = nullptr;
    BOOL bound = !ZM::Catches(DatagramSocket::Error, [&] { again = DatagramSocket::CreateAt(kLoopback, port); });
    ASSERT_TRUE(bound) << "round " << round;
    EXPECT_EQ(port, DatagramSocket::GetLocal(again).port);
    DatagramSocket::Destroy(again);
  }
}

}  // namespace
