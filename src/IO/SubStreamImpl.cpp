// Sub-streams: a window of a base stream.  Every read positions the base with
// its class's setIndex and reads through the base's class procedures.
#include "SubStream.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace SubStream {

namespace {

using IO::REFTEXT;
using IO::UnsafeBlock;

// The position stays within start <= pos <= start + length; being equal to the upper bound means
// the end of the window.
struct SubStreamData {
  STREAM base;  // NIL once closed
  INT pos;      // the current position, a base index
  INT start;
  INT length;
  static constexpr const char *kTypeString = "SubStreamImpl.SubStreamData";
};

IO::StreamProcs procs = nullptr;

// The class procedures reach their data through here, so each of them raises StreamClosed once the
// base has been let go.
SubStreamData *Open(STREAM self) {
  auto *d = static_cast<SubStreamData *>(self->streamData);
  if (d->base == nullptr) IO::RaiseError(IO::StreamClosed, self);
  return d;
}
// With start 10, length 5 and pos 12 this gives 3.
INT Left(SubStreamData *d) {
  INT n = d->start + d->length - d->pos;
  return n < 0 ? 0 : n;
}
void Position(SubStreamData *d) { d->base->streamProcs->setIndex(d->base, d->pos); }

CHAR SubGetChar(STREAM self) {
  SubStreamData *d = Open(self);
  if (d->pos >= d->start + d->length) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  Position(d);
  CHAR c = d->base->streamProcs->getChar(d->base);
  // Moves only after the base has delivered, so an error raised by the base leaves the position
  // where it was.
  d->pos++;
  return c;
}
INT SubGetBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  SubStreamData *d = Open(self);
  Position(d);
  // The count is cut to the window, but pos moves by what was delivered, since the base may return
  // fewer characters.
  INT k = d->base->streamProcs->getBlock(d->base, block, startIndex, std::min(count, Left(d)));
  d->pos += k;
  return k;
}
INT SubUnsafeGetBlock(STREAM self, UnsafeBlock block) {
  SubStreamData *d = Open(self);
  // The block is passed by value, so cutting its count does not change the caller's record.
  if (block.count > Left(d)) block.count = Left(d);
  Position(d);
  INT k = d->base->streamProcs->unsafeGetBlock(d->base, block);
  d->pos += k;
  return k;
}
BOOL SubEndOf(STREAM self) {
  SubStreamData *d = Open(self);
  return d->pos >= d->start + d->length;
}
// Never waits: the base is asked without waiting.
INT SubCharsAvail(STREAM self, BOOL) {
  SubStreamData *d = Open(self);
  Position(d);
  return std::min(Left(d), d->base->streamProcs->charsAvail(d->base, false));
}
void SubBackup(STREAM self, CHAR) {
  SubStreamData *d = Open(self);
  // Only the position moves; the base is not touched, as the next read positions it anyway. The
  // first character of the window is the limit.
  if (d->pos <= d->start) IO::RaiseError(IO::IllegalBackup, self);
  d->pos--;
}
void SubReset(STREAM self) {
  SubStreamData *d = Open(self);
  d->pos = d->start;
  d->base->streamProcs->reset(d->base);
}
// Lets go of the base, which stays open; the record keeps its class.
void SubClose(STREAM self, BOOL) {
  Open(self)->base = nullptr;
}
INT SubGetIndex(STREAM self) { return Open(self)->pos; }
void SubSetIndex(STREAM self, INT index) {
  SubStreamData *d = Open(self);
  // The index just past the window is allowed and means the end: start 10 and length 5 accept 10
  // to 15.
  if (index < d->start || index > d->start + d->length) IO::RaiseError(IO::BadIndex, self);
  d->pos = index;
}
INT SubGetLength(STREAM self) { return Open(self)->length; }

void Start() {
  procs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                 .klass = Atom::MakeAtom(Rope::FromCString("SubStream")),
                                 .getChar = &SubGetChar, .getBlock = &SubGetBlock,
                                 .unsafeGetBlock = &SubUnsafeGetBlock, .endOf = &SubEndOf,
                                 .charsAvail = &SubCharsAvail, .backup = &SubBackup, .reset = &SubReset,
                                 .close = &SubClose, .getIndex = &SubGetIndex, .setIndex = &SubSetIndex,
                                 .getLength = &SubGetLength});
}
// Ensured both by FromStream and by the run procedure, so procs is set whichever comes first.
ZM::LazyStart classStart{&Start};

}  // namespace

STREAM FromStream(STREAM base, INT start, INT length) {
  classStart.Ensure();
  SubStreamData *d = ZM::New<SubStreamData>();
  d->base = base;
  d->start = start;
  d->length = length;
  // The stream is made before the window is checked because Alter needs it, both to name it in an
  // error and to fill its data. Alter replaces the uncut values set above.
  STREAM self = IO::CreateStream(procs, d, nullptr);
  Alter(self, base, start, length);
  return self;
}

void Alter(STREAM self, STREAM base, INT start, INT length) {
  INT n = IO::GetLength(base);
  // A base of 100 with start 90 and length 20 gives 10. A start equal to the base's length gives
  // an empty window.
  INT len = std::min(n - start, length);
  if (len < 0 || start < 0 || start > n) IO::RaiseError(IO::Failure, self);
  // The base is positioned before self is changed, so if it raises an error here, or the check
  // above fails, self keeps its old window.
  IO::SetIndex(base, start);
  auto *d = ZM::Narrow<SubStreamData>(self->streamData);
  d->base = base;
  d->start = start;
  d->length = len;
  d->pos = start;
}

STREAM GetBase(STREAM self) {
  // Any stream may be passed, so the type of its data is tested before the cast.
  if (self->streamData == nullptr || !ZM::IsType<SubStreamData>(self->streamData)) return nullptr;
  return static_cast<SubStreamData *>(self->streamData)->base;
}

}  // namespace SubStream

void ZM_install_SubStreamImpl() { ZM::DeclareProgram("SubStreamImpl", {"SubStream"}); }
void ZM_run_SubStreamImpl() { SubStream::classStart.Ensure(); }
