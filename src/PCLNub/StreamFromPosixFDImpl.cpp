// Streams over host descriptors: the descriptor record, the input and the
// output class, and the fill and flush steps they share.
#include "StreamFromPosixFD.h"

#include <cstring>

#include "Atom.h"
#include "PosixErrno.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace StreamFromPosixFD {

namespace {

constexpr INT kDefaultBufferSize = 4096;

// Both stream classes share this record. `closed` and `atEnd` differ in effect: `closed` makes
// most calls raise StreamClosed through OpenDataOf, while `atEnd` only makes reads come up empty
// and writes vanish.
struct PosixFDData {
  INT fd;
  INT length;    // the file's byte count at creation (input only)
  // On input this counts bytes read into the buffer, including those not yet consumed. On output
  // it counts bytes written, not those still waiting in the buffer.
  INT position;  // bytes moved through the descriptor so far
  BOOL closed;
  BOOL atEnd;    // end of file or a failure: no further read or write
  static constexpr const char *kTypeString = "StreamFromPosixFDImpl.PosixFDData";
};

IO::StreamProcs inputProcs = nullptr;
IO::StreamProcs outputProcs = nullptr;

ROPE Text(const char *s) { return Rope::FromCString(s); }

// Checks the type before the cast. The close routines use this and not OpenDataOf, so a second
// close returns quietly where other calls raise.
PosixFDData *DataOf(STREAM self) {
  if (self->streamData == nullptr || !ZM::IsType<PosixFDData>(self->streamData))
    IO::RaiseError(IO::Failure, self, Text("bad data"));
  return static_cast<PosixFDData *>(self->streamData);
}

PosixFDData *OpenDataOf(STREAM self) {
  PosixFDData *d = DataOf(self);
  if (d->closed) IO::RaiseError(IO::StreamClosed, self, Text("stream closed"));
  return d;
}

// A failed read or write.  A peer that has gone ends the stream quietly.
void HandleError(STREAM self, PosixFDData *d, INT res) {
  PosixErrno::Errno e = PosixErrno::ErrnoFromRes(res);
  switch (e) {
    case PosixErrno::kEINTR:
    case PosixErrno::kEAGAIN:
    case PosixErrno::kEWOULDBLOCK:
      Process::PauseMsec(100);
      return;
    case PosixErrno::kENOENT:
    case PosixErrno::kENXIO:
    case PosixErrno::kEPIPE:
      d->atEnd = true;
      return;
    default:
      // Set before the raise, because control need not come back here; later reads and writes then
      // find the stream ended.
      d->atEnd = true;
      IO::RaiseError(IO::Failure, self, IO::PutFR1(Text("errno = %g"), IO::card(e)));
  }
}

// Refills only when all buffered characters are consumed, so unread input is never overwritten.
// Each refill starts again at the front of the buffer, which is why InBackup and InSetIndex can go
// back no further than the latest fill.
void Fill(STREAM self, PosixFDData *d) {
  if (self->bufferIndex < self->bufferInputSize || d->closed || d->atEnd) return;
  // Emptied before the read, so that end of file or a raised error leaves an empty buffer and not
  // old characters.
  self->bufferIndex = 0;
  self->bufferInputSize = 0;
  INT n = PosixSysCalls::Read(d->fd, self->buffer->text, self->buffer->maxLength);
  if (n > 0) {
    self->bufferInputSize = CARD(n);
    d->position += n;
  } else if (n == 0) {
    d->atEnd = true;
  } else {
    d->atEnd = true;
    HandleError(self, d, n);
  }
}

// On output `bufferIndex` is the number of characters waiting. It is cleared before anything else,
// so even when the stream has ended and the bytes are dropped, OutUnsafePutBlock finds room again
// and its loop goes on.
void FlushBuffer(STREAM self, PosixFDData *d) {
  INT n = INT(self->bufferIndex);
  self->bufferIndex = 0;
  if (d->closed || d->atEnd || n <= 0 || self->bufferOutputSize == 0) return;
  INT r = PosixSysCalls::Write(d->fd, self->buffer->text, n);
  if (r > 0) {
    d->position += r;
  } else {
    d->atEnd = true;
    if (r < 0) HandleError(self, d, r);
  }
}

// ---- input ----
INT InUnsafeGetBlock(STREAM self, Rope::UnsafeBlock block) {
  PosixFDData *d = OpenDataOf(self);
  INT done = 0;
  // Keeps filling until the block is full or input ends, so it may wait in several reads. With a
  // count of 10, 4 characters buffered and 3 more before end of file, it copies 4, fills, copies
  // 3, meets the end and returns 7.
  while (done < block.count) {
    CARD held = self->bufferInputSize - self->bufferIndex;
    if (self->bufferIndex < self->bufferInputSize) {
      INT k = INT(held) < block.count - done ? INT(held) : block.count - done;
      std::memcpy(block.base + block.startIndex + done, self->buffer->text + self->bufferIndex, size_t(k));
      self->bufferIndex += CARD(k);
      done += k;
      continue;
    }
    if (d->atEnd || d->closed) break;
    Fill(self, d);
    // A fill that brought nothing ends the loop with a short count.
    if (self->bufferInputSize == 0) {
      d->atEnd = true;
      break;
    }
  }
  return done;
}

BOOL InEndOf(STREAM self) {
  if (self->bufferIndex < self->bufferInputSize) return false;
  PosixFDData *d = OpenDataOf(self);
  if (d->atEnd) return true;
  // With nothing buffered, only a read can tell whether more will come, so this may wait.
  // Characters it brings in stay in the buffer for the next get.
  Fill(self, d);
  return self->bufferIndex >= self->bufferInputSize;
}

INT InCharsAvail(STREAM self, BOOL wait) {
  INT held = INT(self->bufferInputSize) - INT(self->bufferIndex);
  // Without `wait` only the buffer counts and the descriptor is not touched. With `wait` a single
  // fill is tried, and 0 afterwards means that no input came.
  if (held > 0 || !wait) return held > 0 ? held : 0;
  if (self->streamData != nullptr && ZM::IsType<PosixFDData>(self->streamData))
    Fill(self, static_cast<PosixFDData *>(self->streamData));
  held = INT(self->bufferInputSize) - INT(self->bufferIndex);
  return held > 0 ? held : 0;
}

void InBackup(STREAM self, CHAR c) {
  // At index 0 the preceding character, if there was one, is no longer in the buffer.
  if (self->bufferIndex == 0) IO::RaiseError(IO::BufferOverflow, self, Text("illegal backup"));
  if (self->buffer->text[self->bufferIndex - 1] != c) IO::RaiseError(IO::IllegalBackup, self, Text("illegal backup"));
  self->bufferIndex--;
}

void InClose(STREAM self, BOOL) {
  PosixFDData *d = DataOf(self);
  if (d->closed) return;
  self->bufferIndex = self->bufferInputSize = self->bufferOutputSize = 0;
  self->buffer = nullptr;
  // Set before the descriptor is closed, since the system may then give the same number to another
  // file; Fill does nothing once this is set.
  d->closed = true;
  PosixSysCalls::Close(d->fd);
}

INT InGetIndex(STREAM self) {
  PosixFDData *d = OpenDataOf(self);
  // Subtracts what is buffered but unread: after reading "hello" and consuming two characters, 5 +
  // 2 - 5 = 2.
  return d->position + INT(self->bufferIndex) - INT(self->bufferInputSize);
}

void InSetIndex(STREAM self, INT index) {
  PosixFDData *d = OpenDataOf(self);
  INT first = d->position - INT(self->bufferInputSize);
  // The reachable range is the latest fill, both ends included. An index equal to `position` marks
  // the buffer as consumed, and the next get refills it.
  if (index < first || index > d->position) IO::RaiseError(IO::BadIndex, self, Text("bad index (not in buffer)"));
  self->bufferIndex = CARD(index - first);
}

INT InGetLength(STREAM self) {
  PosixFDData *d = OpenDataOf(self);
  INT i = d->position + INT(self->bufferIndex) - INT(self->bufferInputSize);
  // The size at creation can be smaller than what has been read, as when it is 0, so the length
  // never falls below the current index.
  return d->length > i ? d->length : i;
}

// ---- output ----
void OutUnsafePutBlock(STREAM self, Rope::UnsafeBlock block) {
  // Tested before OpenDataOf, so an empty put on a closed stream does not raise.
  if (block.count <= 0) return;
  PosixFDData *d = OpenDataOf(self);
  while (block.count > 0) {
    if (self->buffer == nullptr) return;  // closed meanwhile
    // A full buffer is flushed only when another character needs room. With a buffer of 4, "abc"
    // then "defgh" sends "abcd" and leaves "efgh" waiting for a flush or close.
    if (self->bufferIndex >= self->bufferOutputSize) {
      FlushBuffer(self, d);
      // With a size of 0 a flush makes no room, and the loop would never end.
      if (self->bufferOutputSize == 0) return;
      continue;
    }
    INT room = INT(self->bufferOutputSize - self->bufferIndex);
    INT k = room < block.count ? room : block.count;
    std::memcpy(self->buffer->text + self->bufferIndex, block.base + block.startIndex, size_t(k));
    self->bufferIndex += CARD(k);
    block.startIndex += k;
    block.count -= k;
  }
}

void OutFlush(STREAM self) {
  PosixFDData *d = OpenDataOf(self);
  FlushBuffer(self, d);
}

void OutClose(STREAM self, BOOL) {
  PosixFDData *d = DataOf(self);
  if (d->closed) return;
  // Must come before `closed` is set, because FlushBuffer drops the characters of a closed stream.
  if (self->buffer != nullptr) FlushBuffer(self, d);
  self->bufferIndex = self->bufferInputSize = self->bufferOutputSize = 0;
  self->buffer = nullptr;
  d->closed = true;
  PosixSysCalls::Close(d->fd);
}

void Start() {
  Atom::ATOM klass = Atom::MakeAtom(Text("PosixFDStream"));
  inputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                      .klass = klass,
                                      .unsafeGetBlock = &InUnsafeGetBlock,
                                      .endOf = &InEndOf,
                                      .charsAvail = &InCharsAvail,
                                      .backup = &InBackup,
                                      .close = &InClose,
                                      .getIndex = &InGetIndex,
                                      .setIndex = &InSetIndex,
                                      .getLength = &InGetLength});
  outputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                       .klass = klass,
                                       .unsafePutBlock = &OutUnsafePutBlock,
                                       .flush = &OutFlush,
                                       .close = &OutClose});
}
// The two procs records are null until Start has run, so each function that makes a stream calls
// Ensure before it reads them.
ZM::LazyStart start{&Start};

STREAM Make(IO::StreamProcs procs, INT fd, REFTEXT buffer) {
  auto *d = ZM::New<PosixFDData>();
  *d = PosixFDData{fd, 0, 0, false, false};
  STREAM s = IO::CreateStream(procs, d);
  // The caller's buffer is used in place, not copied, so the caller must leave it alone while the
  // stream is in use.
  s->buffer = buffer != nullptr && buffer->maxLength > 0 ? buffer : RefText::New(kDefaultBufferSize);
  return s;
}

// Answers null for a foreign stream where DataOf would raise, so FDFromStream and Disconnect can
// be tried on any stream.
PosixFDData *FDDataOf(STREAM stream) {
  if (stream == nullptr || stream->streamData == nullptr || !ZM::IsType<PosixFDData>(stream->streamData))
    return nullptr;
  if (stream->streamProcs->klass == nullptr) return nullptr;
  return static_cast<PosixFDData *>(stream->streamData);
}

}  // namespace

STREAM OutputToFD(INT fd, REFTEXT buffer) {
  start.Ensure();
  STREAM s = Make(outputProcs, fd, buffer);
  // Only output streams get a size here; FlushBuffer and OutUnsafePutBlock take 0 to mean that
  // nothing can be written.
  s->bufferOutputSize = CARD(s->buffer->maxLength);
  return s;
}

STREAM InputFromFD(INT fd, REFTEXT buffer) {
  start.Ensure();
  STREAM s = Make(inputProcs, fd, buffer);
  PosixSysCalls::StatBuf st{};
  // When the call fails the length stays 0 and InGetLength falls back to the current index. Sizes
  // beyond the INT range are cut to INT32_MAX.
  if (PosixSysCalls::FStat(fd, &st) >= 0)
    static_cast<PosixFDData *>(s->streamData)->length = st.size > INT32_MAX ? INT32_MAX : INT(st.size);
  return s;
}

INT FDFromStream(STREAM stream) {
  PosixFDData *d = FDDataOf(stream);
  // `closed` is not looked at, so the number is still returned after Disconnect.
  return d == nullptr ? -1 : d->fd;
}

INT Disconnect(STREAM stream) {
  PosixFDData *d = FDDataOf(stream);
  if (d == nullptr || d->closed) return -1;
  // Input that was read ahead is lost here as well: those bytes have left the descriptor, and the
  // caller cannot read them from it again.
  stream->bufferIndex = stream->bufferInputSize = stream->bufferOutputSize = 0;
  stream->buffer = nullptr;
  // A later close now returns early and leaves the descriptor to its new owner.
  d->closed = true;
  return d->fd;
}

}  // namespace StreamFromPosixFD

extern "C" void ZM_install_StreamFromPosixFDImpl() {
  ZM::DeclareProgram("StreamFromPosixFDImpl", {"StreamFromPosixFD"});
}
extern "C" void ZM_run_StreamFromPosixFDImpl() { StreamFromPosixFD::start.Ensure(); }
