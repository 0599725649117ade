// The image-data fast path: a data procedure of a known shape that reads
// the next record of the current file into a string is replaced by a stream
// of the class "SlickStream" that reads the same records straight from the
// current file's stream (plain records, every second record dropped, or
// records run-length decoded as a RunLengthDecode filter would), leaving in
// the string what the procedure would have left, or text lines unpacked as
// a driver's `upl` procedure unpacks them (recognised by comparing its
// value with the reference procedure, kept on the instance's properties).
// With PS2.debugImageStream above 0 the streams made are traced, above 9
// every load and block read.

#include <algorithm>
#include <cstring>

#include "IO.h"
#include "PS2Debug.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Slick.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2GraphicsPrimitives {

using namespace PS2Prelude;

// Matches image data procedures against known shapes and, on a match, hands back an input stream
// that serves their records directly. SlickStream does the matching and allocates a
// SlickStreamData with the target string, the mode flags and the current file's stream. Reads
// arrive through SlickGetChar or SlickUnsafeGetBlock, which call SlickLoad once the buffer is used
// up; it fills the buffer from the source, copies it into the string and counts down linesLeft.
// StartSlickStreams has to run before SlickStream, because it makes the procedure record the
// streams are created with. The two pointers below start null and must point at their switches
// before a procedure is matched.
INT *debugImageStream = nullptr;
BOOL *uplSlickEnable = nullptr;

namespace {

// SlickStream sets at most one of the three mode bits. The low 28 bits hold an error value:
// nonzero means the data broke off inside a run, and the readers then raise ioerror.
constexpr CARD kSkip = 0x80000000u, kRuns = 0x40000000u, kUnpack = 0x20000000u, kEndSeen = 0x10000000u,
               kErrorMask = 0x0FFFFFFFu;
// CheckStr refuses longer strings, which also bounds the buffer SlickStream allocates.
constexpr INT kMaxRecord = 20000;

// One per stream, reached through streamData until SlickClose drops it.
struct SlickStreamData {
  PS2Object record;
  CARD flags;
  // Borrowed from the current file: SlickClose forgets it without closing it.
  IO::STREAM source;
  // Lets a run continue in the next record. A repeat of byte 0x41 with 5 bytes left packs as
  // 0x80000000 + 0x10400000 + 5 = 0x90400005.
  CARD runState;  // bits 31-30 state (0 length byte next, 1 literal, 2 repeat), 29-22 the byte, 21-0 bytes left
  // Records still to be loaded, not counting the one in the buffer.
  INT linesLeft;
  static constexpr const char *kTypeString = "PS2Graphics.SlickStreamData";
};

IO::StreamProcs slickProcs = nullptr;

// Null once the stream is closed, so the stream procedures test the result before using it.
SlickStreamData *DataOf(IO::STREAM s) { return static_cast<SlickStreamData *>(s->streamData); }

// The trace stream when debugImageStream is above level.
IO::STREAM Trace(INT level) { return *debugImageStream > level ? PS2Debug::StdOutStream() : nullptr; }

// " @N": the source's position, left out when it cannot be read.
void PutAt(IO::STREAM out, IO::STREAM src) {
  // Stays -1 if GetIndex raises IO::Error; other signals are rejected and travel on to the caller.
  INT at = -1;
  ZM::Catch([&] { at = IO::GetIndex(src); },
            [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (at >= 0) IO::PutF(out, Rope::FromCString(" @%g"), IO::int_(at));
}

// The buffer is tested first, so EndOf is called only when no character is waiting.
bool SourceEnded(IO::STREAM src) { return src->bufferIndex >= src->bufferInputSize && IO::EndOf(src); }

// Passes over count bytes, by repositioning the source if it allows that, else by reading.
// Reaching the end of the source stops the skip without an error.
void DoSkip(IO::STREAM src, INT count) {
  INT at = -1;
  bool moved = false;
  ZM::Catch(
      [&] {
        at = IO::GetIndex(src);
        IO::SetIndex(src, at + count);
        // Set last, so a failure of either GetIndex or SetIndex falls through to the reading loop.
        moved = true;
      },
      [](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (moved) return;
  while (count > 0) {
    // Buffered bytes are skipped in one step, and GetChar is used to get past a drained buffer.
    // With count 100 and 30 bytes buffered, the index moves 30, GetChar takes one, and 69 remain
    // for the next round.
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
  // Picks up a run cut by the end of the previous record. A literal run of 10 bytes with L = 6
  // puts out 6 and is saved as state 1 with 4 left.
  CARD state = d->runState >> 30, byte = (d->runState >> 22) & 0xFFu, left = d->runState & 0x3FFFFFu;
  INT n = 0;
  for (;;) {
    if (state == 0) {
      // Source data ending between two runs counts as a normal end, so no error bit is set.
      if (SourceEnded(src)) {
        d->flags |= kEndSeen;
        break;
      }
      // The record is full at a run boundary. The next byte is only peeked at: an end mark (128)
      // is consumed with this record, so the file is left just after it, while a length byte stays
      // for the next load.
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
      // Lengths 0 to 127 announce len + 1 literal bytes, so 2 means three; 129 to 255 repeat the
      // next byte 257 - len times, so 254 also means three.
      if (len <= 127) {
        state = 1;
        left = len + 1;
      } else {
        if (SourceEnded(src)) {
          // A repeat without its byte is broken data; the low bit makes the readers raise ioerror.
          d->flags |= kEndSeen | 1u;
          break;
        }
        byte = static_cast<uint8_t>(IO::GetChar(src));
        state = 2;
        left = 257 - len;
      }
      continue;
    }
    // Full in the middle of a run: state, byte and left are saved below for the next record.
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
      // The source ended inside a literal run, which is an error, unlike an end between runs.
      if (got < take) {
        d->flags |= kEndSeen | 1u;
        break;
      }
    }
    // Going back to state 0 instead of leaving gives a record that has just become full its look
    // at the next byte for the end mark.
    if (left == 0) state = 0;
  }
  d->runState = (state << 30) | ((byte & 0xFFu) << 22) | (left & 0x3FFFFFu);
  return n;
}

// One text line of the source into buf[0, L): a CR (with an LF after it),
// an LF or the end of the source ends it, the end-of-line characters not
// stored; a longer line raises rangecheck.  The characters stored.
INT SlickReadLine(IO::STREAM src, uint8_t *buf, INT L) {
  INT n = 0;
  for (;;) {
    // A last line without an end-of-line character is still returned; at the end of the source the
    // result is 0.
    if (src->bufferIndex >= src->bufferInputSize && IO::EndOf(src)) return n;
    // Straight from the source's buffer while it has characters.
    while (src->bufferIndex < src->bufferInputSize) {
      const uint8_t c = static_cast<uint8_t>(src->buffer->text[src->bufferIndex++]);
      if (c == '\n') return n;
      if (c == '\r') {
        // The LF of a CR LF pair may lie beyond the buffered characters, so it is looked for in
        // the buffer first and through PeekChar otherwise.
        if (src->bufferIndex < src->bufferInputSize) {
          if (src->buffer->text[src->bufferIndex] == '\n') src->bufferIndex++;
        } else if (!IO::EndOf(src) && IO::PeekChar(src) == '\n') {
          (void)IO::GetChar(src);
        }
        return n;
      }
      // Tested after the end-of-line checks, so a line of exactly L characters followed by its end
      // is accepted.
      if (n >= L) PS2InternalErrors::CommonError(rangecheck);
      buf[n++] = c;
    }
  }
}

// Decodes the unpack codes of buf[0, n) in place: a code c of 64 or more
// copies the next c - 63 bytes, one from 32 to 63 stands for the byte
// c - 32; below 32, or a copy beyond the line, raises rangecheck.  The
// bytes decoded.
INT Unpack(uint8_t *buf, INT n, INT L) {
  // Decoding in place works because out cannot overtake in: a single code turns one byte into one,
  // a copy turns count + 1 into count. The bytes 66, a, b, c, 40 become a, b, c, 8.
  INT in = 0, out = 0;
  while (in < n) {
    const INT c = buf[in];
    if (c < 32) PS2InternalErrors::CommonError(rangecheck);
    if (c < 64) {
      buf[out++] = uint8_t(c - 32);
      in++;
      continue;
    }
    const INT count = c - 63;
    // Both ends are checked before any byte moves: the copied bytes must lie within the line and
    // the result within the record.
    if (in + 1 + count > n || out + count > L) PS2InternalErrors::CommonError(rangecheck);
    // Source and destination can overlap, hence memmove.
    std::memmove(buf + out, buf + in + 1, size_t(count));
    out += count;
    in += 1 + count;
  }
  return out;
}

// Brings the next record into the buffer and the procedure's string. With no lines left it leaves
// the buffer empty, which the readers take as the end.
void SlickLoad(IO::STREAM s, SlickStreamData *d) {
  // Emptied first, so an error raised while reading does not leave the previous record to be
  // served again.
  s->bufferIndex = 0;
  s->bufferInputSize = 0;
  if (d->linesLeft <= 0) return;
  const INT L = static_cast<INT>(Length(d->record));
  auto *buf = reinterpret_cast<uint8_t *>(s->buffer->text);
  INT n = 0;
  if (d->flags & kRuns) {
    n = LoadRuns(d, buf, L);
  } else if (d->flags & kUnpack) {
    n = SlickReadLine(d->source, buf, L);
    // A failed decoding leaves the line as the record.
    s->bufferInputSize = CARD(n);
    n = Unpack(buf, n, L);
  } else {
    n = IO::UnsafeGetBlock(d->source, {reinterpret_cast<char *>(buf), 0, L});
    // Passes over the record that the procedure would have read into its second string and popped.
    if (d->flags & kSkip) DoSkip(d->source, L);
  }
  // Just n bytes are written, so after a short record the rest of the string keeps its earlier
  // contents.
  std::memcpy(PI::StringBytes(d->record), buf, size_t(n));
  s->bufferInputSize = CARD(n);
  // A short or empty record uses up a line as well.
  d->linesLeft--;
  if (IO::STREAM t = Trace(9)) {
    IO::PutRope(t, Rope::FromCString(d->flags & kRuns ? "SlickLoad(runs)" : "SlickLoad"));
    PutAt(t, d->source);
    IO::PutF(t, Rope::FromCString(", s.length: %g, linesLeft: %g, len: %g"), IO::int_(L), IO::int_(d->linesLeft),
             IO::int_(n));
    IO::PutRope(t, Rope::FromCString(d->flags & kEndSeen ? ", end\n" : "\n"));
  }
}

CHAR SlickGetChar(IO::STREAM s) {
  SlickStreamData *d = DataOf(s);
  // One load at most: if it brings nothing, EndOfStream is raised below.
  if (d != nullptr && s->bufferIndex >= s->bufferInputSize) SlickLoad(s, d);
  // Tested before a byte is handed out. The error bits are not cleared anywhere, so later reads
  // raise ioerror too.
  if (d != nullptr && (d->flags & kErrorMask) != 0) PS2InternalErrors::CommonError(ioerror);
  if (d == nullptr || s->bufferIndex >= s->bufferInputSize) ZM::Raise(IO::EndOfStream, IO::StreamArgs{s});
  return s->buffer->text[s->bufferIndex++];
}

// Fills the block across record boundaries. With records of 40 bytes, a count of 100 loads three
// and leaves 20 bytes buffered, and the string then holds the third record.
INT SlickUnsafeGetBlock(IO::STREAM s, IO::UnsafeBlock block) {
  SlickStreamData *d = DataOf(s);
  INT got = 0;
  while (got < block.count && d != nullptr) {
    if (s->bufferIndex >= s->bufferInputSize) {
      // Cleared before each load, so the trace reports an end just for the load that met it.
      d->flags &= ~kEndSeen;
      SlickLoad(s, d);
      // Nothing more came, so the block is returned short.
      if (s->bufferInputSize == 0) break;
    }
    const INT n = std::min<INT>(block.count - got, INT(s->bufferInputSize - s->bufferIndex));
    std::memcpy(block.base + block.startIndex + got, s->buffer->text + s->bufferIndex, size_t(n));
    s->bufferIndex += CARD(n);
    got += n;
  }
  if (d != nullptr) {
    if (IO::STREAM t = Trace(9)) {
      IO::PutRope(t, Rope::FromCString("SlickUnsafeGetBlock"));
      PutAt(t, d->source);
      IO::PutF(t, Rope::FromCString(", nBytesRead: %g, count: %g\n"), IO::int_(got), IO::int_(block.count));
    }
    d->flags &= ~kEndSeen;
    // Raised after the copying, so the bytes read before the break are already in the block.
    if ((d->flags & kErrorMask) != 0) PS2InternalErrors::CommonError(ioerror);
  }
  return got;
}

// Judged from the buffer and the line count alone; asking loads nothing and so leaves the string
// as it is.
BOOL SlickEndOf(IO::STREAM s) {
  SlickStreamData *d = DataOf(s);
  const BOOL end = s->bufferIndex >= s->bufferInputSize && (d == nullptr || d->linesLeft <= 0);
  if (d != nullptr)
    if (IO::STREAM t = Trace(9)) {
      IO::PutRope(t, Rope::FromCString("SlickEndOf"));
      PutAt(t, d->source);
      IO::PutRope(t, Rope::FromCString(end ? ", TRUE\n" : ", FALSE\n"));
    }
  return end;
}

// Returns 0 when the buffer is empty but records remain, and -1 at the end.
INT SlickCharsAvail(IO::STREAM s, BOOL) {
  SlickStreamData *d = DataOf(s);
  const INT left = INT(s->bufferInputSize) - INT(s->bufferIndex);
  if (left > 0 || (d != nullptr && d->linesLeft > 0)) return std::max(left, 0);
  return -1;
}

// Steps back over the character just read if it equals c. A load resets the index to 0, so backing
// up cannot cross into the previous record.
void SlickBackup(IO::STREAM s, CHAR c) {
  if (s->bufferIndex > 0 && s->buffer != nullptr && s->buffer->text[s->bufferIndex - 1] == c) {
    s->bufferIndex--;
    return;
  }
  IO::RaiseError(IO::IllegalBackup, s);
}

// Leaves the source open, as it still belongs to the current file. Afterwards the stream behaves
// as one at its end.
void SlickClose(IO::STREAM s, BOOL) {
  s->buffer = nullptr;
  s->bufferIndex = 0;
  s->bufferInputSize = 0;
  s->streamData = nullptr;
}

// Looks up executable names, so a procedure written with names matches like one already bound to
// operators.
PS2Object MaybeLoad(PS2Root root, PS2Object o) {
  if (TypeOf(o) == nameType && IsExec(o)) return PI::LoadNoError(root, o);
  return o;
}

// Tests what the element stands for, not how it is spelled: a name redefined as a procedure fails
// on its type. Lengths are compared first, so memcmp stays within the operator's name.
bool IsOperator(PS2Root root, PS2Object proc, CARD index, const char *name) {
  PS2Object o = MaybeLoad(root, PI::ArrayGet(proc, index));
  if (TypeOf(o) != operatorType && TypeOf(o) != operPlusType) return false;
  Rope::REFTEXT t = static_cast<PS2Types::OperatorRep *>(o.ref)->name;
  const size_t n = std::strlen(name);
  return t != nullptr && t->length == n && std::memcmp(t->text, name, n) == 0;
}

// The string must have unlimited access, since SlickLoad writes into it, and at least one byte,
// since an empty record would read as the end.
bool CheckStr(PS2Root root, PS2Object o, PS2Object &out) {
  o = MaybeLoad(root, o);
  if (TypeOf(o) != stringType || Access(o) != unlimited || Length(o) < 1 || Length(o) > CARD(kMaxRecord))
    return false;
  out = o;
  return true;
}

bool IsProc(PS2Object o) { return TypeOf(o) == arrayType && IsExec(o) && Access(o) >= executeOnly; }

// Accepts {currentfile exch readstring pop}, given directly or through a name.
bool CheckReadData(PS2Root root, PS2Object o) {
  o = MaybeLoad(root, o);
  return IsProc(o) && Length(o) == 4 && IsOperator(root, o, 0, "currentfile") && IsOperator(root, o, 1, "exch") &&
         IsOperator(root, o, 2, "readstring") && IsOperator(root, o, 3, "pop");
}

// Running this text leaves one procedure on the operand stack, which UplReference pops.
constexpr const char *kUplReference =
    "{dup length exch 0 0{3 copy exch pop get dup 64 lt {32 sub 4 copy exch pop put pop 1}{63 sub exch 1 add exch 4 "
    "copy 3 -1 roll pop getinterval 5 copy 3 1 roll pop pop putinterval pop}ifelse dup 4 -1 roll add 3 1 roll add "
    "dup 4 index ge{exit}if}loop 4 -1 roll pop pop 0 exch getinterval} bind";

// Gives the object a record of its own, because property values are references.
struct UplObjectRep {
  PS2Object proc;
  static constexpr const char *kTypeString = "PS2Graphics.UplObjectRep";
};

// The reference upl procedure of the instance: made once from its text and
// kept on the instance's properties under "uplObject".
PS2Object UplReference(PS2Root root) {
  Atom::ATOM key = Atom::MakeAtom(Rope::FromCString("uplObject"));
  REF kept = Atom::GetPropFromList(static_cast<Atom::PropList>(root->shared->props), key);
  if (ZM::IsType<UplObjectRep>(kept)) return static_cast<UplObjectRep *>(kept)->proc;
  PS2Object text = PI::StringCreateFromChars(root, kUplReference, CARD(std::strlen(kUplReference)));
  PI::Execute(root, PI::CvX(text), false);
  auto *cell = ZM::New<UplObjectRep>();
  cell->proc = PI::Pop(root);
  // The list returned by PutPropOnList has to be stored back for the next call to find the
  // reference.
  root->shared->props = Atom::PutPropOnList(static_cast<Atom::PropList>(root->shared->props), key, cell);
  return cell->proc;
}

// The name alone is not enough: its value must equal the reference, otherwise the unpacking might
// differ from what the procedure does.
bool CheckUpl(PS2Root root, PS2Object o) {
  if (TypeOf(o) != nameType || !IsExec(o) || !PI::EqText(o, Rope::ToRefText(Rope::FromCString("upl")))) return false;
  PS2Object value = PI::LoadNoError(root, o);
  if (IsNil(value)) return false;
  PS2Object reference = UplReference(root);
  if (PS2Slick::Equal(reference, value)) return true;
  if (IO::STREAM t = Trace(0)) {
    IO::PutRope(t, Rope::FromCString("CheckUpl failed\n-- "));
    PS2Plus::PutObj(t, reference, 0x2000020u);
    IO::PutRope(t, Rope::FromCString("CheckUpl failed\n-- "));
    PS2Plus::PutObj(t, value, 0x2000020u);
    IO::PutRope(t, Rope::FromCString("\n"));
  }
  return false;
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

// Returns null for a procedure of another shape or without an open current file. The argument
// sources serves the trace alone.
IO::STREAM SlickStream(PS2Root root, PS2Object proc, INT lines, INT sources) {
  if (!IsProc(proc)) return nullptr;
  PS2Object record{}, second{};
  CARD flags = 0;
  bool ok = false;
  // The length selects the candidate shape, and each element is then checked.
  switch (Length(proc)) {
    case 2:
      ok = CheckStr(root, PI::ArrayGet(proc, 0), record) && CheckReadData(root, PI::ArrayGet(proc, 1));
      break;
    case 4:
      ok = IsOperator(root, proc, 0, "currentfile") && CheckStr(root, PI::ArrayGet(proc, 1), record) &&
           IsOperator(root, proc, 2, "readstring") && IsOperator(root, proc, 3, "pop");
      break;
    case 5:
      // Five elements fit two shapes, told apart by the first: currentfile begins the readline and
      // upl form, a string begins the one that reads two records and drops the second.
      if (*uplSlickEnable && IsOperator(root, proc, 0, "currentfile")) {
        ok = CheckStr(root, PI::ArrayGet(proc, 1), record) && IsOperator(root, proc, 2, "readline") &&
             IsOperator(root, proc, 3, "pop") && CheckUpl(root, PI::ArrayGet(proc, 4));
        flags = kUnpack;
        break;
      }
      ok = CheckStr(root, PI::ArrayGet(proc, 0), record) && CheckReadData(root, PI::ArrayGet(proc, 1)) &&
           CheckStr(root, PI::ArrayGet(proc, 2), second) && CheckReadData(root, PI::ArrayGet(proc, 3)) &&
           IsOperator(root, proc, 4, "pop");
      flags = kSkip;
      break;
    case 6: {
      PS2Object n = PI::ArrayGet(proc, 1);
      // The filter name is compared as it stands, without a lookup, since it is an operand here.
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
  // As long as the string, because SlickLoad takes its record length from the string and fills the
  // buffer up to it.
  s->buffer = RefText::New(static_cast<INT>(Length(record)));
  // An empty buffer makes the first read load the first record.
  s->bufferIndex = 0;
  s->bufferInputSize = 0;
  if (IO::STREAM t = Trace(0)) {
    IO::PutRope(t, Rope::FromCString(flags & kRuns ? "new SlickStream(runs)" : "new SlickStream"));
    PutAt(t, d->source);
    IO::PutF(t, Rope::FromCString(", length: %g, lines: %g, procs: %g\n  "), IO::int_(INT(Length(record))),
             IO::int_(lines), IO::int_(sources));
    PS2Plus::PutObj(t, proc, 0x2000020u);
    IO::PutRope(t, Rope::FromCString("\n"));
  }
  return s;
}

}  // namespace PS2GraphicsPrimitives
