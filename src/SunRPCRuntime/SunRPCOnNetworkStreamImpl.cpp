// Sun RPC over network streams: record-marking fragments, client handles
// and per-connection serving.
#include "SunRPCOnNetworkStream.h"

#include <algorithm>
#include <cstring>

#include "FinalizeOps.h"
#include "IO.h"
#include "Process.h"
#include "RefText.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace SunRPCOnNetworkStream {

using Rope::REFTEXT;
using Rope::ROPE;
using Rope::TEXT;
using SunRPC::Raise;

namespace {

constexpr INT kBufferSize = 8192;  // 4 header bytes and 8188 data bytes
// ReadHeader takes a length of exactly 65536 and refuses 65537.
constexpr CARD kMaxIncomingFragment = 65536;

// State of one connection, shared by reading and writing. Both streams are nullptr once
// CloseStreams has run. outBuffer holds the outgoing fragment, its first four bytes kept free for
// the header, so its length is 4 when no data is pending.
struct StreamHandleDataRep {
  IO::STREAM in;
  IO::STREAM out;
  Atom::ATOM protocolFamily;
  ROPE remote;
  REFTEXT outBuffer;
  // fragmentRead must not pass fragmentLength: the readers subtract the two as unsigned numbers,
  // and a negative difference would look like a huge count of available bytes.
  CARD fragmentLength;
  CARD fragmentRead;
  BOOL lastFragment;
  BOOL partSent;  // a non-last fragment of the message being built went out
  static constexpr const char *kTypeString = "SunRPCOnNetworkStream.StreamHandleDataRep";
};
using Data = StreamHandleDataRep *;

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }
// Both this and finalizeQueue are set by ZM_run_SunRPCOnNetworkStreamImpl, which has to run before
// a handle or server is created.
Atom::ATOM streamAtom = nullptr;
FinalizeOps::CallQueue finalizeQueue = nullptr;

Data DataOf(Handle h) {
  if (h->data == nullptr || !ZM::IsType<StreamHandleDataRep>(h->data)) Raise("unreachable");
  return static_cast<Data>(h->data);
}

// The fields are cleared before the closing, so a second call finds nothing to close and later use
// of the connection raises unreachable in OnStream. Each close has its own catch, so a failure on
// one stream does not leave the other open.
void CloseStreams(Data d) {
  IO::STREAM in = d->in, out = d->out;
  d->in = d->out = nullptr;
  if (in != nullptr) ZM::Catches(IO::Error, [&] { IO::Close(in, true); });
  if (out != nullptr) ZM::Catches(IO::Error, [&] { IO::Close(out, true); });
}

// Runs f on the connection; a failure of the stream closes it and raises
// unreachable.
template <class F>
auto OnStream(Data d, F f) {
  if (d->in == nullptr || d->out == nullptr) Raise("unreachable");
  BOOL failed = false;
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    ZM::Catch(f, [&](const ZM::Raised &r) {
      // A NetworkStream::Timeout is not turned into a failure here. It passes on to the handler in
      // Serve, which can resume the waiting read.
      if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(NetworkStream::Error)) {
        failed = true;
        return ZM::UnwindWith(1);
      }
      return ZM::Reject();
    });
    // The error is raised after the catch has unwound, not from inside the handler.
    if (failed) {
      CloseStreams(d);
      Raise("unreachable");
    }
  } else {
    R result{};
    ZM::Catch([&] { result = f(); },
              [&](const ZM::Raised &r) {
                if (r.Is(IO::Error) || r.Is(IO::EndOfStream) || r.Is(NetworkStream::Error)) {
                  failed = true;
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    if (failed) {
      CloseStreams(d);
      Raise("unreachable");
    }
    return result;
  }
}

// ---- reading ----

CARD ReadHeader(Data d) {
  CARD header = OnStream(d, [&] { return CARD(IO::GetFWord(d->in)); });
  // Bit 31 marks the last fragment and the rest is the length: 0x80000006 is a last fragment of 6
  // bytes, 0x00001ffc one of 8188 with more to follow.
  d->lastFragment = (header >> 31) != 0;
  CARD length = header & 0x7FFFFFFF;
  if (length > kMaxIncomingFragment) {
    // The fragment is not read, so the stream has lost its record
    // boundaries: its bytes must never be taken for the next header.
    d->fragmentLength = d->fragmentRead = 0;
    // Leaves the state of an exhausted message: a further read gets outOfData from Refill, and
    // SkipMessage returns without touching the closed streams. The read after that SkipMessage
    // wants a header and raises unreachable.
    d->lastFragment = true;
    CloseStreams(d);
    Raise("bugRefill");
  }
  d->fragmentLength = length;
  d->fragmentRead = 0;
  return length;
}

// Only when the current fragment is used up.
void Refill(Data d) {
  // Loops because a fragment may be empty. An empty one that is not last is passed over; an empty
  // last one makes the next round raise outOfData.
  for (;;) {
    if (d->lastFragment) Raise("outOfData");  // the message is exhausted
    if (ReadHeader(d) != 0) return;
  }
}

void SkipFragment(Data d) {
  char scratch[1024];
  while (d->fragmentRead < d->fragmentLength) {
    INT n = INT(std::min<CARD>(sizeof scratch, d->fragmentLength - d->fragmentRead));
    INT got = OnStream(d, [&] { return IO::UnsafeGetBlock(d->in, {scratch, 0, n}); });
    // Without this exit a stream that delivers nothing more would keep the loop running forever,
    // as fragmentRead would not advance.
    if (got <= 0) {
      CloseStreams(d);
      Raise("unreachable");
    }
    d->fragmentRead += CARD(got);
  }
}

// Skips what is left of the incoming message, so the next read starts a new one.
void SkipMessage(Data d) {
  // On return lastFragment is false and both counts are 0, so the next read fetches a header.
  // Called again in that state, it would wait for the next message and swallow it whole.
  for (;;) {
    SkipFragment(d);
    if (d->lastFragment) break;
    ReadHeader(d);
  }
  d->lastFragment = false;
  d->fragmentLength = d->fragmentRead = 0;
}

CHAR GetByte(Handle h) {
  Data d = DataOf(h);
  // Refill returns with at least one unread byte in the fragment, or raises.
  if (d->fragmentRead >= d->fragmentLength) Refill(d);
  CHAR c = OnStream(d, [&] { return IO::GetChar(d->in); });
  d->fragmentRead++;
  return c;
}
uint16_t GetH(Handle h) {
  Data d = DataOf(h);
  // The fast path needs both bytes in the current fragment; otherwise GetByte crosses the boundary
  // through Refill.
  if (d->fragmentLength - d->fragmentRead >= 2) {
    CARD v = OnStream(d, [&] { return IO::GetHWord(d->in); });
    d->fragmentRead += 2;
    return uint16_t(v);
  }
  // The high byte is read in a statement of its own, since C++ does not fix the order of two calls
  // within one | expression.
  uint16_t hi = uint8_t(GetByte(h));
  return uint16_t(hi << 8 | uint8_t(GetByte(h)));
}
CARD GetF(Handle h) {
  Data d = DataOf(h);
  if (d->fragmentLength - d->fragmentRead >= 4) {
    CARD v = OnStream(d, [&] { return IO::GetFWord(d->in); });
    d->fragmentRead += 4;
    return v;
  }
  // Puts together a word that is split over fragments, high byte first. With two bytes left in
  // this fragment, the third GetByte reads the next header.
  CARD v = 0;
  for (int i = 0; i < 4; i++) v = v << 8 | uint8_t(GetByte(h));
  return v;
}
void GetAlign(Handle h) {
  Data d = DataOf(h);
  while (d->fragmentRead % 4 != 0) GetByte(h);
}
void UnsafeGetBlock(Handle h, CHAR *base, INT start, INT count) {
  Data d = DataOf(h);
  // Moves whole words of the offset into base without changing the address: start 10 becomes base
  // + 8 and start 2.
  base += 4 * (start / 4);
  start %= 4;
  INT done = 0;
  while (done < count) {
    if (d->fragmentRead >= d->fragmentLength) Refill(d);
    // Clipped to the fragment, so a block read cannot run into the next header. A block over
    // several fragments takes one round for each.
    INT n = INT(std::min<CARD>(CARD(count - done), d->fragmentLength - d->fragmentRead));
    INT got = OnStream(d, [&] { return IO::UnsafeGetBlock(d->in, {base, start + done, n}); });
    d->fragmentRead += CARD(std::max(got, 0));
    done += std::max(got, 0);
    // The bytes that did arrive are already counted in fragmentRead.
    if (got < n) Raise("outOfData");
  }
}
// Reads at most what fits in the text: with maxLength 100, start 10 and count 200, 90 bytes are
// read. start may equal the length, which appends. The length is set after the read, so it stays
// as it was when the read raises.
void GetBlock(Handle h, REFTEXT text, INT start, INT count) {
  if (start < 0 || start > INT(text->length)) Raise("badStart");
  INT n = std::max(0, std::min(count, INT(text->maxLength) - start));
  UnsafeGetBlock(h, text->text, start, n);
  text->length = uint16_t(start + n);
}
// The length of a message is unknown until the header of its last fragment has come, so this
// flavor gives no count.
CARD CantGetBytesRemaining(Handle) { Raise("wrongFlavor"); }

// ---- writing ----

void SendFragment(Data d, BOOL last) {
  // Sends the buffer as one fragment, its header written into the four reserved bytes. A 20-byte
  // message has buffer length 24 and header 0x80000014.
  REFTEXT b = d->outBuffer;
  CARD header = CARD(b->length - 4) | (last ? 0x80000000u : 0);
  for (int i = 0; i < 4; i++) b->text[i] = CHAR(header >> (24 - 8 * i));
  OnStream(d, [&] {
    IO::PutBlock(d->out, b, 0, b->length);
    // Sending is requested at the end of the message, not after each fragment.
    if (last) NetworkStream::SendSoon(d->out, 0);
  });
  b->length = 4;
  d->partSent = !last;
}
// Reserves k adjacent bytes, so a word put by PutF is not split over fragments. At length 8190 a
// word would end at 8194, so the 8186 data bytes go out first and the word starts the next
// fragment. k must not exceed 8188, and the pointer holds only until the buffer is sent.
unsigned char *Room(Handle h, INT k) {
  Data d = DataOf(h);
  if (d->outBuffer->length + k > kBufferSize) SendFragment(d, false);
  auto *p = reinterpret_cast<unsigned char *>(d->outBuffer->text + d->outBuffer->length);
  d->outBuffer->length = uint16_t(d->outBuffer->length + k);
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
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
void PutAlign(Handle h, CHAR fill) {
  while (DataOf(h)->outBuffer->length % 4 != 0) PutByte(h, fill);
}
void UnsafePutBlock(Handle h, const CHAR *base, INT start, INT count) {
  Data d = DataOf(h);
  base += 4 * (start / 4);
  start %= 4;
  while (count > 0) {
    // A full buffer goes out only when more bytes follow, so that the final data can still be
    // marked as last. 20000 bytes put into an empty buffer make fragments of 8188 and 8188 here,
    // and 3624 stay for the closing SendFragment.
    if (d->outBuffer->length >= kBufferSize) SendFragment(d, false);
    INT n = std::min(count, kBufferSize - INT(d->outBuffer->length));
    std::memcpy(d->outBuffer->text + d->outBuffer->length, base + start, size_t(n));
    d->outBuffer->length = uint16_t(d->outBuffer->length + n);
    start += n;
    count -= n;
  }
}
// A count beyond the end of the text is clipped, and a negative one writes nothing.
void PutBlock(Handle h, const TEXT *text, INT start, INT count) {
  if (start < 0 || start > INT(text->length)) Raise("badStart");
  UnsafePutBlock(h, text->text, start, std::min(count, INT(text->length) - start));
}
// Drops what is not sent yet.  When part of the abandoned message already
// went out, the peer could only read it as the start of this one: the
// connection is closed instead.
void PrepareForMessage(Handle h) {
  Data d = DataOf(h);
  // The length goes back to 4, not 0, to keep the header's place.
  d->outBuffer->length = 4;
  if (d->partSent) {
    d->partSent = false;
    CloseStreams(d);
    Raise("unreachable");
  }
}

// ---- client calls ----

void Receive(Handle h) {
  Data d = DataOf(h);
  // Drops what the caller left unread of the previous reply. On a new client handle there is
  // nothing to drop, because NewHandle was told that the last fragment is used up.
  SkipMessage(d);
  CARD xid = 0, type = 0;
  Atom::ATOM failed = nullptr;
  ZM::Catch(
      [&] {
        xid = GetF(h);
        type = GetF(h);
      },
      [&](const ZM::Raised &r) {
        if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
          failed = a->code;
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
  // A lost connection keeps its code; others, such as outOfData for a reply shorter than two
  // words, become protocolError.
  if (failed != nullptr) Raise(SunRPC::IsCode(failed, "unreachable") ? "unreachable" : "protocolError");
  // Message type 1 is a reply. One with another xid is an error and is not skipped in favor of a
  // later one.
  if (xid != h->xid || type != 1) Raise("protocolError");
  const char *result = nullptr;
  if (ZM::Catches(SunRPC::Error, [&] { result = SunRPC::ParseReplyStatus(h); })) Raise("protocolError");
  // nullptr stands for success, and the results are then next to be read. After a raise the rest
  // of the reply stays until the next Receive skips it.
  if (result != nullptr) Raise(result);
}

// Both numbers are ignored: the call is sent once, and they put no limit on the wait.
void SendCallAndReceiveReply(Handle h, CARD, CARD) {
  SendFragment(DataOf(h), true);
  Receive(h);
}
void ReceiveAnotherReply(Handle h, CARD) { Receive(h); }
// Unread results stay in the stream; the SkipMessage of the next Receive removes them.
void ReleaseReply(Handle h) { h->auth = nullptr; }

// Unlike the other procedures this one returns quietly for a handle without stream data, and a
// repeated call does nothing.
void Destroy(Handle h) {
  if (h->data == nullptr || !ZM::IsType<StreamHandleDataRep>(h->data)) return;
  CloseStreams(static_cast<Data>(h->data));
}

// Entries are matched by position. Several share a signature, such as PutByte and PutAlign, so the
// compiler would not notice if they were swapped.
SunRPC::HandleProcsRep streamProcs = {
    &Destroy,   &SendCallAndReceiveReply, &ReceiveAnotherReply, &ReleaseReply, &CantGetBytesRemaining, &GetByte,
    nullptr,    &GetAlign,                &GetH,                &GetF,         &UnsafeGetBlock,        &GetBlock,
    &PutByte,   &PutAlign,                &PutH,                &PutF,         &UnsafePutBlock,        &PutBlock,
    &PrepareForMessage};

Handle NewHandle(IO::STREAM in, IO::STREAM out, Atom::ATOM family, ROPE remote, BOOL lastFragment) {
  Data d = ZM::New<StreamHandleDataRep>();
  d->in = in;
  d->out = out;
  d->protocolFamily = family;
  d->remote = remote;
  d->outBuffer = RefText::ObtainScratch(kBufferSize);
  d->outBuffer->length = 4;
  // True for a client, whose first Receive begins with SkipMessage and must not wait for a message
  // there. False for a server, whose first read has to fetch a header.
  d->lastFragment = lastFragment;
  Handle h = ZM::New<SunRPC::HandleRep>();
  h->procs = &streamProcs;
  h->flavor = streamAtom;
  h->data = d;
  return h;
}

}  // namespace

Handle Create(Atom::ATOM protocolFamily, ROPE remote) {
  NetworkStream::StreamPair p{};
  BOOL failed = false;
  ZM::Catch([&] { p = NetworkStream::CreateStreams(protocolFamily, remote, A("basicStream"), -1, 0); },
            [&](const ZM::Raised &r) {
              if (r.Is(NetworkStream::Error) || r.Is(IO::Error)) {
                failed = true;
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  if (failed) Raise("unreachable");
  Handle h = NewHandle(p.in, p.out, protocolFamily, remote, true);
  // A client handle that is dropped without destroy gets its streams closed by Finalizer. Handles
  // made in Serve are not registered, as Serve closes them itself.
  FinalizeOps::EnableFinalization(h, finalizeQueue);
  return h;
}

RemoteInfo GetRemote(Handle h) {
  Data d = DataOf(h);
  return {d->protocolFamily, d->remote};
}

// ---- servers ----

// A connection being served, from its admission to its end (under the
// server state's lock).
struct ConnectionRep {
  BOOL waiting;  // waits for its peer: for a call, or in a call for more of it
  BOOL evicted;  // to end: a newer connection took its place
  CARD lastCall;  // the server's count of answered calls when it last had one
  ConnectionRep *next;
  static constexpr const char *kTypeString = "SunRPCOnNetworkStream.ConnectionRep";
};

struct StreamServerStateRep {
  // Guards the connection count, the list, the flags of its members and the taking of the listener
  // in DestroyServer.
  ZM::MonitorLock lock;
  NetworkStream::Listener listener;
  // Includes evicted connections that have not left yet, so it can exceed kMaxConnections for a
  // while.
  INT connections;
  ConnectionRep *served;
  // Serves as the clock for lastCall: a smaller lastCall means a longer time without an answered
  // call.
  CARD calls;
  static constexpr const char *kTypeString = "SunRPCOnNetworkStream.StreamServerStateRep";
};

namespace {

// How often a read that waits for the peer looks whether its connection was
// ended for a newer one or has waited kIdleTimeout.
constexpr INT kPollMs = 250;

// Under the lock: admits a new connection when there is room, making room
// by ending the connection that has waited longest when all are taken.
BOOL Admit(StreamServerStateRep *st, ConnectionRep *self) {
  // Connections already told to end count as free places. With 16 connections, none ending and one
  // waiting, that one is evicted, 16 - 1 is below the limit, and the newcomer enters as the 17th
  // until the victim leaves.
  INT ending = 0;
  ConnectionRep *victim = nullptr;
  for (ConnectionRep *c = st->served; c != nullptr; c = c->next) {
    // An evicted connection is not chosen again, so its place is not given to two newcomers.
    if (c->evicted) ending++;
    else if (c->waiting && (victim == nullptr || c->lastCall < victim->lastCall)) victim = c;
  }
  if (st->connections - ending >= kMaxConnections && victim != nullptr) {
    victim->evicted = true;
    ending++;
  }
  // Still full means that no connection could be evicted, for instance because all 16 are in
  // calls.
  if (st->connections - ending >= kMaxConnections) return false;
  st->connections++;
  // Starts at the present count, so a newcomer does not rank as older than connections whose last
  // call lies further back.
  self->lastCall = st->calls;
  self->next = st->served;
  st->served = self;
  return true;
}
void Leave(StreamServerStateRep *st, ConnectionRep *self) {
  st->connections--;
  // pp points at the link itself, so the head of the list needs no special case.
  for (ConnectionRep **pp = &st->served; *pp != nullptr; pp = &(*pp)->next)
    if (*pp == self) {
      *pp = self->next;
      break;
    }
}

// One call on a server handle, its header read up to the message type.
void CallAndAnswer(StreamServer s, Handle h) {
  Data d = DataOf(h);
  REFTEXT cred = nullptr, verf = nullptr;
  // Runs on raises too, so the scratch texts of the credentials and verifier go back however the
  // call ends.
  ZM::Cleanup finish([&] {
    h->auth = nullptr;
    if (cred != nullptr) RefText::ReleaseScratch(cred);
    if (verf != nullptr) RefText::ReleaseScratch(verf);
  });
  // Cleared first, so a refusal made before authentication does not carry the verifier of the
  // previous call.
  h->replyVerifierFlavor = 0;
  h->auth = nullptr;
  BOOL reply = true;
  // error is a refusal to be answered with an error reply; escaped is a failure outside
  // serverProc, for which no error reply is written.
  Atom::ATOM error = nullptr;
  Atom::ATOM escaped = nullptr;
  ZM::Catch(
      [&] {
        if (GetF(h) != 2) {
          error = A("wrongRPCVersion");
          return;
        }
        // Declarators are evaluated from left to right, which matches the order of the three words
        // in the call.
        CARD program = GetF(h), version = GetF(h), procedure = GetF(h);
        SunRPC::Auth c{}, v{};
        if (ZM::Catches(SunRPC::Error, [&] { c = SunRPC::GetAuth(h); })) {
          error = A("badCredentials");
          return;
        }
        // Stored at once, so that the cleanup releases it even when reading the verifier fails.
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
        // Results above 4 get no reply at all; the test also keeps the index into kVerdicts in
        // range. Results 1 to 4 pick the refusal, for instance 2 gives wrongCredentials.
        if (ar.result > 4) {
          reply = false;
          return;
        }
        if (ar.result != 0) {
          error = A(kVerdicts[ar.result]);
          return;
        }
        if (program != s->program) {
          error = A("wrongProgram");
        } else if (version != s->version) {
          error = A("wrongProgramVersion");
        } else if (procedure == 0) {
          // Procedure 0 is answered with an empty result without calling serverProc.
          SunRPC::StartReply(h);
        } else {
          ZM::Catch([&] { reply = s->serverProc(h, ar.conversation, procedure, s->clientData).doReply; },
                    [&](const ZM::Raised &r) {
                      // A SunRPC error raised by the server's procedure becomes an error reply.
                      // Other errors pass on to Serve.
                      if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
                        error = a->code;
                        return ZM::UnwindWith(1);
                      }
                      return ZM::Reject();
                    });
        }
      },
      [&](const ZM::Raised &r) {
        if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
          escaped = a->code;
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
  if (escaped != nullptr) {
    // The connection is gone, so Serve has to end. Any other code, such as outOfData for a call
    // that is cut short, drops the call and keeps the connection.
    if (SunRPC::IsCode(escaped, "unreachable")) Raise("unreachable");
    reply = false;
  } else if (error != nullptr) {
    Atom::ATOM failed = nullptr;
    ZM::Catch([&] { reply = SunRPC::WriteErrorReply(h, error, s->version); },
              [&](const ZM::Raised &r) {
                if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
                  failed = a->code;
                  return ZM::UnwindWith(1);
                }
                return ZM::Reject();
              });
    if (failed != nullptr)
      Raise(SunRPC::IsCode(failed, "unreachable") ? "unreachable" : "bugCallServerProcAndSendReply2");
  }
  if (reply) {
    SendFragment(d, true);
  } else {
    d->outBuffer->length = 4;
    if (d->partSent) {
      // Part of a reply that is not to be sent went out: close, never let
      // the peer take it for the start of a later reply.
      CloseStreams(d);
      Raise("unreachable");
    }
  }
  // Arguments that were not read are dropped, so that the next read in Serve starts at a new
  // message.
  SkipMessage(d);
}

void Serve(NetworkStream::Listener listener, IO::STREAM in, IO::STREAM out) {
  // The worker data is the server that CreateServer passed to CreateListener.
  auto *s = static_cast<StreamServer>(NetworkStream::GetListenerInfo(listener).workerData);
  StreamServerStateRep *st = s->state;
  ConnectionRep *self = ZM::New<ConnectionRep>();
  BOOL admitted;
  {
    ZM::MonitorGuard g(st->lock);
    admitted = Admit(st, self);
  }
  // No handle exists yet, so the two streams are closed directly.
  if (!admitted) {
    ZM::Catches(IO::Error, [&] { IO::Close(in, true); });
    ZM::Catches(IO::Error, [&] { IO::Close(out, true); });
    return;
  }
  NetworkStream::StreamInfo info = NetworkStream::GetStreamInfo(out);
  Handle h = NewHandle(in, out, info.protocolFamily, info.remote, false);
  Data d = static_cast<Data>(h->data);
  // The streams are closed before Leave, so the place is given up only once the connection has
  // ended. This runs for every way out of the loop.
  ZM::Cleanup done([&] {
    CloseStreams(d);
    RefText::ReleaseScratch(d->outBuffer);
    d->outBuffer = nullptr;
    ZM::MonitorGuard g(st->lock);
    Leave(st, self);
  });
  // Reads wake every kPollMs while the peer keeps them waiting; the
  // connection ends when it was ended for a newer one or its peer sent
  // nothing for kIdleTimeout.
  ZM::Catches(IO::Error, [&] { NetworkStream::SetTimeout(in, kPollMs, true); });
  // Milliseconds of read timeouts since the last answered call; single bytes that arrive do not
  // reset it. At 250 ms each, the 2400th timeout reaches 600000 and ends the connection.
  INT waited = 0;
  BOOL serving = true;
  // A read's timeout: wait on, or end the serving.
  auto timedOut = [&] {
    waited += kPollMs;
    ZM::MonitorGuard g(st->lock);
    self->waiting = true;
    // Resuming continues the interrupted read where it stands, so a word or block that has partly
    // arrived is not lost.
    if (!self->evicted && waited < kIdleTimeout && !s->stopped) return ZM::Resume();
    serving = false;
    return ZM::UnwindWith(1);
  };
  while (serving && !s->stopped) {
    BOOL failed = false;
    ZM::Catch(
        [&] {
          {
            // The guard's block ends before GetF. Holding the lock during the read would block
            // Admit for other connections, and timedOut would ask for a lock its own thread holds.
            ZM::MonitorGuard g(st->lock);
            self->waiting = true;
          }
          h->xid = GetF(h);
          {
            ZM::MonitorGuard g(st->lock);
            // The call has begun, so Admit does not evict this connection unless a later read
            // times out.
            self->waiting = false;
          }
          if (s->stopped) {
            serving = false;
            return;
          }
          // Message type 0 is a call. Anything else is skipped without an answer, and the
          // connection goes on.
          if (GetF(h) != 0) Raise("protocolError");
          CallAndAnswer(s, h);
          waited = 0;
          ZM::MonitorGuard g(st->lock);
          self->waiting = false;  // a stalled call's reads set it
          self->lastCall = ++st->calls;
        },
        [&](const ZM::Raised &r) {
          if (r.Is(NetworkStream::Timeout)) return timedOut();
          if (r.Is(IO::Error) || r.Is(IO::EndOfStream)) {
            serving = false;
            return ZM::UnwindWith(1);
          }
          if (const SunRPC::ErrorArgs *a = r.ArgsOf(SunRPC::Error)) {
            // The streams are already closed in this case, so there is no message left to skip.
            if (SunRPC::IsCode(a->code, "unreachable")) serving = false;
            failed = true;
            return ZM::UnwindWith(2);
          }
          return ZM::Reject();
        });
    // Skipping also resets the reading state. After an empty message, whose one header is
    // 0x80000000, lastFragment would otherwise stay true and each later read would raise
    // outOfData.
    if (failed && serving && !s->stopped) {
      // Any other failure: the rest of the call is skipped.
      ZM::Catch([&] { SkipMessage(d); },
                [&](const ZM::Raised &r) {
                  // The peer can stall here as well, so the same waiting and eviction rules apply.
                  if (r.Is(NetworkStream::Timeout)) return timedOut();
                  if (!r.Is(SunRPC::Error)) return ZM::Reject();
                  serving = false;
                  return ZM::UnwindWith(1);
                });
    }
  }
}

void DestroyServer(StreamServer s) {
  StreamServerStateRep *st = s->state;
  NetworkStream::Listener l = nullptr;
  {
    ZM::MonitorGuard g(st->lock);
    // Makes a second destroy, or one by Finalizer after an explicit one, do nothing.
    if (s->stopped) return;
    l = st->listener;
    st->listener = nullptr;
    // Connections see this at their next read timeout, within about kPollMs, or after the call
    // they are serving.
    s->stopped = true;
  }
  // Done after the lock is released, since connection workers need that lock to leave.
  if (l != nullptr) NetworkStream::DestroyListener(l);
}

StreamServerProcsRep serverProcs = {&DestroyServer};

void Finalizer(Finalize::Handle fh, REF object) {
  if (ZM::IsType<SunRPC::HandleRep>(object)) {
    Destroy(static_cast<Handle>(object));
    return;
  }
  if (!ZM::IsType<StreamServerRep>(object)) return;
  auto *s = static_cast<StreamServer>(object);
  if (!s->stopped) {
    // Registers the server again before stopping it. When it comes back here, stopped is true and
    // nothing is done.
    FinalizeOps::ReenableFinalization(fh);
    DestroyServer(s);
  }
}

}  // namespace

StreamServer CreateServer(CARD program, CARD version, SunRPC::ServerProc serverProc, Atom::ATOM protocolFamily,
                          ROPE local, REF clientData) {
  StreamServer s = ZM::New<StreamServerRep>();
  s->program = program;
  s->version = version;
  s->clientData = clientData;
  s->serverProc = serverProc;
  s->procs = &serverProcs;
  s->flavor = streamAtom;
  s->state = ZM::New<StreamServerStateRep>();
  // Port 0 lets the system choose a free port; GetServerAddress tells which one it is.
  if (local == nullptr) local = Rope::FromCString("127.0.0.1:0");
  // Comes after the fields are filled, because Serve may run for a first connection as soon as the
  // listener exists. Errors of CreateListener go to the caller as they are, whereas Create turns
  // its stream errors into unreachable.
  s->state->listener = NetworkStream::CreateListener(protocolFamily, local, A("basicStream"), 0, &Serve, s);
  FinalizeOps::EnableFinalization(s, finalizeQueue);
  return s;
}

RemoteInfo GetServerAddress(StreamServer s) {
  if (s->flavor != streamAtom) Raise("wrongFlavor");
  NetworkStream::ListenerInfo info = NetworkStream::GetListenerInfo(s->state->listener);
  return {info.protocolFamily, info.local};
}

}  // namespace SunRPCOnNetworkStream

void ZM_install_SunRPCOnNetworkStreamImpl() {
  ZM::DeclareProgram("SunRPCOnNetworkStreamImpl", {"SunRPCOnNetworkStream"});
}
void ZM_run_SunRPCOnNetworkStreamImpl() {
  SunRPCOnNetworkStream::streamAtom = SunRPCOnNetworkStream::A("networkStream");
  SunRPCOnNetworkStream::finalizeQueue =
      FinalizeOps::CreateCallQueue(&SunRPCOnNetworkStream::Finalizer, 3);
}
