// libFuzzer target of the Sun RPC servers as a peer meets them: the first
// byte chooses the transport, the rest is what the peer sends.  Even: the
// bytes are written to a connection of the stream server (record marks,
// fragments, calls), which is then shut for writing; the input is done when
// the server has closed its side.  Odd: the bytes are one datagram to the
// UDP server (concurrency 1), followed by a null call whose reply ends the
// input.  Both serve one program whose procedures read each kind of
// argument (texts, ropes, authentication bodies, the wider numbers, skips)
// and answer with what they read; the short flavour is registered.  A
// refused or dropped call is the server's own answer; an error that leaves
// a server's process (the uncaught handler), a crash, or a server that never
// answers is a finding.  The peer uses the host's sockets, polled, so the
// world's processes run meanwhile.  Built only with RASTELLE_FUZZ
// (scripts/fuzz.sh rpc SECONDS); runs in the thread world.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Atom.h"
#include "FuzzWorld.h"
#include "NetworkStream.h"
#include "Process.h"
#include "RefText.h"
#include "SunRPC.h"
#include "SunRPCAuth.h"
#include "SunRPCOnNetworkStream.h"
#include "SunRPCOnUDP.h"

namespace {

using SunRPC::Handle;

constexpr CARD kProgram = 0x20000177;

ROPE R(const char *s) { return Rope::FromCString(s); }

SunRPC::ServerResult Serve(Handle h, SunRPCAuth::Conversation, CARD procedure, REF) {
  switch (procedure) {
    case 1: {
      Rope::REFTEXT t = SunRPC::GetRefText(h);
      SunRPC::StartReply(h);
      SunRPC::PutRefText(h, t);
      break;
    }
    case 2: {
      ROPE r = SunRPC::GetRope(h);
      SunRPC::StartReply(h);
      SunRPC::PutRope(h, r);
      break;
    }
    case 3: {
      SunRPC::Auth a = SunRPC::GetAuth(h);
      SunRPC::StartReply(h);
      SunRPC::PutAuth(h, a.flavor, a.body);
      RefText::ReleaseScratch(a.body);
      break;
    }
    case 4: {
      uint64_t c = SunRPC::GetCard64(h);
      REAL f = SunRPC::GetReal(h);
      DREAL d = SunRPC::GetDReal(h);
      BOOL b = SunRPC::GetBool(h);
      uint16_t w = h->procs->getH(h);
      SunRPC::StartReply(h);
      SunRPC::PutCard64(h, c);
      SunRPC::PutReal(h, f);
      SunRPC::PutDReal(h, d);
      SunRPC::PutBool(h, b);
      h->procs->putH(h, w);
      break;
    }
    case 5: {
      Rope::REFTEXT scratch = RefText::New(16);
      Rope::REFTEXT t = SunRPC::GetEphemeralRefText(h, scratch);
      SunRPC::StartReply(h);
      SunRPC::PutRefText(h, t);
      if (t != scratch) RefText::ReleaseScratch(t);
      break;
    }
    case 6: {
      SunRPC::SkipBytes(h, h->procs->getF(h));
      CARD left = h->procs->bytesRemaining(h);
      SunRPC::StartReply(h);
      h->procs->putF(h, left);
      break;
    }
    case 7: {
      // A reply longer than one fragment.
      CARD n = h->procs->getF(h) % 40000;
      SunRPC::StartReply(h);
      for (CARD i = 0; i < n; i++) h->procs->putByte(h, CHAR(i));
      h->procs->putAlign(h, 0);
      break;
    }
    default:
      SunRPC::Raise("wrongProc");
  }
  return {true, 1};
}

SunRPCOnNetworkStream::StreamServer streamServer = nullptr;
SunRPCOnUDP::UDPServer udpServer = nullptr;
int streamPort = 0, udpPort = 0;

void Uncaught(void *, ZM_Signal signal, intptr_t) {
  FuzzWorldFinding(signal != nullptr && signal->name != nullptr ? signal->name : "an uncaught error");
}

int PortOf(ROPE local) {
  INT colon = -1;
  for (INT i = 0; i < Rope::Size(local); i++)
    if (Rope::Fetch(local, i) == ':') colon = i;
  int port = 0;
  for (INT i = colon + 1; i < Rope::Size(local); i++) port = port * 10 + (Rope::Fetch(local, i) - '0');
  return port;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void SetUp() {
  SunRPCAuth::RegisterShort();
  streamServer = SunRPCOnNetworkStream::CreateServer(kProgram, 1, &Serve, Atom::MakeAtom(R("ARPA")),
                                                     R("127.0.0.1:0"), nullptr);
  streamPort = PortOf(SunRPCOnNetworkStream::GetServerAddress(streamServer).address);
  udpServer = SunRPCOnUDP::CreateServer(kProgram, 1, &Serve, 0, 1, nullptr);
  udpPort = int(SunRPCOnUDP::GetServerPort(udpServer));
  RuntimeError::RegisterUncaughtSignalHandler(&Uncaught);
}

// Waits until ready() or 5 s have passed, letting the world's processes
// run between the polls (a pause is a clock tick: too slow to poll by).
template <class F>
bool Await(F ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    ZM_Yield();
  }
  return false;
}

void OverStream(const uint8_t *data, size_t size) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in a = Loopback(streamPort);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return;
  }
  size_t sent = 0;
  char buf[65536];
  bool closed = false;
  // Reads what the server sends; TRUE once it has closed its side.
  auto drain = [&] {
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) closed = true;
      return closed;
    }
  };
  bool done = Await([&] {
    while (sent < size) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    if (drain()) return true;
    return sent == size;
  });
  if (!closed) {
    shutdown(fd, SHUT_WR);
    done = Await(drain);
  }
  close(fd);
  if (!done) FuzzWorldFinding("a stream server that never closed");
}

void OverUDP(const uint8_t *data, size_t size) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in a = Loopback(udpPort);
  if (size > 8704) size = 8704;
  sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  // The null call: xid, call, RPC 2, program, version 1, procedure 0, two
  // empty null authentications.
  const uint32_t words[] = {0xFEEDF00D, 0, 2, kProgram, 1, 0, 0, 0, 0, 0};
  uint32_t call[10];
  for (int i = 0; i < 10; i++) call[i] = htonl(words[i]);
  sendto(fd, call, sizeof call, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  char buf[9000];
  bool answered = Await([&] {
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return false;
      if (n >= 4 && ntohl(*reinterpret_cast<uint32_t *>(buf)) == 0xFEEDF00D) return true;
    }
  });
  close(fd);
  if (!answered) FuzzWorldFinding("a UDP server that never answered the null call");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  FuzzWorld::Run(
      [&] {
        if (streamServer == nullptr) SetUp();
        if ((data[0] & 1) == 0) {
          OverStream(data + 1, size - 1);
        } else {
          OverUDP(data + 1, size - 1);
        }
      },
      [](const ZM::Raised &) { return FuzzWorld::kFinding; });
  return 0;
}
