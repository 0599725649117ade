// Sun RPC over TCP streams on the loopback: fragments on the wire seen by a
// raw peer, our client against our server, refusals, a reply abandoned
// after part of it went out, and the connection limit.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "IO.h"
#include "NetworkStream.h"
#include "Process.h"
#include "RefText.h"
#include "SunRPC.h"
#include "SunRPCOnNetworkStream.h"
#include "SunRPCTestSupport.h"

namespace {

using namespace SunRPCTest;
using SunRPC::Handle;
namespace NS = NetworkStream;

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
std::string W(std::initializer_list<CARD> ws) {
  std::string s;
  for (CARD w : ws) s += std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
  return s;
}
void Put(IO::STREAM out, std::string s) {
  IO::UnsafePutBlock(out, {s.data(), 0, INT(s.size())});
  NS::SendSoon(out, 0);
}
std::string Get(IO::STREAM in, INT n) {
  std::string s;
  for (INT i = 0; i < n; i++) s += IO::GetChar(in);
  return s;
}

// A raw peer: its worker runs the scene on the first connection.
struct RawPeer {
  std::atomic<bool> done{false};
  void (*scene)(RawPeer *, IO::STREAM in, IO::STREAM out) = nullptr;
  std::string seen;
  NS::Listener l = nullptr;
};
void RawWorker(NS::Listener l, IO::STREAM in, IO::STREAM out) {
  auto *p = static_cast<RawPeer *>(NS::GetListenerInfo(l).workerData);
  ZM::Catches(IO::EndOfStream, [&] { p->scene(p, in, out); });
  p->done = true;
  ZM::Catches(IO::Error, [&] { IO::Close(in, true); });
  ZM::Catches(IO::Error, [&] { IO::Close(out, true); });
}
Handle ClientOf(RawPeer &p, void (*scene)(RawPeer *, IO::STREAM, IO::STREAM)) {
  p.scene = scene;
  p.l = NS::CreateListener(A("ARPA"), Rope::FromCString("127.0.0.1:0"), A("basicStream"), 0, &RawWorker, &p);
  return SunRPCOnNetworkStream::Create(A("ARPA"), NS::GetListenerInfo(p.l).local);
}

std::string Hdr(const std::string &four) { return Hex(four); }

TEST(SunRPCOnStream, FragmentsOnTheWire) {
  RawPeer p;
  Handle h = ClientOf(p, [](RawPeer *p, IO::STREAM in, IO::STREAM out) {
    // A 20-byte message: one last fragment.
    p->seen = Hdr(Get(in, 4)) + " ";
    Get(in, 20);
    // Its reply in three fragments, one of them empty, a word split across.
    std::string reply = W({0, 1, 0, 0, 0, 0, 42});
    Put(out, W({22}) + reply.substr(0, 22) + W({0}) + W({0x80000006}) + reply.substr(22));
    // 20000 bytes: 8188 + 8188 + 3624.
    for (int i = 0; i < 3; i++) {
      std::string hd = Get(in, 4);
      p->seen += Hdr(hd) + " ";
      Get(in, INT(((CARD(uint8_t(hd[2])) << 8) | uint8_t(hd[3]))));
    }
    // A fragment of 65536 bytes is taken.
    Put(out, W({0x80010000}) + W({0, 1, 0, 0, 0, 0, 43}) + std::string(65536 - 28, 'f'));
    // One that announces 65537 is refused.
    Get(in, 8);
    Put(out, W({24, 0, 1, 0, 0, 0, 0}) + W({0x80010001}));
    Process::PauseMsec(300);
  });
  h->procs->prepareForMessage(h);
  for (CARD w = 1; w <= 5; w++) h->procs->putF(h, w);
  h->procs->sendCallAndReceiveReply(h, 0, 0);
  EXPECT_EQ(42u, h->procs->getF(h));
  h->procs->releaseReply(h);
  h->procs->prepareForMessage(h);
  std::string big(20000, 'z');
  h->procs->unsafePutBlock(h, big.data(), 0, 20000);
  h->procs->sendCallAndReceiveReply(h, 0, 0);
  EXPECT_EQ(43u, h->procs->getF(h));
  h->procs->releaseReply(h);
  EXPECT_EQ("80000014 00001ffc 00001ffc 80000e28 ", p.seen);
  h->procs->prepareForMessage(h);
  h->procs->putF(h, 1);
  h->procs->sendCallAndReceiveReply(h, 0, 0);
  EXPECT_EQ("bugRefill", CodeOf([&] { h->procs->getF(h); }));
  EXPECT_EQ("wrongFlavor", CodeOf([&] { h->procs->bytesRemaining(h); }));
  h->procs->destroy(h);
  h->procs->destroy(h);  // twice: nothing more
  NS::DestroyListener(p.l);
  // The peer's worker writes into p when its scene ends.
  while (!p.done) Process::PauseMsec(10);
}

std::atomic<bool> release{false};
std::atomic<int> holding{0};

// 1 echoes a text; 2 writes 10000 bytes of its reply, then fails; 3 holds
// its call until released.
SunRPC::ServerResult Serve(Handle h, SunRPCAuth::Conversation, CARD procedure, REF) {
  if (procedure == 3) {
    holding++;
    while (!release) Process::PauseMsec(10);
    holding--;
    SunRPC::StartReply(h);
    return {true, 0};
  }
  if (procedure == 1) {
    Rope::REFTEXT t = SunRPC::GetRefText(h);
    SunRPC::StartReply(h);
    SunRPC::PutRefText(h, t);
    return {true, 0};
  }
  if (procedure == 2) {
    SunRPC::StartReply(h);
    std::string junk(10000, 'j');
    h->procs->unsafePutBlock(h, junk.data(), 0, 10000);
    SunRPC::Raise("outOfData");
  }
  SunRPC::Raise("wrongProc");
}

struct Server {
  SunRPCOnNetworkStream::StreamServer s =
      SunRPCOnNetworkStream::CreateServer(0x20000099, 1, &Serve, A("ARPA"), nullptr, nullptr);
  Rope::ROPE at = SunRPCOnNetworkStream::GetServerAddress(s).address;
  ~Server() { s->procs->destroyServer(s); }
};

TEST(SunRPCOnStream, CallsAndRefusals) {
  Server sv;
  Handle h = SunRPCOnNetworkStream::Create(A("ARPA"), sv.at);
  SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
  for (INT n : {0, 3, 8000, 20000}) {
    SunRPC::StartCall(h, c, 0x20000099, 1, 1);
    std::string s(size_t(n), 'e');
    h->procs->putF(h, CARD(n));
    h->procs->unsafePutBlock(h, s.data(), 0, n);
    h->procs->putAlign(h, 0);
    if (n <= 8192) {
      h->procs->sendCallAndReceiveReply(h, 0, 0);
      EXPECT_EQ(s, Str(SunRPC::GetRefText(h))) << n;
    } else {
      // Too long for the server to read: refused as garbage; the rest of
      // the call is skipped and the connection goes on.
      EXPECT_EQ("protocolError", CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 0, 0); }));
    }
    h->procs->releaseReply(h);
  }
  SunRPC::StartCall(h, c, 0x20000099, 1, 0);
  h->procs->sendCallAndReceiveReply(h, 0, 0);
  struct Row {
    CARD program, version, procedure;
    const char *code;
  };
  for (Row r : {Row{0x20000099, 4, 1, "wrongProgramVersion"}, Row{0x20000098, 1, 1, "wrongProgram"},
                Row{0x20000099, 1, 9, "wrongProc"}}) {
    SunRPC::StartCall(h, c, r.program, r.version, r.procedure);
    EXPECT_EQ(r.code, CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 0, 0); }));
  }
  // A reply abandoned after 8188 of its bytes went out: the connection is
  // closed, never a result made of the two.
  SunRPC::StartCall(h, c, 0x20000099, 1, 2);
  std::string got(10000, '\0');
  EXPECT_EQ("unreachable", CodeOf([&] {
    h->procs->sendCallAndReceiveReply(h, 0, 0);
    h->procs->unsafeGetBlock(h, got.data(), 0, 10000);
  }));
  h->procs->destroy(h);
  // RPC version 3 on the wire: rejected with 2 to 2.
  NS::StreamPair raw = NS::CreateStreams(A("ARPA"), sv.at, A("basicStream"), 5000, 0);
  Put(raw.out, W({0x80000028, 5, 0, 3, 0x20000099, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ("800000180000000500000001000000010000000000000002" "00000002", Hex(Get(raw.in, 28)));
  IO::Close(raw.in, true);
  IO::Close(raw.out, true);
}

// A call fragment longer than the server takes: the connection is closed.
// Reading on from the middle of the fragment would take its bytes, here a
// whole call of their own, for records.
TEST(SunRPCOnStream, OverlongCallFragmentClosesTheConnection) {
  Server sv;
  NS::StreamPair raw = NS::CreateStreams(A("ARPA"), sv.at, A("basicStream"), 5000, 0);
  std::string inner = W({0x80000028, 77, 0, 2, 0x20000099, 1, 0, 0, 0, 0, 0});
  Put(raw.out, W({0x80100000}) + inner);
  std::string got;
  ZM::Catch([&] { got = Hex(Get(raw.in, 4)); },
            [&](const ZM::Raised &r) {
              if (r.Is(IO::EndOfStream) || r.Is(IO::Error)) return ZM::UnwindWith(1);
              return ZM::Reject();
            });
  EXPECT_EQ("", got);
  IO::Close(raw.in, true);
  IO::Close(raw.out, true);
}

// A null call on a raw connection, answered.
void NullCall(NS::StreamPair p, CARD xid) {
  Put(p.out, W({0x80000028, xid, 0, 2, 0x20000099, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Hex(W({0x80000018, xid, 1, 0, 0, 0, 0})), Hex(Get(p.in, 28)));
}
BOOL Ended(IO::STREAM in) {
  return ZM::Catch([&] { IO::GetChar(in); },
                   [&](const ZM::Raised &r) {
                     if (r.Is(IO::EndOfStream) || r.Is(IO::Error)) return ZM::UnwindWith(1);
                     return ZM::Reject();
                   })
      .Unwound();
}
void CloseAll(NS::StreamPair *p, int n) {
  for (int i = 0; i < n; i++) {
    ZM::Catches(IO::Error, [&] { IO::Close(p[i].in, true); });
    ZM::Catches(IO::Error, [&] { IO::Close(p[i].out, true); });
  }
}

// At most 16 connections at once, but idle peers lock nobody out: with 16
// of them, a 17th ends the one idle longest and is served (16 idle peers
// once refused everyone for 10 minutes).  With 16 calls being served, the
// 17th is refused.
TEST(SunRPCOnStream, SeventeenthConnectionEndsTheLongestIdle) {
  Server sv;
  SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
  NS::StreamPair held[16];
  for (int i = 0; i < 16; i++) {
    held[i] = NS::CreateStreams(A("ARPA"), sv.at, A("basicStream"), 5000, 0);
    NullCall(held[i], CARD(i + 1));
  }
  NullCall(held[0], 100);  // now the one idle longest is the second
  Handle h = SunRPCOnNetworkStream::Create(A("ARPA"), sv.at);
  SunRPC::StartCall(h, c, 0x20000099, 1, 0);
  h->procs->sendCallAndReceiveReply(h, 0, 0);
  h->procs->destroy(h);
  EXPECT_TRUE(Ended(held[1].in));
  NullCall(held[0], 101);
  NullCall(held[2], 102);
  CloseAll(held, 16);

  release = false;
  static std::atomic<int> failed;
  failed = 0;
  PROCESS callers[16];
  for (auto &p : callers)
    p = ZM::Fork([&sv, c] {
      Handle b = SunRPCOnNetworkStream::Create(A("ARPA"), sv.at);
      SunRPC::StartCall(b, c, 0x20000099, 1, 3);
      if (!CodeOf([&] { b->procs->sendCallAndReceiveReply(b, 0, 0); }).empty()) failed++;
      b->procs->destroy(b);
    });
  while (holding + failed < 16) Process::PauseMsec(10);
  EXPECT_EQ(0, failed.load());
  h = SunRPCOnNetworkStream::Create(A("ARPA"), sv.at);
  SunRPC::StartCall(h, c, 0x20000099, 1, 0);
  EXPECT_EQ("unreachable", CodeOf([&] { h->procs->sendCallAndReceiveReply(h, 0, 0); }));
  h->procs->destroy(h);
  release = true;
  for (auto &p : callers) ZM_Join(p);
}

}  // namespace
