// The TCP byte-stream transport of the registry, registered for ARPA as TCP
// and as basicStream: a connected socket as an input stream with a 2048-byte
// receive buffer and an output stream with a 2048-byte send buffer, with
// timeouts, end-of-stream and attention (urgent data) states, and listeners
// whose daemon hands each accepted connection to a worker process.
#include <cstring>

#include "NetworkStream.h"
#include "NetworkStreamDebug.h"
#include "NetworkStreamSupportTCP.h"
#include "NetworkStreamTCP.h"
#include "PosixErrno.h"
#include "RefText.h"
#include "RuntimeError.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace NetworkStreamTCP {

namespace {

using IO::STREAM;
using Atom::ATOM;
using Rope::REFTEXT;
using NetworkStream::Listener;
using NetworkStream::NetworkStreamData;
using NetworkStream::Registration;
using NetworkStream::StreamPair;
using NetworkStreamSupportTCP::CC;
using NetworkStreamSupportTCP::StreamDescriptor;
namespace NS = NetworkStream;
namespace Support = NetworkStreamSupportTCP;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }

// Buffer lengths are stored through a cast to uint16_t, so neither size may grow beyond 65535.
constexpr INT kInputBufferSize = 2048;
constexpr INT kOutputBufferSize = 2048;

// One record per direction. The two of a connection share the descriptor but have a monitor each,
// so a blocked read does not hold up a write. The partner links and the change of closed are made
// under closeLock, not under this lock.
struct TCPStreamData {
  ZM::MonitorLock lock;
  StreamDescriptor descriptor;
  TCPStreamData *partner;
  // Counts bytes at the client's side: those delivered or skipped on input, and those accepted on
  // output, even while they still wait in the buffer.
  INT index;
  REFTEXT buffer;
  // Next byte to hand out on input. Output does not use it: there the buffer's length alone says
  // how much is waiting.
  INT bufferIndex;
  BOOL closed;
  // Describes what lies behind the buffered bytes, so it counts once the buffer is used up.
  INT inputState;  // 0 open, 1 at the attention mark, 2 end of stream
  static constexpr const char *kTypeString = "NetworkStreamTCPImpl.TCPStreamData";
};
using Data = TCPStreamData *;

struct TCPListenerData {
  Support::ListenerDescriptor descriptor;
  PROCESS daemon;
  BOOL destroyed;
  static constexpr const char *kTypeString = "NetworkStreamTCPImpl.TCPListenerData";
};

// One lock for all pairs, because a close reads and writes the records of both partners.
ZM::MonitorLock closeLock;
ZM::MonitorLock listenerLock;
ATOM arpa = nullptr;
IO::StreamProcs inputStreamProcs = nullptr, outputStreamProcs = nullptr;
NS::NetworkStreamProcsRep inputProcsTemplate{}, outputProcsTemplate{};
NS::ListenerProcsRep listenerProcsTemplate{};

// Every failure goes through here: the completion code's atom leads the
// codes, and without a stream (other than for a timeout) networkStreamError
// before it, so that the registry raises NetworkStream.Error.
void Raise(STREAM s, CC cc, std::initializer_list<const char *> codes, const char *msg) {
  ATOM first = Support::AtomFromCC(cc);
  NS::LIST c = List::Cons(first, NS::Codes(codes));
  // A refused connect thus leads with networkStreamError, then PosixErrno141, then connect. A
  // timeout without a stream keeps timeout as its first code.
  if (s == nullptr && first != A("timeout")) c = List::Cons(A("networkStreamError"), c);
  NS::RaiseIOError(IO::Failure, s, c, R(msg));
}

// The stream procedures run inside their stream's monitor, and what fails
// there is raised with the monitor left: handlers run before anything is
// unwound, and one that uses this very stream (an uncaught error's report
// written to the command's own output) enters the monitor.  The monitor is
// held again when the raise returns (a resumed timeout) and, on an
// unwinding, before the caller's guard lets it go.
template <class F>
void OutsideMonitor(Data t, F raise) {
  // The caller must hold this monitor. While it is out, another process may change or close the
  // stream, so callers look at the state afresh if the raise returns.
  t->lock.Exit();
  ZM::Cleanup enter([&] { t->lock.Enter(); });
  raise();
}
void RaiseInside(Data t, STREAM s, CC cc, std::initializer_list<const char *> codes, const char *msg) {
  OutsideMonitor(t, [&] { Raise(s, cc, codes, msg); });
}

Data TData(STREAM s) {
  NetworkStreamData d = NS::DataOf(s);
  // The null tests come first because the type test and the cast need a record. A stream that does
  // not carry this transport's data is refused here, before its fields are touched.
  if (d == nullptr || d->transportData == nullptr || !ZM::IsType<TCPStreamData>(d->transportData))
    ZM::Raise(IO::Error, IO::ErrorArgs{IO::NotImplementedForThisStream, s, nullptr, nullptr});
  return static_cast<Data>(d->transportData);
}

void OpenData(STREAM s, Data t) {
  // Must be called with the stream's monitor held, since the raise leaves and re-enters it.
  if (t->closed) {
    OutsideMonitor(t, [&] { NS::RaiseIOError(IO::StreamClosed, s, NS::Codes({"streamClosed"}), R("stream closed")); });
  }
}

[[noreturn]] void RaiseEndOfStream(STREAM s, Data t) {
  t->lock.Exit();
  ZM::Cleanup enter([&] { t->lock.Enter(); });
  NS::RaiseIOError(IO::Failure, s, NS::Codes({"endOfStream"}), R("end of stream"));
  // Keeps the promise not to return, should the raise above come back.
  ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
}

// ---- input ----
INT Left(Data t) { return INT(t->buffer->length) - t->bufferIndex; }

void NoteShortRead(STREAM s, Data t, INT n, INT asked);

// Refills the used-up buffer.  A timeout that a handler resumes leaves the
// buffer empty and open, so the caller waits again.
void Fill(STREAM s, Data t) {
  // Both are set to 0 before the receive. With the index alone reset, an error would leave the old
  // bytes looking unread and they would be delivered twice.
  t->bufferIndex = 0;
  t->buffer->length = 0;
  auto rr = Support::Receive(t->descriptor, t->buffer->text, 0, kInputBufferSize);
  if (!Support::Ok(rr.cc)) {
    RaiseInside(t, s, rr.cc, {"Read"}, "read error");
    // Reached when the raise returned; state 0 makes the caller's loop try the receive again.
    t->inputState = 0;
    return;
  }
  INT n = rr.bytes;
  NoteShortRead(s, t, n, kInputBufferSize);
  t->buffer->length = uint16_t(n);
}

CHAR GetChar(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  // A fill may bring no bytes, so the test is repeated. At the peer's end the fill gets 0 bytes
  // and sets state 2, and the next turn raises instead of receiving again.
  while (Left(t) <= 0) {
    if (t->inputState != 0) RaiseEndOfStream(s, t);
    Fill(s, t);
  }
  t->index++;
  return t->buffer->text[t->bufferIndex++];
}

// A read at the urgent mark or the end sets the input state, as a fill does.
void NoteShortRead(STREAM s, Data t, INT n, INT asked) {
  // A read that got as much as it asked for may have more behind it, so the state stays open. For
  // a short read the mark decides: 3 of 2048 bytes at the mark give 1, 0 bytes without a mark give
  // 2, and 5 bytes without a mark give 0.
  if (n >= asked) {
    t->inputState = 0;
    return;
  }
  auto mark = Support::AtIBAttn(t->descriptor);
  if (!Support::Ok(mark.cc)) {
    RaiseInside(t, s, mark.cc, {"AtIBAttn"}, "read error (AtIBAttn)");
    mark.value = false;
  }
  // The mark is tested before the count, so 0 bytes at the mark mean attention and not the end of
  // the stream.
  t->inputState = mark.value ? 1 : n == 0 ? 2 : 0;
}

// Large reads go from the socket straight into the client's block once the
// buffer is used up.
INT UnsafeGetBlock(STREAM s, Rope::UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  INT done = 0;
  while (done < block.count) {
    INT left = Left(t);
    if (left <= 0) {
      // Stops without an error: the caller gets a count below what it asked for, possibly 0.
      // Raising the end is left to GetChar.
      if (t->inputState != 0) break;
      INT want = block.count - done;
      // A small remainder goes through the buffer. If 5000 bytes are wanted and 4096 arrive
      // directly, the other 904 are fetched by a fill that may take up to 2048, and what is left
      // over serves the next read.
      if (want < kInputBufferSize) {
        Fill(s, t);
        continue;
      }
      auto rr = Support::Receive(t->descriptor, block.base, block.startIndex + done, want);
      if (!Support::Ok(rr.cc)) {
        RaiseInside(t, s, rr.cc, {"Read"}, "read error");
        t->inputState = 0;
        continue;
      }
      NoteShortRead(s, t, rr.bytes, want);
      // These bytes bypass the buffer, so the index is advanced here and not in the copy below.
      t->index += rr.bytes;
      done += rr.bytes;
      continue;
    }
    INT k = left < block.count - done ? left : block.count - done;
    std::memcpy(block.base + block.startIndex + done, t->buffer->text + t->bufferIndex, size_t(k));
    t->bufferIndex += k;
    t->index += k;
    done += k;
  }
  return done;
}

BOOL EndOf(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  // Also true at an attention mark, not just at the end. It does not touch the socket, so an end
  // that no read has met yet still gives false.
  return Left(t) <= 0 && t->inputState != 0;
}

INT CharsAvail(STREAM s, BOOL wait) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  for (;;) {
    if (Left(t) > 0) return Left(t);
    // The largest INT tells the caller that a read would not wait, because the mark or the end is
    // already known.
    if (t->inputState != 0) return 2147483647;
    auto ready = Support::InputReady(t->descriptor, false);
    if (!Support::Ok(ready.cc)) RaiseInside(t, nullptr, ready.cc, {"CharsAvail"}, "can't test input ready");
    if (!ready.value && !wait) return 0;
    // A ready socket may hold just the peer's end. The fill then brings 0 bytes and sets the
    // state, and the next turn returns the largest INT. With wait set, the fill itself does the
    // waiting.
    Fill(s, t);
  }
}

void InputReset(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  for (;;) {
    // Tested on each turn, since a fill that raises leaves the monitor and the stream may be
    // closed meanwhile. A closed stream is no error for a reset.
    if (t->closed) return;
    INT left = Left(t);
    if (left > 0) {
      t->index += left;
      t->bufferIndex += left;
    }
    // The reset discards input up to the next mark or the end, waiting for the peer if need be. It
    // leaves the state set; clearing a mark is the work of GetStreamState.
    if (t->inputState != 0) return;
    Fill(s, t);
  }
}

INT GetIndex(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  return t->index;
}

NS::StateInfo GetStreamState(STREAM s, BOOL reset) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  // Bytes that came before the mark are still to be read, so the stream counts as open until they
  // are used up.
  if (Left(t) > 0) return {NS::StreamState::open, 0, 0};
  switch (t->inputState) {
    case 1:
      // Clearing the state lets the next read go on past the mark. The end of the stream is not
      // cleared by a reset.
      if (reset) t->inputState = 0;
      return {NS::StreamState::attention, 0, 0};
    case 2:
      return {NS::StreamState::endOfStream, 0, 0};
    default:
      return {NS::StreamState::open, 0, 0};
  }
}

NS::IndexDetails InputIndexDetails(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  // The second number includes what was received but not yet read: with 2048 bytes received and 3
  // read it gives {3, 2048, -1}.
  return {t->index, t->index + Left(t), -1};
}

void SetTimeoutOf(STREAM s, INT timeout, BOOL signalTimeout, BOOL input) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  NetworkStreamData d = NS::DataOf(s);
  d->timeout = timeout;
  d->signalTimeout = signalTimeout;
  // The pair shares one descriptor, which keeps a separate timeout for receiving and for sending,
  // so setting one direction leaves the other as it was.
  CC cc = input ? Support::SetGetTimeout(t->descriptor, timeout) : Support::SetPutTimeout(t->descriptor, timeout);
  if (!Support::Ok(cc)) RaiseInside(t, s, cc, {"SetTimeout"}, "can't set timeout");
}
void InputSetTimeout(STREAM s, INT timeout, BOOL sig) { SetTimeoutOf(s, timeout, sig, true); }
void OutputSetTimeout(STREAM s, INT timeout, BOOL sig) { SetTimeoutOf(s, timeout, sig, false); }

void WaitAttention(STREAM s, INT timeout) {
  Data t = TData(s);
  if (t->closed) NS::RaiseIOError(IO::StreamClosed, s, NS::Codes({"streamClosed"}), R("stream closed"));
  // Waits without taking the monitor, so reads on the same stream can go on meanwhile.
  auto w = Support::WaitOOBAttn(t->descriptor, Support::InternalTimeout(timeout));
  if (!Support::Ok(w.cc)) Raise(s, w.cc, {"WaitAttn"}, "error in wait attention proc");
}

// ---- closing ----
void CloseData(STREAM s, Data t, BOOL abort) {
  BOOL destroy;
  {
    ZM::MonitorGuard g(closeLock);
    if (t->closed) return;
    t->closed = true;
    Data partner = t->partner;
    t->partner = nullptr;
    // The first close of a pair finds its partner open and leaves the socket alone, but clears the
    // partner's link. The second close then finds no partner and destroys the descriptor, so it is
    // destroyed once, whichever side closes first.
    destroy = partner == nullptr || partner->closed;
    if (partner != nullptr) partner->partner = nullptr;
  }
  if (!destroy) return;
  // Done after closeLock is released, so a slow or failing destroy does not hold up the closing of
  // other pairs.
  CC cc = Support::DestroyStreamDescriptor(t->descriptor, abort);
  if (!Support::Ok(cc) && !abort) Raise(s, cc, {"Close"}, "I/O error in close");
}

void InputClose(STREAM s, BOOL abort) { CloseData(s, TData(s), abort); }

// ---- output ----
void RaiseSendFailure(STREAM s, Data t, CC cc) {
  // Both forms of a send that ran out of time become ETIMEDOUT, so the codes lead with timeout as
  // they do for a read, not with wouldBlock.
  if (cc == Support::kSendTimedOut || cc == Support::kShortSend) cc = CC{-1, PosixErrno::kETIMEDOUT};
  // A broken pipe is raised without the stream, which makes Raise put networkStreamError in front,
  // so the client sees NetworkStream.Error and not IO.Error.
  RaiseInside(t, cc.code == PosixErrno::kEPIPE ? nullptr : s, cc, {"Write"}, "write error");
}

// Sends the buffer.  What a failed send wrote leaves the buffer; the rest
// stays for the next flush (also when a handler resumes a timeout).  A send
// that runs out of time is a timeout, whether it wrote some bytes or none.
void FlushBuffer(STREAM s, Data t) {
  INT n = INT(t->buffer->length);
  if (n == 0) return;
  INT written = 0;
  CC cc = Support::Send(t->descriptor, t->buffer->text, 0, n, &written);
  // If 500 of 2048 bytes went out, the other 1548 move to the front; the ranges overlap, hence
  // memmove. This comes before the raise, so a handler that writes to this stream does not send
  // the 500 again.
  if (written > 0) {
    std::memmove(t->buffer->text, t->buffer->text + written, size_t(n - written));
    t->buffer->length = uint16_t(n - written);
  }
  if (!Support::Ok(cc)) {
    RaiseSendFailure(s, t, cc);
    return;
  }
  t->buffer->length = 0;
}

void PutChar(STREAM s, CHAR c) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  while (INT(t->buffer->length) >= kOutputBufferSize) FlushBuffer(s, t);
  // The loop above leaves room for at least one byte, even when a resumed timeout made it flush
  // more than once. A buffer that becomes full here is sent by a later put or flush.
  t->buffer->text[t->buffer->length++] = c;
  t->index++;
}

// Large writes go from the client's block straight to the socket, in whole
// buffers' worth, when the buffer is empty; what a failed send did not
// write is not taken.
void UnsafePutBlock(STREAM s, Rope::UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  INT done = 0;
  while (done < block.count) {
    INT rest = block.count - done;
    // The buffer must be empty for the direct way, or the block would overtake bytes put earlier.
    // With 5000 bytes and an empty buffer, 4096 go straight to the socket and 904 are buffered.
    if (t->buffer->length == 0 && rest >= kOutputBufferSize) {
      // Whole buffers' worth; the rest is buffered as ever.
      INT whole = rest - rest % kOutputBufferSize;
      INT written = 0;
      CC cc = Support::Send(t->descriptor, block.base, block.startIndex + done, whole, &written);
      // What was sent is counted before the failure is raised, so a resumed timeout continues
      // behind those bytes and the index is right inside a handler.
      t->index += written;
      done += written;
      if (!Support::Ok(cc)) RaiseSendFailure(s, t, cc);
      continue;
    }
    // With bytes already waiting, the block first tops up the buffer. Once that is full and
    // flushed, the rest can take the direct way.
    INT room = kOutputBufferSize - INT(t->buffer->length);
    if (room <= 0) {
      FlushBuffer(s, t);
      continue;
    }
    INT k = room < rest ? room : rest;
    std::memcpy(t->buffer->text + t->buffer->length, block.base + block.startIndex + done, size_t(k));
    t->buffer->length = uint16_t(t->buffer->length + k);
    t->index += k;
    done += k;
  }
}

void Flush(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  FlushBuffer(s, t);
}

INT OutputGetIndex(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  return t->index;
}

NS::IndexDetails OutputIndexDetails(STREAM s) {
  Data t = TData(s);
  ZM::MonitorGuard g(t->lock);
  OpenData(s, t);
  // Buffered bytes are accepted but not yet handed to the socket: index 5000 with 904 buffered
  // gives 4096. The -1 stands for acknowledgement, which is not tracked here.
  return {t->index, t->index - INT(t->buffer->length), -1};
}

void SendAttention(STREAM s, INT byte) {
  Data t = TData(s);
  if (t->closed) NS::RaiseIOError(IO::StreamClosed, s, NS::Codes({"streamClosed"}), R("stream closed"));
  // Goes to the socket past the send buffer, so bytes still buffered are sent after the attention
  // byte unless the client flushes first.
  CC cc = Support::SendAttn(t->descriptor, byte);
  if (!Support::Ok(cc)) Raise(s, cc, {"SendAttn"}, "error in send attention proc");
}

void OutputClose(STREAM s, BOOL abort) {
  Data t = TData(s);
  if (t->closed) return;
  // The flush must precede CloseData, as a closed stream refuses it. If it raises and is unwound,
  // the stream stays open. With abort, buffered bytes are dropped.
  if (!abort) IO::Flush(s);
  CloseData(s, t, abort);
}

// ---- connections ----
StreamPair MakePair(Registration r, StreamDescriptor d, ROPE local, ROPE remote) {
  StreamPair p = NS::CreateUninitializedStreams(r);
  auto *in = ZM::New<TCPStreamData>();
  auto *out = ZM::New<TCPStreamData>();
  // Both records hold the same descriptor, and the partner links set next let CloseData destroy it
  // once.
  in->descriptor = out->descriptor = d;
  in->partner = out;
  out->partner = in;
  in->buffer = RefText::New(kInputBufferSize);
  out->buffer = RefText::New(kOutputBufferSize);
  for (STREAM s : {p.in, p.out}) {
    NetworkStreamData nd = NS::DataOf(s);
    nd->local = local;
    nd->remote = remote;
  }
  NS::DataOf(p.in)->transportData = in;
  NS::DataOf(p.out)->transportData = out;
  return p;
}

StreamPair CreateStreams(Registration r, ROPE remote, INT timeout, WORD) {
  auto made = Support::CreateStreamDescriptor(remote, timeout);
  if (!Support::Ok(made.cc)) Raise(nullptr, made.cc, {"connect"}, "can't connect");
  // Owns the descriptor until the pair does: a failure before Dismiss destroys it, and after that
  // the streams' closes do.
  ZM::Cleanup destroy([&] { Support::DestroyStreamDescriptor(made.descriptor, true); });
  auto names = Support::AddressesFromStreamDescriptor(made.descriptor);
  if (!Support::Ok(names.cc)) Raise(nullptr, names.cc, {"getStreamInfo"}, "can't get local/remote address");
  StreamPair p = MakePair(r, made.descriptor, names.local, names.remote);
  destroy.Dismiss();
  return p;
}

void ListenerDaemon(Listener l) {
  Registration r = l->registration;
  auto *ld = static_cast<TCPListenerData *>(l->transportData);
  StreamDescriptor pending = nullptr;
  BOOL failed = false;
  ZM::Cleanup tidy([&] {
    // Covers the daemon being aborted between an accept and the making of the pair, when nobody
    // else would destroy the connection.
    if (pending != nullptr) Support::DestroyStreamDescriptor(pending, true);
  });
  for (;;) {
    // failed is set at the top of each turn and cleared once a pair exists, so a continue below
    // leads to this pause. Without it a lasting accept error would spin.
    if (failed) Process::PauseMsec(50);
    if (pending != nullptr) Support::DestroyStreamDescriptor(pending, true);
    pending = nullptr;
    failed = true;
    auto acc = Support::AcceptConnection(ld->descriptor);
    if (!Support::Ok(acc.cc)) continue;
    pending = acc.descriptor;
    auto names = Support::AddressesFromStreamDescriptor(pending);
    if (!Support::Ok(names.cc)) continue;
    StreamPair p = MakePair(r, pending, names.local, names.remote);
    // From here the streams own the descriptor; leaving it in pending would destroy a live
    // connection on the next turn.
    pending = nullptr;
    failed = false;
    NS::WorkerProc work = l->workerProc;
    // A process per connection lets the daemon go back to accepting while the worker runs.
    PROCESS w = ZM::Fork([=] {
      if (work != nullptr) {
        work(l, p.in, p.out);
      } else {
        // Without a worker the connection is dropped. Both closes are needed, as the socket goes
        // with the second one.
        IO::Close(p.in, true);
        IO::Close(p.out, true);
      }
    });
    Process::Detach(w);
  }
}

Listener CreateListener(Registration r, ROPE local, WORD, NS::WorkerProc workerProc, REF workerData) {
  auto made = Support::CreateListenerDescriptor(local);
  if (!Support::Ok(made.cc)) Raise(nullptr, made.cc, {"CreateListener"}, "can't create listener");
  ZM::Cleanup destroy([&] { Support::DestroyListenerDescriptor(made.descriptor); });
  auto at = Support::AddressFromListenerDescriptor(made.descriptor);
  if (!Support::Ok(at.cc)) Raise(nullptr, at.cc, {"CreateListener"}, "can't determine listener address");
  Listener l = NS::CreateUninitializedListener(r);
  // The address read back from the socket is stored, not the one asked for, so a listener made
  // with port 0 shows its real port.
  l->local = at.address;
  l->workerProc = workerProc;
  l->workerData = workerData;
  auto *ld = ZM::New<TCPListenerData>();
  ld->descriptor = made.descriptor;
  l->transportData = ld;
  // Forked after the listener is filled in, because the daemon reads its transport data,
  // registration and worker at once.
  ld->daemon = ZM::Fork([l] { ListenerDaemon(l); });
  destroy.Dismiss();
  return l;
}

void DestroyListener(Listener l) {
  auto *ld = static_cast<TCPListenerData *>(l->transportData);
  {
    ZM::MonitorGuard g(listenerLock);
    // The flag is tested and set under the lock, so one caller alone aborts the daemon and
    // destroys the descriptor; a second destroy returns at once.
    if (ld->destroyed) return;
    ld->destroyed = true;
  }
  // The daemon leaves its accept before the descriptor goes.
  Process::Abort(ld->daemon);
  ZM_Join(ld->daemon);
  Support::DestroyListenerDescriptor(ld->descriptor);
}

NS::NetworkStreamProcs CopyProcs(const NS::NetworkStreamProcsRep &t) {
  // A registration gets its own copy, so a change to its procedures reaches neither the template
  // nor the other class.
  auto *p = ZM::New<NS::NetworkStreamProcsRep>();
  *p = t;
  return p;
}

// NewRegistration receives no class, so Start leaves the class here before each Register call.
ATOM callbackClass = nullptr;
Registration NewRegistration(REF) {
  auto *r = ZM::New<NS::RegistrationRep>();
  r->protocolFamily = arpa;
  r->transportClass = callbackClass;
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

void Start() {
  arpa = A("ARPA");
  ATOM klass = A("networkStream");
  // The stream procedures and templates must be complete before the Register calls below, as
  // NewRegistration takes them over.
  inputStreamProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                            .klass = klass,
                                            .getChar = &GetChar,
                                            .unsafeGetBlock = &UnsafeGetBlock,
                                            .endOf = &EndOf,
                                            .charsAvail = &CharsAvail,
                                            .reset = &InputReset,
                                            .close = &InputClose,
                                            .getIndex = &GetIndex});
  outputStreamProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                             .klass = klass,
                                             .putChar = &PutChar,
                                             .unsafePutBlock = &UnsafePutBlock,
                                             .flush = &Flush,
                                             .close = &OutputClose,
                                             .getIndex = &OutputGetIndex});
  inputProcsTemplate.setTimeout = &InputSetTimeout;
  inputProcsTemplate.getIndexDetails = &InputIndexDetails;
  inputProcsTemplate.getStreamState = &GetStreamState;
  inputProcsTemplate.waitAttention = &WaitAttention;
  outputProcsTemplate.setTimeout = &OutputSetTimeout;
  outputProcsTemplate.getIndexDetails = &OutputIndexDetails;
  outputProcsTemplate.sendAttention = &SendAttention;
  listenerProcsTemplate.destroyListener = &DestroyListener;
  // The order matters to lookups without a class: basicStream is registered after TCP and so comes
  // before it in the registry.
  for (const char *c : {"TCP", "basicStream"}) {
    callbackClass = A(c);
    NS::Register(arpa, callbackClass, &NewRegistration);
  }
}
ZM::LazyStart start{&Start};

}  // namespace

void EchoWorker(Listener l, STREAM in, STREAM out) { NS::DBEchoWorker(l, in, out); }

Listener StartEchoer(ATOM protocolFamily, ROPE local, ATOM transportClass) {
  return NS::CreateListener(protocolFamily, local, transportClass, 0, &EchoWorker, nullptr);
}
Listener StartEchoerArpaBasicStream(ROPE local) { return StartEchoer(A("ARPA"), local, A("basicStream")); }
StreamPair CreateStreamPairArpaBasicStream(ROPE remote, INT timeout) {
  return NS::CreateStreams(A("ARPA"), remote, A("basicStream"), timeout, 0);
}
void PutC(STREAM s, CHAR c) { IO::PutChar(s, c); }
void FlushC(STREAM s) { IO::Flush(s); }
CHAR GetC(STREAM s) { return IO::GetChar(s); }

}  // namespace NetworkStreamTCP

void ZM_install_NetworkStreamTCPImpl() { ZM::DeclareProgram("NetworkStreamTCPImpl", {"NetworkStreamTCP"}); }
void ZM_run_NetworkStreamTCPImpl() { NetworkStreamTCP::start.Ensure(); }
