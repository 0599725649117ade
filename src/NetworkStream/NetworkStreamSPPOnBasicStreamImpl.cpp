// The framed transport (ARPA, class SPP) over the registry's ARPA
// basicStream streams: data travels in chunks of at most 504 bytes, each
// after an 8-byte header of four big-endian 16-bit fields (length,
// substream type, end of message, attention).  Readers see the end of a
// message and a change of substream type as a temporary end of stream, left
// through GetStreamState with reset.
#include <cstring>

#include "NetworkStream.h"
#include "NetworkStreamFramed.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace NetworkStreamFramed {

namespace {

using IO::STREAM;
using Atom::ATOM;
using Rope::REFTEXT;
using NetworkStream::Listener;
using NetworkStream::NetworkStreamData;
using NetworkStream::Registration;
using NetworkStream::StreamPair;
namespace NS = NetworkStream;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// One record serves one direction of a connection. Wrap fills in only under and, for output,
// outputBuffer; the rest of the code counts on the numbers and the header starting at zero, which
// reads as type 0, no end of message and nothing remaining.
struct FramedStreamData {
  ZM::MonitorLock lock;
  STREAM under;
  // On input this is the type the reader has accepted; on output it is the type put into the next
  // header.
  INT subStreamType;
  // Header bytes passed so far, subtracted from the lower stream's index to give the client's
  // index.
  INT headerBytes;
  unsigned char header[kHeaderSize];
  // Input only: data bytes of the current chunk not yet read from below. At zero the next bytes
  // below are a header.
  INT remaining;
  REFTEXT outputBuffer;  // output only
  static constexpr const char *kTypeString = "NetworkStreamSPPOnBasicStreamImpl.FramedStreamData";
};
using Data = FramedStreamData *;

// What a listener's underlying worker needs; failed is set when the
// listener's creation did not finish.
struct ListenerBox {
  Listener listener;
  BOOL ready;
  BOOL failed;
  static constexpr const char *kTypeString = "NetworkStreamSPPOnBasicStreamImpl.ListenerBox";
};

ATOM arpa = nullptr, spp = nullptr, basicStream = nullptr;
IO::StreamProcs inputStreamProcs = nullptr, outputStreamProcs = nullptr;
NS::NetworkStreamProcsRep inputProcsTemplate{}, outputProcsTemplate{};
NS::ListenerProcsRep listenerProcsTemplate{};

// Yields the transport's own record, or raises NotImplementedForThisStream when the stream has
// none or carries another type of data. Every stream operation goes through here before it takes
// the lock.
Data FData(STREAM s) {
  NetworkStreamData d = NS::DataOf(s);
  if (d == nullptr || d->transportData == nullptr || !ZM::IsType<FramedStreamData>(d->transportData))
    ZM::Raise(IO::Error, IO::ErrorArgs{IO::NotImplementedForThisStream, s, nullptr, nullptr});
  return static_cast<Data>(d->transportData);
}

// Field i is bytes 2i and 2i+1, high byte first: 1 and 248 give 256 + 248 = 504.
CARD Field(const Data t, INT i) { return CARD(t->header[2 * i]) << 8 | t->header[2 * i + 1]; }
INT HeaderType(const Data t) { return INT(Field(t, 1)); }
BOOL HeaderEOM(const Data t) { return Field(t, 2) == 1; }
// Stays true, even with data remaining, until GetStreamState with reset accepts the new type.
BOOL TypeChange(const Data t) { return HeaderType(t) != t->subStreamType; }

[[noreturn]] void EndOfStream(STREAM s) { ZM::Raise(IO::EndOfStream, IO::StreamArgs{s}); }

void HeaderError(STREAM s, const char *msg) {
  NS::RaiseIOError(IO::Failure, s, NS::Codes({"hdrErr"}), R(msg));
}

// Call with the lock held and remaining at zero, or data bytes would be taken for a header. This
// may block below.
void ReadHeader(STREAM s, Data t) {
  INT n = IO::UnsafeGetBlock(t->under, {reinterpret_cast<CHAR *>(t->header), 0, kHeaderSize});
  if (n < kHeaderSize) {
    // A partial header is wiped so that later calls do not act on a stray length or flag.
    std::memset(t->header, 0, sizeof t->header);
    t->remaining = 0;
    HeaderError(s, "hdr end of stream");
  }
  // Counted before the checks: the eight bytes have been consumed below even when a field is
  // refused.
  t->headerBytes += kHeaderSize;
  if (Field(t, 2) > 1) HeaderError(s, "hdr eom err");
  if (Field(t, 3) > 1) HeaderError(s, "hdr attn err");
  if (Field(t, 1) > 255) HeaderError(s, "hdr sst err");
  t->remaining = INT(Field(t, 0));
}

// ---- input ----
CHAR GetChar(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  for (;;) {
    // The type is tested before remaining, since the header that brings a new type usually brings
    // data too, and those bytes must not reach a reader of the old type.
    if (TypeChange(t)) EndOfStream(s);
    if (t->remaining > 0) {
      CHAR c = IO::GetChar(t->under);
      t->remaining--;
      return c;
    }
    // A header of length zero without end of message is simply passed over: the loop reads the
    // next one.
    if (HeaderEOM(t)) EndOfStream(s);
    ReadHeader(s, t);
  }
}

// Fills the block across chunk borders and returns a short count, not an error, at a type change,
// an end of message or the end below. Asking for 600 with chunks of 504 and 200 takes 504, reads a
// header, then takes 96 and leaves 104 remaining.
INT UnsafeGetBlock(STREAM s, Rope::UnsafeBlock block) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  INT done = 0;
  while (done < block.count) {
    if (TypeChange(t)) break;
    if (t->remaining > 0) {
      INT want = block.count - done < t->remaining ? block.count - done : t->remaining;
      INT got = IO::UnsafeGetBlock(t->under, {block.base, block.startIndex + done, want});
      if (got <= 0) break;
      t->remaining -= got;
      done += got;
      continue;
    }
    // Testing the end below first lets a stream that stops between chunks give a short count;
    // ReadHeader would raise there.
    if (HeaderEOM(t) || IO::EndOf(t->under)) break;
    ReadHeader(s, t);
  }
  return done;
}

// Judges by the last header read and does not read another, so false is no promise of a byte: the
// next header may still bring a type change or an empty end of message.
BOOL EndOf(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  if (TypeChange(t)) return true;
  if (t->remaining > 0) return false;
  return HeaderEOM(t) || IO::EndOf(t->under);
}

// The largest integer stands for an end of any kind, where a read would not wait. Otherwise the
// answer counts data bytes of the current chunk only.
INT CharsAvail(STREAM s, BOOL wait) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  while (!TypeChange(t)) {
    if (t->remaining == 0 && HeaderEOM(t)) return 2147483647;
    INT n = IO::CharsAvail(t->under, wait);
    if (IO::EndOf(t->under)) return 2147483647;
    if (t->remaining == 0) {
      // Without wait a header is read only when all eight bytes are there, so the call does not
      // block. With 20 bytes below and a header announcing 504, the header is taken and the next
      // turn answers 12.
      if (n >= kHeaderSize || wait) {
        ReadHeader(s, t);
        continue;
      }
      return 0;
    }
    // Bytes past the current chunk belong to the next header and must not be counted as data.
    return n < t->remaining ? n : t->remaining;
  }
  return 2147483647;
}

// Discards data up to the next end of message or type change but leaves that condition standing;
// GetStreamState with reset is what moves past it.
void Reset(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  REFTEXT scratch = RefText::ObtainScratch(1024);
  ZM::Cleanup release([&] { RefText::ReleaseScratch(scratch); });
  for (;;) {
    if (TypeChange(t)) return;
    if (t->remaining > 0) {
      INT want = t->remaining < 1024 ? t->remaining : 1024;
      INT got = IO::GetBlock(t->under, scratch, 0, want);
      if (got <= 0) return;
      t->remaining -= got;
      continue;
    }
    if (HeaderEOM(t) || IO::EndOf(t->under)) return;
    ReadHeader(s, t);
  }
}

// After one header and 100 data bytes the lower index is 108, and the client sees 108 - 8 = 100.
INT InputGetIndex(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  return IO::GetIndex(t->under) - t->headerBytes;
}

// Buffered bytes raise only the index, since they have not yet gone below. With a lower index of
// 512, one header and 20 bytes buffered, the index is 512 - 8 + 20 = 524. An acknowledged value of
// -1 is no count and passes through unchanged.
NS::IndexDetails IndexDetailsOf(Data t, INT buffered) {
  NS::IndexDetails d = NS::GetIndexDetails(t->under);
  return {d.index - t->headerBytes + buffered, d.transported - t->headerBytes,
          d.acknowledged == -1 ? -1 : d.acknowledged - t->headerBytes};
}

NS::IndexDetails InputIndexDetails(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  return IndexDetailsOf(t, 0);
}

// Reports what stopped a reader, and with reset accepts it so that reading can go on. Without
// reset the same answer comes again.
NS::StateInfo GetStreamState(STREAM s, BOOL reset) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  for (;;) {
    if (TypeChange(t)) {
      INT type = HeaderType(t);
      if (reset) t->subStreamType = type;
      return {NS::StreamState::subStreamTypeChange, type, 0};
    }
    if (t->remaining > 0) return {NS::StreamState::open, t->subStreamType, 0};
    if (HeaderEOM(t)) {
      // Bytes 4 and 5 are the end-of-message field; clearing them lets the readers go on to the
      // next header instead of stopping here again.
      if (reset) t->header[4] = t->header[5] = 0;
      return {NS::StreamState::endOfMessage, t->subStreamType, 0};
    }
    if (IO::EndOf(t->under)) return {NS::StreamState::endOfStream, t->subStreamType, 0};
    // A header is read only when it is complete below, so asking for the state does not wait for
    // the peer.
    if (IO::CharsAvail(t->under, false) >= kHeaderSize) {
      ReadHeader(s, t);
      continue;
    }
    return {NS::StreamState::open, t->subStreamType, 0};
  }
}

NS::TimeoutInfo GetTimeout(STREAM s) { return NS::GetTimeout(FData(s)->under); }
void SetTimeout(STREAM s, INT timeout, BOOL signalTimeout) { NS::SetTimeout(FData(s)->under, timeout, signalTimeout); }

// Takes no lock: a reader blocked below holds it, and the close would have to wait for that
// reader.
void InputClose(STREAM s, BOOL abort) { IO::Close(FData(s)->under, abort); }

// ---- output ----
INT Buffered(Data t) { return INT(t->outputBuffer->length); }

// Must be followed by exactly length data bytes, or the peer loses track of where headers start. A
// length of 504 goes out as 1, 248; the attention field is sent as zero.
void PutHeader(Data t, INT length, BOOL eom) {
  unsigned char h[kHeaderSize] = {
      uint8_t(length >> 8), uint8_t(length), uint8_t(t->subStreamType >> 8), uint8_t(t->subStreamType),
      0, uint8_t(eom ? 1 : 0), 0, 0};
  IO::UnsafePutBlock(t->under, {reinterpret_cast<CHAR *>(h), 0, kHeaderSize});
  t->headerBytes += kHeaderSize;
}

// Under the monitor: the buffered bytes as one chunk.
void Push(Data t, BOOL force, BOOL eom) {
  INT n = Buffered(t);
  // An empty buffer sends nothing unless a bare header has a meaning of its own, as with force or
  // an end of message.
  if (n == 0 && !force && !eom) return;
  PutHeader(t, n, eom);
  if (n > 0) IO::UnsafePutBlock(t->under, {t->outputBuffer->text, 0, n});
  t->outputBuffer->length = 0;
}

void PutChar(STREAM s, CHAR c) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  // A full buffer is held until one more byte comes, so an end of message sent right after byte
  // 504 still goes out on that chunk's own header.
  if (Buffered(t) > kMaxChunk - 1) Push(t, false, false);
  t->outputBuffer->text[t->outputBuffer->length++] = c;
}

// Tops up the buffer first, to keep the bytes in order. From an empty buffer, 1200 bytes go as 504
// through the buffer and 504 directly, and 192 stay buffered.
void UnsafePutBlock(STREAM s, Rope::UnsafeBlock block) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  INT room = kMaxChunk - Buffered(t);
  INT k = block.count < room ? block.count : room;
  if (k > 0) {
    std::memcpy(t->outputBuffer->text + Buffered(t), block.base + block.startIndex, size_t(k));
    t->outputBuffer->length = uint16_t(Buffered(t) + k);
  }
  INT at = block.startIndex + k, left = block.count - k;
  if (left <= 0) return;
  // Bytes are left over only when the buffer has been filled, so this sends a full chunk and
  // leaves the buffer empty for the copy below.
  Push(t, false, false);
  // Whole chunks go from the client's block straight to the stream below.
  while (left > kMaxChunk) {
    PutHeader(t, kMaxChunk, false);
    IO::UnsafePutBlock(t->under, {block.base, at, kMaxChunk});
    at += kMaxChunk;
    left -= kMaxChunk;
  }
  // Between 1 and 504 bytes are left here, which the buffer can hold.
  std::memcpy(t->outputBuffer->text, block.base + at, size_t(left));
  t->outputBuffer->length = uint16_t(left);
}

void Flush(STREAM s) {
  Data t = FData(s);
  {
    // The lock covers only the push; the flush below runs without it, so other callers can go on
    // buffering meanwhile.
    ZM::MonitorGuard g(t->lock);
    Push(t, false, false);
  }
  IO::Flush(t->under);
}

// The client's bytes: those below, less the headers, and those buffered.
INT OutputGetIndex(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  return IO::GetIndex(t->under) - t->headerBytes + Buffered(t);
}

NS::IndexDetails OutputIndexDetails(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  return IndexDetailsOf(t, Buffered(t));
}

void SendSoon(STREAM s, INT delay) {
  Data t = FData(s);
  {
    ZM::MonitorGuard g(t->lock);
    Push(t, false, false);
  }
  NS::SendSoon(t->under, delay);
}

void SetSubStreamType(STREAM s, INT type) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  if (type == t->subStreamType) return;
  // The push comes before the change, since buffered bytes belong to the old type. Force writes a
  // header of the old type even with nothing buffered; the new type first travels with the next
  // chunk.
  Push(t, true, false);
  t->subStreamType = type;
  NS::SendSoon(t->under, 0);
}

void SendEndOfMessage(STREAM s) {
  Data t = FData(s);
  ZM::MonitorGuard g(t->lock);
  // With nothing buffered the mark goes out on a header of length zero.
  Push(t, true, true);
  NS::SendSoon(t->under, 0);
}

// Without abort the buffered bytes go out before the stream below closes.
void OutputClose(STREAM s, BOOL abort) {
  Data t = FData(s);
  if (!abort) {
    ZM::MonitorGuard g(t->lock);
    Push(t, false, false);
  }
  IO::Close(t->under, abort);
}

// ---- connections ----
StreamPair Wrap(Registration r, StreamPair under) {
  StreamPair p = NS::CreateUninitializedStreams(r);
  // The framed streams show the addresses of the connection they run over.
  NS::StreamInfo inInfo = NS::GetStreamInfo(under.in), outInfo = NS::GetStreamInfo(under.out);
  NS::DataOf(p.in)->local = inInfo.local;
  NS::DataOf(p.in)->remote = inInfo.remote;
  NS::DataOf(p.out)->local = outInfo.local;
  NS::DataOf(p.out)->remote = outInfo.remote;
  auto *in = ZM::New<FramedStreamData>();
  in->under = under.in;
  auto *out = ZM::New<FramedStreamData>();
  out->under = under.out;
  out->outputBuffer = RefText::New(2048);
  // From here on FData accepts the streams; until then each operation on them raises.
  NS::DataOf(p.in)->transportData = in;
  NS::DataOf(p.out)->transportData = out;
  return p;
}

StreamPair CreateStreams(Registration r, ROPE remote, INT timeout, WORD options) {
  StreamPair under = NS::CreateStreams(r->protocolFamily, remote, basicStream, timeout, options);
  return Wrap(r, under);
}

void UnderlyingWorker(Listener underListener, STREAM in, STREAM out) {
  // A connection can arrive while CreateListener is still at work, so the worker waits until the
  // box says how that ended before it reads the listener's fields.
  auto *box = static_cast<ListenerBox *>(NS::GetListenerInfo(underListener).workerData);
  while (!box->ready && !box->failed) Process::PauseMsec(50);
  Listener l = box->listener;
  // With no one to take the connection, both directions are aborted rather than left open.
  if (box->failed || l->workerProc == nullptr) {
    IO::Close(in, true);
    IO::Close(out, true);
    return;
  }
  StreamPair p = Wrap(l->registration, {in, out});
  l->workerProc(l, p.in, p.out);
}

// The box, not the listener, is the lower listener's worker data, because the listener's fields
// are filled in only after the lower one exists and its address is known.
Listener CreateListener(Registration r, ROPE local, WORD, NS::WorkerProc workerProc, REF workerData) {
  Listener l = NS::CreateUninitializedListener(r);
  auto *box = ZM::New<ListenerBox>();
  box->listener = l;
  Listener under = NS::CreateListener(r->protocolFamily, local, basicStream, 0, &UnderlyingWorker, box);
  // A listener whose creation fails does not leave the one below running.
  ZM::Cleanup destroy([&] {
    // Set before the destroy so that workers already waiting leave their loop and close their
    // streams.
    box->failed = true;
    NS::DestroyListener(under);
  });
  l->local = NS::GetListenerInfo(under).local;
  l->workerProc = workerProc;
  l->workerData = workerData;
  l->transportData = under;
  // Set last: a worker released earlier could find workerProc still null and drop a good
  // connection.
  box->ready = true;
  destroy.Dismiss();
  return l;
}

void DestroyListener(Listener l) { NS::DestroyListener(static_cast<Listener>(l->transportData)); }

// Each registration gets its own copy, so a change to one does not reach the templates or another
// registration.
NS::NetworkStreamProcs CopyProcs(const NS::NetworkStreamProcsRep &t) {
  auto *p = ZM::New<NS::NetworkStreamProcsRep>();
  *p = t;
  return p;
}

Registration NewRegistration(REF) {
  auto *r = ZM::New<NS::RegistrationRep>();
  r->protocolFamily = arpa;
  r->transportClass = spp;
  r->createStreams = &CreateStreams;
  r->inputStreamProcs = inputStreamProcs;
  r->inputProcs = CopyProcs(inputProcsTemplate);
  r->outputStreamProcs = outputStreamProcs;
  r->outputProcs = CopyProcs(outputProcsTemplate);
  r->createListener = &CreateListener;
  auto *lp = ZM::New<NS::ListenerProcsRep>();
  *lp = listenerProcsTemplate;
  r->listenerProcs = lp;
  return r;
}

// The atoms, stream procs and templates must be complete before Register, since NewRegistration
// reads them.
void Start() {
  arpa = A("ARPA");
  spp = A("SPP");
  basicStream = A("basicStream");
  ATOM klass = A("networkStream");
  inputStreamProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                            .klass = klass,
                                            .getChar = &GetChar,
                                            .unsafeGetBlock = &UnsafeGetBlock,
                                            .endOf = &EndOf,
                                            .charsAvail = &CharsAvail,
                                            .reset = &Reset,
                                            .close = &InputClose,
                                            .getIndex = &InputGetIndex});
  outputStreamProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                             .klass = klass,
                                             .putChar = &PutChar,
                                             .unsafePutBlock = &UnsafePutBlock,
                                             .flush = &Flush,
                                             .close = &OutputClose,
                                             .getIndex = &OutputGetIndex});
  inputProcsTemplate.getTimeout = &GetTimeout;
  inputProcsTemplate.setTimeout = &SetTimeout;
  inputProcsTemplate.getIndexDetails = &InputIndexDetails;
  inputProcsTemplate.getStreamState = &GetStreamState;
  outputProcsTemplate.getTimeout = &GetTimeout;
  outputProcsTemplate.setTimeout = &SetTimeout;
  outputProcsTemplate.sendSoon = &SendSoon;
  outputProcsTemplate.getIndexDetails = &OutputIndexDetails;
  outputProcsTemplate.setSubStreamType = &SetSubStreamType;
  outputProcsTemplate.sendEndOfMessage = &SendEndOfMessage;
  listenerProcsTemplate.destroyListener = &DestroyListener;
  NS::Register(arpa, spp, &NewRegistration);
}
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace NetworkStreamFramed

void ZM_install_NetworkStreamSPPOnBasicStreamImpl() { ZM::DeclareProgram("NetworkStreamSPPOnBasicStreamImpl", {}); }
void ZM_run_NetworkStreamSPPOnBasicStreamImpl() { NetworkStreamFramed::start.Ensure(); }
