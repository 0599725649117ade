// Filter streams of the level 1 interpreter and its filters: the sources and
// targets (strings, files, procedures), the stream procedures every filter
// shares, the registry that fills FilterDict, and the filter procedures of
// the identity, ASCIIHex, ASCII85, RunLength, LZW and SubFile filters.  The
// byte-level coding is the shared coders' (ByteCoders); this module gives
// them a source stream and drains their output into the target.

#include <cstring>

#include "ByteCoders.h"
#include "ImagerSys.h"
#include "LangBasics.h"
#include "PSFilter.h"
#include "PSInterpreter.h"
#include "PSPlus.h"
#include "PSPrelude.h"
#include "PSVM.h"
#include "RefText.h"

namespace PSFilter {

// Gives PostScript filters a common stream shape: an operator pops its source or target, wraps it
// in a stream whose data record holds a fill or put function, and pushes that stream as a file
// object. Reads take bytes from the stream buffer and call fill when it runs empty; fill runs a
// coder over the stream from SourceStream or takes characters through ReadDecodeChar. Writes
// collect in the buffer until put encodes them and WriteEncodeChar hands the result to the target.
// Closing drops the data record, so a null streamData marks a closed stream. Start must build the
// stream procedure tables before a filter is created.
void InterleavedStart();

using namespace PSPrelude;

namespace {

// Upper size of a buffer made here without a request from the operator; a shorter string operand
// gets a smaller one. It is also the block size of the stream that SourceStream makes.
constexpr CARD kDefaultBuffer = 64;

Atom::ATOM filterAtom = nullptr;
// A stream's kind is told by the address of its table: IsInput, InputDataOf, OutputDataOf and the
// rewind in CommonSetPosition compare streamProcs with these, and the casts of streamData rest on
// that test.
IO::StreamProcs inputProcs = nullptr, outputProcs = nullptr, sourceProcs = nullptr;

[[noreturn]] void RaiseIO(IO::STREAM s, IO::ErrorCode code) {
  IO::ErrorArgs a{};
  a.ec = code;
  a.stream = s;
  ZM::Raise(IO::Error, a);
}

// The cast checks nothing: the stream must use inputProcs and, before a field is touched, still
// have its streamData.
InputFilterData *In(IO::STREAM s) { return static_cast<InputFilterData *>(s->streamData); }
OutputFilterData *Out(IO::STREAM s) { return static_cast<OutputFilterData *>(s->streamData); }
// Still answers correctly after a close, because DropState clears the data and the buffer but
// leaves streamProcs in place.
bool IsInput(IO::STREAM s) { return s->streamProcs == inputProcs; }
// Declared early because CommonClose recognises an LZW decoder's state by comparing the fill
// function with this one.
void LZWFillBuffer(IO::STREAM self, CARD);

CARD Capacity(IO::STREAM s) { return s->buffer == nullptr ? 0 : s->buffer->maxLength; }

// ---- identity fill: characters straight from the source ----

// Delivers up to about count characters into to[0, cap) (a block from a
// string source may run past count); sets ended at the end of the data.
CARD IdentityInto(InputFilterData *d, uint8_t *to, CARD cap, CARD count, bool &ended) {
  // cap must be at least 1, or a string source could make no progress. With a file source just
  // want characters are taken, so a request for 1 does not read ahead in the file. With a 100
  // character string, cap 64 and count 1, the first block copies 64 characters and the loop ends.
  CARD n = 0, want = count < cap ? count : cap;
  if (want == 0) want = 1;
  while (n < want) {
    if (!IsNil(d->string) && d->stringIndex < Length(d->string)) {
      if (Access(d->string) < 2) CommonError(invalidaccess);
      CARD k = Length(d->string) - d->stringIndex;
      if (k > cap - n) k = cap - n;
      std::memcpy(to + n, PI::StringBytes(d->string) + d->stringIndex, k);
      d->stringIndex += k;
      AddToPosition(d, k);
      n += k;
      continue;
    }
    // Reached when no string characters are at hand: this call runs the procedure for its next
    // string, reads the file, or reports the end. After a procedure result its first character
    // comes back here and the next turn copies the rest as a block.
    INT c = ReadDecodeChar(d);
    if (c < 0) {
      ended = true;
      break;
    }
    to[n++] = static_cast<uint8_t>(c);
  }
  return n;
}

void IdentityFillBuffer(IO::STREAM self, CARD count) {
  InputFilterData *d = In(self);
  self->bufferIndex = 0;
  self->bufferInputSize = 0;
  if (d->atEnd) return;
  bool ended = false;
  self->bufferInputSize = IdentityInto(d, reinterpret_cast<uint8_t *>(self->buffer->text), Capacity(self), count, ended);
  // Bytes may have been delivered together with the end, so atEnd can be set while the buffer
  // still holds data; readers therefore look at the buffer before they look at atEnd.
  if (ended) d->atEnd = true;
}

// The final flag is ignored: the identity coding has no end mark and holds nothing back.
void IdentityPutBuffer(IO::STREAM self, bool) {
  OutputFilterData *d = Out(self);
  for (CARD i = 0; i < self->bufferIndex; i++) WriteEncodeChar(d, static_cast<uint8_t>(self->buffer->text[i]));
  self->bufferIndex = 0;
}

// ---- the coders' source stream over a string or procedure source ----

struct SourceData {
  InputFilterData *data;
  // Remembers that the source reported its end, so that a decoder asking again gets the same
  // answer without another read; CommonSetPosition clears it when it rewinds.
  bool ended;
  static constexpr const char *kTypeString = "PSFilter.SourceData";
};

// This test is also the refill: once the buffer is used up it fetches the next block, and
// SourceGetChar relies on that.
BOOL SourceEndOf(IO::STREAM self) {
  if (self->bufferIndex < self->bufferInputSize) return false;
  SourceData *s = static_cast<SourceData *>(self->streamData);
  self->bufferIndex = self->bufferInputSize = 0;
  if (s->ended) return true;
  // One string at a time: a block never reaches into the next procedure
  // result before the decoder asks for it.
  self->bufferInputSize = IdentityInto(s->data, reinterpret_cast<uint8_t *>(self->buffer->text), Capacity(self), 1, s->ended);
  // The added 1 charges a unit of work even when the source delivered nothing.
  ImagerSys::PollWork(static_cast<INT>(self->bufferInputSize) + 1);
  return self->bufferInputSize == 0;
}

CHAR SourceGetChar(IO::STREAM self) {
  if (SourceEndOf(self)) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  return self->buffer->text[self->bufferIndex++];
}

// ---- the stream procedures shared by every filter ----

// Every fill of every filter, whatever reads it: the bytes it delivered are
// work on the thread's poll (a filter can make one reading operator as long
// as it likes: a chain of filters, a procedure source).  The poll comes
// once the buffer is whole, so what it raises leaves the bytes to be read.
void Fill(IO::STREAM self, CARD count) {
  // The fill function replaces the buffer's content and sets bufferInputSize, where 0 means the
  // end. Callers must have used up the old bytes first, or those are lost.
  In(self)->fill(self, count);
  ImagerSys::PollWork(static_cast<INT>(self->bufferInputSize) + 1);
}

CHAR CommonGetChar(IO::STREAM self) {
  if (!IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  // A closed input filter reads as one at its end, whereas asking for its position raises
  // StreamClosed.
  if (self->streamData == nullptr || self->buffer == nullptr) ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
  if (self->bufferIndex >= self->bufferInputSize) Fill(self, 1);
  if (self->bufferIndex < self->bufferInputSize) return self->buffer->text[self->bufferIndex++];
  ZM::Raise(IO::EndOfStream, IO::StreamArgs{self});
}

// Answers a short count at the end of the data instead of raising. For 100 bytes from an identity
// filter over a long file with a 64 byte buffer, the first fill brings 64, the second is asked for
// 36, and done reaches 100.
INT CommonUnsafeGetBlock(IO::STREAM self, Rope::UnsafeBlock block) {
  if (!IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  if (self->streamData == nullptr || self->buffer == nullptr) return 0;
  INT done = 0;
  while (done < block.count) {
    if (self->bufferIndex >= self->bufferInputSize) {
      Fill(self, static_cast<CARD>(block.count - done));
      if (self->bufferInputSize == 0) break;
    }
    CARD k = self->bufferInputSize - self->bufferIndex;
    if (k > static_cast<CARD>(block.count - done)) k = static_cast<CARD>(block.count - done);
    std::memcpy(static_cast<char *>(block.base) + block.startIndex + done, self->buffer->text + self->bufferIndex, k);
    self->bufferIndex += k;
    done += static_cast<INT>(k);
  }
  return done;
}

// May read from the source, and so may run a source procedure, because the end cannot be known
// with an empty buffer until a fill is tried. The byte found stays in the buffer for the next
// read.
BOOL CommonEndOf(IO::STREAM self) {
  if (!IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  if (self->streamData == nullptr || self->buffer == nullptr) return true;
  if (self->bufferIndex < self->bufferInputSize) return false;
  InputFilterData *d = In(self);
  if (d->atEnd || d->damaged) return true;
  Fill(self, 1);
  return self->bufferInputSize == 0;
}

// Does not fill: a positive answer counts the buffered bytes, 0 means that more may come but a
// read would have to fetch it, and -1 means closed, ended or damaged.
INT CommonCharsAvail(IO::STREAM self, BOOL) {
  if (!IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  if (self->streamData == nullptr) return -1;
  if (self->bufferInputSize > self->bufferIndex) return static_cast<INT>(self->bufferInputSize - self->bufferIndex);
  InputFilterData *d = In(self);
  return d->atEnd || d->damaged ? -1 : 0;
}

// Steps back over a character still in the buffer, and just if it equals c. Right after a refill
// bufferIndex is 0, so a character from the previous block cannot be put back.
void CommonBackup(IO::STREAM self, CHAR c) {
  if (!IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  if (self->streamData != nullptr && self->bufferIndex > 0 && self->buffer->text[self->bufferIndex - 1] == c) {
    self->bufferIndex--;
    return;
  }
  RaiseIO(self, IO::IllegalBackup);
}

void CommonPutChar(IO::STREAM self, CHAR c) {
  if (IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  if (self->streamData == nullptr) RaiseIO(self, IO::StreamClosed);
  // A full buffer is handed to put first; a coder may keep some bytes, so the room is tested again
  // and a put that freed none ends in ioerror rather than in a write past the buffer.
  if (self->bufferIndex >= self->bufferOutputSize) Out(self)->put(self, false);
  if (self->bufferIndex >= self->bufferOutputSize) CommonError(ioerror);
  self->buffer->text[self->bufferIndex++] = c;
}

void CommonFlush(IO::STREAM self) {
  if (IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  if (self->streamData == nullptr) RaiseIO(self, IO::StreamClosed);
  OutputFilterData *d = Out(self);
  // final is false here, so no end mark is written, and a coder that works in groups may leave an
  // incomplete one in the buffer for later characters.
  if (self->bufferIndex > 0) d->put(self, false);
  if (!IsNil(d->file) && d->file.word == 3) PI::FlushFile(d->file);
}

// The characters written into the current string of a procedure target.
PSObject WrittenSoFar(OutputFilterData *d) {
  if (IsNil(d->string)) return PI::StringCreate(d->root, 0);
  return PI::StringGetInterval(d->string, 0, static_cast<INT>(d->stringIndex));
}

// After this the Common procedures see a null streamData and treat the stream as closed; a second
// close raises StreamClosed.
void DropState(IO::STREAM self) {
  self->bufferInputSize = self->bufferIndex = self->bufferOutputSize = 0;
  self->buffer = nullptr;
  self->streamData = nullptr;
}

void CommonClose(IO::STREAM self, BOOL abort) {
  if (self->streamData == nullptr) RaiseIO(self, IO::StreamClosed);
  if (IsInput(self)) {
    InputFilterData *d = In(self);
    // state carries no type of its own, so the fill function tells what it is. The LZW decoder has
    // to be handed back to ByteCoders; for the other decoders dropping the pointer is enough.
    if (d->state != nullptr && d->fill == &LZWFillBuffer)
      ByteCoders::ReleaseLZWDecoder(static_cast<ByteCoders::LZWDecoder>(d->state));
    d->state = nullptr;
    DropState(self);
    return;
  }
  OutputFilterData *d = Out(self);
  // The state goes even when the final put or the procedure fails: a
  // second close must not write the end mark again.
  ZM::Cleanup drop([&] { DropState(self); });
  // The final put must come before the closing call of the procedure, since it may still write
  // into the current string, or call the procedure for further ones.
  if (!abort) d->put(self, true);
  if (!IsNil(d->procedure)) {
    // The closing call passes the rest of the output and false, where WriteEncodeChar passes true.
    // The fields are cleared first, so that closing this filter from inside the procedure finds no
    // procedure to run a second time. The procedure must still leave a string, which is taken off
    // the stack and not used.
    PSObject proc = d->procedure;
    PI::Push(d->root, WrittenSoFar(d));
    PI::PushBool(d->root, false);
    d->procedure = PSObject{};
    d->string = PSObject{};
    PI::Execute(d->root, proc, false);
    if (TypeOf(PI::Pop(d->root)) != stringType) PI::TypeCheck();
  }
}

INT CommonGetPosition(IO::STREAM self) {
  if (self->streamData == nullptr) RaiseIO(self, IO::StreamClosed);
  if (!IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  InputFilterData *d = In(self);
  if (self->buffer == nullptr) return d->position;
  // Position counts what has been filled, so the unread part of the buffer is taken off: with
  // position 64 and 54 bytes unread the answer is 10. The unsigned arithmetic keeps a wrap from
  // being signed overflow.
  return static_cast<INT>(static_cast<CARD>(d->position) - (self->bufferInputSize - self->bufferIndex));
}

void CommonSetPosition(IO::STREAM self, INT p) {
  if (self->streamData == nullptr) RaiseIO(self, IO::StreamClosed);
  if (!IsInput(self)) RaiseIO(self, IO::NotImplementedForThisStream);
  if (p < 0) RaiseIO(self, IO::BadIndex);
  InputFilterData *d = In(self);
  INT delta = static_cast<INT>(static_cast<CARD>(p) - static_cast<CARD>(CommonGetPosition(self)));
  // The cheap case: a target that lies within the present buffer needs no source access. Otherwise
  // a forward move reads and discards delta characters, and a backward one restarts the source and
  // discards p.
  if (LangBasics::MoveInBuffer(self, delta)) return;
  INT skip = delta;
  if (delta < 0) {
    // Must be tested before string, because a procedure source keeps its current result in string
    // as well, and rewinding that would return to the start of one piece, not of the data.
    if (!IsNil(d->procedure)) RaiseIO(self, IO::Failure);
    if (!IsNil(d->string)) {
      d->stringIndex = 0;
    } else if (!IsNil(d->file)) {
      IO::STREAM fs = PI::FileBodyOf(d->file)->stream;
      // A file can go back just to the index noted when the filter was made; without it the rewind
      // fails before anything has been changed.
      if (d->sourceBase == kUnknownBase || fs == nullptr) RaiseIO(self, IO::Failure);
      IO::SetIndex(fs, d->sourceBase);
    } else {
      RaiseIO(self, IO::Failure);
    }
    d->position = 0;
    self->bufferInputSize = self->bufferIndex = 0;
    // The coder's source stream has its own buffer, filled from the old place; it must be emptied
    // too or stale characters would come first. The table is compared before the cast, since
    // SourceData belongs to streams made with sourceProcs.
    if (d->source != nullptr && d->source->streamProcs == sourceProcs) {
      d->source->bufferIndex = d->source->bufferInputSize = 0;
      static_cast<SourceData *>(d->source->streamData)->ended = false;
    }
    skip = p;
  }
  // A target beyond the end stops at the end without an error.
  for (INT i = 0; i < skip && !IO::EndOf(self); i++) IO::GetChar(self);
}

// ---- the registry ----

struct FilterEntry {
  OperatorProc proc;
  Rope::REFTEXT name;
  FilterEntry *next;
  static constexpr const char *kTypeString = "PSFilter.FilterEntry";
};
// Registered filters, newest first, shared by the roots; Init copies them into each root it is
// called for, so an entry added later does not reach a root already set up.
FilterEntry *filters = nullptr;

// Does nothing when systemDict has no dictionary named FilterDict. Each root gets operator records
// of its own, so replacing a procedure through AddFilter leaves the roots already filled
// unchanged.
void Init(Root root, REF) {
  PSObject dict = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars("FilterDict"));
  if (IsNil(dict) || TypeOf(dict) != dictType) return;
  for (FilterEntry *e = filters; e != nullptr; e = e->next) {
    OperatorRep *rep = ZM::New<OperatorRep>();
    rep->proc = e->proc;
    rep->name = e->name;
    rep->code = 0;
    PSObject key = PI::CvX(PI::NameFromText(root, e->name));
    // FilterDict is read only for jobs; DictPut checks no access.
    PI::DictPut(root, dict, key, MakeObject(MakeHeader(operatorType, true), 0, rep));
  }
}

// ---- the common shape of the filter procedures ----

void PushFilter(Root root, IO::STREAM s, const char *description, CARD mode) {
  PI::Push(root, PI::FileFromStream(root, mode, s, PI::TextFromChars(description), false));
}

IO::STREAM NewStream(IO::StreamProcs procs, REF data, Rope::REFTEXT buffer) {
  IO::STREAM s = IO::CreateStream(procs, data);
  s->buffer = buffer;
  s->bufferIndex = s->bufferInputSize = s->bufferOutputSize = 0;
  return s;
}

// A source file must carry 1 or 2 in word; OutputFilterFromObject demands 3 of a target.
void MustBeInput(const PSObject &file) {
  if (file.word != 1 && file.word != 2) CommonError(invalidaccess);
}

// ---- the decoders over the shared coders ----

void Deliver(IO::STREAM self, InputFilterData *d, const ByteCoders::Decoded &r) {
  self->bufferIndex = 0;
  // The count is delivered even with end or bad, so bytes decoded before a damaged place can still
  // be read; atEnd then keeps the next fill from calling the coder again.
  self->bufferInputSize = r.count;
  if (r.end) d->atEnd = true;
  if (r.bad) d->damaged = d->atEnd = true;
}

// The coder's source, or NIL (and the end) when a file source was closed.
IO::STREAM CoderSource(IO::STREAM self, InputFilterData *d) {
  // Emptying the buffer first makes a null answer mean the end to the reader, as the fill then
  // returns with no bytes.
  self->bufferIndex = self->bufferInputSize = 0;
  if (d->atEnd) return nullptr;
  IO::STREAM src = SourceStream(d);
  if (src == nullptr) d->atEnd = true;
  return src;
}

uint8_t *Bytes(IO::STREAM self) { return reinterpret_cast<uint8_t *>(self->buffer->text); }

// Needs no decoder state between fills, which is why OpASCIIHexDecode sets none; the other coders
// here keep theirs in d->state.
void AsciiHexFillBuffer(IO::STREAM self, CARD) {
  InputFilterData *d = In(self);
  IO::STREAM src = CoderSource(self, d);
  if (src != nullptr) Deliver(self, d, ByteCoders::AsciiHexDecode(src, Bytes(self), Capacity(self)));
}

void Ascii85FillBuffer(IO::STREAM self, CARD) {
  InputFilterData *d = In(self);
  IO::STREAM src = CoderSource(self, d);
  if (src != nullptr)
    Deliver(self, d, ByteCoders::Ascii85Decode(static_cast<ByteCoders::Ascii85Decoder>(d->state), src, Bytes(self),
                                               Capacity(self)));
}

void RunLengthFillBuffer(IO::STREAM self, CARD) {
  InputFilterData *d = In(self);
  IO::STREAM src = CoderSource(self, d);
  if (src != nullptr)
    Deliver(self, d, ByteCoders::RunLengthDecode(static_cast<ByteCoders::RunLengthDecoder>(d->state), src,
                                                 Bytes(self), Capacity(self)));
}

void LZWFillBuffer(IO::STREAM self, CARD) {
  InputFilterData *d = In(self);
  IO::STREAM src = CoderSource(self, d);
  if (src != nullptr)
    Deliver(self, d, ByteCoders::LZWDecode(static_cast<ByteCoders::LZWDecoder>(d->state), src, Bytes(self),
                                           Capacity(self)));
}

// ---- the encoders: the coder's characters drained into the target ----

struct Drain {
  OutputFilterData *data;
  // A staging area for encoded characters, on the stack for the length of one put; what it holds
  // must be drained before Encode returns.
  uint8_t room[256];
};

// Handed to the coder through the sink, to be called when room is full, and by Encode for the
// remainder. It passes the running total back in written and makes the room free again.
void DrainToTarget(ByteCoders::Sink &sink) {
  Drain *dr = static_cast<Drain *>(sink.target);
  for (uint8_t *p = sink.start; p < sink.at; p++) WriteEncodeChar(dr->data, *p);
  sink.written = dr->data->written;
  sink.at = sink.start;
}

template <class F>
void Encode(IO::STREAM self, F &&body) {
  Drain dr{};
  dr.data = Out(self);
  // written starts from the total of earlier puts rather than from 0, so the coder sees one
  // continuous output across buffers.
  ByteCoders::Sink sink{dr.room, dr.room, dr.room + sizeof dr.room, dr.data->written, &DrainToTarget, &dr};
  body(sink);
  DrainToTarget(sink);
}

void AsciiHexPutBuffer(IO::STREAM self, bool final) {
  Encode(self, [&](ByteCoders::Sink &sink) { ByteCoders::AsciiHexEncode(Bytes(self), self->bufferIndex, final, sink); });
  self->bufferIndex = 0;
}

void Ascii85PutBuffer(IO::STREAM self, bool final) {
  CARD n = self->bufferIndex, taken = 0;
  Encode(self, [&](ByteCoders::Sink &sink) { taken = ByteCoders::Ascii85Encode(Bytes(self), n, final, sink); });
  // Bytes the coder did not take move to the front and wait for more input. With n 6 and taken 4,
  // bytes 4 and 5 move to places 0 and 1 and bufferIndex becomes 2. The ranges can overlap, hence
  // memmove.
  if (taken < n) std::memmove(Bytes(self), Bytes(self) + taken, n - taken);
  self->bufferIndex = n - taken;
}

void RunLengthPutBuffer(IO::STREAM self, bool final) {
  Encode(self,
         [&](ByteCoders::Sink &sink) { ByteCoders::RunLengthEncode(Bytes(self), self->bufferIndex, final, sink); });
  self->bufferIndex = 0;
}

// ---- SubFileDecode ----

struct SubFileState {
  PSObject eod;
  // With an empty end string this is the number of bytes still to deliver and counts down, 0
  // meaning no limit. With a non-empty one it is the number of occurrences to pass, 0 meaning that
  // the data stop before the first.
  INT count;
  CARD length;
  INT found;
  // Characters of the end string matched so far, kept below length between fills. The held
  // characters are not stored, because they equal the first match characters of eod; they survive
  // from one fill to the next in this way.
  CARD match;
  static constexpr const char *kTypeString = "PSFilter.SubFileState";
};

// The match length after c follows a match of m characters of the string
// (Knuth-Morris-Pratt by direct search; the strings are short).  held
// answers how many of the held characters are no longer part of a match.
CARD Advance(const uint8_t *s, CARD m, uint8_t c, CARD &released) {
  // m must be less than the length of the string, because s[m] is read; the callers go back to 0
  // after a full match.
  if (s[m] == c) {
    released = 0;
    return m + 1;
  }
  // Looks for the longest shorter match, so the smallest shift wins. For "aab" with m 2 and c 'a',
  // shift 1 fits: released is 1 and the new match is 2, which means the first held 'a' is data and
  // the last two are still held.
  for (CARD sh = 1; sh < m; sh++) {
    if (std::memcmp(s + sh, s, m - sh) == 0 && s[m - sh] == c) {
      released = sh;
      return m - sh + 1;
    }
  }
  // No held character can begin a match any more, though c itself may start a new one.
  released = m;
  return s[0] == c ? 1 : 0;
}

// Copies into to, up to room characters, what the source holds ready
// (its string's characters, or those buffered by its file's stream) before
// the first stop character; answers how many (0 when nothing is at hand).
CARD CopyUpTo(InputFilterData *d, uint8_t *to, CARD room, uint8_t stop) {
  const uint8_t *from = nullptr;
  CARD avail = 0;
  IO::STREAM fs = nullptr;
  if (!IsNil(d->string)) {
    // An unreadable or used-up string answers 0, which sends the caller to ReadDecodeChar; that
    // raises the access error or moves on to the next piece.
    if (Access(d->string) < 2 || d->stringIndex >= Length(d->string)) return 0;
    from = PI::StringBytes(d->string) + d->stringIndex;
    avail = Length(d->string) - d->stringIndex;
  } else if (IsNil(d->procedure) && !IsNil(d->file)) {
    fs = PI::FileBodyOf(d->file)->stream;
    if (fs == nullptr || fs->bufferIndex >= fs->bufferInputSize) return 0;
    from = reinterpret_cast<const uint8_t *>(fs->buffer->text) + fs->bufferIndex;
    avail = fs->bufferInputSize - fs->bufferIndex;
  } else {
    return 0;
  }
  CARD k = avail < room ? avail : room;
  // Searching just the first k bytes keeps within both the source and the room. The stop character
  // itself stays unread.
  if (const void *hit = std::memchr(from, stop, k)) k = static_cast<CARD>(static_cast<const uint8_t *>(hit) - from);
  std::memcpy(to, from, k);
  AddToPosition(d, k);
  if (fs != nullptr) {
    // Advances the file stream's own index, so a later read of that file continues exactly after
    // the bytes copied.
    fs->bufferIndex += k;
  } else {
    d->stringIndex += k;
  }
  return k;
}

void SubFileFillBuffer(IO::STREAM self, CARD) {
  InputFilterData *d = In(self);
  SubFileState *st = static_cast<SubFileState *>(d->state);
  self->bufferIndex = self->bufferInputSize = 0;
  if (d->atEnd) return;
  uint8_t *to = Bytes(self);
  CARD cap = Capacity(self), n = 0;
  if (st->length == 0) {
    CARD want = cap;
    // The limit applies before reading, so the source is not read past count. With count 100 and a
    // 64 byte buffer the fills deliver 64 and then 36, and the second one sets atEnd.
    if (st->count > 0 && static_cast<CARD>(st->count) < want) want = static_cast<CARD>(st->count);
    bool ended = false;
    while (n < want && !ended) n += IdentityInto(d, to + n, want - n, want - n, ended);
    self->bufferInputSize = n;
    if (ended) {
      d->atEnd = true;
    } else if (st->count > 0) {
      st->count -= static_cast<INT>(n);
      if (st->count == 0) d->atEnd = true;
    }
    return;
  }
  const uint8_t *s = PI::StringBytes(st->eod);
  if (st->count > 0) {
    // Every character is data; the filter ends after the count-th
    // occurrence of the string.
    auto next = [&] { return static_cast<int>(ReadDecodeChar(d)); };
    // A full match resets to 0, so occurrences do not overlap: "aaa" holds "aa" once. released is
    // not used because nothing is held back in this mode.
    auto match = [&](uint8_t c) {
      CARD released = 0;
      st->match = Advance(s, st->match, c, released);
      if (st->match != st->length) return false;
      st->match = 0;
      return true;
    };
    if (ByteCoders::CountedSubFile(to, cap, n, st->found, st->count, next, match)) d->atEnd = true;
    self->bufferInputSize = n;
    return;
  }
  // Count 0: the data before the first occurrence; characters that may
  // begin it are held back (they are the string's first match characters).
  while (n + st->length < cap || n == 0) {
    if (st->match == 0 && n + st->length < cap) {
      // Nothing held back: the characters up to the next one that may begin
      // the string are data, copied straight from what the source has at
      // hand (its string, or its file's buffer) as they would be read.
      CARD k = CopyUpTo(d, to + n, cap - st->length - n, s[0]);
      n += k;
      if (k > 0) continue;
    }
    INT c = ReadDecodeChar(d);
    if (c < 0) {
      // The source ended inside a partial match, so the held characters were data after all; they
      // are written from the string, which they equal.
      std::memcpy(to + n, s, st->match);
      n += st->match;
      st->match = 0;
      d->atEnd = true;
      break;
    }
    CARD released = 0;
    CARD m = st->match;
    // With the string "aab" and the input "aaab", the third 'a' releases one 'a' and keeps the
    // match at 2; 'b' then completes it. The filter delivers "a" and leaves the source just after
    // the string.
    CARD next = Advance(s, m, static_cast<uint8_t>(c), released);
    std::memcpy(to + n, s, released);
    n += released;
    if (next == 0 && (m == 0 || released == m) && s[0] != c) to[n++] = static_cast<uint8_t>(c);
    st->match = next;
    if (next == st->length) {
      // The end string is consumed but not delivered. Clearing the match discards the held
      // characters.
      d->atEnd = true;
      st->match = 0;
      break;
    }
  }
  self->bufferInputSize = n;
}

// ---- the filter procedures ----

IO::STREAM DecodeFilter(Root root, FillBufferProc fill, Rope::REFTEXT buffer = nullptr) {
  return InputFilterFromObject(root, PI::Pop(root), fill, buffer);
}

void OpIdentityDecode(Root root) {
  PushFilter(root, DecodeFilter(root, &IdentityFillBuffer), "identity decode filter", 0);
}
void OpIdentityEncode(Root root) {
  PushFilter(root, OutputFilterFromObject(root, PI::Pop(root), &IdentityPutBuffer, nullptr), "identity encode filter", 1);
}
void OpASCIIHexDecode(Root root) {
  PushFilter(root, DecodeFilter(root, &AsciiHexFillBuffer), "ASCII decode filter", 0);
}
void OpASCIIHexEncode(Root root) {
  PushFilter(root, OutputFilterFromObject(root, PI::Pop(root), &AsciiHexPutBuffer, nullptr), "ASCII encode filter", 1);
}
void OpASCII85Decode(Root root) {
  IO::STREAM s = DecodeFilter(root, &Ascii85FillBuffer);
  // Creating the filter reads nothing, so the state can be set afterwards, but it must be there
  // before the first fill.
  In(s)->state = ByteCoders::NewAscii85Decoder();
  PushFilter(root, s, "ASCII85 decode filter", 0);
}
void OpASCII85Encode(Root root) {
  PushFilter(root, OutputFilterFromObject(root, PI::Pop(root), &Ascii85PutBuffer, nullptr), "ASCII85 encode filter",
             1);
}
void OpRunLengthDecode(Root root) {
  IO::STREAM s = DecodeFilter(root, &RunLengthFillBuffer);
  In(s)->state = ByteCoders::NewRunLengthDecoder();
  PushFilter(root, s, "RunLength decode filter", 0);
}
void OpRunLengthEncode(Root root) {
  INT size = PI::PopInt(root);
  // The buffer holds one record; its capacity is a 15-bit count.
  if (size < 0 || size >= 32768) PI::RangeCheck();
  // The operand is the largest record in bytes; 0 stands for no preference and gives 128.
  if (size == 0) size = 128;
  IO::STREAM s = OutputFilterFromObject(root, PI::Pop(root), &RunLengthPutBuffer, RefText::New(size));
  // Sets the limit to exactly the operand, so a put is due after size bytes even if the buffer's
  // maxLength differs.
  s->bufferOutputSize = static_cast<CARD>(size);
  PushFilter(root, s, "RunLength encode filter", 1);
}
void OpLZWDecode(Root root) {
  IO::STREAM s = DecodeFilter(root, &LZWFillBuffer);
  In(s)->state = ByteCoders::NewLZWDecoder(ByteCoders::LZWParams{});
  PushFilter(root, s, "LZW decode filter", 0);
}
void OpSubFileDecode(Root root) {
  // The end string lies on top of the stack, then the count, then the source, which DecodeFilter
  // pops last.
  PSObject eod = PI::PopString(root, 2);
  INT count = PI::PopInt(root);
  if (count < 0) PI::RangeCheck();
  CARD len = Length(eod);
  CARD size = kDefaultBuffer;
  // Without an end string a small count needs no more room: count 10 gives 10 bytes. Count 2 is
  // raised to 4 below, and the fill still stops at 2.
  if (len == 0 && count > 0 && static_cast<CARD>(count) < size) size = static_cast<CARD>(count);
  // SubFileFillBuffer relies on a buffer at least as long as the end string; a string too long for
  // a buffer is a range error.
  if (len > size) size = len;
  if (size < 4) size = 4;
  if (size > PSVM::kMaxTextLength) PI::RangeCheck();
  IO::STREAM s = DecodeFilter(root, &SubFileFillBuffer, RefText::New(static_cast<INT>(size)));
  SubFileState *st = ZM::New<SubFileState>();
  st->eod = eod;
  st->count = count;
  st->length = len;
  In(s)->state = st;
  PushFilter(root, s, "SubFile decode filter", 0);
}

void Start() {
  // The tables come first, because streams made by the registered operators point to them.
  filterAtom = Atom::MakeAtom(Rope::FromCString("PSFilter"));
  inputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                      .klass = filterAtom,
                                      .getChar = &CommonGetChar,
                                      .unsafeGetBlock = &CommonUnsafeGetBlock,
                                      .endOf = &CommonEndOf,
                                      .charsAvail = &CommonCharsAvail,
                                      .backup = &CommonBackup,
                                      .close = &CommonClose,
                                      .getIndex = &CommonGetPosition,
                                      .setIndex = &CommonSetPosition});
  outputProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                                       .klass = filterAtom,
                                       .putChar = &CommonPutChar,
                                       .flush = &CommonFlush,
                                       .close = &CommonClose});
  sourceProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                       .klass = Atom::MakeAtom(Rope::FromCString("PSFilterSource")),
                                       .getChar = &SourceGetChar,
                                       .endOf = &SourceEndOf});
  AddFilter(ZM::ProcOf<&OpASCIIHexDecode>(), "ASCIIHexDecode");
  AddFilter(ZM::ProcOf<&OpASCIIHexEncode>(), "ASCIIHexEncode");
  AddFilter(ZM::ProcOf<&OpASCII85Decode>(), "ASCII85Decode");
  AddFilter(ZM::ProcOf<&OpASCII85Encode>(), "ASCII85Encode");
  AddFilter(ZM::ProcOf<&OpRunLengthDecode>(), "RunLengthDecode");
  AddFilter(ZM::ProcOf<&OpRunLengthEncode>(), "RunLengthEncode");
  AddFilter(ZM::ProcOf<&OpSubFileDecode>(), "SubFileDecode");
  AddFilter(ZM::ProcOf<&OpIdentityEncode>(), "NullEncode");
  AddFilter(ZM::ProcOf<&OpIdentityDecode>(), "IdentityDecode");
  AddFilter(ZM::ProcOf<&OpIdentityEncode>(), "IdentityEncode");
  AddFilter(ZM::ProcOf<&OpLZWDecode>(), "LZWDecode");
  // Registered here to run later for a root, when its FilterDict can be looked up.
  PSPlus::PostInitRegister(ZM::ProcOf<&Init>(), nullptr);
}

}  // namespace

// ---- the interface ----

InputFilterData *InputDataOf(IO::STREAM s) {
  if (s == nullptr || s->streamProcs != inputProcs) return nullptr;
  return In(s);
}
OutputFilterData *OutputDataOf(IO::STREAM s) {
  if (s == nullptr || s->streamProcs != outputProcs) return nullptr;
  return Out(s);
}

IO::STREAM SourceStream(InputFilterData *d) {
  if (!IsNil(d->file) && IsNil(d->string)) {
    // A file source is read through its own stream, buffer and all.
    return PI::FileBodyOf(d->file)->stream;
  }
  // Made on first use and kept, since characters the coder has not yet read stay in its buffer
  // between fills.
  if (d->source == nullptr) {
    SourceData *sd = ZM::New<SourceData>();
    sd->data = d;
    d->source = NewStream(sourceProcs, sd, RefText::New(static_cast<INT>(kDefaultBuffer)));
  }
  return d->source;
}

IO::STREAM InputFilterFromObject(Root root, PSObject source, FillBufferProc fill, Rope::REFTEXT buffer) {
  InputFilterData *d = ZM::New<InputFilterData>();
  d->sourceBase = kUnknownBase;
  d->root = root;
  CARD n = kDefaultBuffer;
  CARD t = TypeOf(source);
  if (t == stringType) {
    // The data are read through the filter: the string must be readable.
    source = PI::StringFromObject(source, 2);
    // Without a fill function the caller wants the plain source, and a string then starts over at
    // its end instead of ending.
    if (fill == nullptr) d->repeatString = true;
    d->string = source;
    n = Length(source) < kDefaultBuffer ? Length(source) : kDefaultBuffer;
  } else if (t == fileType) {
    MustBeInput(source);
    IO::STREAM fs = PI::FileBodyOf(source)->stream;
    if (fs == nullptr) CommonError(ioerror);
    if (IO::GetInfo(fs).variety == IO::StreamVariety::output) CommonError(invalidaccess);
    // The file's own stream is returned after the access checks, with no filter data of this
    // module added.
    if (fill == nullptr) return fs;
    // Not every stream can tell its index. An IO error leaves sourceBase unknown, which rules out
    // a later rewind but not reading; other errors pass through.
    ZM::Catch([&] { d->sourceBase = IO::GetIndex(fs); },
              [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    d->file = source;
  } else if (IsExec(source)) {
    d->procedure = source;
  } else {
    PI::TypeCheck();
  }
  d->fill = fill != nullptr ? fill : &IdentityFillBuffer;
  // The minimum of 4 gives an empty string a usable buffer and lets it hold a whole four byte
  // group of ASCII85.
  return NewStream(inputProcs, d, buffer != nullptr ? buffer : RefText::New(static_cast<INT>(n < 4 ? 4 : n)));
}

IO::STREAM OutputFilterFromObject(Root root, PSObject target, PutBufferProc put, Rope::REFTEXT buffer) {
  OutputFilterData *d = ZM::New<OutputFilterData>();
  d->targetBase = kUnknownBase;
  d->root = root;
  CARD n = kDefaultBuffer;
  CARD t = TypeOf(target);
  if (t == stringType) {
    // No job writes through a filter into a string it may not write.
    target = PI::StringFromObject(target, 3);
    d->string = target;
    n = Length(target) < kDefaultBuffer ? Length(target) : kDefaultBuffer;
  } else if (t == fileType) {
    // An input file is no target.
    if (target.word != 3) CommonError(invalidaccess);
    IO::STREAM fs = PI::FileBodyOf(target)->stream;
    if (fs == nullptr) CommonError(ioerror);
    if (IO::GetInfo(fs).variety == IO::StreamVariety::input) CommonError(invalidaccess);
    ZM::Catch([&] { d->targetBase = IO::GetIndex(fs); },
              [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
    if (put == nullptr) return fs;
    d->file = target;
  } else if (IsExec(target)) {
    d->procedure = target;
  } else {
    PI::TypeCheck();
  }
  d->put = put != nullptr ? put : &IdentityPutBuffer;
  IO::STREAM s = NewStream(outputProcs, d, buffer != nullptr ? buffer : RefText::New(static_cast<INT>(n < 4 ? 4 : n)));
  s->bufferOutputSize = s->buffer->maxLength;
  return s;
}

INT ReadDecodeChar(InputFilterData *d) {
  for (;;) {
    if (!IsNil(d->string)) {
      if (Access(d->string) < 2) CommonError(invalidaccess);
      CARD len = Length(d->string);
      if (d->stringIndex < len) {
        AddToPosition(d, 1);
        return PI::StringBytes(d->string)[d->stringIndex++];
      }
      // An empty string is the end of the data. It stays in place with index 0, so later calls
      // answer -1 again without running the procedure, and an empty repeating string cannot loop.
      if (d->stringIndex == 0) return -1;
      if (d->repeatString) {
        // Character 0 is answered here, so the index continues at 1: after "abc" comes 'a' again,
        // then 'b'.
        d->stringIndex = 1;
        AddToPosition(d, 1);
        return PI::StringBytes(d->string)[0];
      }
      // Dropping the used-up string lets the next turn reach the procedure; a plain string source
      // has nothing behind it and ends with -1.
      d->string = PSObject{};
      continue;
    }
    if (!IsNil(d->procedure)) {
      PI::Execute(d->root, d->procedure, false);
      PSObject r = PI::Pop(d->root);
      if (TypeOf(r) != stringType) PI::TypeCheck();
      d->string = r;
      d->stringIndex = 0;
      if (Length(r) == 0) return -1;
      continue;
    }
    if (!IsNil(d->file)) {
      IO::STREAM fs = PI::FileBodyOf(d->file)->stream;
      if (fs == nullptr || IO::EndOf(fs)) return -1;
      AddToPosition(d, 1);
      return static_cast<uint8_t>(IO::GetChar(fs));
    }
    return -1;
  }
}

void WriteEncodeChar(OutputFilterData *d, CARD c) {
  for (;;) {
    // For a string or procedure target the current string is filled first. When it is full the
    // procedure is asked for another; a plain string target has no procedure or file behind it and
    // ends in ioerror.
    if (!IsNil(d->string) && d->stringIndex < Length(d->string)) {
      PI::StringPut(d->root, d->string, d->stringIndex++, c);
      d->written++;
      return;
    }
    if (!IsNil(d->procedure)) {
      // The procedure receives the filled string and true and must answer with the next one. If it
      // answers 5 character strings, it is called with an empty string first and then again when
      // the sixth character is due.
      PI::Push(d->root, WrittenSoFar(d));
      PI::PushBool(d->root, true);
      PI::Execute(d->root, d->procedure, false);
      PSObject r = PI::Pop(d->root);
      if (TypeOf(r) != stringType) PI::TypeCheck();
      if (Access(r) < 3) CommonError(invalidaccess);
      // An empty string would give no room, and the loop would call the procedure again without
      // end.
      if (Length(r) == 0) PI::RangeCheck();
      d->string = r;
      d->stringIndex = 0;
      continue;
    }
    if (!IsNil(d->file)) {
      PI::Write(d->file, c);
      d->written++;
      return;
    }
    CommonError(ioerror);
  }
}

void AddFilter(OperatorProc proc, const char *name) {
  // A name registered twice keeps one entry with the later procedure, so a filter can be replaced
  // without leaving a duplicate for Init.
  for (FilterEntry *e = filters; e != nullptr; e = e->next) {
    CARD len = static_cast<CARD>(std::strlen(name));
    if (e->name->length == len && std::memcmp(e->name->text, name, len) == 0) {
      e->proc = proc;
      return;
    }
  }
  FilterEntry *e = ZM::New<FilterEntry>();
  e->proc = proc;
  e->name = PI::TextFromChars(name);
  e->next = filters;
  filters = e;
}

}  // namespace PSFilter

void PSFilterStart() {
  // Runs first, so the stream tables and the registry's first entries exist before
  // InterleavedStart.
  PSFilter::Start();
  PSFilter::InterleavedStart();
}
