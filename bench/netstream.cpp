// 1 GiB through a TCP network stream pair on the loopback, beside socat
// copying the same bytes between two loopback sockets.  The runs alternate
// (five of each); both sides' byte counts and hashes are checked; ours runs
// with two virtual processors (NETSTREAM_VPS=N in the environment: N; with
// one the two ends take turns).  The writer makes and hashes each block in
// one pass; the reader takes whole blocks (the stream's block read, recv
// with MSG_WAITALL) and hashes them where they arrive, on both sides alike,
// so that the harness's own work stays small beside the transfer (the hash
// runs in vector lanes: with one virtual processor the harness is in series
// with the transfer, while socat's writer and reader run on cores of their
// own).  Prints MB/s of both, each round's ratio ours / socat and their
// range.  Goal: at least 0.7 times socat's rate.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchWorld.h"
#include "NetworkStream.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(NetworkStreamPackage));

extern char **environ;

namespace {

namespace NS = NetworkStream;
constexpr int64_t kTotal = int64_t(1) << 30;
constexpr INT kBlock = 65536;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// A word-wise hash of whole blocks in eight 64-bit lanes (word j goes to lane
// j % 8), made of shifts, adds and exclusive ors that the compiler keeps in
// vector registers, so that it stays cheap beside the transfer.  Each step is
// a bijection of its lane (h ^ w, then a multiplication by 1 + 2^10 and
// h ^ h >> 29), so a changed word always changes its lane; the lanes start
// from h and are folded back into it at the end of the block.
typedef uint64_t Pair __attribute__((vector_size(16)));
constexpr size_t kStride = 4 * sizeof(Pair);
inline Pair Mix(Pair l, Pair w) {
  Pair x = l ^ w;
  x += x << 10;
  return x ^ (x >> 29);
}
struct Lanes {
  Pair a, b, c, d;
  explicit Lanes(uint64_t h) : a{h ^ 1, h ^ 2}, b{h ^ 3, h ^ 4}, c{h ^ 5, h ^ 6}, d{h ^ 7, h ^ 8} {}
  void Step(const char *p) {
    Pair w[4];
    memcpy(w, p, kStride);
    a = Mix(a, w[0]);
    b = Mix(b, w[1]);
    c = Mix(c, w[2]);
    d = Mix(d, w[3]);
  }
  uint64_t Fold(uint64_t h) const {
    for (const Pair &p : {a, b, c, d})
      for (int k = 0; k < 2; k++) h = (h ^ p[k]) * 0x100000001B3ull;
    return h;
  }
};
uint64_t Hash(uint64_t h, const char *p, size_t n) {
  Lanes s(h);
  for (size_t i = 0; i + kStride <= n; i += kStride) s.Step(p + i);
  return s.Fold(h);
}
// The block written at offset o (words stepping by a constant from one that
// depends on o), hashed into h as it is made, in the one pass.
uint64_t Fill(std::vector<char> &b, int64_t o, uint64_t h) {
  constexpr uint64_t kStep = 0x9E3779B97F4A7C15ull;
  constexpr Pair kNext = {8 * kStep, 8 * kStep};
  Lanes s(h);
  uint64_t v = uint64_t(o / 8) * kStep;
  Pair w0 = {v, v + kStep}, w1 = w0 + 2 * kStep, w2 = w0 + 4 * kStep, w3 = w0 + 6 * kStep;
  char *p = b.data();
  for (size_t i = 0, n = b.size(); i + kStride <= n; i += kStride) {
    memcpy(p + i, &w0, sizeof w0);
    memcpy(p + i + 16, &w1, sizeof w1);
    memcpy(p + i + 32, &w2, sizeof w2);
    memcpy(p + i + 48, &w3, sizeof w3);
    s.a = Mix(s.a, w0);
    s.b = Mix(s.b, w1);
    s.c = Mix(s.c, w2);
    s.d = Mix(s.d, w3);
    w0 += kNext;
    w1 += kNext;
    w2 += kNext;
    w3 += kNext;
  }
  return s.Fold(h);
}
// Received bytes gathered into whole blocks before they are hashed, so that
// both sides hash the same blocks however the reads split the stream.
struct Gather {
  std::vector<char> block = std::vector<char>(kBlock);
  size_t fill = 0;
  uint64_t h = 0xcbf29ce484222325ull;
  void Add(const char *p, size_t n) {
    // Whole blocks that arrive at a block boundary are hashed where they are.
    while (fill == 0 && n >= block.size()) {
      h = Hash(h, p, block.size());
      p += block.size();
      n -= block.size();
    }
    while (n > 0) {
      size_t k = std::min(n, block.size() - fill);
      memcpy(block.data() + fill, p, k);
      fill += k;
      p += k;
      n -= k;
      if (fill == block.size()) {
        h = Hash(h, block.data(), fill);
        fill = 0;
      }
    }
  }
};

struct Result {
  double mbps = 0;
  int64_t sent = 0, got = 0;
  uint64_t sentHash = 0, gotHash = 0;
};

struct Accepted {
  ZM::MonitorLock lock;
  ZM::Condition got;
  IO::STREAM in, out;
  static constexpr const char *kTypeString = "BenchNetstream.Accepted";
};
void HandOver(NS::Listener l, IO::STREAM in, IO::STREAM out) {
  auto *a = static_cast<Accepted *>(NS::GetListenerInfo(l).workerData);
  ZM::MonitorGuard g(a->lock);
  a->in = in;
  a->out = out;
  a->got.Broadcast();
}

Result Ours() {
  auto *a = ZM::New<Accepted>();
  a->got.SetTimeoutMsec(100);
  NS::Listener l = NS::CreateListener(A("ARPA"), R("127.0.0.1:0"), A("TCP"), 0, &HandOver, a);
  NS::StreamPair c = NS::CreateStreams(A("ARPA"), NS::GetListenerInfo(l).local, A("TCP"), 5000, 0);
  {
    ZM::MonitorGuard g(a->lock);
    while (a->in == nullptr) a->got.Wait(a->lock);
  }
  Result r;
  auto t0 = std::chrono::steady_clock::now();
  IO::STREAM out = c.out;
  PROCESS w = ZM::Fork([out, &r] {
    std::vector<char> b(kBlock);
    uint64_t h = 0xcbf29ce484222325ull;
    for (int64_t o = 0; o < kTotal; o += kBlock) {
      h = Fill(b, o, h);
      IO::UnsafePutBlock(out, {b.data(), 0, kBlock});
    }
    IO::Flush(out);
    r.sent = kTotal;
    r.sentHash = h;
  });
  std::vector<char> b(kBlock);
  Gather gather;
  while (r.got < kTotal) {
    INT n = IO::UnsafeGetBlock(a->in, {b.data(), 0, kBlock});
    if (n <= 0) break;
    gather.Add(b.data(), size_t(n));
    r.got += n;
  }
  ZM_Join(w);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.gotHash = gather.h;
  r.mbps = double(r.got) / s / 1e6;
  for (IO::STREAM st : {c.in, c.out, a->in, a->out}) IO::Close(st, true);
  NS::DestroyListener(l);
  return r;
}

int Listen(int *port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000001);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(s, 5);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// socat relays from one loopback socket to another; plain host threads
// write and read the ends.
Result Socat() {
  Result r;
  int inPort = 0, outPort = 0;
  int probe = Listen(&inPort);  // a port the system gives, for socat's listener
  close(probe);
  int sink = Listen(&outPort);
  std::string l = "TCP-LISTEN:" + std::to_string(inPort) + ",bind=127.0.0.1,reuseaddr";
  std::string t = "TCP:127.0.0.1:" + std::to_string(outPort);
  char *argv[] = {const_cast<char *>("socat"), const_cast<char *>("-b65536"), const_cast<char *>(l.c_str()),
                  const_cast<char *>(t.c_str()), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "socat", nullptr, &attr, argv, environ) != 0) return r;
  posix_spawnattr_destroy(&attr);
  int src = -1;
  for (int i = 0; i < 200 && src < 0; i++) {
    src = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(inPort));
    a.sin_addr.s_addr = htonl(0x7F000001);
    if (connect(src, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(src);
      src = -1;
      usleep(10000);
    }
  }
  if (src < 0) return r;
  int dst = accept(sink, nullptr, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&] {
    std::vector<char> b(kBlock);
    uint64_t h = 0xcbf29ce484222325ull;
    for (int64_t o = 0; o < kTotal; o += kBlock) {
      h = Fill(b, o, h);
      for (size_t done = 0; done < b.size();) {
        ssize_t n = send(src, b.data() + done, b.size() - done, 0);
        if (n <= 0) return;
        done += size_t(n);
      }
    }
    r.sent = kTotal;
    r.sentHash = h;
    shutdown(src, SHUT_WR);
  });
  std::vector<char> b(kBlock);
  Gather gather;
  while (r.got < kTotal) {
    // Whole blocks, as the stream's block read gives them.
    ssize_t n = recv(dst, b.data(), b.size(), MSG_WAITALL);
    if (n <= 0) break;
    gather.Add(b.data(), size_t(n));
    r.got += n;
  }
  writer.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.gotHash = gather.h;
  r.mbps = double(r.got) / s / 1e6;
  close(src);
  close(dst);
  close(sink);
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
  return r;
}

double oursBest = 0, socatBest = 0;
double ratioLow = 0, ratioHigh = 0;
bool allGood = true;

void Check(const char *who, const Result &r) {
  bool ok = r.sent == kTotal && r.got == kTotal && r.sentHash == r.gotHash;
  std::printf("%-6s %8.1f MB/s  sent %lld got %lld  hashes %s\n", who, r.mbps, (long long)r.sent, (long long)r.got,
              ok ? "equal" : "DIFFER");
  allGood = allGood && ok;
}

void Measure() {
  for (int round = 0; round < 5; round++) {
    Result o = Ours();
    Check("ours", o);
    Result s = Socat();
    Check("socat", s);
    if (o.mbps > oursBest) oursBest = o.mbps;
    if (s.mbps > socatBest) socatBest = s.mbps;
    double ratio = s.mbps > 0 ? o.mbps / s.mbps : 0;
    std::printf("round %d: ratio %.2f\n", round + 1, ratio);
    if (round == 0 || ratio < ratioLow) ratioLow = ratio;
    if (round == 0 || ratio > ratioHigh) ratioHigh = ratio;
  }
}

void Report(const Bench::Recorder &) {
  double ratio = socatBest > 0 ? oursBest / socatBest : 0;
  std::printf("best: ours %.1f MB/s, socat %.1f MB/s, ratio %.2f; rounds' ratios %.2f..%.2f (goal >= 0.70) %s%s\n",
              oursBest, socatBest, ratio, ratioLow, ratioHigh, ratioLow >= 0.7 ? "ok" : "SLOWER",
              allGood ? "" : "  (BYTES DIFFER)");
}

}  // namespace

// Two virtual processors (rastelle -vp 2): the writer and the reader of a
// pair run at once, as socat's two ends do.
int main(int argc, char **argv) {
  const char *vps = getenv("NETSTREAM_VPS");
  return Bench::RunInWorld(argc, argv, Report, Measure, vps != nullptr && atoi(vps) >= 1 ? atoi(vps) : 2);
}
