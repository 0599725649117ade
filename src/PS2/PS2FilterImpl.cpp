// The filter stream framework: the input and output filter classes, reading
// raw data sources (strings, files, procedures) and writing raw data
// targets, the identity filters, the filter file objects, and the registry
// of filter operators behind FilterDict.

#include <cstring>

#include "IO.h"
#include "ImagerSys.h"
#include "LangBasics.h"
#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Filter {

using namespace PS2Prelude;

namespace {

// Upper bound on the scratch buffer a filter asks for. A string source or target shorter than this
// asks only for its own length, so a 100-byte string requests 100 bytes and a 10000-byte one
// requests 4096.
constexpr CARD kBufferRequest = 4096;

struct FilterEntryRep {
  PS2Types::OperatorProc proc;
  ROPE name;
  FilterEntryRep *next;
  static constexpr const char *kTypeString = "PS2Filter.FilterEntry";
};
// Head of the registry, newest entry first. AddFilter changes it and Init copies it into a root's
// FilterDict.
FilterEntryRep *filters;

// Two stream classes for each direction, which differ only in their close procedure: the scratch
// class gives its buffer back to the pool, while the given class leaves the buffer to the caller
// that supplied it.
IO::StreamProcs inputScratchProcs, inputGivenProcs, outputScratchProcs, outputGivenProcs;

bool IsInputClass(IO::StreamProcs p) { return p == inputScratchProcs || p == inputGivenProcs; }
bool IsOutputClass(IO::StreamProcs p) { return p == outputScratchProcs || p == outputGivenProcs; }

// Null for an output filter and for a closed one, since CommonClose clears streamData. The stream
// procedures below take null as the sign of a closed stream.
InputFilterData InData(IO::STREAM s) {
  return ZM::IsType<InputFilterDataRep>(s->streamData) ? static_cast<InputFilterData>(s->streamData) : nullptr;
}
OutputFilterData OutData(IO::STREAM s) {
  return ZM::IsType<OutputFilterDataRep>(s->streamData) ? static_cast<OutputFilterData>(s->streamData) : nullptr;
}
InputFilterData InDataOrClosed(IO::STREAM s) {
  InputFilterData d = InData(s);
  if (d == nullptr) IO::RaiseError(IO::StreamClosed, s);
  return d;
}

// Unread bytes in the buffer. The comparison comes first because the operands are unsigned: an
// index beyond the size must give 0, not a huge count.
CARD Buffered(IO::STREAM s) { return s->bufferInputSize > s->bufferIndex ? s->bufferInputSize - s->bufferIndex : 0; }

// Every fill of every filter, whatever reads it: the bytes it delivered are
// work on the thread's poll (a filter can make one reading operator as long
// as it likes: a chain of filters, a procedure source).  The poll comes
// once the buffer is whole, so what it raises leaves the bytes to be read.
void Fill(IO::STREAM s, InputFilterData d, CARD wanted) {
  d->fill(s, wanted);
  // The extra 1 makes a fill that delivered nothing count as work too, so a long run of empty
  // fills still advances the poll.
  ImagerSys::PollWork(static_cast<INT>(s->bufferInputSize) + 1);
}

// Fills an exhausted buffer; bad data met now or before raises ioerror once
// the buffer holds nothing more.
void Refill(IO::STREAM s, InputFilterData d, CARD wanted) {
  Fill(s, d, wanted);
  if (d->error && Buffered(s) == 0) PI::IOError();
}

// ---- the input filter class ----

CHAR CommonGetChar(IO::STREAM s) {
  InputFilterData d = InData(s);
  if (d == nullptr) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  if (Buffered(s) == 0) {
    // Unlike Refill, an error raises here even when the fill also delivered bytes. Those bytes
    // stay in the buffer, and the next call returns them without a fill.
    Fill(s, d, 1);
    if (d->error) PI::IOError();
  }
  if (Buffered(s) == 0) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return s->buffer->text[s->bufferIndex++];
}

// Copies from the buffer and refills it until the block is full or a fill brings nothing. A short
// count therefore means the end of the data, and a closed stream gives 0.
INT CommonUnsafeGetBlock(IO::STREAM s, Rope::UnsafeBlock block) {
  InputFilterData d = InData(s);
  if (d == nullptr) return 0;
  CARD want = static_cast<CARD>(block.count), got = 0;
  char *to = block.base + block.startIndex;
  bool filled = false;
  while (got < want) {
    if (Buffered(s) == 0) {
      // With an error pending the end is not taken as a normal one: the loop goes on to the fill,
      // and the check after the loop raises.
      if (d->eod && !d->error) break;
      Fill(s, d, want - got);
      filled = true;
      if (Buffered(s) == 0) break;
    }
    CARD k = Buffered(s);
    if (k > want - got) k = want - got;
    std::memcpy(to + got, s->buffer->text + s->bufferIndex, k);
    s->bufferIndex += k;
    got += k;
  }
  // A call served wholly from the buffer, with bytes left over, returns normally even if an error
  // is pending. Once this call has filled, or has used the last byte, the error is raised in place
  // of the count, although bytes may already be in the caller's block.
  if (d->error && (filled || Buffered(s) == 0)) PI::IOError();
  return static_cast<INT>(got);
}

// May fill the buffer, and so run a source procedure, because the end is only known after trying
// to get a byte. The byte it finds stays unread.
BOOL CommonEndOf(IO::STREAM s) {
  InputFilterData d = InData(s);
  if (d == nullptr || s->buffer == nullptr) return true;
  if (Buffered(s) > 0) return false;
  // Bad data ends in ioerror, not in an end of file that looks like success.
  if (d->error) PI::IOError();
  if (d->eod) return true;
  Refill(s, d, 1);
  return Buffered(s) == 0;
}

// Does not fill: 0 means that nothing is buffered but the end has not been seen, -1 that the
// stream is at its end or closed.
INT CommonCharsAvail(IO::STREAM s, BOOL) {
  InputFilterData d = InData(s);
  if (d == nullptr || s->buffer == nullptr) return -1;
  if (Buffered(s) > 0) return static_cast<INT>(Buffered(s));
  return d->eod ? -1 : 0;
}

// Only a character still in the buffer just before the index can be put back, and it must be the
// same one. Right after a fill the index is 0, so backing up then raises IllegalBackup.
void CommonBackup(IO::STREAM s, CHAR c) {
  if (s->buffer != nullptr && s->bufferIndex > 0 && s->bufferIndex <= s->bufferInputSize &&
      s->buffer->text[s->bufferIndex - 1] == c) {
    s->bufferIndex--;
    return;
  }
  IO::RaiseError(IO::IllegalBackup, s);
}

INT CommonGetPosition(IO::STREAM s) {
  InputFilterData d = InDataOrClosed(s);
  if (s->buffer == nullptr) return d->delivered;
  // The count of delivered bytes includes those still unread, which are taken off again: with 300
  // delivered and 60 of them unread, the position is 240.
  return static_cast<INT>(static_cast<CARD>(d->delivered) - Buffered(s));
}

// Reads and drops n bytes (fewer when the data end first).
void Skip(IO::STREAM s, InputFilterData d, INT n) {
  while (n > 0) {
    if (Buffered(s) == 0) {
      if (d->eod && !d->error) return;
      Refill(s, d, static_cast<CARD>(n));
      if (Buffered(s) == 0) return;
    }
    CARD k = Buffered(s);
    if (k > static_cast<CARD>(n)) k = static_cast<CARD>(n);
    s->bufferIndex += k;
    n -= static_cast<INT>(k);
  }
}

// Tries three ways in turn: moving the index within the buffer, reading forward and dropping
// bytes, and, for a raw string source only, starting again from the first byte. Skipping past the
// end of the data stops there quietly.
void CommonSetPosition(IO::STREAM s, INT p) {
  if (p < 0) IO::RaiseError(IO::BadIndex, s);
  InputFilterData d = InDataOrClosed(s);
  INT distance = static_cast<INT>(static_cast<CARD>(p) - static_cast<CARD>(CommonGetPosition(s)));
  if (LangBasics::MoveInBuffer(s, distance)) return;
  if (distance > 0) {
    Skip(s, d, distance);
    return;
  }
  // Back beyond the buffer: only a raw string source can be read again; a
  // decoder's state cannot be rewound, and a procedure cannot be restarted.
  if (d->fill != &IdentityFillBuffer || IsNil(d->origin)) IO::RaiseError(IO::Failure, s);
  // IdentityFillBuffer drops its string once it is used up, so the string has to be restored from
  // origin. The count and the buffer are cleared with it, which makes the position 0 before p
  // bytes are skipped.
  d->string = d->origin;
  d->stringPos = 0;
  d->eod = false;
  d->delivered = 0;
  s->bufferIndex = s->bufferInputSize = 0;
  Skip(s, d, p);
}

// ---- the output filter class ----

void CommonPutChar(IO::STREAM s, CHAR c) {
  OutputFilterData d = OutData(s);
  if (d == nullptr) {
    if (InData(s) != nullptr) IO::RaiseError(IO::NotImplementedForThisStream, s);
    IO::RaiseError(IO::StreamClosed, s);
  }
  if (s->bufferIndex >= s->bufferOutputSize) {
    // putBuffer has to make room by lowering bufferIndex. If it did not, the store below would run
    // past the buffer, hence the second test.
    d->putBuffer(s, false);
    if (s->bufferIndex >= s->bufferOutputSize) PI::IOError();
  }
  s->buffer->text[s->bufferIndex++] = c;
}

void CommonFlush(IO::STREAM s) {
  OutputFilterData d = OutData(s);
  if (d == nullptr) {
    if (InData(s) != nullptr) IO::RaiseError(IO::NotImplementedForThisStream, s);
    IO::RaiseError(IO::StreamClosed, s);
  }
  if (s->bufferIndex != 0) d->putBuffer(s, false);
  // Emptying this filter's buffer only moves the bytes into the target file's stream, so that file
  // is flushed as well. String and procedure targets have nothing further to flush.
  if (TypeOf(d->file) == fileType && d->file.word == unlimited) PI::FlushFile(d->file);
}

// Serves both directions. Afterwards streamData is null, so later calls see a closed stream and a
// second close raises StreamClosed.
void CommonClose(IO::STREAM s, BOOL abort) {
  if (InputFilterData d = InData(s)) {
    // Without a file, source is the identity stream that InputFilterFromObject made. With a file,
    // source is the file's own stream, which stays open. The choice is made before the fields are
    // cleared.
    IO::STREAM own = (IsNil(d->file) && d->source != nullptr) ? d->source : nullptr;
    d->file = PS2Object{};
    d->source = nullptr;
    PS2FilterPrivate::FreeLZWState(d->state);
    d->state = nullptr;
    // The identity stream made over a string or procedure belongs to this
    // filter alone: its buffer goes back to the pool.
    if (own != nullptr && InData(own) != nullptr) IO::Close(own, abort);
  } else if (OutputFilterData d = OutData(s)) {
    if (!abort) {
      // The true argument marks the last call, in which an encoder can write out what it still
      // holds. An aborted close skips this and the procedure's final call.
      d->putBuffer(s, true);
      if (!IsNil(d->proc)) {
        PS2Root root = d->root;
        // The procedure's last call gets only the filled part of its string, with false for no
        // more data: 30 bytes written into a string of 100 pass a 30-byte interval. The string it
        // returns is popped and dropped.
        PS2Object part = IsNil(d->string) ? PI::StringCreate(root, 0)
                                          : PI::StringGetInterval(d->string, 0, static_cast<INT>(d->stringPos));
        PI::Push(root, part);
        PI::Push(root, falseObject);
        PI::Execute(root, d->proc, false);
        PI::PopString(root);
      }
    }
    d->string = PS2Object{};
    d->proc = PS2Object{};
    d->stringPos = 0;
  } else {
    IO::RaiseError(IO::StreamClosed, s);
  }
  s->bufferInputSize = s->bufferOutputSize = s->bufferIndex = 0;
  s->buffer = nullptr;
  s->streamData = nullptr;
}

void CommonCloseScratch(IO::STREAM s, BOOL abort) {
  // The pointer is saved first because CommonClose clears it, and released last because putBuffer
  // still reads the buffer during the close. If the stream was already closed, CommonClose raises
  // and nothing is released a second time.
  Rope::REFTEXT buffer = s->buffer;
  CommonClose(s, abort);
  RefText::ReleaseScratch(buffer);
}

void Start() {
  Atom::ATOM klass = Atom::MakeAtom(Rope::FromCString("PS2Filter"));
  for (bool scratch : {true, false}) {
    IO::StreamProcsArgs in;
    in.variety = IO::StreamVariety::input;
    in.klass = klass;
    in.getChar = &CommonGetChar;
    in.unsafeGetBlock = &CommonUnsafeGetBlock;
    in.endOf = &CommonEndOf;
    in.charsAvail = &CommonCharsAvail;
    in.backup = &CommonBackup;
    in.close = scratch ? &CommonCloseScratch : &CommonClose;
    in.getIndex = &CommonGetPosition;
    in.setIndex = &CommonSetPosition;
    (scratch ? inputScratchProcs : inputGivenProcs) = IO::CreateStreamProcs(in);
    IO::StreamProcsArgs out;
    out.variety = IO::StreamVariety::output;
    out.klass = klass;
    out.putChar = &CommonPutChar;
    out.flush = &CommonFlush;
    out.close = scratch ? &CommonCloseScratch : &CommonClose;
    (scratch ? outputScratchProcs : outputGivenProcs) = IO::CreateStreamProcs(out);
  }
  PS2FilterPrivate::StartLZW();
}
// The stream classes must exist before a stream is made or compared with them, so the entry points
// that do so call Ensure first.
ZM::LazyStart start{&Start};

Rope::REFTEXT Text(const char *t) { return Rope::ToRefText(Rope::FromCString(t)); }

// With self given, a closed file yields null and the caller treats it as the end of the data. With
// null for self, a closed file raises ioerror.
IO::STREAM StreamOf(const PS2Object &file, IO::STREAM self) {
  FileRep *rec = PI::FileRecord(file);
  if (rec == nullptr || rec->stream == nullptr) {
    if (self != nullptr) return nullptr;
    PI::IOError();
  }
  return rec->stream;
}

// Streams that cannot tell their position raise IO::Error, which becomes kPositionUnknown here.
// Anything else raised passes through.
INT PositionOrUnknown(IO::STREAM s) {
  INT pos = kPositionUnknown;
  ZM::Catch([&] { pos = IO::GetIndex(s); },
            [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  return pos;
}

}  // namespace

// Tells whether any stream is one of these input filters: null for other streams, for output
// filters and for closed ones.
InputFilterData InputData(IO::STREAM stream) {
  start.Ensure();
  return stream != nullptr && IsInputClass(stream->streamProcs) ? InData(stream) : nullptr;
}
OutputFilterData OutputData(IO::STREAM stream) {
  start.Ensure();
  return stream != nullptr && IsOutputClass(stream->streamProcs) ? OutData(stream) : nullptr;
}

// Makes the input stream of a decoder, or of the identity filter when fill is null. For a decoder
// over a string or procedure it calls itself once to make an identity stream as d->source, so a
// decoder finds a stream there whatever the kind of source.
IO::STREAM InputFilterFromObject(PS2Root root, PS2Object source, FillProc fill, Rope::REFTEXT buffer) {
  start.Ensure();
  // A filter reads its string or file as the owner would: a no-access string
  // or file is no source.
  if (TypeOf(source) == stringType && Access(source) < readOnly) PI::AccessCheck();
  if (TypeOf(source) == fileType && source.word == noAccess) PI::AccessCheck();
  bool identity = fill == nullptr || fill == &IdentityFillBuffer;
  // An open file needs no identity filter: its own stream is returned, and no filter data or
  // buffer is made.
  if (identity && TypeOf(source) == fileType) {
    FileRep *rec = PI::FileRecord(source);
    if (rec != nullptr && rec->stream != nullptr) return rec->stream;
  }
  InputFilterData d = ZM::New<InputFilterDataRep>();
  d->sourceStart = kPositionUnknown;
  d->root = root;
  CARD request = kBufferRequest;
  switch (TypeOf(source)) {
    case stringType:
      d->string = d->origin = source;
      if (Length(source) < request) request = Length(source);
      if (!identity) d->source = InputFilterFromObject(root, source, nullptr, nullptr);
      break;
    case fileType: {
      IO::STREAM fs = StreamOf(source, nullptr);
      d->sourceStart = PositionOrUnknown(fs);
      d->file = source;
      d->source = fs;
      break;
    }
    default:
      if (IsExec(source)) {
        d->proc = source;
        if (!identity) d->source = InputFilterFromObject(root, source, nullptr, nullptr);
      }
      break;
  }
  d->fill = identity ? &IdentityFillBuffer : fill;
  // Catches sources of any other type, such as the integer 5 or a non-executable array. It comes
  // before the scratch buffer is obtained, so a rejected source takes none from the pool.
  if (IsNil(d->string) && IsNil(d->proc) && IsNil(d->file)) PI::TypeCheck();
  IO::STREAM s = IO::CreateStream(buffer != nullptr ? inputGivenProcs : inputScratchProcs, d, nullptr);
  if (buffer == nullptr) buffer = RefText::ObtainScratch(static_cast<INT>(request));
  buffer->length = buffer->maxLength;
  s->buffer = buffer;
  // All sizes start at zero: the buffer counts as empty, and the first read calls fill.
  s->bufferInputSize = s->bufferOutputSize = s->bufferIndex = 0;
  return s;
}

// Fills the buffer from the current string, else from the next string of the procedure, else from
// the file. It stops at the bytes wanted, though a string copy may run on to the buffer's
// capacity: with 1 wanted, a capacity of 4096 and a 10000-byte string, one pass copies 4096.
void IdentityFillBuffer(IO::STREAM s, CARD wanted) {
  InputFilterData d = InData(s);
  if (d == nullptr) return;
  s->bufferInputSize = s->bufferIndex = 0;
  if (d->eod) return;
  CARD cap = Capacity(s);
  CARD limit = wanted < cap ? wanted : cap;
  CARD count = 0;
  uint8_t *to = BufferBytes(s);
  while (count < limit) {
    if (!IsNil(d->string)) {
      CARD len = Length(d->string);
      if (d->stringPos < len) {
        CARD k = len - d->stringPos;
        if (k > cap - count) k = cap - count;
        std::memcpy(to + count, PI::StringBytes(d->string) + d->stringPos, k);
        d->stringPos += k;
        count += k;
        continue;
      }
      if (!d->repeat) {
        // Dropping the used-up string lets the next pass ask the procedure for another one, or,
        // without a procedure or file, reach the last branch and set eod.
        d->string = PS2Object{};
        if (count >= wanted) break;
        continue;
      }
      // An empty string that repeats would keep this loop going without ever adding a byte.
      if (len == 0) {
        d->eod = true;
        break;
      }
      d->stringPos = 0;
      // The whole string was just put in the buffer: the rest of the buffer
      // repeats it, copied from the buffer in doubling blocks (a short
      // string would take a pass of this loop per copy).
      if (count >= len && count < cap) {
        const CARD start = count;
        // Example with "abc" and a capacity of 20: count is 3, then blocks of 3, 6 and 8 bytes
        // bring it to 6, 12 and 20. A block is no longer than the period it is copied from, so
        // memcpy's ranges do not overlap. Then stringPos is 17 % 3 = 2, and the next fill starts
        // with "c".
        CARD period = len;
        while (count < cap) {
          CARD k = period < cap - count ? period : cap - count;
          std::memcpy(to + count, to + count - period, k);
          count += k;
          period += k;
        }
        d->stringPos = (count - start) % len;
      }
    } else if (!IsNil(d->proc)) {
      PS2Root root = d->root;
      PI::Execute(root, d->proc, false);
      // The procedure may have closed this very stream.
      if (InData(s) != d || s->buffer == nullptr) PI::IOError();
      PS2Object str = PI::PopString(root);
      if (Access(str) < readOnly) PI::AccessCheck();
      d->string = str;
      d->stringPos = 0;
      // An empty string is how a source procedure signals the end of its data.
      if (Length(str) == 0) {
        d->eod = true;
        break;
      }
    } else if (!IsNil(d->file)) {
      IO::STREAM fs = StreamOf(d->file, s);
      if (fs == nullptr) {
        d->eod = true;
        break;
      }
      // Asks for no more than the bytes still wanted, unlike the string branch, so the file is not
      // read ahead of the reader's need.
      INT got = IO::UnsafeGetBlock(fs, Rope::UnsafeBlock{reinterpret_cast<char *>(to), static_cast<INT>(count),
                                                         static_cast<INT>(limit - count)});
      if (got <= 0) {
        d->eod = true;
        break;
      }
      count += static_cast<CARD>(got);
    } else {
      d->eod = true;
      break;
    }
  }
  PS2FilterPrivate::Delivered(s, d, count);
}

// The counterpart of InputFilterFromObject. No inner stream is made here: encoders hand single
// bytes to WriteEncodeChar, which knows the three kinds of target.
IO::STREAM OutputFilterFromObject(PS2Root root, PS2Object target, PutProc put, Rope::REFTEXT buffer) {
  start.Ensure();
  // An encode filter writes into its string or file: the string must be
  // writable (a read-only one may be systemdict's), the file an output file.
  if (TypeOf(target) == stringType && Access(target) < unlimited) PI::AccessCheck();
  if (TypeOf(target) == fileType && target.word != unlimited) PI::AccessCheck();
  OutputFilterData d = ZM::New<OutputFilterDataRep>();
  d->targetStart = kPositionUnknown;
  d->root = root;
  CARD request = kBufferRequest;
  switch (TypeOf(target)) {
    case stringType:
      d->string = target;
      if (Length(target) < request) request = Length(target);
      break;
    case fileType: {
      IO::STREAM fs = StreamOf(target, nullptr);
      d->targetStart = PositionOrUnknown(fs);
      // With no encoding to do, the file's own stream serves as the filter.
      if (put == nullptr || put == &IdentityPutBuffer) return fs;
      d->file = target;
      break;
    }
    default:
      if (IsExec(target)) d->proc = target;
      break;
  }
  d->putBuffer = put != nullptr ? put : &IdentityPutBuffer;
  if (IsNil(d->string) && IsNil(d->proc) && IsNil(d->file)) PI::TypeCheck();
  IO::STREAM s = IO::CreateStream(buffer != nullptr ? outputGivenProcs : outputScratchProcs, d, nullptr);
  if (buffer == nullptr) buffer = RefText::ObtainScratch(static_cast<INT>(request));
  buffer->length = buffer->maxLength;
  s->buffer = buffer;
  s->bufferInputSize = s->bufferIndex = 0;
  // The whole buffer is open for writing from the start, so putBuffer is first called when it is
  // full, flushed or closed.
  s->bufferOutputSize = buffer->maxLength;
  return s;
}

// Puts one encoded byte in the string if it has room, else gets a new string from the procedure
// and tries again, else writes to the file. A plain string target that is full has neither and
// ends in ioerror.
void WriteEncodeChar(OutputFilterData d, uint8_t c) {
  for (;;) {
    if (!IsNil(d->string) && d->stringPos < Length(d->string)) {
      PI::StringBytes(d->string)[d->stringPos++] = c;
      d->written++;
      return;
    }
    if (!IsNil(d->proc)) {
      PS2Root root = d->root;
      // The procedure receives the full string with true, for more to come, and returns the next
      // string to fill. On its first call there is nothing to hand over, so it gets an empty
      // string.
      PI::Push(root, IsNil(d->string) ? PI::StringCreate(root, 0) : d->string);
      PI::Push(root, trueObject);
      PI::Execute(root, d->proc, false);
      // The procedure may have closed the stream it writes for.
      if (IsNil(d->proc)) PI::IOError();
      PS2Object str = PI::PopString(root);
      if (Access(str) < unlimited) PI::AccessCheck();
      // An empty string has no room for the byte, so the loop would call the procedure again and
      // again.
      if (Length(str) == 0) PI::RangeCheck();
      d->string = str;
      d->stringPos = 0;
      continue;
    }
    if (!IsNil(d->file)) {
      IO::STREAM fs = StreamOf(d->file, nullptr);
      IO::PutChar(fs, static_cast<CHAR>(c));
      d->written++;
      return;
    }
    PI::IOError();
  }
}

void IdentityPutBuffer(IO::STREAM s, bool) {
  OutputFilterData d = OutData(s);
  const uint8_t *b = BufferBytes(s);
  for (CARD i = 0; i < s->bufferIndex; i++) WriteEncodeChar(d, b[i]);
  s->bufferIndex = 0;
}

PS2Object FilterFile(PS2Root root, IO::STREAM stream, bool output, const char *name) {
  return PI::FileFromStream(root, output, stream, Text(name), false);
}

// A name already registered gets the new procedure in its existing entry, so each name occurs
// once. Only the list changes: a FilterDict that Init has already filled keeps its old operator.
void AddFilter(PS2Types::OperatorProc proc, ROPE name) {
  for (FilterEntryRep *e = filters; e != nullptr; e = e->next) {
    if (Rope::Equal(e->name, name, true)) {
      e->proc = proc;
      return;
    }
  }
  FilterEntryRep *e = ZM::New<FilterEntryRep>();
  e->proc = proc;
  e->name = name;
  e->next = filters;
  filters = e;
}

// Does nothing when systemDict has no FilterDict, so the dictionary must be there before this
// runs.
void Init(PS2Root root) {
  PS2Object dict = PI::DictGetTextNoError(root->systemDict, Text("FilterDict"));
  if (TypeOf(dict) != dictType) return;
  for (FilterEntryRep *e = filters; e != nullptr; e = e->next) {
    Rope::REFTEXT name = Rope::ToRefText(e->name);
    PI::DictPutText(root, dict, name, PI::MakeOperator(name, e->proc));
  }
}

namespace {

void opIdentityDecode(PS2Root root) {
  PS2Object source = PI::Pop(root);
  IO::STREAM s = InputFilterFromObject(root, source, &IdentityFillBuffer, nullptr);
  PI::Push(root, FilterFile(root, s, false, "identity decode filter"));
}
void opIdentityEncode(PS2Root root) {
  PS2Object target = PI::Pop(root);
  IO::STREAM s = OutputFilterFromObject(root, target, &IdentityPutBuffer, nullptr);
  PI::Push(root, FilterFile(root, s, true, "identity encode filter"));
}

void InitProc(PS2Root root, REF) { Init(root); }

}  // namespace

}  // namespace PS2Filter

extern "C" void ZM_install_PS2FilterImpl() { ZM::DeclareProgram("PS2FilterImpl", {"PS2Filter", "PS2FilterPrivate"}); }
extern "C" void ZM_run_PS2FilterImpl() {
  using namespace PS2FilterPrivate;
  using PS2Filter::AddFilter;
  // Runs Start before any filter is registered, so the stream classes and the LZW set-up are in
  // place before an operator can be called.
  PS2Filter::start.Ensure();
#define FILTER(NAME, PROC) AddFilter(ZM::ProcOf<&PROC>(), Rope::FromCString(NAME))
  FILTER("ASCIIHexDecode", opASCIIHexDecode);
  FILTER("ASCIIHexEncode", opASCIIHexEncode);
  FILTER("ASCII85Decode", opASCII85Decode);
  FILTER("ASCII85Encode", opASCII85Encode);
  FILTER("RunLengthDecode", opRunLengthDecode);
  FILTER("RunLengthEncode", opRunLengthEncode);
  FILTER("LZWDecode", opLZWDecode);
  FILTER("SubFileDecode", opSubFileDecode);
  FILTER("NullEncode", PS2Filter::opIdentityEncode);
  FILTER("IdentityDecode", PS2Filter::opIdentityDecode);
  FILTER("IdentityEncode", PS2Filter::opIdentityEncode);
#undef FILTER
  PS2Plus::PostInitRegister(ZM::ProcOf<&PS2Filter::InitProc>(), nullptr);
}
