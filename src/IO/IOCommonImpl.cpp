/*
 * Every stream operation here goes through a table of procedures that belongs to the stream's
 * class, and CreateStreamProcs fills the gaps in such a table with defaults that pass the call to
 * the backing stream or build it from another procedure. Block calls and Backup first try the
 * stream's own buffer and call the class only when the buffer cannot serve the whole request. A
 * stream changes its behaviour by having its record overwritten in place, so holders of the
 * pointer see the change at once: AmbushStream does this for backed-up characters, and
 * DefaultClose switches to the closed class. Both need the tables that StartModule makes, which is
 * why creating a class first ensures that start.
 */
#include <cstdio>
#include <cstring>

#include "IO.h"
#include "PreDebug.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace {
extern ZM::LazyStart moduleStart;  // the module's start, at the end of this file
}  // namespace

namespace IO {

namespace {

// Indexed by error code. Codes 8 and 13 have no name, and CodeAtom answers null for them.
const char *const kCodeNames[15] = {
    "Null",          "NotImplementedForThisStream", "StreamClosed",     "Failure",
    "IllegalBackup", "BufferOverflow",              "BadIndex",         "SyntaxError",
    nullptr,         "PFInvalidCode",               "PFInvalidPFProcs", "PFCantBindConversionProc",
    "PFFormatSyntaxError", nullptr,                 "PFUnprintableValue",
};
Atom::ATOM codeAtoms[15];

Atom::ATOM CodeAtom(CARD ec) {
  if (ec > 14 || kCodeNames[ec] == nullptr) return nullptr;
  if (codeAtoms[ec] == nullptr) codeAtoms[ec] = Atom::MakeAtom(Rope::FromCString(kCodeNames[ec]));
  return codeAtoms[ec];
}

[[noreturn]] void NotImplemented(STREAM self) { RaiseError(NotImplementedForThisStream, self); }

// ---- the standard procedures ----
CHAR DefaultGetChar(STREAM self) {
  if (self->backingStream == nullptr) NotImplemented(self);
  return GetChar(self->backingStream);
}
BOOL DefaultEndOf(STREAM self) {
  if (self->backingStream == nullptr) NotImplemented(self);
  return EndOf(self->backingStream);
}
INT DefaultCharsAvail(STREAM self, BOOL wait) {
  // The largest INT: a stream that cannot tell is taken never to make its reader wait.
  if (self->backingStream == nullptr) return 2147483647;
  return CharsAvail(self->backingStream, wait);
}
void DefaultPutChar(STREAM self, CHAR c) {
  if (self->backingStream == nullptr) NotImplemented(self);
  PutChar(self->backingStream, c);
}
void DefaultFlush(STREAM self) {
  if (self->backingStream != nullptr) Flush(self->backingStream);
}
void DefaultReset(STREAM self) {
  if (self->backingStream != nullptr) Reset(self->backingStream);
}
INT DefaultGetIndex(STREAM self) {
  if (self->backingStream == nullptr) NotImplemented(self);
  return GetIndex(self->backingStream);
}
void DefaultSetIndex(STREAM self, INT index) {
  if (self->backingStream == nullptr) NotImplemented(self);
  SetIndex(self->backingStream, index);
}
INT DefaultGetLength(STREAM self) {
  if (self->backingStream == nullptr) NotImplemented(self);
  return GetLength(self->backingStream);
}
void DefaultSetLength(STREAM self, INT length) {
  if (self->backingStream == nullptr) NotImplemented(self);
  SetLength(self->backingStream, length);
}
void DefaultEraseChar(STREAM self, CHAR c) {
  if (self->backingStream != nullptr) {
    EraseChar(self->backingStream, c);
    return;
  }
  // With nothing beneath to erase from, the erased character is shown after a backslash: erasing
  // 'a' writes "\a".
  PutChar(self, '\\');
  PutChar(self, c);
}
// The order matters. Reset or flush runs first, while data, buffer and backing stream are still in
// place, then the backing stream is closed, and the class changes last. If the flush or the inner
// close raises, the stream keeps its class and its fields.
void DefaultClose(STREAM self, BOOL abort) {
  if (abort) {
    self->streamProcs->reset(self);
  } else {
    self->streamProcs->flush(self);
  }
  if (STREAM b = self->backingStream) Close(b, abort);
  self->streamData = nullptr;
  self->propList = nullptr;
  self->backingStream = nullptr;
  self->buffer = nullptr;
  // With all three at 0 the buffer shortcuts are not taken, so every later call reaches the closed
  // class instead of the null buffer.
  self->bufferInputSize = self->bufferOutputSize = self->bufferIndex = 0;
  self->streamProcs = IOUtils::closedStreamProcs;
}

// ---- the backup layer ----
struct BackupData {
  STREAM stream;
  REFTEXT buffer;
  static constexpr const char *kTypeString = "IO.BackupData";
};
StreamProcs backupStreamProcs = nullptr;
Atom::ATOM backupKey = nullptr;

BackupData *DataOf(STREAM self) { return ZM::Narrow<BackupData>(self->streamData); }

// Runs when the stream is already in the backed-up class. Backing up 'b' and then 'a' makes the
// stack "ba", which reads as 'a', 'b'. AppendChar may answer with another text, so its result has
// to be stored again.
void BackupBackup(STREAM self, CHAR c) {
  BackupData *d = DataOf(self);
  if (d->buffer->length >= 32767) RaiseError(BufferOverflow, self);
  d->buffer = RefText::AppendChar(d->buffer, c);
}
CHAR BackupGetChar(STREAM self) {
  BackupData *d = DataOf(self);
  // The stack is never empty in this class: DefaultBackup puts a character on it straight after
  // the switch, and the read that takes the last one switches back. That keeps the index from
  // falling below 0.
  CHAR c = d->buffer->text[d->buffer->length - 1];
  d->buffer->length--;
  // Restores the original class and buffer, so the next read goes on where the stream stood before
  // the backup.
  if (d->buffer->length == 0) IOUtils::UnAmbushStream(self);
  return c;
}
// At least one backed-up character is waiting as long as this class is in place.
BOOL BackupEndOf(STREAM) { return false; }
INT BackupCharsAvail(STREAM self, BOOL wait) {
  BackupData *d = DataOf(self);
  if (d->buffer->length != 0) return d->buffer->length;
  return CharsAvail(self->backingStream, wait);
}
void BackupReset(STREAM self) {
  // The stack must be emptied before the switch back, because the record is kept and the next
  // Backup would otherwise stack on old characters. The Reset at the end then reaches the restored
  // class.
  DataOf(self)->buffer->length = 0;
  IOUtils::UnAmbushStream(self);
  Reset(self);
}

// The first backup on a stream that is in its own class: it finds or makes the BackupData,
// switches the class and then stacks the character.
void DefaultBackup(STREAM self, CHAR c) {
  auto *d = static_cast<BackupData *>(IOUtils::LookupData(self, backupKey));
  if (d == nullptr) {
    d = ZM::New<BackupData>();
    d->stream = CreateStream(nullptr, nullptr, nullptr);
    d->buffer = RefText::New(8);
    // Stored on self, whose property list stays with it through AmbushStream and UnAmbushStream,
    // so later backups find the same record and need no new one.
    IOUtils::StoreData(self, backupKey, d);
  }
  if (d->stream == self) RaiseError(IllegalBackup, self);
  IOUtils::AmbushStream(self, backupStreamProcs, d, d->stream);
  // The switch has set bufferIndex to 0 and replaced the class, so this call goes to BackupBackup
  // and not round to this procedure again.
  Backup(self, c);
}

// ---- the closed class ----
[[noreturn]] void Closed(STREAM self) { RaiseError(StreamClosed, self); }
CHAR ClosedGetChar(STREAM self) { Closed(self); }
INT ClosedGetBlock(STREAM self, REFTEXT, INT, INT) { Closed(self); }
INT ClosedUnsafeGetBlock(STREAM self, UnsafeBlock) { Closed(self); }
BOOL ClosedEndOf(STREAM self) { Closed(self); }
INT ClosedCharsAvail(STREAM self, BOOL) { Closed(self); }
void ClosedBackup(STREAM self, CHAR) { Closed(self); }
void ClosedPutChar(STREAM self, CHAR) { Closed(self); }
void ClosedPutBlock(STREAM self, REFTEXT, INT, INT) { Closed(self); }
void ClosedUnsafePutBlock(STREAM self, UnsafeBlock) { Closed(self); }
void ClosedFlush(STREAM self) { Closed(self); }
// Reset and close are silent, unlike the rest. Closing twice is therefore allowed, and an
// abort-close through DefaultClose succeeds over a backing stream that is already closed. An
// ordinary close flushes first, and that raises StreamClosed.
void ClosedReset(STREAM) {}
void ClosedClose(STREAM, BOOL) {}
INT ClosedGetIndex(STREAM self) { Closed(self); }
void ClosedSetIndex(STREAM self, INT) { Closed(self); }
INT ClosedGetLength(STREAM self) { Closed(self); }
void ClosedSetLength(STREAM self, INT) { Closed(self); }
void ClosedEraseChar(STREAM self, CHAR) { Closed(self); }

// "IO.Error (ec: <code>) <message>" when the arguments are at hand.
const char *ExplainError(ZM_Signal, void *args, const void *) {
  if (args == nullptr) return "IO.Error";
  auto *a = static_cast<ErrorArgs *>(args);
  char head[48];
  // The longest head, with a ten-digit code, has 26 characters, so h is the full length and
  // nothing is cut.
  int h = std::snprintf(head, sizeof head, "IO.Error (ec: %u) ", CARD(a->ec));
  INT m = Rope::Size(a->msg);
  // Room for head, message and the closing zero: code 2 with the message "gone" gives 17 + 4 + 1 =
  // 22 bytes.
  char *text = ZM::NewUntraced<char>(size_t(h) + size_t(m) + 1);
  std::memcpy(text, head, size_t(h));
  for (INT i = 0; i < m; i++) text[h + i] = Rope::Fetch(a->msg, i);
  text[h + m] = 0;
  return text;
}

// The count rule of block writes.
INT PutCount(REFTEXT block, INT startIndex, INT count) {
  // A count that fits between startIndex and maxLength is taken as it is, even beyond the block's
  // length. A larger one means "up to the length". With maxLength 100, length 10 and startIndex 4,
  // a count of 20 gives 20 and a count of 1000 gives 6.
  INT room = INT(block->maxLength) - startIndex;
  INT n = count <= room ? count : std::min(INT(block->length) - startIndex, room);
  // A negative count or a start beyond the length writes nothing and raises nothing.
  return n < 0 ? 0 : n;
}

}  // namespace

Atom::ATOM AtomFromErrorCode(ErrorCode ec) { return CodeAtom(ec); }

ErrorCode ErrorCodeFromAtom(Atom::ATOM atom) {
  // Null has to be kept out, since CodeAtom gives null for code 8 and the loop would report that
  // as a match.
  if (atom != nullptr)
    for (CARD ec = 0; ec <= 14; ec++)
      if (CodeAtom(ec) == atom) return ErrorCode(ec);
  return ErrorCode(255);
}

void RaiseError(ErrorCode ec, STREAM stream, ROPE msg) { ZM::Raise(Error, ErrorArgs{ec, stream, nullptr, msg}); }

// A class gives the procedures it has, and each gap is filled from the best one at hand. A class
// with unsafeGetBlock gets getChar and getBlock from it; one with getChar alone gets both block
// reads as loops over GetChar. Output works the same way. A class that gives only getBlock has no
// derived getChar: it gets the one that asks the backing stream.
StreamProcs CreateStreamProcs(const StreamProcsArgs &s) {
  // StartModule creates its own classes through this procedure, so Ensure is entered again while
  // the start is running and has to let that call pass.
  moduleStart.Ensure();  // every stream has a class: the closed class and the keys exist from here on
  StreamProcs p = ZM::New<StreamProcsRep>();
  bool ugb = s.unsafeGetBlock != nullptr, upb = s.unsafePutBlock != nullptr;
  p->getChar = s.getChar ? s.getChar : ugb ? &IOUtils::GetCharViaUnsafeGetBlock : &DefaultGetChar;
  p->getBlock = s.getBlock ? s.getBlock : ugb ? &IOUtils::GetBlockViaUnsafeGetBlock : &IOUtils::GetBlockViaGetChar;
  p->unsafeGetBlock = ugb ? s.unsafeGetBlock : &IOUtils::UnsafeGetBlockViaGetChar;
  p->endOf = s.endOf ? s.endOf : &DefaultEndOf;
  p->charsAvail = s.charsAvail ? s.charsAvail : &DefaultCharsAvail;
  p->backup = s.backup ? s.backup : &DefaultBackup;
  p->putChar = s.putChar ? s.putChar : upb ? &IOUtils::PutCharViaUnsafePutBlock : &DefaultPutChar;
  p->putBlock = s.putBlock ? s.putBlock : upb ? &IOUtils::PutBlockViaUnsafePutBlock : &IOUtils::PutBlockViaPutChar;
  p->unsafePutBlock = upb ? s.unsafePutBlock : &IOUtils::UnsafePutBlockViaPutChar;
  p->flush = s.flush ? s.flush : &DefaultFlush;
  p->reset = s.reset ? s.reset : &DefaultReset;
  p->close = s.close ? s.close : &DefaultClose;
  p->getIndex = s.getIndex ? s.getIndex : &DefaultGetIndex;
  p->setIndex = s.setIndex ? s.setIndex : &DefaultSetIndex;
  p->getLength = s.getLength ? s.getLength : &DefaultGetLength;
  p->setLength = s.setLength ? s.setLength : &DefaultSetLength;
  p->eraseChar = s.eraseChar ? s.eraseChar : &DefaultEraseChar;
  p->propList = nullptr;
  p->variety = s.variety;
  p->klass = s.klass;
  return p;
}

STREAM CreateStream(StreamProcs streamProcs, REF streamData, STREAM backingStream) {
  STREAM s = ZM::New<StreamRep>();
  s->streamProcs = streamProcs;
  s->streamData = streamData;
  s->backingStream = backingStream;
  return s;
}

Info GetInfo(STREAM self) { return {self->streamProcs->variety, self->streamProcs->klass}; }

INT GetBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  INT room = INT(block->maxLength) - startIndex;
  // The request is cut to the room in the block. The buffer is used only if it holds all n
  // characters: with 10 left, a request for 4 is copied here, while one for 20 goes whole to the
  // class, whose procedure must deal with the 10 itself. A negative n becomes a huge CARD in the
  // comparison and so takes the class path too.
  INT n = count < room ? count : room;
  if (self->bufferIndex < self->bufferInputSize && self->bufferInputSize - self->bufferIndex >= CARD(n)) {
    std::memcpy(block->text + startIndex, self->buffer->text + self->bufferIndex, size_t(n));
    self->bufferIndex += CARD(n);
    block->length = uint16_t(startIndex + n);
    return n;
  }
  return self->streamProcs->getBlock(self, block, startIndex, n);
}

INT UnsafeGetBlock(STREAM self, UnsafeBlock block) {
  // The block carries no size of its memory, so negative values are all that can be caught; the
  // caller answers for the upper bound.
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  CARD n = CARD(block.count);
  if (self->bufferIndex < self->bufferInputSize && self->bufferInputSize - self->bufferIndex >= n) {
    std::memcpy(block.base + block.startIndex, self->buffer->text + self->bufferIndex, n);
    self->bufferIndex += n;
    return INT(n);
  }
  return self->streamProcs->unsafeGetBlock(self, block);
}

INT CharsAvail(STREAM self, BOOL wait) { return self->streamProcs->charsAvail(self, wait); }

// Within the buffer a backup only moves the index and never writes. With "abc" and index 2,
// backing up 'b' sets the index to 1, and 'x' raises IllegalBackup. At index 0, or when the index
// lies beyond the input, there is no earlier character to compare with and the class decides.
void Backup(STREAM self, CHAR c) {
  if (self->bufferIndex == 0 || self->bufferIndex > self->bufferInputSize) {
    self->streamProcs->backup(self, c);
    return;
  }
  if (self->buffer->text[self->bufferIndex - 1] != c) RaiseError(IllegalBackup, self);
  self->bufferIndex--;
}

CHAR PeekChar(STREAM self) {
  if (self->bufferIndex < self->bufferInputSize) return self->buffer->text[self->bufferIndex];
  // Read and put back. If getChar raises EndOfStream, nothing has been taken and nothing is backed
  // up.
  CHAR c = self->streamProcs->getChar(self);
  Backup(self, c);
  return c;
}

namespace {
// The end of the writable part of the buffer. It is 0 without a buffer, which makes the index test
// in the block writes fail and sends them to the class.
CARD OutputLimit(STREAM self) {
  if (self->buffer == nullptr) return 0;
  return std::min(CARD(self->buffer->maxLength), self->bufferOutputSize);
}
}  // namespace

void PutBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  INT n = PutCount(block, startIndex, count);
  CARD limit = OutputLimit(self);
  // The first test also keeps the unsigned subtraction from wrapping: with limit 0 and index 5 the
  // difference would look like plenty of room. A block that does not fit whole is left to the
  // class, which must keep it behind the characters already in the buffer.
  if (self->bufferIndex < limit && limit - self->bufferIndex >= CARD(n)) {
    std::memcpy(self->buffer->text + self->bufferIndex, block->text + startIndex, size_t(n));
    self->bufferIndex += CARD(n);
    return;
  }
  self->streamProcs->putBlock(self, block, startIndex, n);
}

void UnsafePutBlock(STREAM self, UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  CARD n = CARD(block.count);
  CARD limit = OutputLimit(self);
  if (self->bufferIndex < limit && limit - self->bufferIndex >= n) {
    std::memcpy(self->buffer->text + self->bufferIndex, block.base + block.startIndex, n);
    self->bufferIndex += n;
    return;
  }
  self->streamProcs->unsafePutBlock(self, block);
}

// These calls look up the procedure in the stream's present class, so a switch made by a backup or
// a close holds from the next call on.
void Flush(STREAM self) { self->streamProcs->flush(self); }
void EraseChar(STREAM self, CHAR c) { self->streamProcs->eraseChar(self, c); }
void Reset(STREAM self) { self->streamProcs->reset(self); }
void Close(STREAM self, BOOL abort) { self->streamProcs->close(self, abort); }
INT GetIndex(STREAM self) { return self->streamProcs->getIndex(self); }
void SetIndex(STREAM self, INT index) { self->streamProcs->setIndex(self, index); }
INT GetLength(STREAM self) { return self->streamProcs->getLength(self); }
void SetLength(STREAM self, INT length) { self->streamProcs->setLength(self, length); }

REFTEXT GetText(STREAM self, INT len, REFTEXT buffer) {
  if (len < 0 || len > 32767) ZM_RaiseBoundsFault();
  // A buffer that is missing or too short is replaced, so callers must go on with the returned
  // text and not with the one they passed.
  if (buffer == nullptr || buffer->maxLength < len) buffer = RefText::New(len);
  // The characters before the end have been read by then and are not put back.
  if (GetBlock(self, buffer, 0, len) < len) ZM::Raise(EndOfStream, StreamArgs{self});
  return buffer;
}

void PutText(STREAM self, REFTEXT text) {
  if (text != nullptr) PutBlock(self, text, 0, text->length);
}

CARD GetHWord(STREAM self) {
  // High byte first: 0x12 and 0x34 give 0x12 * 256 + 0x34 = 0x1234. The cast to uint8_t keeps
  // bytes from 0x80 up from turning negative, and the separate statement fixes the order of the
  // two reads.
  CARD hi = CARD(uint8_t(GetChar(self)));
  return hi * 256 + CARD(uint8_t(GetChar(self)));
}
void PutHWord(STREAM self, CARD value) {
  // Bits above the low 16 are dropped without an error.
  PutChar(self, CHAR((value >> 8) & 0xFF));
  PutChar(self, CHAR(value & 0xFF));
}
CARD GetFWord(STREAM self) {
  CARD v = 0;
  for (int i = 0; i < 4; i++) v = (v << 8) | CARD(uint8_t(GetChar(self)));
  return v;
}
void PutFWord(STREAM self, CARD value) {
  // The high half goes first, matching GetFWord: 0x01020304 is written as the bytes 1, 2, 3, 4.
  PutHWord(self, value >> 16);
  PutHWord(self, value & 0xFFFF);
}

}  // namespace IO

namespace IOUtils {

using namespace IO;

// Null until the module's start has run; DefaultClose relies on it being set.
StreamProcs closedStreamProcs = nullptr;

CHAR GetCharViaUnsafeGetBlock(STREAM self) {
  char c;
  // Calls the class procedure directly and not through UnsafeGetBlock, with a single local
  // character as the block. Any count other than 1 is taken as the end of the stream.
  if (self->streamProcs->unsafeGetBlock(self, UnsafeBlock{&c, 0, 1}) != 1) ZM::Raise(EndOfStream, StreamArgs{self});
  return c;
}

INT GetBlockViaGetChar(STREAM self, REFTEXT block, INT startIndex, INT count) {
  INT room = INT(block->maxLength) - startIndex;
  INT n = count < room ? count : room;
  // Declared outside the Catch so that the count survives the unwinding. An assignment evaluates
  // its right side first, so a GetChar that raises leaves got unchanged. After "ab" and the end,
  // the result is 2 and no error; errors other than EndOfStream pass on to the caller.
  INT got = 0;
  ZM::Catch(
      [&] {
        while (got < n) block->text[startIndex + got++] = GetChar(self);
      },
      [&](const ZM::Raised &r) { return r.Is(EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject(); });
  block->length = uint16_t(startIndex + got);
  return got;
}

INT GetBlockViaUnsafeGetBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  INT room = INT(block->maxLength) - startIndex;
  INT n = count < room ? count : room;
  INT r = self->streamProcs->unsafeGetBlock(self, UnsafeBlock{block->text, startIndex, n});
  block->length = uint16_t(startIndex + r);
  return r;
}

INT UnsafeGetBlockViaGetChar(STREAM self, UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  INT got = 0;
  ZM::Catch(
      [&] {
        while (got < block.count) block.base[block.startIndex + got++] = GetChar(self);
      },
      [&](const ZM::Raised &r) { return r.Is(EndOfStream) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return got;
}

void PutCharViaUnsafePutBlock(STREAM self, CHAR c) {
  char b = c;
  self->streamProcs->unsafePutBlock(self, UnsafeBlock{&b, 0, 1});
}

void PutBlockViaPutChar(STREAM self, REFTEXT block, INT startIndex, INT count) {
  // PutBlock has already applied this rule, and applying it again does not change the count. It is
  // needed for callers that come here directly.
  INT n = PutCount(block, startIndex, count);
  for (INT i = 0; i < n; i++) PutChar(self, block->text[startIndex + i]);
}

void PutBlockViaUnsafePutBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  INT n = PutCount(block, startIndex, count);
  self->streamProcs->unsafePutBlock(self, UnsafeBlock{block->text, startIndex, n});
}

void UnsafePutBlockViaPutChar(STREAM self, UnsafeBlock block) {
  if (block.startIndex < 0 || block.count < 0) ZM_RaiseBoundsFault();
  for (INT i = 0; i < block.count; i++) PutChar(self, block.base[block.startIndex + i]);
}

// Puts a new class in front of a stream without changing the address its clients hold. The whole
// old state, buffer and position included, moves to reusing, which becomes the backing stream.
void AmbushStream(STREAM self, StreamProcs streamProcs, REF streamData, STREAM reusing) {
  // The copy needs a record other than self, otherwise the stream would become its own backing
  // stream and each default procedure would call itself without end.
  if (reusing == nullptr || reusing == self) reusing = CreateStream(nullptr, nullptr, nullptr);
  *reusing = *self;
  self->streamProcs = streamProcs;
  self->streamData = streamData;
  self->backingStream = reusing;
  // Without a buffer every operation goes to the new class. If the old buffer stayed, reads would
  // take characters from it and pass the new procedures by.
  self->buffer = nullptr;
  self->bufferInputSize = self->bufferOutputSize = self->bufferIndex = 0;
  // The properties stay with self alone, which is what UnAmbushStream checks for when it copies
  // the record back.
  reusing->propList = nullptr;
}

void UnAmbushStream(STREAM self) {
  // The list must be saved before the record is overwritten, so that properties stored while the
  // stream was ambushed are kept.
  Atom::PropList saved = self->propList;
  if (self->backingStream == nullptr) return;
  *self = *self->backingStream;
  // A list on the copy means that something was stored there after the ambush; putting the saved
  // list back would lose it.
  if (self->propList != nullptr) ZM_RaiseUnnamedError();
  self->propList = saved;
}

void StoreData(STREAM self, Atom::ATOM key, REF data) {
  self->propList = Atom::PutPropOnList(self->propList, key, data);
}
REF LookupData(STREAM self, Atom::ATOM key) { return Atom::GetPropFromList(self->propList, key); }
void RemoveData(STREAM self, Atom::ATOM key) { self->propList = Atom::RemPropFromList(self->propList, key); }
// Stored on the class and so shared by all its streams, whereas StoreData belongs to one stream.
// LookupProc asks the present class, which for a stream with backed-up characters is the backup
// class.
void StoreProc(StreamProcs cls, Atom::ATOM key, REF procRef) {
  cls->propList = Atom::PutPropOnList(cls->propList, key, procRef);
}
REF LookupProc(STREAM self, Atom::ATOM key) { return Atom::GetPropFromList(self->streamProcs->propList, key); }

}  // namespace IOUtils

void ZM_install_IOCommonImpl() { ZM::DeclareProgram("IOCommonImpl", {"IO", "IOUtils"}); }

namespace {
// The module's start work, once (its run step, or a test's second run).
void StartModule() {
  using namespace IO;
  // The closed class gives every procedure itself, so no default can reach for a backing stream
  // after a close.
  IOUtils::closedStreamProcs = CreateStreamProcs({
      .variety = StreamVariety::inputOutput,
      .klass = Atom::MakeAtom(Rope::FromCString("Closed")),
      .getChar = &ClosedGetChar, .getBlock = &ClosedGetBlock, .unsafeGetBlock = &ClosedUnsafeGetBlock,
      .endOf = &ClosedEndOf, .charsAvail = &ClosedCharsAvail, .backup = &ClosedBackup,
      .putChar = &ClosedPutChar, .putBlock = &ClosedPutBlock, .unsafePutBlock = &ClosedUnsafePutBlock,
      .flush = &ClosedFlush, .reset = &ClosedReset, .close = &ClosedClose, .getIndex = &ClosedGetIndex,
      .setIndex = &ClosedSetIndex, .getLength = &ClosedGetLength, .setLength = &ClosedSetLength,
      .eraseChar = &ClosedEraseChar});
  backupKey = Atom::MakeAtom(Rope::FromCString("Backup"));
  // What is not given here falls to the defaults, so output, flush and positioning go to the saved
  // original. Block reads loop over GetChar and look up the class for every character: with 'x'
  // backed up before "yz", a request for 3 gives "xyz" in one call, although the class changes
  // back after the first.
  backupStreamProcs = CreateStreamProcs({.variety = StreamVariety::inputOutput,
                                         .klass = Atom::MakeAtom(Rope::FromCString("BackedUp")),
                                         .getChar = &BackupGetChar, .endOf = &BackupEndOf,
                                         .charsAvail = &BackupCharsAvail, .backup = &BackupBackup,
                                         .reset = &BackupReset});
  // Makes all the atoms now, so that later lookups only read the table.
  for (CARD ec = 0; ec <= 14; ec++) CodeAtom(ec);
  PreDebug::RegisterErrorExplainer(&EndOfStream, nullptr, "EndOfStream");
  PreDebug::RegisterErrorExplainer(&Rubout, nullptr, "Rubout");
  PreDebug::RegisterErrorExplainer(&Error, &ExplainError, nullptr);
}
// Defined after StartModule, whose address it takes, and declared at the top for
// CreateStreamProcs.
ZM::LazyStart moduleStart{&StartModule};
}  // namespace

// Either this step or the first class created elsewhere does the start, whichever comes first.
void ZM_run_IOCommonImpl() { moduleStart.Ensure(); }
