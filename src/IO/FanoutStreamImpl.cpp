// Fan-out streams.  One module monitor guards changes of every fan-out
// stream's slave list; writes walk the list without it, so a slave added
// during a write may or may not get that write.
#include "FanoutStream.h"
#include "List.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace FanoutStream {

namespace {

using IO::REFTEXT;
using IO::UnsafeBlock;

// After Create only slaves changes, and only with lock held; the two flags stay as given, so the
// class procedures read them without the lock.
struct FanoutData {
  BOOL propagateErrors;
  BOOL closeSlaves;
  List::LIST slaves;  // most recently added first
  static constexpr const char *kTypeString = "FanoutStreamImpl.FanoutData";
};

// Held just while a list is changed, not while a slave's procedure runs: a slave may itself be a
// fan-out stream that needs this same lock to drop a slave of its own.
ZM::MonitorLock lock;
IO::StreamProcs propagatingProcs = nullptr;  // "DribbleOutput"
IO::StreamProcs protectedProcs = nullptr;    // "DribbleOutput2"

// Answers NIL for a NIL stream, one without data and one whose data is of another type, so
// AddSlave and RemoveSlave can tell a foreign stream before touching its data. The class
// procedures use the result unchecked, as they run on streams that carry this record.
FanoutData *DataOf(STREAM self) {
  if (self == nullptr || self->streamData == nullptr || !ZM::IsType<FanoutData>(self->streamData)) return nullptr;
  return static_cast<FanoutData *>(self->streamData);
}
STREAM SlaveOf(List::LIST cell) { return static_cast<STREAM>(cell->first); }

// Walks the links rather than the cells, so the head is removed in the same way as a later cell. A
// cell taken out keeps its own rest, which is why EachProtected can unlink the slave it stands on
// and still step to the next one.
void Unlink(FanoutData *d, STREAM slave) {
  ZM::MonitorGuard g(lock);
  List::LIST *link = &d->slaves;
  while (*link != nullptr) {
    if ((*link)->first == slave) *link = (*link)->rest;
    else link = &(*link)->rest;
  }
}

// Each slave in list order.
template <class F>
void Each(STREAM self, F &&op) {
  // Without a handler, an IO::Error ends the walk and reaches the writer: with the list b, a, an
  // error in b means a does not get the character.
  for (List::LIST c = DataOf(self)->slaves; c != nullptr; c = c->rest) op(SlaveOf(c));
}

// Each slave in list order, an IO::Error of a slave dropping it unless
// errors are propagated.
template <class F>
void EachProtected(STREAM self, F &&op) {
  FanoutData *d = DataOf(self);
  for (List::LIST c = d->slaves; c != nullptr; c = c->rest) {
    STREAM slave = SlaveOf(c);
    // Tested here as well because the propagating class shares its reset and erase procedures with
    // the protected one.
    if (d->propagateErrors) {
      op(slave);
      continue;
    }
    // Only IO::Error is caught; other errors still end the walk. With the list b, a, an error in b
    // drops b, a still gets this write, and the next write goes to a alone.
    bool failed = ZM::Catches(IO::Error, [&] { op(slave); });
    // Removed outside the handler: handlers run while the slave still holds its locks.
    if (failed) Unlink(d, slave);
  }
}

void PutChar(STREAM self, CHAR c) {
  Each(self, [&](STREAM s) { IO::PutChar(s, c); });
}
void PutBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  Each(self, [&](STREAM s) { IO::PutBlock(s, block, startIndex, count); });
}
void UnsafePutBlock(STREAM self, UnsafeBlock block) {
  Each(self, [&](STREAM s) { IO::UnsafePutBlock(s, block); });
}
void Flush(STREAM self) {
  Each(self, [&](STREAM s) { IO::Flush(s); });
}
void ProtectedPutChar(STREAM self, CHAR c) {
  EachProtected(self, [&](STREAM s) { IO::PutChar(s, c); });
}
void ProtectedPutBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  EachProtected(self, [&](STREAM s) { IO::PutBlock(s, block, startIndex, count); });
}
void ProtectedUnsafePutBlock(STREAM self, UnsafeBlock block) {
  EachProtected(self, [&](STREAM s) { IO::UnsafePutBlock(s, block); });
}
void ProtectedFlush(STREAM self) {
  EachProtected(self, [&](STREAM s) { IO::Flush(s); });
}
void ProtectedEraseChar(STREAM self, CHAR c) {
  EachProtected(self, [&](STREAM s) { IO::EraseChar(s, c); });
}
void ProtectedReset(STREAM self) {
  EachProtected(self, [&](STREAM s) { IO::Reset(s); });
}
// The abort argument is not passed on: slaves are closed with FALSE. The list is emptied after the
// walk that needs it, and the closed class goes in last, so a propagated error leaves the stream
// with its list and class as they were.
void ProtectedClose(STREAM self, BOOL) {
  FanoutData *d = DataOf(self);
  if (d->closeSlaves)
    for (List::LIST c = d->slaves; c != nullptr; c = c->rest) {
      STREAM slave = SlaveOf(c);
      if (d->propagateErrors) IO::Close(slave, false);
      else ZM::Catches(IO::Error, [&] { IO::Close(slave, false); });
    }
  {
    ZM::MonitorGuard g(lock);
    d->slaves = nullptr;
  }
  self->streamProcs = IOUtils::closedStreamProcs;
}

void Start() {
  // Reset, close and erase are the Protected versions in both classes, since these look at
  // propagateErrors themselves; only the writes and flush differ.
  propagatingProcs = IO::CreateStreamProcs(
      {.variety = IO::StreamVariety::output, .klass = Atom::MakeAtom(Rope::FromCString("DribbleOutput")),
       .putChar = &PutChar, .putBlock = &PutBlock, .unsafePutBlock = &UnsafePutBlock, .flush = &Flush,
       .reset = &ProtectedReset, .close = &ProtectedClose, .eraseChar = &ProtectedEraseChar});
  protectedProcs = IO::CreateStreamProcs(
      {.variety = IO::StreamVariety::output, .klass = Atom::MakeAtom(Rope::FromCString("DribbleOutput2")),
       .putChar = &ProtectedPutChar, .putBlock = &ProtectedPutBlock,
       .unsafePutBlock = &ProtectedUnsafePutBlock, .flush = &ProtectedFlush, .reset = &ProtectedReset,
       .close = &ProtectedClose, .eraseChar = &ProtectedEraseChar});
}
ZM::LazyStart classStart{&Start};

}  // namespace

STREAM Create(BOOL propagateErrors, BOOL closeSlaves) {
  classStart.Ensure();
  FanoutData *d = ZM::New<FanoutData>();
  d->propagateErrors = propagateErrors;
  d->closeSlaves = closeSlaves;
  d->slaves = nullptr;
  // No backing stream is given, so operations the class leaves out, such as reads, have nothing to
  // forward to and raise IO::Error.
  return IO::CreateStream(propagateErrors ? propagatingProcs : protectedProcs, d, nullptr);
}

void AddSlave(STREAM self, STREAM slave) {
  FanoutData *d = DataOf(self);
  if (d == nullptr) IO::RaiseError(IO::Failure, self);
  // Search and insertion share one hold of the lock, so two threads adding the same slave cannot
  // both put it in. The new cell goes in front of the old ones, which leaves walks already under
  // way undisturbed.
  ZM::MonitorGuard g(lock);
  for (List::LIST c = d->slaves; c != nullptr; c = c->rest)
    if (c->first == slave) return;
  d->slaves = List::Cons(slave, d->slaves);
}

// Only unlinks: the slave is neither flushed nor closed, and a write already walking the list may
// still reach it.
void RemoveSlave(STREAM self, STREAM slave) {
  FanoutData *d = DataOf(self);
  if (d == nullptr || slave == nullptr) return;
  Unlink(d, slave);
}

}  // namespace FanoutStream

void ZM_install_FanoutStreamImpl() { ZM::DeclareProgram("FanoutStreamImpl", {"FanoutStream"}); }
void ZM_run_FanoutStreamImpl() { FanoutStream::classStart.Ensure(); }
