// Sun RPC calls on the loopback: null calls and 1 KB echo calls over UDP and
// TCP, our client calling our server beside an rpcgen-built libtirpc client
// calling an rpcgen-built libtirpc server (tests/rpc/peers), the same calls.
// Each side's replies are checked before it is timed (and every echo reply
// while it is); the runs alternate, three of each per case.  Prints calls/s
// of both, best of three, and the ratio ours / libtirpc (goal: at least
// 0.8); then each client against the other side's server, which shows
// whether the client or the server side costs the time.  Ours runs with two
// virtual processors, as the peer's client and server are two processes
// (SUNRPC_VPS=N in the environment: N; with one our client and server take
// turns on it, a host thread switch at each turn).  SUNRPC_ONLY=TEXT runs
// only the cases whose name holds TEXT ("UDP", "echo").  Each round of ours
// also prints this process's CPU time and host context switches per call,
// and the mixed run those of our server alone.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchWorld.h"
#include "Convert.h"
#include "Process.h"
#include "RefText.h"
#include "SunRPCOnNetworkStream.h"
#include "SunRPCOnUDP.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(SunRPCOnNetworkStreamImpl));

extern char **environ;

namespace {

constexpr CARD kProgram = 0x20000099;
constexpr double kRunMs = 1000;
constexpr int kRounds = 3;

Rope::ROPE R(const char *s) { return Rope::FromCString(s); }

SunRPC::ServerResult Echo(SunRPC::Handle h, SunRPCAuth::Conversation, CARD, REF) {
  Rope::REFTEXT t = SunRPC::GetEphemeralRefText(h, nullptr);
  SunRPC::StartReply(h);
  SunRPC::PutRefText(h, t);
  RefText::ReleaseScratch(t);
  return {true, 5};
}

// ---- a host program, waited for through the runtime ----

struct Host {
  pid_t pid = -1;
  std::string file;
  explicit Host(const std::string &command) {
    char name[] = "/tmp/bench-sunrpc-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    file = name;
    std::string full = "exec " + command + " > " + file + " 2>&1";
    char sh[] = "/bin/sh", dashC[] = "-c";
    char *argv[] = {sh, dashC, full.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid, sh, nullptr, &attr, argv, environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
  }
  ~Host() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!file.empty()) unlink(file.c_str());
  }
  std::string Output() const {
    std::string out;
    if (FILE *f = std::fopen(file.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  // Waits up to ms for the end; the output then.
  std::string Finish(int ms) {
    for (int waited = 0; pid > 0 && waited < ms; waited += 10) {
      int st;
      pid_t w = waitpid(pid, &st, WNOHANG);
      if (w != 0) pid = -1;
      else Process::PauseMsec(10);
    }
    return Output();
  }
};

std::string PeerDir() { return RASTELLE_SUNRPC_PEER_DIR; }

// ---- the cases ----

struct Case {
  const char *name;
  BOOL tcp;
  BOOL echo;  // 1 KB echo, else the null procedure
  double ours = 0, peer = 0;
  bool checked = true;
};
Case cases[] = {{"null UDP", false, false}, {"null TCP", true, false}, {"echo 1KB UDP", false, true},
                {"echo 1KB TCP", true, true}};

std::string data(1024, '\0');

SunRPCOnUDP::UDPServer udpServer;
SunRPCOnNetworkStream::StreamServer tcpServer;
CARD peerUdpPort = 0, peerTcpPort = 0;

// One call on our handle; FALSE when an echo came back different.
bool OursCall(SunRPC::Handle h, SunRPCAuth::Conversation c, BOOL echo) {
  SunRPC::StartCall(h, c, kProgram, 1, echo ? 1 : 0);
  if (echo) {
    h->procs->putF(h, CARD(data.size()));
    h->procs->unsafePutBlock(h, data.data(), 0, INT(data.size()));
  }
  h->procs->sendCallAndReceiveReply(h, 5000, 3);
  bool ok = true;
  if (echo) {
    CARD n = h->procs->getF(h);
    char back[1024];
    ok = n == data.size();
    if (ok) {
      h->procs->unsafeGetBlock(h, back, 0, INT(n));
      ok = std::memcmp(back, data.data(), n) == 0;
    }
  }
  h->procs->releaseReply(h);
  return ok;
}

// Our client to our server, or (toPeer) to the libtirpc server.
SunRPC::Handle OurClient(BOOL tcp, BOOL toPeer = false) {
  if (!tcp) return SunRPCOnUDP::Create(0x7F000001, toPeer ? peerUdpPort : SunRPCOnUDP::GetServerPort(udpServer));
  Rope::ROPE at = toPeer ? Rope::Concat(R("127.0.0.1:"), Convert::RopeFromCard(peerTcpPort))
                         : SunRPCOnNetworkStream::GetServerAddress(tcpServer).address;
  return SunRPCOnNetworkStream::Create(Atom::MakeAtom(R("ARPA")), at);
}
CARD OurServerPort(BOOL tcp) {
  if (!tcp) return SunRPCOnUDP::GetServerPort(udpServer);
  Rope::ROPE a = SunRPCOnNetworkStream::GetServerAddress(tcpServer).address;
  INT colon = Rope::FindBackward(a, R(":"));
  return Convert::CardFromRope(Rope::Substr(a, colon + 1));
}

// This process's CPU time (us) and host context switches so far.
struct Usage {
  double cpuUs;
  long switches;
};
Usage Now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec,
          u.ru_nvcsw + u.ru_nivcsw};
}
// Per call of the last RunOurs: CPU us and host context switches.
double lastCpuPerCall = 0, lastSwitchesPerCall = 0;

double RunOurs(Case &k, BOOL toPeer = false) {
  SunRPC::Handle h = OurClient(k.tcp, toPeer);
  SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
  long calls = 0;
  Usage u0 = Now();
  auto t0 = std::chrono::steady_clock::now();
  double ms = 0;
  while (ms < kRunMs) {
    for (int i = 0; i < 16; i++) {
      if (!OursCall(h, c, k.echo)) k.checked = false;
      calls++;
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  Usage u1 = Now();
  lastCpuPerCall = (u1.cpuUs - u0.cpuUs) / double(calls);
  lastSwitchesPerCall = double(u1.switches - u0.switches) / double(calls);
  h->procs->destroy(h);
  return calls / (ms / 1000);
}

double RunPeer(Case &k, BOOL toOurs = false) {
  CARD port = toOurs ? OurServerPort(k.tcp) : k.tcp ? peerTcpPort : peerUdpPort;
  std::string command = PeerDir() + "/sunrpc_peer_client bench " + (k.tcp ? "tcp " : "udp ") +
                        std::to_string(port) + (k.echo ? " echo1k " : " null ") +
                        std::to_string(int(kRunMs));
  Host client(command);
  std::string out = client.Finish(int(kRunMs) + 10000);
  long calls = 0;
  if (std::sscanf(out.c_str(), "calls %ld", &calls) != 1) {
    std::printf("%s: libtirpc client: %s\n", k.name, out.c_str());
    k.checked = false;
    return 0;
  }
  return calls / (kRunMs / 1000);
}

void Measure() {
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 + 3);
  udpServer = SunRPCOnUDP::CreateServer(kProgram, 1, &Echo, 0, 1, nullptr);
  tcpServer = SunRPCOnNetworkStream::CreateServer(kProgram, 1, &Echo, Atom::MakeAtom(R("ARPA")), nullptr, nullptr);
  Host server(PeerDir() + "/sunrpc_peer_server -n echo");
  for (int waited = 0; waited < 5000 && server.Output().find("tcp ") == std::string::npos; waited += 20)
    Process::PauseMsec(20);
  unsigned u = 0, t = 0;
  if (std::sscanf(server.Output().c_str(), "udp %u\ntcp %u", &u, &t) != 2) {
    std::printf("the libtirpc server did not start: %s\n", server.Output().c_str());
    return;
  }
  peerUdpPort = u;
  peerTcpPort = t;
  // Both sides' replies checked before timing.
  for (Case &k : cases) {
    SunRPC::Handle h = OurClient(k.tcp);
    SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
    if (!OursCall(h, c, k.echo)) k.checked = false;
    h->procs->destroy(h);
    Host check(PeerDir() + "/sunrpc_peer_client echo " + (k.tcp ? "tcp " : "udp ") +
               std::to_string(k.tcp ? peerTcpPort : peerUdpPort) + " 0 1024 8000");
    std::string out = check.Finish(10000);
    if (out != "ok\n") {
      std::printf("%s: the libtirpc check failed: %s\n", k.name, out.c_str());
      k.checked = false;
    }
  }
  const char *only = getenv("SUNRPC_ONLY");
  for (int round = 0; round < kRounds; round++) {
    for (Case &k : cases) {
      if (only && !strstr(k.name, only)) continue;
      double o = RunOurs(k), p = RunPeer(k);
      std::printf("%-14s round %d: ours %9.0f calls/s (%.1f us CPU, %.1f host switches a call), libtirpc %9.0f calls/s\n",
                  k.name, round + 1, o, lastCpuPerCall, lastSwitchesPerCall, p);
      if (o > k.ours) k.ours = o;
      if (p > k.peer) k.peer = p;
    }
  }
  // Where the time goes: each client against the other side's server.
  for (Case &k : cases) {
    if (only && !strstr(k.name, only)) continue;
    double o = RunOurs(k, true);
    Usage u0 = Now();
    double p = RunPeer(k, true);
    Usage u1 = Now();
    double calls = p * kRunMs / 1000;
    std::printf("%-14s mixed: our client to libtirpc's server %9.0f calls/s, libtirpc's client to ours %9.0f calls/s "
                "(our server %.1f us CPU, %.1f host switches a call)\n",
                k.name, o, p, calls > 0 ? (u1.cpuUs - u0.cpuUs) / calls : 0,
                calls > 0 ? double(u1.switches - u0.switches) / calls : 0);
  }
  udpServer->procs->destroyServer(udpServer);
  tcpServer->procs->destroyServer(tcpServer);
}

void Report(const Bench::Recorder &) {
  for (const Case &k : cases) {
    double ratio = k.peer > 0 ? k.ours / k.peer : 0;
    std::printf("%-14s best: ours %9.0f calls/s, libtirpc %9.0f calls/s, ratio %.2f (goal >= 0.80) %s%s\n", k.name,
                k.ours, k.peer, ratio, ratio >= 0.8 ? "ok" : "SLOWER", k.checked ? "" : "  (REPLIES WRONG)");
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *vps = getenv("SUNRPC_VPS");
  return Bench::RunInWorld(argc, argv, Report, Measure, vps != nullptr && atoi(vps) >= 1 ? atoi(vps) : 2);
}
