// Sun RPC servers' memory under a flood: 10^5 UDP calls (a datagram each)
// and 10^4 stream connections of one call each to our servers, our client
// calling on the loopback, in one process.  After a full collection the
// resident memory and the collected heap are printed after the first 1000
// and at the end; the goal is the resident memory outside the collected
// heap at the end within 10% of that after the first 1000, and a heap that
// does not grow.  Once every datagram kept about 1.7 KB (the forker chain,
// then every thread's I/O record) and every connection 0.4-12 KB.  A peer's
// servers keep nothing per call: no side by side run.
// Where memory goes, one case each instead (UDP_CALLS of them):
// RAWTEST=1 null calls in host datagrams (the server alone); CHAINTEST=1
// processes each forking the next, as the UDP server's receivers once did;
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
#include <cstring>

#include "BenchWorld.h"
#include "Convert.h"
#include "Process.h"
#include "RefText.h"
#include "SunRPCOnNetworkStream.h"
#include "SunRPCOnUDP.h"
#include "DatagramSocket.h"
#include "KRT_GC.h"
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

// The resident memory of the mappings that hold the collected heap: the
// collector's allocation walks its free blocks, so that a heap of a fixed
// size becomes resident page by page over the first collections.  SMAPS=1
// also prints the mappings holding the most resident memory.
long HeapResidentKB() {
  FILE *f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return 0;
  char line[512], head[512] = "";
  struct Top {
    long kb;
    char what[160];
  } top[6] = {};
  long heapKB = 0;
  BOOL inHeap = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    long kb;
    if (std::sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && std::strstr(line, " kB") == nullptr) {
      inHeap = false;
      for (unsigned long a = lo; a < hi && !inHeap; a += 4096) inHeap = GC_is_heap_ptr(reinterpret_cast<void *>(a));
      std::snprintf(head, sizeof head, "%s", line);
      head[std::strcspn(head, "\n")] = 0;
    } else if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) {
      if (inHeap) heapKB += kb;
      for (auto &t : top)
        if (kb > t.kb) {
          std::memmove(&t + 1, &t, size_t(reinterpret_cast<char *>(top + 5) - reinterpret_cast<char *>(&t)));
          t.kb = kb;
          std::snprintf(t.what, sizeof t.what, "%s", head);
          break;
        }
    }
  }
  std::fclose(f);
  if (getenv("SMAPS"))
    for (auto &t : top)
      if (t.kb > 0) std::printf("  %7ld KB %s\n", t.kb, t.what);
  return heapKB;
}

struct Mark {
  long rssKB, heapKB, heapSizeKB, heapResidentKB;
};
Mark Now() {
  Process::PauseMsec(200);  // detached processes of the last calls end
  GC_gcollect();
  return {ResidentKB(), long((GC_get_heap_size() - GC_get_free_bytes()) / 1024), long(GC_get_heap_size() / 1024),
          HeapResidentKB()};
}
constexpr long kFirst = 1000;  // calls or connections before the first mark

// Flat: the resident memory outside the collected heap at the end within
// 10% of that after the first kFirst, and the heap no larger by 10%.
bool Report(const char *what, long n, Mark first, Mark end) {
  auto outside = [](Mark m) { return m.rssKB - m.heapResidentKB; };
  double grew = first.rssKB > 0 ? 100.0 * double(end.rssKB - first.rssKB) / double(first.rssKB) : 0;
  double grewOutside =
      outside(first) > 0 ? 100.0 * double(outside(end) - outside(first)) / double(outside(first)) : 0;
  bool ok = outside(end) <= outside(first) * 1.10 && end.heapSizeKB <= first.heapSizeKB * 1.10;
  // The last line, the goal's figure first, is the one bench/all.sh reads.
  std::printf("%s, after %ld and after %ld:\n"
              "  collected heap %ld KB, %ld KB (%ld KB, %ld KB resident), in use %ld KB, %ld KB\n"
              "  %s: outside the collected heap %ld KB, %ld KB (%+.1f%%); resident %ld KB, %ld KB (%+.1f%%): %s\n",
              what, kFirst, n, first.heapSizeKB, end.heapSizeKB, first.heapResidentKB, end.heapResidentKB,
              first.heapKB, end.heapKB, what, outside(first), outside(end), grewOutside, first.rssKB, end.rssKB,
              grew, ok ? "flat" : "GROWS");
  return ok;
}

int failures = 0;

void Measure() {
  // The kernel's records (descriptors, threads' I/O data) come from the
  // collected heap, as in the product, not from the test world's host heap.
  GC_krt_install();
  // The collected heap keeps its size, but its pages become resident only as
  // allocation first walks them (over about 20000 calls here): walked first,
  // as in a process that has worked a while, so that the marks measure the
  // servers and not the heap's first walk.
  for (size_t made = 0; made < 2 * GC_get_heap_size(); made += 256) GC_MALLOC(256);
  GC_gcollect();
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
      if (i + 1 == kFirst) f = Now();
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
      if (i + 1 == kFirst) f = Now();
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
        if (n == udpCalls - kFirst) f = Now();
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
      if (i + 1 == kFirst) f = Now();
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
    if (i + 1 == kFirst) first = Now();
  }
  h->procs->destroy(h);
  if (!Report("UDP calls", udpCalls, first, Now())) failures++;

  // Stream: a connection per call.
  Rope::ROPE at = SunRPCOnNetworkStream::GetServerAddress(tcp).address;
  for (long i = 0; i < streamConnections; i++) {
    SunRPC::Handle s = SunRPCOnNetworkStream::Create(Atom::MakeAtom(R("ARPA")), at);
    if (!Call(s, c)) failures++;
    s->procs->destroy(s);
    if (i + 1 == kFirst) first = Now();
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
