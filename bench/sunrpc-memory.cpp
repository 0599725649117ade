// Sun RPC servers' memory under a flood: 10^5 UDP calls (a datagram each)
// and 10^4 stream connections of one call each to our servers, our client
// calling on the loopback, in one process.  After a full collection the
// resident memory and the collected heap in use are printed after the
// first tenth and at the end; the goal is the end within 10% of the first
// tenth (once every datagram kept about 1.7 KB and every connection
// 0.4-12 KB).  A peer's servers keep nothing per call: no side by side run.
// Where memory goes, one case each instead (UDP_CALLS of them):
// RAWTEST=1 null calls in host datagrams (the server alone); CHAINTEST=1
// processes each forking the next, as the UDP server's receivers do;
// RECVTEST=1 (0) processes forked and joined that receive with a timeout
// (do nothing); FORKTEST=1 detached processes that do nothing.
// bash bench/run.sh sunrpc-memory [UDP_CALLS [STREAM_CONNECTIONS]]
#include <arpa/inet.h>
#include <gc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "BenchWorld.h"
#include "Convert.h"
#include "Process.h"
#include "RefText.h"
#include "SunRPCOnNetworkStream.h"
#include "SunRPCOnUDP.h"
#include "DatagramSocket.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(SunRPCOnNetworkStreamImpl));

namespace {

constexpr CARD kProgram = 0x20000098;
long udpCalls = 100000, streamConnections = 10000;

Rope::ROPE R(const char *s) { return Rope::FromCString(s); }

SunRPC::ServerResult Echo(SunRPC::Handle h, SunRPCAuth::Conversation, CARD, REF) {
  Rope::REFTEXT t = SunRPC::GetEphemeralRefText(h, nullptr);
  SunRPC::StartReply(h);
  SunRPC::PutRefText(h, t);
  RefText::ReleaseScratch(t);
  return {true, 5};
}

bool Call(SunRPC::Handle h, SunRPCAuth::Conversation c) {
  static const char data[64] = "sixty-four bytes of an echo call, padded out with its own text";
  SunRPC::StartCall(h, c, kProgram, 1, 1);
  h->procs->putF(h, CARD(sizeof data));
  h->procs->unsafePutBlock(h, data, 0, INT(sizeof data));
  h->procs->sendCallAndReceiveReply(h, 5000, 3);
  bool ok = h->procs->getF(h) == sizeof data;
  h->procs->releaseReply(h);
  return ok;
}

long ResidentKB() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Mark {
  long rssKB, heapKB;
};
Mark Now() {
  Process::PauseMsec(200);  // detached processes of the last calls end
  GC_gcollect();
  return {ResidentKB(), long((GC_get_heap_size() - GC_get_free_bytes()) / 1024)};
}

bool Report(const char *what, long n, Mark first, Mark end) {
  double grew = first.rssKB > 0 ? 100.0 * double(end.rssKB - first.rssKB) / double(first.rssKB) : 0;
  bool ok = end.rssKB <= first.rssKB * 1.10;
  std::printf("%-22s after %6ld: resident %7ld KB, heap in use %7ld KB; after %6ld: resident %7ld KB, heap in use "
              "%7ld KB (%+.1f%%, %.0f bytes each) %s\n",
              what, n / 10, first.rssKB, first.heapKB, n, end.rssKB, end.heapKB, grew,
              n > 0 ? 1024.0 * double(end.heapKB - first.heapKB) / double(n - n / 10) : 0.0,
              ok ? "flat" : "GROWS");
  return ok;
}

int failures = 0;

void Measure() {
  if (getenv("RAWTEST")) {
    SunRPCOnUDP::UDPServer udp = SunRPCOnUDP::CreateServer(kProgram, 1, &Echo, 0, 1, nullptr);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(SunRPCOnUDP::GetServerPort(udp)));
    to.sin_addr.s_addr = htonl(0x7F000001);
    Mark f{};
    for (long i = 0; i < udpCalls; i++) {
      uint32_t call[10] = {htonl(uint32_t(i + 1)), 0, htonl(2), htonl(kProgram), htonl(1), 0, 0, 0, 0, 0};
      sendto(fd, call, sizeof call, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      char back[512];
      while (recv(fd, back, sizeof back, MSG_DONTWAIT) < 0) Process::PauseMsec(0);
      if (i + 1 == udpCalls / 10) f = Now();
    }
    Report("raw UDP null calls", udpCalls, f, Now());
    return;
  }
  if (getenv("RECVTEST")) {
    DatagramSocket::Object sock = DatagramSocket::Create(0);
    Rope::REFTEXT buf = RefText::ObtainScratch(1024);
    Mark f{};
    for (long i = 0; i < udpCalls; i++) {
      PROCESS p = ZM::Fork([sock, buf] {
        if (getenv("RECVTEST")[0] == '1')
          ZM::Catches(DatagramSocket::Error, [&] { DatagramSocket::Recv(sock, buf, 0, 512, 1); });
        return 0;
      });
      ZM_Join(p);
      if (i + 1 == udpCalls / 10) f = Now();
    }
    Report("recv in processes", udpCalls, f, Now());
    return;
  }
  if (getenv("CHAINTEST")) {
    static std::atomic<long> left{0};
    static Mark f{};
    left = udpCalls;
    struct Chain {
      static void Step() {
        long n = --left;
        if (n == udpCalls - udpCalls / 10) f = Now();
        if (n > 0) Process::Detach(ZM::Fork([] { Step(); return 0; }));
      }
    };
    Process::Detach(ZM::Fork([] { Chain::Step(); return 0; }));
    while (left > 0) Process::PauseMsec(10);
    Report("chained forks", udpCalls, f, Now());
    return;
  }
  if (getenv("FORKTEST")) {
    Mark f{};
    for (long i = 0; i < udpCalls; i++) {
      Process::Detach(ZM::Fork([] { return 0; }));
      if (i % 64 == 0) Process::PauseMsec(1);
      if (i + 1 == udpCalls / 10) f = Now();
    }
    Report("forks", udpCalls, f, Now());
    return;
  }
  SunRPCOnUDP::UDPServer udp = SunRPCOnUDP::CreateServer(kProgram, 1, &Echo, 0, 1, nullptr);
  SunRPCOnNetworkStream::StreamServer tcp =
      SunRPCOnNetworkStream::CreateServer(kProgram, 1, &Echo, Atom::MakeAtom(R("ARPA")), nullptr, nullptr);
  SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);

  // UDP: one client handle, a datagram per call.
  SunRPC::Handle h = SunRPCOnUDP::Create(0x7F000001, SunRPCOnUDP::GetServerPort(udp));
  Mark first{};
  for (long i = 0; i < udpCalls; i++) {
    if (!Call(h, c)) failures++;
    if (i + 1 == udpCalls / 10) first = Now();
  }
  h->procs->destroy(h);
  if (!Report("UDP calls", udpCalls, first, Now())) failures++;

  // Stream: a connection per call.
  Rope::ROPE at = SunRPCOnNetworkStream::GetServerAddress(tcp).address;
  for (long i = 0; i < streamConnections; i++) {
    SunRPC::Handle s = SunRPCOnNetworkStream::Create(Atom::MakeAtom(R("ARPA")), at);
    if (!Call(s, c)) failures++;
    s->procs->destroy(s);
    if (i + 1 == streamConnections / 10) first = Now();
  }
  if (!Report("stream connections", streamConnections, first, Now())) failures++;
  udp->procs->destroyServer(udp);
  tcp->procs->destroyServer(tcp);
}

void Done(const Bench::Recorder &) {
  std::printf("%s\n", failures == 0 ? "memory flat, every reply right" : "FAILED: memory grows or replies wrong");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && argv[1][0] != '-') udpCalls = std::atol(argv[1]);
  if (argc > 2 && argv[2][0] != '-') streamConnections = std::atol(argv[2]);
  return Bench::RunInWorld(1, argv, Done, Measure, 2);
}
