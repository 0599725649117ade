// Sun RPC over UDP: client handles with retransmission, local reader and
// writer handles, and servers with a cache of recent replies.
#include "SunRPCOnUDP.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "FinalizeOps.h"
#include "Process.h"
#include "RefText.h"
#include "RuntimeError.h"
#include "SimpleFeedback.h"
#include "SunRPCRuntimePrivate.h"
#include "ZMMonitor.h"

namespace SunRPCOnUDP {

using Rope::REFTEXT;
using Rope::TEXT;
using SunRPC::Raise;

namespace {

constexpr INT kBufferSize = DatagramSocket::kMaxDatagramSize;
constexpr CARD kMinTimeout = 100;
constexpr CARD kMaxTimeout = 15000;
constexpr CARD kMaxRetries = 20;
constexpr INT kReceivesPerAttempt = 10;
constexpr CARD kAttemptTable[] = {250, 250, 500, 1000, 2000, 4000, 8000};
constexpr Arpa::Address kLoopback = 0x7F000001;

struct UDPDataRep {
  DatagramSocket::Object socket;
  Arpa::Address remoteAddress;
  CARD remotePort;
  Arpa::Address replyAddress;
  CARD replyPort;
  BOOL anyReplyPort;  // a unicast reply may come from another port of the remote host
  CARD age;
  BOOL busy;
  REFTEXT out;
  REFTEXT in;
  CARD readPos;
  static constexpr const char *kTypeString = "SunRPCOnUDP.UDPDataRep";
};
using UDPData = UDPDataRep *;

ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

Atom::ATOM udpAtom, readerAtom, writerAtom;
std::atomic<INT> scheduleScale{100};
FinalizeOps::CallQueue finalizeQueue = nullptr;

// The spare datagram buffers and the free local handles.
ZM::MonitorLock spareLock;
REFTEXT spareOut = nullptr, spareIn = nullptr;
constexpr INT kMaxFreeLocal = 8;
Handle freeLocal[kMaxFreeLocal];
INT freeLocalCount = 0;

REFTEXT TakeSpare(REFTEXT &spare) {
  REFTEXT t;
  {
    ZM::MonitorGuard g(spareLock);
    t = spare;
    spare = nullptr;
  }
  if (t == nullptr || t->maxLength != kBufferSize) t = RefText::New(kBufferSize);
  t->length = 0;
  return t;
}
void GiveSpares(UDPData d) {
  ZM::MonitorGuard g(spareLock);
  if (d->out != nullptr && d->out->maxLength == kBufferSize) spareOut = d->out;
  if (d->in != nullptr && d->in->maxLength == kBufferSize) spareIn = d->in;
  d->out = d->in = nullptr;
}

UDPData DataOf(Handle h) {
  if (h->data == nullptr || !ZM::IsType<UDPDataRep>(h->data)) Raise("wrongFlavor");
  return static_cast<UDPData>(h->data);
}
// The incoming buffer, which a writer lacks.
REFTEXT In(UDPData d) {
  if (d->in == nullptr) Raise("wrongFlavor");
  return d->in;
}
REFTEXT Out(UDPData d) {
  if (d->out == nullptr) Raise("wrongFlavor");
  return d->out;
}

// ---- marshalling, shared by every UDP and local handle ----

CARD BytesRemaining(Handle h) {
  UDPData d = DataOf(h);
  return CARD(In(d)->length) - d->readPos;
}
const unsigned char *Take(Handle h, CARD n) {
  UDPData d = DataOf(h);
  REFTEXT in = In(d);
  if (d->readPos + n > in->length) Raise("outOfData");
  const auto *p = reinterpret_cast<const unsigned char *>(in->text + d->readPos);
  d->readPos += n;
  return p;
}
CHAR GetByte(Handle h) { return CHAR(*Take(h, 1)); }
uint16_t GetH(Handle h) {
  const unsigned char *p = Take(h, 2);
  return uint16_t(p[0] << 8 | p[1]);
}
CARD GetF(Handle h) {
  const unsigned char *p = Take(h, 4);
  return CARD(p[0]) << 24 | CARD(p[1]) << 16 | CARD(p[2]) << 8 | p[3];
}
void GetAlign(Handle h) {
  UDPData d = DataOf(h);
  d->readPos = (d->readPos + 3) & ~3u;
}
void UnsafeGetBlock(Handle h, CHAR *base, INT start, INT count) {
  if (count <= 0) return;
  std::memcpy(base + start, Take(h, CARD(count)), size_t(count));
}
void GetBlock(Handle h, REFTEXT text, INT start, INT count) {
  if (start < 0 || start > INT(text->length)) ZM::Raise(RuntimeError::UnnamedError);
  INT n = std::min(count, INT(text->maxLength) - start);
  if (n < 0) n = 0;
  UDPData d = DataOf(h);
  INT left = INT(In(d)->length) - INT(d->readPos);
  INT moved = std::min(n, left);
  std::memcpy(text->text + start, d->in->text + d->readPos, size_t(moved));
  d->readPos += CARD(moved);
  text->length = uint16_t(start + moved);
  if (moved < n) Raise("outOfData");
}
unsigned char *Room(Handle h, INT n) {
  REFTEXT out = Out(DataOf(h));
  if (INT(out->length) + n > INT(out->maxLength)) Raise("outOfBufferSpace");
  auto *p = reinterpret_cast<unsigned char *>(out->text + out->length);
  out->length = uint16_t(out->length + n);
  return p;
}
void PutByte(Handle h, CHAR c) { *Room(h, 1) = static_cast<unsigned char>(c); }
void PutH(Handle h, uint16_t v) {
  unsigned char *p = Room(h, 2);
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutF(Handle h, CARD v) {
  unsigned char *p = Room(h, 4);
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void PutAlign(Handle h, CHAR fill) {
  while (Out(DataOf(h))->length % 4 != 0) PutByte(h, fill);
}
void UnsafePutBlock(Handle h, const CHAR *base, INT start, INT count) {
  if (count <= 0) return;
  std::memcpy(Room(h, count), base + start, size_t(count));
}
void PutBlock(Handle h, const TEXT *text, INT start, INT count) {
  if (start < 0 || start > INT(text->length)) ZM::Raise(RuntimeError::UnnamedError);
  UnsafePutBlock(h, text->text, start, std::min(count, INT(text->length) - start));
}
void PrepareForMessage(Handle h) { Out(DataOf(h))->length = 0; }
void ReleaseReply(Handle h) { h->auth = nullptr; }

// ---- the exchange ----

// Runs f; nullptr when it completed, else the code of the DatagramSocket
// error it raised.
template <class F>
Atom::ATOM SocketError(F f) {
  Atom::ATOM code = nullptr;
  ZM::Catch(f, [&](const ZM::Raised &r) {
    const DatagramSocket::ErrorArgs *a = r.ArgsOf(DatagramSocket::Error);
    if (a == nullptr) return ZM::Reject();
    code = a->code;
    return ZM::UnwindWith(1);
  });
  return code;
}
BOOL IsBroadcast(Arpa::Address a) {
  Arpa::Address host = ~Arpa::NetAndSubnetMask(a);
  return (a & host) == host;
}

void Exchange(Handle h, CARD timeout, CARD retries, BOOL send) {
  UDPData d = DataOf(h);
  CARD attempts = Attempts(retries);
  const char *recorded = nullptr;
  for (CARD i = 0; i < attempts; i++) {
    if (send) {
      Atom::ATOM code = SocketError(
          [&] { DatagramSocket::Send(d->socket, d->remoteAddress, d->remotePort, d->out, 0, d->out->length); });
      if (code != nullptr) {
        if (SunRPC::IsCode(code, "transientError")) {
          recorded = "transientError";
          continue;
        }
        ZM::Raise(SunRPC::Error, SunRPC::ErrorArgs{code});
      }
    }
    INT wait = INT(uint64_t(AttemptTimeout(timeout, retries, i)) * uint64_t(scheduleScale.load()) / 100);
    if (wait < 1) wait = 1;
    BOOL broadcast = IsBroadcast(d->remoteAddress);
    for (INT k = 0; k < kReceivesPerAttempt; k++) {
      recorded = nullptr;
      d->readPos = 0;
      DatagramSocket::RecvResult got{};
      Atom::ATOM code = SocketError([&] { got = DatagramSocket::Recv(d->socket, d->in, 0, kBufferSize, wait); });
      if (code != nullptr) {
        if (SunRPC::IsCode(code, "timeout")) {
          recorded = "timeout";
          break;
        }
        if (SunRPC::IsCode(code, "transientError")) {
          recorded = "transientError";
          continue;
        }
        if (SunRPC::IsCode(code, "unreachable")) {
          recorded = "unreachable";
          break;
        }
        Raise("protocolError");
      }
      d->replyAddress = got.address;
      d->replyPort = got.port;
      // A unicast call takes its reply only from where it was sent.
      if (!broadcast && (got.address != d->remoteAddress || (!d->anyReplyPort && got.port != d->remotePort)))
        continue;
      if (d->in->length < 8 || GetF(h) != h->xid || GetF(h) != 1) continue;
      const char *result = nullptr;
      BOOL garbled = ZM::Catches(SunRPC::Error, [&] { result = SunRPC::ParseReplyStatus(h); });
      if (garbled) Raise("protocolError");
      if (result != nullptr) Raise(result);
      return;
    }
  }
  // The last attempt's receives may all have been used up by datagrams that
  // were not the reply: that is a time-out too.
  Raise(recorded != nullptr ? recorded : "timeout");
}

void SendCallAndReceiveReply(Handle h, CARD timeout, CARD retries) { Exchange(h, timeout, retries, true); }
void ReceiveAnotherReply(Handle h, CARD timeout) { Exchange(h, timeout, 0, false); }

void DestroyPacket(Handle h) {
  if (h->data == nullptr || !ZM::IsType<UDPDataRep>(h->data)) return;
  UDPData d = static_cast<UDPData>(h->data);
  GiveSpares(d);
  if (d->socket != nullptr) DatagramSocket::Destroy(d->socket);
  h->data = nullptr;
}

void DestroyLocal(Handle h) {
  if (h->flavor != readerAtom && h->flavor != writerAtom) Raise("wrongFlavor");
  UDPData d = DataOf(h);
  d->in = d->out = nullptr;
  d->readPos = 0;
  h->auth = nullptr;
  ZM::MonitorGuard g(spareLock);
  if (freeLocalCount < kMaxFreeLocal) freeLocal[freeLocalCount++] = h;
}

void WrongFlavorCall(Handle, CARD, CARD) { Raise("wrongFlavor"); }
void WrongFlavorAnother(Handle, CARD) { Raise("wrongFlavor"); }

SunRPC::HandleProcsRep packetProcs = {
    &DestroyPacket, &SendCallAndReceiveReply, &ReceiveAnotherReply, &ReleaseReply, &BytesRemaining, &GetByte,
    nullptr,        &GetAlign,  &GetH,        &GetF,  &UnsafeGetBlock, &GetBlock,  &PutByte,
    &PutAlign,      &PutH,      &PutF,        &UnsafePutBlock, &PutBlock, &PrepareForMessage};
SunRPC::HandleProcsRep localProcs = {
    &DestroyLocal, &WrongFlavorCall, &WrongFlavorAnother, &ReleaseReply, &BytesRemaining, &GetByte,
    nullptr,       &GetAlign,  &GetH,       &GetF,  &UnsafeGetBlock, &GetBlock,  &PutByte,
    &PutAlign,     &PutH,      &PutF,       &UnsafePutBlock, &PutBlock, &PrepareForMessage};

Handle NewPacketHandle(DatagramSocket::Object socket) {
  UDPData d = ZM::New<UDPDataRep>();
  d->socket = socket;
  d->out = TakeSpare(spareOut);
  d->in = TakeSpare(spareIn);
  Handle h = ZM::New<SunRPC::HandleRep>();
  h->procs = &packetProcs;
  h->flavor = udpAtom;
  h->data = d;
  return h;
}

Handle NewLocal(Atom::ATOM flavor) {
  Handle h = nullptr;
  {
    ZM::MonitorGuard g(spareLock);
    if (freeLocalCount > 0) {
      h = freeLocal[--freeLocalCount];
      freeLocal[freeLocalCount] = nullptr;
    }
  }
  if (h == nullptr) {
    h = ZM::New<SunRPC::HandleRep>();
    h->procs = &localProcs;
    h->data = ZM::New<UDPDataRep>();
  }
  h->flavor = flavor;
  h->xid = 0;
  h->auth = nullptr;
  return h;
}

void Finalizer(Finalize::Handle, REF object);

}  // namespace

// ---- client handles ----

CARD Attempts(CARD retries) { return std::min(retries, kMaxRetries) + 1; }

CARD AttemptTimeout(CARD timeout, CARD retries, CARD attempt) {
  CARD base = std::max(timeout, kMinTimeout);
  if (std::min(retries, kMaxRetries) > 0) base = std::min(base, kMaxTimeout);
  return std::max(kAttemptTable[std::min(attempt, CARD(6))], base);
}

Handle Create(Arpa::Address remoteAddress, CARD remotePort) {
  DatagramSocket::Object s = DatagramSocket::Create(0);
  Handle h = NewPacketHandle(s);
  UDPData d = static_cast<UDPData>(h->data);
  if (remoteAddress == 0) {
    remoteAddress = DatagramSocket::GetLocal(s).address;
    // A socket bound to every interface reports the null address; replies
    // from this host come from the loopback.
    if (remoteAddress == 0) remoteAddress = kLoopback;
  }
  d->remoteAddress = remoteAddress;
  d->remotePort = remotePort;
  FinalizeOps::EnableFinalization(h, finalizeQueue);
  return h;
}

Remote GetRemote(Handle h) {
  UDPData d = DataOf(h);
  return {d->remoteAddress, d->remotePort};
}
Handle SetRemote(Handle h, Arpa::Address address, CARD port) {
  UDPData d = DataOf(h);
  d->remoteAddress = address;
  d->remotePort = port;
  return h;
}
void SetReplyFromAnyPort(Handle h, BOOL any) { DataOf(h)->anyReplyPort = any; }
Remote GetReplyAddress(Handle h) {
  UDPData d = DataOf(h);
  return {d->replyAddress, d->replyPort};
}

Handle OpenReader(REFTEXT text) {
  Handle h = NewLocal(readerAtom);
  UDPData d = static_cast<UDPData>(h->data);
  d->in = text;
  d->out = nullptr;
  d->readPos = 0;
  return h;
}
Handle OpenWriter(INT maxLength) {
  Handle h = NewLocal(writerAtom);
  UDPData d = static_cast<UDPData>(h->data);
  d->out = RefText::New(maxLength);
  d->out->length = 0;
  d->in = nullptr;
  d->readPos = 0;
  return h;
}
REFTEXT TextFromWriter(Handle h) {
  if (h->flavor != writerAtom) Raise("wrongFlavor");
  return DataOf(h)->out;
}

// ---- servers ----

struct UDPServerStateRep {
  ZM::MonitorLock lock;
  ZM::Condition cond;  // no timeout: a wait ends on a broadcast
  ZM::Condition receiverDone;
  ZM::Condition watch;  // the standby's looks (a timeout of kWatchMsec)
  ZM::Condition wake;   // no timeout: wakes a standby that stopped looking
  BOOL receiverRunning;  // a process holds the receiving role
  BOOL noted;
  DatagramSocket::Object socket;
  CARD localPort;
  INT n;
  Handle handles[7];
  // While the role's holder serves a call: serving set, and next the handle
  // it took for the next receive.  role counts the hand-overs, so that a
  // holder finishing its call knows whether the role is still its own.
  BOOL serving;
  Handle next;
  CARD role;
  CARD calls;            // calls the role's holders started serving
  BOOL standby;          // a standby process runs
  BOOL standbyAsleep;    // ... and waits on wake, not looking
  static constexpr const char *kTypeString = "SunRPCOnUDP.UDPServerStateRep";
};

namespace {

// The standby's timed wait: it ends at the kernel clock's next tick (50 ms),
// so the standby looks once a tick.  A call seen being served at two looks
// in a row hands the receiving role over; shorter calls wake no process.
constexpr uint32_t kWatchMsec = 1;

UDPData D(Handle h) { return static_cast<UDPData>(h->data); }

// Under the lock: the free handle of the smallest age, scanning 1 .. n-1, 0.
Handle TakeFree(UDPServer s) {
  UDPServerStateRep *st = s->state;
  for (;;) {
    if (s->stopped) return nullptr;
    Handle best = nullptr;
    for (INT k = 1; k <= st->n; k++) {
      Handle h = st->handles[k % st->n];
      UDPData d = D(h);
      if (!d->busy && (best == nullptr || d->age < D(best)->age)) best = h;
    }
    if (best != nullptr) {
      D(best)->busy = true;
      return best;
    }
    st->cond.Wait(st->lock);
  }
}
// Under the lock: frees a handle and runs one ageing step: every free handle
// with a reply kept ages by one.  The step runs here rather than in a
// process of its own woken at each free: that process cost two thread
// switches per call and missed the steps of frees made while it ran.
void FreeLocked(UDPServer s, Handle h) {
  UDPServerStateRep *st = s->state;
  D(h)->busy = false;
  for (INT i = 0; i < st->n; i++) {
    UDPData d = D(st->handles[i]);
    if (!d->busy && d->age > 0) d->age--;
  }
  st->cond.Broadcast();
}
void Free(UDPServer s, Handle h) {
  ZM::MonitorGuard g(s->state->lock);
  FreeLocked(s, h);
}

// A fatal receive error stops the server; it is noted once.
void NoteStopped(UDPServer s, Atom::ATOM code) {
  if (!SimpleFeedback::PutFLBound()) return;
  IO::Value v[3] = {IO::card(s->program), IO::card(s->version), IO::atom(code)};
  SimpleFeedback::PutFL(A("SunRPC"), Feedback::whole, A("Error"),
                        R("SunRPC UDP server of program %g version %g stopped: DatagramSocket.Error[%g]"), v, 3);
}

void Worker(UDPServer s, Handle h) {
  UDPData d = D(h);
  REFTEXT cred = nullptr, verf = nullptr;
  ZM::Cleanup finish([&] {
    h->auth = nullptr;
    Free(s, h);
    if (cred != nullptr) RefText::ReleaseScratch(cred);
    if (verf != nullptr) RefText::ReleaseScratch(verf);
  });
  {
    ZM::MonitorGuard g(s->state->lock);
    d->age = 5;
  }
  h->replyVerifierFlavor = 0;
  h->auth = nullptr;
  BOOL reply = true;
  Atom::ATOM error = nullptr;
  // Parsing failures past the header end the call without a reply.
  BOOL dropped = ZM::Catches(SunRPC::Error, [&] {
    if (GetF(h) != 2) {
      error = A("wrongRPCVersion");
      return;
    }
    CARD program = GetF(h), version = GetF(h), procedure = GetF(h);
    SunRPC::Auth c{}, v{};
    if (ZM::Catches(SunRPC::Error, [&] { c = SunRPC::GetAuth(h); })) {
      error = A("badCredentials");
      return;
    }
    cred = c.body;
    if (ZM::Catches(SunRPC::Error, [&] { v = SunRPC::GetAuth(h); })) {
      error = A("badVerifier");
      return;
    }
    verf = v.body;
    SunRPCAuth::AuthenticateResult ar = SunRPCAuth::Authenticate(c.flavor, cred, v.flavor, verf);
    h->replyVerifierFlavor = ar.replyVerifierFlavor;
    h->auth = ar.replyVerifier;
    static const char *const kVerdicts[] = {nullptr, "badCredentials", "wrongCredentials", "badVerifier",
                                            "wrongVerifier"};
    if (ar.result > 4) ZM::Raise(RuntimeError::UnnamedError);
    if (ar.result != 0) {
      error = A(kVerdicts[ar.result]);
      return;
    }
    if (program != s->program) {
      error = A("wrongProgram");
    } else if (version != s->version) {
      error = A("wrongProgramVersion");
    } else if (procedure == 0) {
      SunRPC::StartReply(h);
    } else {
      ZM::Catch(
          [&] {
            SunRPC::ServerResult r = s->serverProc(h, ar.conversation, procedure, s->clientData);
            reply = r.doReply;
            ZM::MonitorGuard g(s->state->lock);
            d->age = r.replyLifetime;
          },
          [&](const ZM::Raised &r) {
            if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
              error = a->code;
              return ZM::UnwindWith(1);
            }
            return ZM::Reject();
          });
    }
  });
  if (dropped) reply = false;
  if (!dropped && error != nullptr) {
    if (ZM::Catches(SunRPC::Error, [&] { reply = SunRPC::WriteErrorReply(h, error, s->version); })) reply = false;
  }
  if (reply) {
    SocketError([&] { DatagramSocket::Send(d->socket, d->remoteAddress, d->remotePort, d->out, 0, d->out->length); });
  } else {
    // Nothing was sent: a retransmission is served afresh, never answered
    // with an earlier call's reply left in the buffer.
    ZM::MonitorGuard g(s->state->lock);
    d->age = 0;
  }
}

// Sends a cached reply again (h busy); the handle is freed in every case.
void DuplicateReply(UDPServer s, Handle h) {
  UDPData d = D(h);
  ZM::Cleanup finish([&] { Free(s, h); });
  SocketError([&] { DatagramSocket::Send(d->socket, d->remoteAddress, d->remotePort, d->out, 0, d->out->length); });
  ZM::MonitorGuard g(s->state->lock);
  d->age = std::max(d->age, CARD(5));
}

// Under the lock: the handle holding a usable reply to the call in cur.
Handle Cached(UDPServer s, Handle cur) {
  UDPServerStateRep *st = s->state;
  UDPData c = D(cur);
  for (INT i = 0; i < st->n; i++) {
    Handle h = st->handles[i];
    if (h == cur) continue;
    UDPData d = D(h);
    if (h->xid == cur->xid && d->remotePort == c->remotePort && d->remoteAddress == c->remoteAddress && d->age > 0)
      return h;
  }
  return nullptr;
}

// Under the lock: the role's holder ends; DestroyServer may close the socket.
void EndRole(UDPServerStateRep *st) {
  st->receiverRunning = false;
  st->receiverDone.Broadcast();
}

// One process at a time holds the receiving role, with a busy handle cur to
// receive into.  Having received a new call it takes a free handle for the
// next receive, as the call's worker would, and serves the call itself; then
// it receives with that handle.  The call, its reply and the next receive
// thus need no other process: a call from a peer that waits for its reply
// costs no host thread switch.  A call that takes longer is noticed by the
// standby process, which takes the role over with the reserved handle (so
// does a holder that never comes back from its call, or unwinds out of it);
// the holder then ends its call as a worker would.  Retransmissions answered
// from the cache are sent by the holder too.  TRUE when the process, having
// lost the role, is to be the standby.
BOOL Receive(UDPServer s, Handle cur) {
  UDPServerStateRep *st = s->state;
  CARD role;
  {
    ZM::MonitorGuard g(st->lock);
    role = st->role;
  }
  for (;;) {
    Handle call = nullptr, again = nullptr;
    while (cur != nullptr && !s->stopped && call == nullptr) {
      UDPData d = D(cur);
      DatagramSocket::RecvResult got{};
      Atom::ATOM code = SocketError([&] { got = DatagramSocket::Recv(st->socket, d->in, 0, kBufferSize, -1); });
      if (code != nullptr) {
        if (SunRPC::IsCode(code, "transientError") || SunRPC::IsCode(code, "datagramTooShort") ||
            SunRPC::IsCode(code, "datagramTooLong") || SunRPC::IsCode(code, "protocol"))
          continue;
        ZM::MonitorGuard g(st->lock);
        BOOL wasStopped = s->stopped;
        s->stopped = true;
        st->cond.Broadcast();
        st->wake.Broadcast();
        if (!wasStopped && !st->noted) {
          st->noted = true;
          NoteStopped(s, code);
        }
        break;
      }
      if (s->stopped) break;
      d->remoteAddress = got.address;
      d->remotePort = got.port;
      d->readPos = 0;
      ZM::Catches(SunRPC::Error, [&] {
        cur->xid = GetF(cur);
        if (GetF(cur) != 0) return;
        ZM::MonitorGuard g(st->lock);
        Handle cached = Cached(s, cur);
        if (cached != nullptr) {
          if (D(cached)->busy) return;  // its call is still being served
          D(cached)->busy = true;
          again = cached;
          return;
        }
        call = cur;
        cur = TakeFree(s);
        if (cur == nullptr) return;
        st->next = cur;
        st->serving = true;
        st->calls++;
        if (st->standbyAsleep) {
          st->standbyAsleep = false;
          st->wake.Notify();
        }
      });
      if (again != nullptr) {
        DuplicateReply(s, again);
        again = nullptr;
      }
    }
    if (call == nullptr || cur == nullptr) {
      // Stopped, or no handle is left for the next receive: the role ends;
      // a call in hand is still served.
      {
        ZM::MonitorGuard g(st->lock);
        if (cur != nullptr) FreeLocked(s, cur);
        if (st->role == role) EndRole(st);
      }
      if (call != nullptr) Worker(s, call);
      return false;
    }
    Worker(s, call);
    ZM::MonitorGuard g(st->lock);
    if (st->role == role) {
      // Still the holder (a stop takes the role away from a serving holder).
      cur = st->next;
      st->next = nullptr;
      st->serving = false;
      continue;
    }
    if (st->standby || s->stopped) return false;
    st->standby = true;
    return true;
  }
}

// The standby: looks once a tick while the role's holder serves a call; one
// call seen at two looks in a row makes it take the role over, and the
// handle the holder took for its next receive.  With no call started since
// its last look it waits until the next one starts.  The handle taken, or
// nullptr when the server stopped.
Handle Watch(UDPServer s) {
  UDPServerStateRep *st = s->state;
  ZM::MonitorGuard g(st->lock);
  BOOL seenServing = false;
  CARD seenCalls = st->calls;
  for (;;) {
    if (s->stopped) {
      st->standby = false;
      return nullptr;
    }
    if (st->serving && st->next != nullptr) {
      if (seenServing && st->calls == seenCalls) break;
      seenServing = true;
      seenCalls = st->calls;
      st->watch.Wait(st->lock);
    } else if (seenServing || st->calls != seenCalls) {
      seenServing = false;
      seenCalls = st->calls;
      st->watch.Wait(st->lock);
    } else {
      st->standbyAsleep = true;
      while (st->standbyAsleep && !s->stopped) st->wake.Wait(st->lock);
      st->standbyAsleep = false;
      seenServing = false;
      seenCalls = st->calls;
    }
  }
  Handle take = st->next;
  st->next = nullptr;
  st->serving = false;
  st->role++;
  return take;
}

// A server process: the role's holder when given a handle, else the
// standby; it changes between the two until the server stops.  Taking the
// role over, the standby forks the next standby.
void ServerProcess(UDPServer s, Handle cur) {
  for (;;) {
    if (cur == nullptr) {
      cur = Watch(s);
      if (cur == nullptr) return;
      Process::Detach(ZM::Fork([s] { ServerProcess(s, nullptr); }));
    }
    if (!Receive(s, cur)) return;
    cur = nullptr;
  }
}

void CloseServer(UDPServer s) {
  UDPServerStateRep *st = s->state;
  for (INT i = 0; i < st->n; i++) {
    UDPData d = D(st->handles[i]);
    GiveSpares(d);
    d->socket = nullptr;
  }
  DatagramSocket::Destroy(st->socket);
}

// Stops the server: the receiver is woken and ends, and then the socket is
// closed, so the port is free when this returns.
void DestroyServer(UDPServer s) {
  UDPServerStateRep *st = s->state;
  ZM::MonitorGuard g(st->lock);
  s->stopped = true;
  st->cond.Broadcast();
  st->wake.Broadcast();
  st->watch.Broadcast();
  if (st->serving) {
    // The holder is serving a call and receives no more: its role ends here.
    if (st->next != nullptr) FreeLocked(s, st->next);
    st->next = nullptr;
    st->serving = false;
    st->role++;
    EndRole(st);
  }
  while (st->receiverRunning) {
    DatagramSocket::Kick(st->socket);
    st->receiverDone.Wait(st->lock);
  }
  DatagramSocket::Destroy(st->socket);
}

UDPServerProcsRep serverProcs = {&DestroyServer};

void Finalizer(Finalize::Handle fh, REF object) {
  if (ZM::IsType<SunRPC::HandleRep>(object)) {
    Handle h = static_cast<Handle>(object);
    h->procs->destroy(h);
    return;
  }
  if (!ZM::IsType<UDPServerRep>(object)) return;
  UDPServer s = static_cast<UDPServer>(object);
  if (!s->stopped) {
    FinalizeOps::ReenableFinalization(fh);
    DestroyServer(s);
  } else {
    CloseServer(s);
  }
}

}  // namespace

UDPServer CreateServerAt(CARD program, CARD version, SunRPC::ServerProc serverProc, Arpa::Address localAddress,
                         CARD port, CARD concurrency, REF clientData) {
  UDPServer s = ZM::New<UDPServerRep>();
  s->program = program;
  s->version = version;
  s->clientData = clientData;
  s->serverProc = serverProc;
  s->procs = &serverProcs;
  s->flavor = udpAtom;
  UDPServerStateRep *st = ZM::New<UDPServerStateRep>();
  s->state = st;
  st->receiverDone.SetTimeoutMsec(50);
  st->watch.SetTimeoutMsec(kWatchMsec);
  st->n = INT(std::min(std::max(concurrency, CARD(1)), CARD(6))) + 1;
  st->socket = DatagramSocket::CreateAt(localAddress, port);
  st->localPort = DatagramSocket::GetLocal(st->socket).port;
  for (INT i = 0; i < st->n; i++) st->handles[i] = NewPacketHandle(st->socket);
  FinalizeOps::EnableFinalization(s, finalizeQueue);
  st->receiverRunning = true;
  st->standby = true;
  Handle first;
  {
    ZM::MonitorGuard g(st->lock);
    first = TakeFree(s);
  }
  Process::Detach(ZM::Fork([s, first] { ServerProcess(s, first); }));
  Process::Detach(ZM::Fork([s] { ServerProcess(s, nullptr); }));
  return s;
}

UDPServer CreateServer(CARD program, CARD version, SunRPC::ServerProc serverProc, CARD port, CARD concurrency,
                       REF clientData) {
  return CreateServerAt(program, version, serverProc, kLoopback, port, concurrency, clientData);
}

CARD GetServerPort(UDPServer s) {
  if (s->flavor != udpAtom) Raise("wrongFlavor");
  return s->state->localPort;
}
INT ServerHandleCount(UDPServer s) { return s->state->n; }

}  // namespace SunRPCOnUDP

namespace SunRPCOnUDPBackdoor {
void SetScheduleScale(INT percent) { SunRPCOnUDP::scheduleScale.store(percent < 1 ? 1 : percent); }
}  // namespace SunRPCOnUDPBackdoor

namespace SunRPCRuntimePrivate {
void StartUDP() {
  using namespace SunRPCOnUDP;
  udpAtom = A("UDP");
  readerAtom = A("reader");
  writerAtom = A("writer");
  finalizeQueue = FinalizeOps::CreateCallQueue(&Finalizer, 3);
}
}  // namespace SunRPCRuntimePrivate
