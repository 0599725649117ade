// The port mapper stubs against rpcbind on 127.0.0.1:111 (started by
// with_portmapper.sh in a private network namespace), checked with rpcinfo;
// and the local calls' answer when no port mapper answers at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include "DatagramSocket.h"
#include "Process.h"
#include "RefText.h"
#include "SunPMapClient.h"
#include "SunRPCOnUDP.h"

namespace {

using Row = std::tuple<CARD, CARD, CARD, CARD>;  // program, version, protocol, port

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body itself.
#define NEED_PORTMAPPER()                                                                    \
  do {                                                                                       \
    if (const char *m = std::getenv("RASTELLE_PORTMAPPER_MISSING")) GTEST_SKIP() << m;       \
    const char *pm = std::getenv("RASTELLE_PORTMAPPER");                                     \
    if (pm == nullptr || std::string(pm) == "none")                                          \
      GTEST_SKIP() << "run through tests/rpc/with_portmapper.sh for a port mapper";          \
  } while (0)

// Gives what command wrote to its standard output, or an empty string when popen fails; the exit
// status is dropped, so a failing command shows only in the text.
std::string Run(const std::string &command) {
  std::string out;
  FILE *f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The mappings rpcinfo -p prints.
std::set<Row> RpcinfoMappings() {
  std::set<Row> rows;
  std::string out = Run("rpcinfo -p 127.0.0.1 2>&1");
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline still counts: end becomes out.size(), and at then lies past it
    // and stops the loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    unsigned p, v, port;
    char proto[8];
    // The column heading fails the first %u and is passed over, like other lines without all four
    // fields. The width 7 leaves room in proto for the closing zero byte.
    if (std::sscanf(line.c_str(), "%u %u %7s %u", &p, &v, proto, &port) == 4)
      rows.insert({p, v, std::string(proto) == "udp" ? 17u : std::string(proto) == "tcp" ? 6u : 0u, port});
  }
  return rows;
}

// data is the set DumpedMappings passes in; as a set it compares equal to the rpcinfo rows
// whatever order either side lists them in.
void Collect(const SunPMapClient::Mapping &m, REF data) {
  static_cast<std::set<Row> *>(data)->insert({m.program, m.version, m.protocol, m.port});
}

std::set<Row> DumpedMappings() {
  std::set<Row> rows;
  SunPMapLocal::DumpLocal(&Collect, &rows);
  return rows;
}

TEST(SunPMap, DumpGetPortSetUnset) {
  NEED_PORTMAPPER();
  std::set<Row> dumped = DumpedMappings();
  EXPECT_FALSE(dumped.empty());
  EXPECT_EQ(RpcinfoMappings(), dumped);
  EXPECT_EQ(111u, SunPMapLocal::GetPortLocal(100000, 2, 17));
  EXPECT_EQ(0u, SunPMapLocal::GetPortLocal(0x20000123, 1, 17));
  // ASSERT ends the test here, because the checks below need this mapping.
  ASSERT_TRUE(SunPMapLocal::SetLocal(0x20000077, 1, 17, 4567));
  EXPECT_EQ(1u, RpcinfoMappings().count(Row{0x20000077, 1, 17, 4567}));
  EXPECT_EQ(4567u, SunPMapLocal::GetPortLocal(0x20000077, 1, 17));
  EXPECT_TRUE(SunPMapLocal::UnsetLocal(0x20000077, 1));
  EXPECT_EQ(0u, RpcinfoMappings().count(Row{0x20000077, 1, 17, 4567}));
  EXPECT_EQ(0u, SunPMapLocal::GetPortLocal(0x20000077, 1, 17));
}

// With nothing answering on port 111 the local calls give their defaults
// after the whole schedule: 11 attempts (scaled to 2% of their 50 s).
TEST(SunPMapNone, SetLocalFailsAfterElevenAttempts) {
  const char *pm = std::getenv("RASTELLE_PORTMAPPER");
  if (pm == nullptr || std::string(pm) != "none")
    GTEST_SKIP() << "run through tests/rpc/with_portmapper.sh --none (a network namespace without a port mapper)";
  // Holds port 111 and never answers, so the counter thread can count the calls that arrive.
  DatagramSocket::Object silent = DatagramSocket::CreateAt(0x7F000001, 111);
  std::atomic<INT> calls{0};
  PROCESS counter = ZM::Fork([&] {
    Rope::REFTEXT in = RefText::New(8704);
    while (!ZM::Catches(DatagramSocket::Error, [&] { DatagramSocket::Recv(silent, in, 0, 8704, 3000); })) calls++;
  });
  SunRPCOnUDPBackdoor::SetScheduleScale(2);
  INT t0 = INT(ZM_TicksSinceBoot() * ZM_MS_PER_TICK);
  EXPECT_FALSE(SunPMapLocal::SetLocal(0x20000077, 1, 17, 4567));
  INT took = INT(ZM_TicksSinceBoot() * ZM_MS_PER_TICK) - t0;
  EXPECT_EQ(0u, SunPMapLocal::GetPortLocal(100000, 2, 17));
  // The scale belongs to no handle, so it is put back to 100 for whatever runs later in this
  // process.
  SunRPCOnUDPBackdoor::SetScheduleScale(100);
  // The thread uses silent until Recv raises, so it is joined before the socket is destroyed and
  // the count compared.
  ZM_Join(counter);
  DatagramSocket::Destroy(silent);
  EXPECT_EQ(11 + 11, calls.load());
  // took covers SetLocal alone: 2% of 50 s is 1000 ms, and the lower bound leaves 100 ms of slack.
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 6000);
}

}  // namespace
