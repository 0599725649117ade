// Rope and text streams, the two shared null streams, IO::GetRope and
// IO::PutRope.  All four classes keep their characters in the inline buffer
// so that the fast paths of IO.h serve most calls.
#include <algorithm>

#include "IO.h"
#include "RuntimeError.h"
#include "ZMMonitor.h"

namespace {
// Declared ahead of its definition because RIS, ROS, TIS and TOS call Ensure() on it before they
// read the procedure tables, so a stream can be made before the module's run step.
extern ZM::LazyStart moduleStart;  // the module's start, at the end of this file
}  // namespace

namespace IO {

// Both stay null until StartModule has run, and merely reading them does not start the module.
STREAM noWhereStream = nullptr;
STREAM noInputStream = nullptr;

namespace {

// The stream position is index plus the stream's bufferIndex. The index therefore changes only
// when the buffer is given up, not for each character read.
struct RopeInputData {
  ROPE rope;
  INT size;   // the rope's size when the stream was made
  INT index;  // rope position of buffer[0]
  static constexpr const char *kTypeString = "IO.RopeInputData";
};

// Besides dispatching calls, these tables act as type tags: ReusableBuffer, RopeFromROS,
// TextFromTOS and PutRope compare a stream's streamProcs with them.
StreamProcs ropeInputProcs = nullptr;
StreamProcs ropeOutputProcs = nullptr;
StreamProcs textInputProcs = nullptr;
StreamProcs textOutputProcs = nullptr;
StreamProcs noWhereProcs = nullptr;
StreamProcs noInputProcs = nullptr;

RopeInputData *InData(STREAM self) { return ZM::Narrow<RopeInputData>(self->streamData); }

// Clears everything after streamData (the property list included).
void ClearFrom3(STREAM s) {
  s->propList = nullptr;
  s->backingStream = nullptr;
  // The buffer is only forgotten here, not released. A caller that wants to keep or release it
  // must take it first.
  s->buffer = nullptr;
  s->bufferInputSize = s->bufferOutputSize = s->bufferIndex = 0;
}
void ClearFrom2(STREAM s) {
  s->streamData = nullptr;
  ClearFrom3(s);
}

// The buffer becomes empty and data->index the stream position.
RopeInputData *Fold(STREAM self) {
  RopeInputData *d = InData(self);
  // Must precede the zeroing of bufferIndex. With index 100 and 28 characters read, index becomes
  // 128; unread characters are dropped and fetched from the rope again when needed.
  d->index += INT(self->bufferIndex);
  self->bufferInputSize = self->bufferIndex = 0;
  return d;
}

CHAR InputRopeStreamGetChar(STREAM self) {
  if (self->bufferIndex < self->bufferInputSize) return self->buffer->text[self->bufferIndex++];
  RopeInputData *d = Fold(self);
  // AppendChars writes after the text's current length, so the length has to be zero for the new
  // characters to start at text[0].
  self->buffer->length = 0;
  INT k = Rope::AppendChars(self->buffer, d->rope, d->index, Rope::MaxLen);
  // Stored before the end test, so a stream at its end keeps an empty window. The index is not
  // advanced by k, because it names the rope position of text[0].
  self->bufferInputSize = CARD(k);
  if (k == 0) ZM::Raise(EndOfStream, StreamArgs{self});
  self->bufferIndex = 1;
  return self->buffer->text[0];
}
INT InputRopeStreamGetBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  // The block is filled straight from the rope, so the buffer is folded first to make d->index the
  // true position.
  RopeInputData *d = Fold(self);
  if (startIndex < 0 || startIndex > INT(block->maxLength)) ZM_RaiseBoundsFault();
  // Setting the length to startIndex keeps the characters before it and makes the new ones land
  // right behind them. The range check above must come first, as the cast would cut a large value
  // short.
  block->length = uint16_t(startIndex);
  INT k = Rope::AppendChars(block, d->rope, d->index, count);
  d->index += k;
  return k;
}
INT InputRopeStreamUnsafeGetBlock(STREAM self, UnsafeBlock block) {
  RopeInputData *d = Fold(self);
  INT k = Rope::UnsafeMoveChars(block, d->rope, d->index);
  d->index += k;
  return k;
}
BOOL InputRopeStreamEndOf(STREAM self) {
  RopeInputData *d = InData(self);
  // Compares with the rope's size, not with the buffer: a used-up buffer is no end while the rope
  // goes on.
  return d->index + INT(self->bufferIndex) >= d->size;
}
void InputRopeStreamBackup(STREAM self, CHAR c) {
  RopeInputData *d = Fold(self);
  // Looks in the rope rather than the buffer, so a character can go back even after a refill or a
  // block read. It must be the one just before the position.
  if (d->index > 0 && Rope::Fetch(d->rope, d->index - 1) == c) {
    d->index--;
    return;
  }
  RaiseError(IllegalBackup, self);
}
// Moves to the end of the rope, not to its start; the next read raises EndOfStream.
void InputRopeStreamReset(STREAM self) { Fold(self)->index = InData(self)->size; }
INT InputRopeStreamGetIndex(STREAM self) { return InData(self)->index + INT(self->bufferIndex); }
INT InputRopeStreamGetLength(STREAM self) { return InData(self)->size; }
void InputRopeStreamSetIndex(STREAM self, INT i) {
  RopeInputData *d = InData(self);
  if (i < 0 || i > d->size) RaiseError(BadIndex, self);
  // Inside the buffered window only bufferIndex moves and no refill is needed. The window includes
  // its end: with index 0 and 10 characters buffered, position 10 gives bufferIndex 10.
  if (d->index <= i && i <= d->index + INT(self->bufferInputSize)) {
    self->bufferIndex = CARD(i - d->index);
    return;
  }
  self->bufferInputSize = self->bufferIndex = 0;
  d->index = i;
}
void RopeStreamClose(STREAM self, BOOL) {
  if (self->buffer != nullptr) RefText::ReleaseScratch(self->buffer);
  // Clears the buffer pointer after the release, so closing through this procedure again would not
  // hand the same scratch text back twice.
  ClearFrom2(self);
  self->streamProcs = IOUtils::closedStreamProcs;
}

// Moves the buffered characters onto the collected rope; answers the rope
// written so far.
ROPE Normalise(STREAM self) {
  ROPE r = static_cast<ROPE>(self->streamData);
  if (self->bufferIndex > 0) {
    // Putting characters moves only bufferIndex, so the text's length is brought up to date before
    // the text is made into a rope.
    self->buffer->length = uint16_t(self->bufferIndex);
    r = Rope::Concat(r, Rope::FromRefText(self->buffer, 0, 32767));
    self->streamData = r;
    self->bufferIndex = 0;
  }
  return r;
}
void OutputRopeStreamPutChar(STREAM self, CHAR c) {
  if (self->bufferIndex < self->bufferOutputSize) {
    self->buffer->text[self->bufferIndex++] = c;
    return;
  }
  // Reached when the buffer is full: its characters join the rope and writing restarts at text[0].
  Normalise(self);
  self->buffer->text[0] = c;
  self->bufferIndex = 1;
}
void OutputRopeStreamEraseChar(STREAM self, CHAR) {
  if (self->bufferIndex > 0) {
    self->bufferIndex--;
    return;
  }
  // The buffer is empty here, so this just answers the collected rope, whose last character is
  // then cut off. On an empty stream nothing happens.
  ROPE r = Normalise(self);
  INT n = Rope::Size(r);
  if (n > 0) self->streamData = Rope::Substr(r, 0, n - 1);
}
void OutputRopeStreamReset(STREAM self) {
  // Drops the whole output, both the collected rope and the buffered characters, but keeps the
  // buffer for further writing.
  self->streamData = nullptr;
  self->bufferIndex = 0;
}
INT OutputRopeStreamGetIndex(STREAM self) {
  return Rope::Size(static_cast<ROPE>(self->streamData)) + INT(self->bufferIndex);
}
void RopeOutputNoFlush(STREAM) {}

CHAR InputTextStreamGetChar(STREAM self) {
  if (self->bufferIndex >= self->bufferInputSize) ZM::Raise(EndOfStream, StreamArgs{self});
  return self->buffer->text[self->bufferIndex++];
}
BOOL InputTextStreamEndOf(STREAM self) { return self->bufferIndex >= self->bufferInputSize; }
// As with rope input, a reset moves to the end of the input.
void InputTextStreamReset(STREAM self) { self->bufferIndex = self->bufferInputSize; }
void InputTextStreamBackup(STREAM self, CHAR c) {
  if (self->bufferIndex > 0 && self->buffer->text[self->bufferIndex - 1] == c) {
    self->bufferIndex--;
    return;
  }
  RaiseError(IllegalBackup, self);
}
INT InputTextStreamGetIndex(STREAM self) { return INT(self->bufferIndex); }
INT InputTextStreamGetLength(STREAM self) { return INT(self->bufferInputSize); }
void InputTextStreamSetIndex(STREAM self, INT i) {
  if (i < 0 || i > INT(self->bufferInputSize)) RaiseError(BadIndex, self);
  self->bufferIndex = CARD(i);
}

void OutputTextStreamPutChar(STREAM self, CHAR c) {
  if (self->bufferIndex < self->bufferOutputSize) {
    self->buffer->text[self->bufferIndex++] = c;
    return;
  }
  // A text's length cannot pass 32767, so a full text of that size raises a bounds fault instead
  // of growing.
  if (self->bufferIndex >= 32767) ZM_RaiseBoundsFault();
  // AppendChar adds at the text's length, which has been left behind by the writes above.
  self->buffer->length = uint16_t(self->bufferIndex);
  // May answer a different, larger text, so the index and the output size are read again from the
  // result. The caller's own text then no longer receives the output.
  self->buffer = RefText::AppendChar(self->buffer, c);
  self->bufferIndex = self->buffer->length;
  self->bufferOutputSize = self->buffer->maxLength;
}
void OutputTextStreamEraseChar(STREAM self, CHAR) {
  if (self->bufferIndex > 0) self->bufferIndex--;
}
void OutputTextStreamReset(STREAM self) { self->bufferIndex = 0; }
INT OutputTextStreamGetIndex(STREAM self) { return INT(self->bufferIndex); }

void NoWherePutChar(STREAM, CHAR) {}
// Doing nothing keeps the shared stream usable for everyone after one client closes it.
void NoWhereClose(STREAM, BOOL) {}
CHAR NoInputGetChar(STREAM self) { ZM::Raise(EndOfStream, StreamArgs{self}); }
BOOL NoInputEndOf(STREAM) { return true; }
void NoInputBackup(STREAM self, CHAR) { RaiseError(IllegalBackup, self); }
void NoInputClose(STREAM, BOOL) {}

STREAM Record(STREAM old) { return old != nullptr ? old : CreateStream(nullptr, nullptr, nullptr); }

// The buffer of an old record, when it may be reused: only a rope stream's
// buffer is a borrowed scratch text.  Any other buffer may be a caller's
// text (text streams) and must neither be overwritten nor go to the pool.
REFTEXT ReusableBuffer(STREAM s) {
  // Judges by streamProcs, so it has to be asked before RIS or ROS sets the new table. A closed
  // rope stream no longer matches and gives null.
  if (s->streamProcs != ropeInputProcs && s->streamProcs != ropeOutputProcs) return nullptr;
  return s->buffer;
}

}  // namespace

// Makes a rope input stream, in the old record if one is given. The old data and buffer are picked
// out before the record is cleared, since clearing loses both.
STREAM RIS(ROPE rope, STREAM oldStream) {
  moduleStart.Ensure();
  INT n = Rope::Size(rope);
  STREAM s = Record(oldStream);
  RopeInputData *d = (s->streamData != nullptr && ZM::IsType<RopeInputData>(s->streamData))
                         ? static_cast<RopeInputData *>(s->streamData)
                         : ZM::New<RopeInputData>();
  // A rope of 128 characters fits a small buffer whole; one of 129 asks for 2048, so that long
  // ropes need fewer refills.
  INT want = n <= 128 ? 128 : 2048;
  REFTEXT buffer = ReusableBuffer(s);
  if (buffer == nullptr || INT(buffer->maxLength) < want) buffer = RefText::ObtainScratch(want);
  d->rope = rope;
  d->size = n;
  d->index = 0;
  ClearFrom3(s);
  s->streamProcs = ropeInputProcs;
  s->streamData = d;
  s->buffer = buffer;
  return s;
}

STREAM ROS(STREAM oldStream) {
  moduleStart.Ensure();
  STREAM s = Record(oldStream);
  REFTEXT buffer = ReusableBuffer(s);
  // A reused buffer may be small, but it must hold at least 10 characters, which also guarantees
  // the room for text[0] that a full buffer's restart needs.
  if (buffer == nullptr || buffer->maxLength < 10) buffer = RefText::ObtainScratch(256);
  ClearFrom2(s);
  s->streamProcs = ropeOutputProcs;
  s->buffer = buffer;
  // The output size is the buffer's capacity, and the null streamData left by the clearing is the
  // empty rope.
  s->bufferOutputSize = buffer->maxLength;
  return s;
}

// Answers everything written so far. Without close the stream goes on collecting behind the same
// rope.
ROPE RopeFromROS(STREAM self, BOOL close) {
  if (self->streamProcs != ropeOutputProcs) RaiseError(NotImplementedForThisStream, self);
  ROPE r = Normalise(self);
  if (close) RopeStreamClose(self, false);
  return r;
}

STREAM TIS(REFTEXT text, STREAM oldStream) {
  moduleStart.Ensure();
  if (text == nullptr) ZM_RaiseBoundsFault();
  STREAM s = Record(oldStream);
  ClearFrom2(s);
  s->streamProcs = textInputProcs;
  s->buffer = text;
  // Reads the caller's text in place; the smaller value keeps reading inside the text even if its
  // length exceeds its capacity.
  s->bufferInputSize = std::min(text->length, text->maxLength);
  return s;
}

// Writing starts at the text's first character whatever its length, and the length is not updated
// until TextFromTOS or a growth step.
STREAM TOS(REFTEXT text, STREAM oldStream) {
  moduleStart.Ensure();
  STREAM s = Record(oldStream);
  ClearFrom2(s);
  s->streamProcs = textOutputProcs;
  if (text == nullptr) text = RefText::New(128);
  s->buffer = text;
  s->bufferOutputSize = text->maxLength;
  return s;
}

REFTEXT TextFromTOS(STREAM self) {
  if (self->streamProcs != textOutputProcs) RaiseError(NotImplementedForThisStream, self);
  self->buffer->length = uint16_t(self->bufferIndex);
  return self->buffer;
}

// Answers up to len characters from the position on, and fewer at the end of the stream unless
// demand is set.
ROPE GetRope(STREAM self, INT len, BOOL demand) {
  ROPE r = nullptr;
  INT k;
  if (self->streamData != nullptr && ZM::IsType<RopeInputData>(self->streamData)) {
    RopeInputData *d = static_cast<RopeInputData *>(self->streamData);
    INT pos = d->index + INT(self->bufferIndex);
    // A rope input stream yields a substring of its own rope, with no characters passing through a
    // buffer; the position is then moved past it.
    r = Rope::Substr(d->rope, pos, len);
    k = Rope::Size(r);
    InputRopeStreamSetIndex(self, pos + k);
  } else {
    // Pieces are joined through a counter of partial ropes so that the
    // result is a balanced tree.
    // Blocks of 8192 bytes (the largest scratch text of the pools): each
    // block costs the stream an end test and a read, and the rope a piece.
    constexpr INT kBlock = 8192;
    // Slot i below 9 holds 2^i pieces or nothing, like the bits of a binary number. After 5
    // pieces, slot 2 holds the first four and slot 0 the fifth.
    ROPE slots[10] = {};
    REFTEXT scratch = RefText::ObtainScratch(kBlock);
    INT remaining = len;
    while (remaining > 0 && !EndOf(self)) {
      INT got = GetBlock(self, scratch, 0, std::min(remaining, kBlock));
      // Without this, a stream that is not at its end but delivers nothing would loop forever.
      if (got == 0) break;
      ROPE piece = Rope::FromRefText(scratch, 0, 32767);
      remaining -= got;
      int i = 0;
      for (; i < 9; i++) {
        if (slots[i] == nullptr) {
          slots[i] = piece;
          break;
        }
        // The slot's pieces came earlier in the stream, so they go on the left.
        piece = Rope::Concat(slots[i], piece);
        slots[i] = nullptr;
      }
      // All nine lower slots were full, so the piece now stands for 512 blocks; the last slot
      // takes any number of these.
      if (i == 9) slots[9] = Rope::Concat(slots[9], piece);
    }
    // Lower slots hold later characters, so going upward and joining each slot on the left
    // restores stream order.
    for (int i = 0; i < 10; i++)
      if (slots[i] != nullptr) r = Rope::Concat(slots[i], r);
    RefText::ReleaseScratch(scratch);
    k = Rope::Size(r);
  }
  // The characters that were there have already been consumed when this is raised.
  if (demand && k < len) ZM::Raise(EndOfStream, StreamArgs{self});
  return r;
}

void PutRope(STREAM self, ROPE r, INT start, INT len) {
  if (start < 0) ZM_RaiseBoundsFault();
  INT size = Rope::Size(r);
  // Starting at 5 in a rope of 3 gives -2 and nothing is written; starting at 2 in a rope of 6
  // with len 100 gives 4.
  INT n = std::min(size - start, len);
  if (n <= 0) return;
  bool isText = ZM::IsType<Rope::TEXT>(r);
  if (self->streamProcs == ropeOutputProcs && !isText &&
      (self->bufferIndex == 0 || INT(self->bufferOutputSize - self->bufferIndex) < n)) {
    // The rope is linked in without copying it through the buffer. Buffered characters were
    // written earlier and must join the rope first, or the order would be wrong.
    ROPE have = Normalise(self);
    self->streamData = Rope::Concat(have, Rope::Substr(r, start, n));
    return;
  }
  if (isText || !Rope::IsNode(r)) {
    // A flat rope can be passed as a text directly. An empty rope does not get here, because n
    // would be 0.
    PutBlock(self, reinterpret_cast<REFTEXT>(r), start, n);
    return;
  }
  // Other ropes go through a small area on the stack: 120 characters take one round of 64 and one
  // of 56.
  char area[64];
  while (n > 0) {
    INT m = Rope::UnsafeMoveChars(UnsafeBlock{area, 0, std::min(n, INT(64))}, r, start);
    if (m == 0) break;
    UnsafePutBlock(self, UnsafeBlock{area, 0, m});
    start += m;
    n -= m;
  }
}

}  // namespace IO

namespace {
// The module's start work, once (its run step, or a test's second run).
void StartModule() {
  using namespace IO;
  Atom::ATOM ropeAtom = Atom::MakeAtom(Rope::FromCString("ROPE"));
  Atom::ATOM textAtom = Atom::MakeAtom(Rope::FromCString("TEXT"));
  Atom::ATOM nullAtom = Atom::MakeAtom(Rope::FromCString("Null"));
  ropeInputProcs = CreateStreamProcs(
      {.variety = StreamVariety::input, .klass = ropeAtom, .getChar = &InputRopeStreamGetChar,
       .getBlock = &InputRopeStreamGetBlock, .unsafeGetBlock = &InputRopeStreamUnsafeGetBlock,
       .endOf = &InputRopeStreamEndOf, .backup = &InputRopeStreamBackup, .reset = &InputRopeStreamReset,
       .close = &RopeStreamClose, .getIndex = &InputRopeStreamGetIndex, .setIndex = &InputRopeStreamSetIndex,
       .getLength = &InputRopeStreamGetLength});
  ropeOutputProcs = CreateStreamProcs({.variety = StreamVariety::output, .klass = ropeAtom,
                                       .putChar = &OutputRopeStreamPutChar, .flush = &RopeOutputNoFlush,
                                       .reset = &OutputRopeStreamReset, .close = &RopeStreamClose,
                                       .getIndex = &OutputRopeStreamGetIndex,
                                       .getLength = &OutputRopeStreamGetIndex,
                                       .eraseChar = &OutputRopeStreamEraseChar});
  textInputProcs = CreateStreamProcs(
      {.variety = StreamVariety::input, .klass = textAtom, .getChar = &InputTextStreamGetChar,
       .endOf = &InputTextStreamEndOf, .backup = &InputTextStreamBackup, .reset = &InputTextStreamReset,
       .getIndex = &InputTextStreamGetIndex, .setIndex = &InputTextStreamSetIndex,
       .getLength = &InputTextStreamGetLength});
  textOutputProcs = CreateStreamProcs({.variety = StreamVariety::output, .klass = textAtom,
                                       .putChar = &OutputTextStreamPutChar, .reset = &OutputTextStreamReset,
                                       .getIndex = &OutputTextStreamGetIndex,
                                       .getLength = &OutputTextStreamGetIndex,
                                       .eraseChar = &OutputTextStreamEraseChar});
  noWhereProcs = CreateStreamProcs({.variety = StreamVariety::output, .klass = nullAtom,
                                    .putChar = &NoWherePutChar, .close = &NoWhereClose});
  noInputProcs = CreateStreamProcs({.variety = StreamVariety::input, .klass = nullAtom,
                                    .getChar = &NoInputGetChar, .endOf = &NoInputEndOf,
                                    .backup = &NoInputBackup, .close = &NoInputClose});
  // The tables are created above because each stream takes its table when it is made.
  noWhereStream = CreateStream(noWhereProcs, nullptr);
  noInputStream = CreateStream(noInputProcs, nullptr);
}
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

void ZM_run_IORopeStreamsImpl() { moduleStart.Ensure(); }
