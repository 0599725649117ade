// The image-data fast path: a data procedure of a known shape that reads
// the next record of the current file into a string is replaced by a stream
// of the class "SlickStream" that reads the same records straight from the
// current file's stream (plain records, every second record dropped, or
// records run-length decoded as a RunLengthDecode filter would), leaving in
// the string what the procedure would have left.

#include <algorithm>
#include <cstring>

#include "IO.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2GraphicsPrimitives {

namespace PI = PS2Interpreter;
using namespace PS2Types;

namespace {

constexpr CARD kSkip = 0x80000000u, kRuns = 0x40000000u, kEndSeen = 0x10000000u, kErrorMask = 0x0FFFFFFFu;
constexpr INT kMaxRecord = 20000;

struct SlickStreamData {
  PS2Object record;
  CARD flags;
  IO::STREAM source;
  CARD runState;  // bits 31-30 state (0 length byte next, 1 literal, 2 repeat), 29-22 the byte, 21-0 bytes left
  INT linesLeft;
  static constexpr const char *kTypeString = "PS2Graphics.SlickStreamData";
};

IO::StreamProcs slickProcs = nullptr;

SlickStreamData *DataOf(IO::STREAM s) { return static_cast<SlickStreamData *>(s->streamData); }

bool SourceEnded(IO::STREAM src) { return src->bufferIndex >= src->bufferInputSize && IO::EndOf(src); }

void DoSkip(IO::STREAM src, INT count) {
  INT at = -1;
  bool moved = false;
  ZM::Catch(
      [&] {
        at = IO::GetIndex(src);
        IO::SetIndex(src, at + count);
        moved = true;
      },
      [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (moved) return;
  while (count > 0) {
    if (src->bufferIndex < src->bufferInputSize) {
      const INT n = std::min<INT>(count, INT(src->bufferInputSize - src->bufferIndex));
      src->bufferIndex += CARD(n);
      count -= n;
      continue;
    }
    if (IO::EndOf(src)) return;
    (void)IO::GetChar(src);
    count--;
  }
}

// Decodes run-length data into out[0, L), continuing the saved state.
INT LoadRuns(SlickStreamData *d, uint8_t *out, INT L) {
  IO::STREAM src = d->source;
  CARD state = d->runState >> 30, byte = (d->runState >> 22) & 0xFFu, left = d->runState & 0x3FFFFFu;
  INT n = 0;
  for (;;) {
    if (state == 0) {
      if (SourceEnded(src)) {
        d->flags |= kEndSeen;
        break;
      }
      if (n >= L) {
        if (static_cast<uint8_t>(IO::PeekChar(src)) == 128) {
          (void)IO::GetChar(src);
          d->flags |= kEndSeen;
        }
        break;
      }
      const CARD len = static_cast<uint8_t>(IO::GetChar(src));
      if (len == 128) {
        d->flags |= kEndSeen;
        break;
      }
      if (len <= 127) {
        state = 1;
        left = len + 1;
      } else {
        if (SourceEnded(src)) {
          d->flags |= kEndSeen | 1u;
          break;
        }
        byte = static_cast<uint8_t>(IO::GetChar(src));
        state = 2;
        left = 257 - len;
      }
      continue;
    }
    if (n >= L) break;
    const INT take = std::min<INT>(INT(left), L - n);
    if (state == 2) {
      std::memset(out + n, int(byte), size_t(take));
      n += take;
      left -= CARD(take);
    } else {
      const INT got = IO::UnsafeGetBlock(src, {reinterpret_cast<char *>(out), n, take});
      n += got;
      left -= CARD(got);
      if (got < take) {
        d->flags |= kEndSeen | 1u;
        break;
      }
    }
    if (left == 0) state = 0;
  }
  d->runState = (state << 30) | ((byte & 0xFFu) << 22) | (left & 0x3FFFFFu);
  return n;
}

void SlickLoad(IO::STREAM s, SlickStreamData *d) {
  s->bufferIndex = 0;
  s->bufferInputSize = 0;
  if (d->linesLeft <= 0) return;
  const INT L = static_cast<INT>(Length(d->record));
  auto *buf = reinterpret_cast<uint8_t *>(s->buffer->text);
  INT n = 0;
  if (d->flags & kRuns) {
    n = LoadRuns(d, buf, L);
  } else {
    n = IO::UnsafeGetBlock(d->source, {reinterpret_cast<char *>(buf), 0, L});
    if (d->flags & kSkip) DoSkip(d->source, L);
  }
  std::memcpy(PI::StringBytes(d->record), buf, size_t(n));
  s->bufferInputSize = CARD(n);
  d->linesLeft--;
}

CHAR SlickGetChar(IO::STREAM s) {
  SlickStreamData *d = DataOf(s);
  if (d != nullptr && s->bufferIndex >= s->bufferInputSize) SlickLoad(s, d);
  if (d != nullptr && (d->flags & kErrorMask) != 0) PS2InternalErrors::CommonError(ioerror);
  if (d == nullptr || s->bufferIndex >= s->bufferInputSize) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return s->buffer->text[s->bufferIndex++];
}

INT SlickUnsafeGetBlock(IO::STREAM s, IO::UnsafeBlock block) {
  SlickStreamData *d = DataOf(s);
  INT got = 0;
  while (got < block.count && d != nullptr) {
    if (s->bufferIndex >= s->bufferInputSize) {
      d->flags &= ~kEndSeen;
      SlickLoad(s, d);
      if (s->bufferInputSize == 0) break;
    }
    const INT n = std::min<INT>(block.count - got, INT(s->bufferInputSize - s->bufferIndex));
    std::memcpy(block.base + block.startIndex + got, s->buffer->text + s->bufferIndex, size_t(n));
    s->bufferIndex += CARD(n);
    got += n;
  }
  if (d != nullptr) {
    d->flags &= ~kEndSeen;
    if ((d->flags & kErrorMask) != 0) PS2InternalErrors::CommonError(ioerror);
  }
  return got;
}

BOOL SlickEndOf(IO::STREAM s) {
  SlickStreamData *d = DataOf(s);
  return s->bufferIndex >= s->bufferInputSize && (d == nullptr || d->linesLeft <= 0);
}

INT SlickCharsAvail(IO::STREAM s, BOOL) {
  SlickStreamData *d = DataOf(s);
  const INT left = INT(s->bufferInputSize) - INT(s->bufferIndex);
  if (left > 0 || (d != nullptr && d->linesLeft > 0)) return std::max(left, 0);
  return -1;
}

void SlickBackup(IO::STREAM s, CHAR c) {
  if (s->bufferIndex > 0 && s->buffer != nullptr && s->buffer->text[s->bufferIndex - 1] == c) {
    s->bufferIndex--;
    return;
  }
  IO::RaiseError(IO::IllegalBackup, s);
}

void SlickClose(IO::STREAM s, BOOL) {
  s->buffer = nullptr;
  s->bufferIndex = 0;
  s->bufferInputSize = 0;
  s->streamData = nullptr;
}

PS2Object MaybeLoad(PS2Root root, PS2Object o) {
  if (TypeOf(o) == nameType && IsExec(o)) return PI::LoadNoError(root, o);
  return o;
}

bool IsOperator(PS2Root root, PS2Object proc, CARD index, const char *name) {
  PS2Object o = MaybeLoad(root, PI::ArrayGet(proc, index));
  if (TypeOf(o) != operatorType && TypeOf(o) != operPlusType) return false;
  Rope::REFTEXT t = static_cast<PS2Types::OperatorRep *>(o.ref)->name;
  const size_t n = std::strlen(name);
  return t != nullptr && t->length == n && std::memcmp(t->text, name, n) == 0;
}

bool CheckStr(PS2Root root, PS2Object o, PS2Object &out) {
  o = MaybeLoad(root, o);
  if (TypeOf(o) != stringType || Access(o) != unlimited || Length(o) < 1 || Length(o) > CARD(kMaxRecord))
    return false;
  out = o;
  return true;
}

bool IsProc(PS2Object o) { return TypeOf(o) == arrayType && IsExec(o) && Access(o) >= executeOnly; }

bool CheckReadData(PS2Root root, PS2Object o) {
  o = MaybeLoad(root, o);
  return IsProc(o) && Length(o) == 4 && IsOperator(root, o, 0, "currentfile") && IsOperator(root, o, 1, "exch") &&
         IsOperator(root, o, 2, "readstring") && IsOperator(root, o, 3, "pop");
}

}  // namespace

void StartSlickStreams() {
  IO::StreamProcsArgs a;
  a.variety = IO::StreamVariety::input;
  a.klass = Atom::MakeAtom(Rope::FromCString("SlickStream"));
  a.getChar = &SlickGetChar;
  a.unsafeGetBlock = &SlickUnsafeGetBlock;
  a.endOf = &SlickEndOf;
  a.charsAvail = &SlickCharsAvail;
  a.backup = &SlickBackup;
  a.close = &SlickClose;
  slickProcs = IO::CreateStreamProcs(a);
}

IO::STREAM SlickStream(PS2Root root, PS2Object proc, INT lines, INT) {
  if (!IsProc(proc)) return nullptr;
  PS2Object record{}, second{};
  CARD flags = 0;
  bool ok = false;
  switch (Length(proc)) {
    case 2:
      ok = CheckStr(root, PI::ArrayGet(proc, 0), record) && CheckReadData(root, PI::ArrayGet(proc, 1));
      break;
    case 4:
      ok = IsOperator(root, proc, 0, "currentfile") && CheckStr(root, PI::ArrayGet(proc, 1), record) &&
           IsOperator(root, proc, 2, "readstring") && IsOperator(root, proc, 3, "pop");
      break;
    case 5:
      // The unpack form ({currentfile s readline pop upl}) goes to the
      // recognizer's native replacement instead.
      if (IsOperator(root, proc, 0, "currentfile")) return nullptr;
      ok = CheckStr(root, PI::ArrayGet(proc, 0), record) && CheckReadData(root, PI::ArrayGet(proc, 1)) &&
           CheckStr(root, PI::ArrayGet(proc, 2), second) && CheckReadData(root, PI::ArrayGet(proc, 3)) &&
           IsOperator(root, proc, 4, "pop");
      flags = kSkip;
      break;
    case 6: {
      PS2Object n = PI::ArrayGet(proc, 1);
      ok = IsOperator(root, proc, 0, "currentfile") && TypeOf(n) == nameType &&
           PI::EqText(n, Rope::ToRefText(Rope::FromCString("RunLengthDecode"))) &&
           IsOperator(root, proc, 2, "filter") && CheckStr(root, PI::ArrayGet(proc, 3), record) &&
           IsOperator(root, proc, 4, "readstring") && IsOperator(root, proc, 5, "pop");
      flags = kRuns;
      break;
    }
    default: return nullptr;
  }
  if (!ok) return nullptr;
  if (TypeOf(root->currentFile) != fileType || PI::FileRecord(root->currentFile) == nullptr ||
      PI::FileRecord(root->currentFile)->stream == nullptr)
    return nullptr;
  auto *d = ZM::New<SlickStreamData>();
  d->record = record;
  d->flags = flags;
  d->source = PI::FileRecord(root->currentFile)->stream;
  d->linesLeft = lines;
  IO::STREAM s = IO::CreateStream(slickProcs, d);
  s->buffer = RefText::New(static_cast<INT>(Length(record)));
  s->bufferIndex = 0;
  s->bufferInputSize = 0;
  return s;
}

}  // namespace PS2GraphicsPrimitives
