// Import and Export through rpcbind (started by with_portmapper.sh in a
// private network namespace), checked with rpcinfo; the binding's error
// codes; and Import when no port mapper answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Process.h"
#include "RefText.h"
#include "SunPMapClient.h"
#include "SunRPCBinding.h"
#include "SunRPCOnNetworkStream.h"
#include "SunRPCOnUDP.h"
#include "SunRPCTestSupport.h"

namespace {

// Runs the Echo service end to end: Export registers it with the port mapper, Import finds it
// again, and EchoCall sends a counted text through the imported handle and compares what comes
// back. Most tests share kProgram version 1, so the ones that register it unset the entry before
// they end; otherwise a later lookup could find a dead port. BindingError turns a raised binding
// error into a plain value for the refusal tests. The environment set by the wrapper script
// decides which tests run: the last one needs a network without a port mapper, the others need
// one.
constexpr CARD kProgram = 0x20000099;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body itself. After it, RASTELLE_PORTMAPPER is known to be set and not "none".
#define NEED_PORTMAPPER()                                                              \
  do {                                                                                 \
    if (const char *m = std::getenv("RASTELLE_PORTMAPPER_MISSING")) GTEST_SKIP() << m; \
    const char *pm = std::getenv("RASTELLE_PORTMAPPER");                               \
    if (pm == nullptr || std::string(pm) == "none")                                    \
      GTEST_SKIP() << "run through tests/rpc/with_portmapper.sh for a port mapper";    \
  } while (0)

[[maybe_unused]] std::string Shell(const std::string &command) {
  std::string out;
  FILE *f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}
Rope::ROPE R(const char *s) { return Rope::FromCString(s); }
std::string S(Rope::ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// The code stays -1 when nothing was raised, so a test that expects a binding error fails on the
// number instead of passing by accident.
struct Caught {
  INT code = -1;
  std::string explanation;
};
template <class F>
Caught BindingError(F f) {
  Caught c;
  ZM::Catch(f, [&](const ZM::Raised &r) {
    const SunRPCBinding::ErrorArgs *a = r.ArgsOf(SunRPCBinding::Error);
    // Errors other than SunRPCBinding::Error have no such arguments and are rejected here, so they
    // are not mistaken for a binding result.
    if (a == nullptr) return ZM::Reject();
    c.code = INT(a->code);
    // The explanation is copied into c while the handler runs, before the unwinding leaves f.
    c.explanation = S(a->explanation);
    return ZM::UnwindWith(1);
  });
  return c;
}

// Ignores the procedure number and the conversation. The argument is read completely before
// StartReply begins a message on the same handle. The 5 is the number of ageing steps a UDP server
// keeps the reply for repeated calls.
SunRPC::ServerResult Echo(SunRPC::Handle h, SunRPCAuth::Conversation, CARD, REF) {
  Rope::REFTEXT t = SunRPC::GetRefText(h);
  SunRPC::StartReply(h);
  SunRPC::PutRefText(h, t);
  return {true, 5};
}

std::string EchoCall(SunRPC::Handle h, const std::string &s) {
  SunRPC::StartCall(h, SunRPCAuth::Initiate(0, 0, 0, 0), kProgram, 1, 1);
  // Writes by hand the form that GetRefText reads: count word, bytes, zero padding to a multiple
  // of four. The length comes from the string's size, so zero bytes within it are sent too.
  h->procs->putF(h, CARD(s.size()));
  h->procs->unsafePutBlock(h, s.data(), 0, INT(s.size()));
  h->procs->putAlign(h, 0);
  h->procs->sendCallAndReceiveReply(h, 1000, 3);
  Rope::REFTEXT t = SunRPC::GetRefText(h);
  // GetRefText has already copied the bytes into a text of its own, so t can still be read after
  // the reply is given back.
  h->procs->releaseReply(h);
  return std::string(t->text, t->length);
}

TEST(SunRPCBinding, ExportImportOverBothTransports) {
  NEED_PORTMAPPER();
  SunRPCBinding::ServiceDescription d{kProgram, 1, nullptr, &Echo};
  // Transport 0 gives a UDP server and 1 a stream server; each cast must agree with the transport
  // number passed to Export.
  auto *udp = static_cast<SunRPCOnUDP::UDPServer>(SunRPCBinding::Export(d, nullptr, 0, 3, true, nullptr));
  EXPECT_EQ(4, SunRPCOnUDP::ServerHandleCount(udp));
  auto *tcp = static_cast<SunRPCOnNetworkStream::StreamServer>(SunRPCBinding::Export(d, nullptr, 1, 0, false, nullptr));
  CARD udpPort = SunRPCOnUDP::GetServerPort(udp);
  // 17 and 6 are the IP protocol numbers of UDP and TCP, under which the port mapper keeps
  // separate entries.
  EXPECT_EQ(udpPort, SunPMapLocal::GetPortLocal(kProgram, 1, 17));
  EXPECT_NE(0u, SunPMapLocal::GetPortLocal(kProgram, 1, 6));
  // rpcinfo's null call to the version given, and without one its probe of
  // the versions served (a version mismatch reply) first.
  for (const char *transport : {"-u", "-t"}) {
    for (const char *version : {" 1", ""}) {
      // 536871065 is kProgram (0x20000099) in decimal; the command and the expected output below
      // must change along with the constant.
      std::string command = std::string("rpcinfo ") + transport + " 127.0.0.1 536871065" + version;
      SunRPCTest::HostRun r = SunRPCTest::RunHost(command, 20000);
      EXPECT_EQ(0, r.status) << command << ": " << r.out;
      EXPECT_EQ("program 536871065 version 1 ready and waiting\n", r.out) << command;
    }
  }
  for (CARD transport : {0u, 1u}) {
    SunRPC::Handle h = SunRPCBinding::Import(R("localhost"), kProgram, 1, nullptr, transport, nullptr, nullptr);
    // Lengths 1 and 5 each need three padding bytes, 0 has no body at all, and 8000 stays below
    // the 8192 byte limit that GetRefText enforces on both sides.
    for (size_t n : {0, 1, 5, 4000, 8000}) EXPECT_EQ(std::string(n, 'x'), EchoCall(h, std::string(n, 'x')));
    h->procs->destroy(h);
  }
  // Not registered: 5.
  Caught c = BindingError([] { SunRPCBinding::Import(R("localhost"), 0x20000123, 1, nullptr, 0, nullptr, nullptr); });
  EXPECT_EQ(5, c.code);
  EXPECT_EQ("requested service not available", c.explanation);
  c = BindingError([] { SunRPCBinding::Import(R("localhost"), 0x20000123, 1, nullptr, 1, nullptr, nullptr); });
  EXPECT_EQ(5, c.code);
  udp->procs->destroyServer(udp);
  tcp->procs->destroyServer(tcp);
  EXPECT_TRUE(SunPMapLocal::UnsetLocal(kProgram, 1));
}

// The rpcgen-built libtirpc echo client calls our exported servers, and our
// imported handles call the rpcgen-built server, over both transports.
TEST(SunRPCBinding, LibtirpcPeers) {
  NEED_PORTMAPPER();
  std::string peers = SunRPCTest::PeerDir();
  if (peers.empty()) GTEST_SKIP() << "the libtirpc peers were not built (rpcgen, libtirpc-dev)";
  // Covers different paddings: 1 needs three bytes, 3 needs one, 4 none. Both the peer client and
  // our imported handles run through the same list.
  const std::vector<size_t> sizes = {0, 1, 3, 4, 5, 100, 1000, 4000, 7999, 8000};
  std::string sizeArgs;
  for (size_t n : sizes) sizeArgs += " " + std::to_string(n);
  SunRPCBinding::ServiceDescription d{kProgram, 1, nullptr, &Echo};
  auto *udp = static_cast<SunRPCOnUDP::UDPServer>(SunRPCBinding::Export(d, nullptr, 0, 3, true, nullptr));
  auto *tcp = static_cast<SunRPCOnNetworkStream::StreamServer>(SunRPCBinding::Export(d, nullptr, 1, 0, false, nullptr));
  for (const char *transport : {"udp", "tcp"}) {
    SunRPCTest::HostRun r = SunRPCTest::RunHost(peers + "/sunrpc_peer_client echo " + transport + " 0" + sizeArgs);
    EXPECT_EQ(0, r.status) << transport << ": " << r.out;
    EXPECT_EQ("ok\n", r.out) << transport;
  }
  udp->procs->destroyServer(udp);
  tcp->procs->destroyServer(tcp);
  // The peer server is looked up under the same program and version, so our own entries have to be
  // gone before it starts.
  EXPECT_TRUE(SunPMapLocal::UnsetLocal(kProgram, 1));
  SunRPCTest::HostProgram server(peers + "/sunrpc_peer_server echo");
  // The imports below look the server up, so they wait for its "tcp " output; without it there is
  // nothing to call and the test stops here.
  ASSERT_TRUE(server.AwaitOutput("tcp ", 5000)) << server.Output();
  for (CARD transport : {0u, 1u}) {
    SunRPC::Handle h = SunRPCBinding::Import(R("localhost"), kProgram, 1, nullptr, transport, nullptr, nullptr);
    for (size_t n : sizes) {
      std::string s(n, '\0');
      // Neighbouring bytes differ and the first one depends on the length, so shifted or left-over
      // data shows up. For n = 5 the bytes are 5, 18, 31, 44, 57.
      for (size_t k = 0; k < n; k++) s[k] = char(k * 13 + n);
      EXPECT_EQ(s, EchoCall(h, s)) << "transport " << transport << ", " << n << " bytes";
    }
    h->procs->destroy(h);
  }
  server.Stop();
  EXPECT_EQ(0u, SunPMapLocal::GetPortLocal(kProgram, 1, 17));  // it unregistered as it ended
}

// The port mapper's indirect call: rpcbind (run with -r) forwards it to the
// registered UDP server and answers from its forwarding socket.
TEST(SunRPCBinding, CallitThroughPortMapper) {
  NEED_PORTMAPPER();
  // The variable cannot be null here, since NEED_PORTMAPPER has already left the test in that
  // case.
  if (std::string(std::getenv("RASTELLE_PORTMAPPER")) == "shared")
    GTEST_SKIP() << "a shared port mapper may not forward indirect calls (rpcbind -r)";
  SunRPCBinding::ServiceDescription d{kProgram, 1, nullptr, &Echo};
  auto *udp = static_cast<SunRPCOnUDP::UDPServer>(SunRPCBinding::Export(d, nullptr, 0, 1, true, nullptr));
  SunPMapClient::CallitResult r = SunPMapLocal::CallItLocal(kProgram, 1, 0, SunRPCTest::Bytes(""), 3000);
  EXPECT_EQ(SunRPCOnUDP::GetServerPort(udp), r.port);
  ASSERT_NE(nullptr, r.results);
  EXPECT_EQ(0, r.results->length);
  // The explicit length is needed because the literal starts with a zero byte. It counts 4 bytes
  // for the count word 5, 5 for "hello" and 3 of padding, 12 in all.
  r = SunPMapLocal::CallItLocal(kProgram, 1, 1, SunRPCTest::Bytes(std::string("\0\0\0\5hello\0\0\0", 12)), 3000);
  EXPECT_EQ(std::string("\0\0\0\5hello\0\0\0", 12), SunRPCTest::Str(r.results));
  // A program it does not know: no answer, so the default.
  r = SunPMapLocal::CallItLocal(0x20000123, 1, 0, SunRPCTest::Bytes(""), 1000);
  EXPECT_EQ(0u, r.port);
  EXPECT_EQ(nullptr, r.results);
  udp->procs->destroyServer(udp);
  EXPECT_TRUE(SunPMapLocal::UnsetLocal(kProgram, 1));
}

TEST(SunRPCBinding, RefusedRequests) {
  NEED_PORTMAPPER();
  SunRPCBinding::ServiceDescription d{kProgram, 1, nullptr, &Echo};
  // Just its address matters: a registry that is not null is refused with code 10, by Export and
  // Import alike.
  int registry = 0;
  Caught c = BindingError([&] { SunRPCBinding::Export(d, nullptr, 0, 1, false, &registry); });
  EXPECT_EQ(10, c.code);
  EXPECT_EQ("requested registry not supported", c.explanation);
  c = BindingError([&] { SunRPCBinding::Import(R("localhost"), kProgram, 1, nullptr, 0, nullptr, &registry); });
  EXPECT_EQ(10, c.code);
  c = BindingError([&] { SunRPCBinding::Export(d, nullptr, 2, 1, true, nullptr); });
  EXPECT_EQ(10, c.code);
  EXPECT_EQ("requested transport not supported by portmapper", c.explanation);
  // Names under .invalid are reserved and never resolve. The wording of the explanation is left
  // open, so the test asks only that there is one.
  c = BindingError([] { SunRPCBinding::Import(R("no-such-host.invalid"), kProgram, 1, nullptr, 0, nullptr, nullptr); });
  EXPECT_EQ(2, c.code);
  EXPECT_FALSE(c.explanation.empty());
  // 10 still has an atom, while 11 has none and gives nullptr.
  EXPECT_EQ("notSupported", S(Atom::GetPName(SunRPCBinding::AtomFromErrorCode(10))));
  EXPECT_EQ(nullptr, SunRPCBinding::AtomFromErrorCode(11));
}

TEST(SunRPCBindingNone, ImportTimesOut) {
  const char *pm = std::getenv("RASTELLE_PORTMAPPER");
  if (pm == nullptr || std::string(pm) != "none")
    GTEST_SKIP() << "run through tests/rpc/with_portmapper.sh --none (a network namespace without a port mapper)";
  // The small scale is in force just around the one call. BindingError catches the expected error,
  // so the next line puts 100 back before anything is compared.
  SunRPCOnUDPBackdoor::SetScheduleScale(2);
  Caught c = BindingError([] { SunRPCBinding::Import(R("127.0.0.1"), kProgram, 1, nullptr, 0, nullptr, nullptr); });
  SunRPCOnUDPBackdoor::SetScheduleScale(100);
  EXPECT_EQ(8, c.code);
  EXPECT_EQ("SunRPC Error in SunRPCBinding.Import timeout, timeout", c.explanation);
  // Exporting with no port mapper: the registration fails.
  SunRPCOnUDPBackdoor::SetScheduleScale(2);
  c = BindingError([] {
    SunRPCBinding::Export({kProgram, 1, nullptr, &Echo}, nullptr, 0, 1, false, nullptr);
  });
  SunRPCOnUDPBackdoor::SetScheduleScale(100);
  EXPECT_EQ(4, c.code);
  EXPECT_EQ("portmapper did not allow server registration", c.explanation);
}

}  // namespace
