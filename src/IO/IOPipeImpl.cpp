// The in-memory pipe: a push end and a pull end over one ring buffer,
// guarded by the pipe's own monitor.  Neither end uses the inline buffer, so
// every operation reaches the class and takes the lock.
#include <cstring>

#include "IOClasses.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IOClasses {

namespace {

using IO::REFTEXT;
using IO::UnsafeBlock;

struct PipeData {
  ZM::MonitorLock lock;
  ZM::Condition changed;  // broadcast after every change; no timeout; abortable
  REFTEXT ring;           // length and maxLength are the pipe size
  INT readPos;            // the position read last
  INT writePos;           // the position written last
  BOOL pullClosed;
  BOOL pushClosed;
  static constexpr const char *kTypeString = "IOPipeImpl.PipeData";
};

IO::StreamProcs pullProcs = nullptr;
IO::StreamProcs pushProcs = nullptr;

PipeData *DataOf(STREAM self) {
  if (self->streamData == nullptr || !ZM::IsType<PipeData>(self->streamData)) IO::RaiseError(IO::Failure, self);
  return static_cast<PipeData *>(self->streamData);
}

INT Size(PipeData *d) { return d->ring->maxLength; }
INT After(PipeData *d, INT pos) { return pos + 1 == Size(d) ? 0 : pos + 1; }
bool Empty(PipeData *d) { return d->readPos == d->writePos; }
bool Full(PipeData *d) { return After(d, d->writePos) == d->readPos; }
INT Held(PipeData *d) {
  INT k = d->writePos - d->readPos;
  return k < 0 ? k + Size(d) : k;
}

// Raises an error of the pipe outside its monitor, so that no handler runs
// while the pipe is locked.
[[noreturn]] void Closed(ZM::MonitorGuard &g, STREAM self) {
  g.Release();
  IO::RaiseError(IO::StreamClosed, self);
}

// ---- pull end ----
CHAR PullGetChar(STREAM self) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  for (;;) {
    if (d->pullClosed) Closed(g, self);
    if (!Empty(d)) {
      d->readPos = After(d, d->readPos);
      CHAR c = d->ring->text[d->readPos];
      d->changed.Broadcast();
      return c;
    }
    if (d->pushClosed) {
      g.Release();
      ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
    }
    d->changed.Wait(d->lock);
  }
}

INT PullGetBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  PipeData *d = DataOf(self);
  int64_t stop = int64_t(startIndex) + count;
  if (stop > 2147483647) stop = 2147483647;
  if (stop > block->maxLength) stop = block->maxLength;
  INT want = stop > startIndex ? INT(stop - startIndex) : 0;
  INT index = startIndex;
  ZM::MonitorGuard g(d->lock);
  while (want > 0) {
    if (d->pullClosed) Closed(g, self);
    if (Empty(d)) {
      if (d->pushClosed) break;
      d->changed.Wait(d->lock);
      continue;
    }
    // The characters after readPos up to writePos or the end of the ring.
    INT from = After(d, d->readPos);
    INT run = d->writePos >= from ? d->writePos - from + 1 : Size(d) - from;
    if (run > want) run = want;
    std::memcpy(block->text + index, d->ring->text + from, size_t(run));
    d->readPos = from + run - 1;
    index += run;
    want -= run;
    block->length = uint16_t(index);
    d->changed.Broadcast();
  }
  block->length = uint16_t(index);
  return index - startIndex;
}

BOOL PullEndOf(STREAM self) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  return Empty(d) && d->pushClosed;
}

INT PullCharsAvail(STREAM self, BOOL wait) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  for (;;) {
    if (d->pullClosed) Closed(g, self);
    INT k = Held(d);
    if (k > 0) return k;
    if (d->pushClosed) return 1;  // the next read reports the end
    if (!wait) return 0;
    d->changed.Wait(d->lock);
  }
}

void PullClose(STREAM self, BOOL abort) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  d->pullClosed = true;
  // Wake a writer waiting for room and a flush or close waiting for the pipe
  // to empty: they see the closed end and fail.
  d->changed.Broadcast();
  if (!abort && !Empty(d)) Closed(g, self);
  d->readPos = d->writePos;
}

// ---- push end ----
void PushPutChar(STREAM self, CHAR c) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  for (;;) {
    if (d->pushClosed || d->pullClosed) Closed(g, self);
    if (!Full(d)) break;
    d->changed.Wait(d->lock);
  }
  d->writePos = After(d, d->writePos);
  d->ring->text[d->writePos] = c;
  d->changed.Broadcast();
}

// Moves count bytes from base in runs of the free ring positions after
// writePos that need no wrap.
void Push(STREAM self, PipeData *d, const char *base, INT count) {
  ZM::MonitorGuard g(d->lock);
  INT done = 0;
  while (done < count) {
    if (d->pushClosed || d->pullClosed) Closed(g, self);
    if (Full(d)) {
      d->changed.Wait(d->lock);
      continue;
    }
    INT from = After(d, d->writePos);
    // Free positions run up to the one before readPos, or to the end of the ring.
    INT run = d->readPos > from ? d->readPos - from : Size(d) - from;
    if (run > count - done) run = count - done;
    std::memcpy(d->ring->text + from, base + done, size_t(run));
    d->writePos = from + run - 1;
    done += run;
    d->changed.Broadcast();
  }
}

void PushPutBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  PipeData *d = DataOf(self);
  int64_t end = int64_t(startIndex) + count;
  if (end > 2147483647) end = 2147483647;
  if (end > block->length) end = block->length;
  if (end <= startIndex) return;
  Push(self, d, block->text + startIndex, INT(end - startIndex));
}

void PushUnsafePutBlock(STREAM self, UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  PipeData *d = DataOf(self);
  Push(self, d, block.base + block.startIndex, block.count);
}

void PushFlush(STREAM self) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  while (!Empty(d)) {
    if (d->pullClosed) Closed(g, self);
    d->changed.Wait(d->lock);
  }
}

void PushReset(STREAM self) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  d->readPos = d->writePos = 0;
  d->changed.Broadcast();
}

void PushClose(STREAM self, BOOL abort) {
  PipeData *d = DataOf(self);
  ZM::MonitorGuard g(d->lock);
  if (d->pushClosed) return;
  if (!abort)
    while (!Empty(d) && !d->pullClosed) d->changed.Wait(d->lock);
  if (d->pullClosed && !Empty(d)) Closed(g, self);
  d->pushClosed = true;
  d->changed.Broadcast();
}

void Start() {
  Atom::ATOM pipe = Atom::MakeAtom(Rope::FromCString("Pipe"));
  pullProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = pipe,
                                     .getChar = &PullGetChar, .getBlock = &PullGetBlock, .endOf = &PullEndOf,
                                     .charsAvail = &PullCharsAvail, .close = &PullClose});
  pushProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output, .klass = pipe,
                                     .putChar = &PushPutChar, .putBlock = &PushPutBlock,
                                     .unsafePutBlock = &PushUnsafePutBlock, .flush = &PushFlush,
                                     .reset = &PushReset, .close = &PushClose});
}
ZM::LazyStart start{&Start};

}  // namespace

Pipe CreatePipe(INT bufferSize) {
  start.Ensure();
  INT n = bufferSize < 2 ? 2 : bufferSize;
  if (n > 32767) ZM_RaiseBoundsFault();
  PipeData *d = ZM::New<PipeData>();
  d->ring = RefText::New(n);
  d->ring->maxLength = uint16_t(n);  // the ring is exactly n positions
  d->ring->length = uint16_t(n);
  d->changed.DisableTimeout();
  d->changed.EnableAborts();
  Pipe p;
  p.push = IO::CreateStream(pushProcs, d, nullptr);
  p.pull = IO::CreateStream(pullProcs, d, nullptr);
  return p;
}

}  // namespace IOClasses

void ZM_install_IOPipeImpl() { ZM::DeclareProgram("IOPipeImpl", {"IOClasses"}); }
void ZM_run_IOPipeImpl() { IOClasses::start.Ensure(); }
