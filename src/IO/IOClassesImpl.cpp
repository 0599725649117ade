// Copying between streams, the comment filter, concatenated input and the
// dribble output stream.  None of these classes uses the inline buffer.
#include "IOClasses.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace IOClasses {

namespace {

using IO::REFTEXT;
using IO::UnsafeBlock;

// These three are NIL until Start has run, so each Create function calls start.Ensure() before it
// reads one.
IO::StreamProcs filterProcs = nullptr;
IO::StreamProcs catProcs = nullptr;
IO::StreamProcs dribbleProcs = nullptr;

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// ---- the comment filter ----
struct CommentFilterState {
  // What the filter carries from one character to the next. Comments need no flag, because a
  // single call of FilterGetChar reads a whole comment.
  BOOL inString;
  BOOL inCharLiteral;
  BOOL escapeNext;
  static constexpr const char *kTypeString = "IOClassesImpl.CommentFilterState";
};

constexpr uint8_t kOpenGuillemet = 171, kCloseGuillemet = 187;

// Tells whether c comes next and leaves it in the stream; the caller then takes it with GetChar.
// The end test comes first, so a lone mark at the very end of the input answers FALSE instead of
// peeking past it.
bool Next(STREAM b, CHAR c) { return !IO::EndOf(b) && IO::PeekChar(b) == c; }

// Skips a nested comment whose depth is d; a comment reads as one space.
CHAR SkipNested(STREAM b, INT d) {
  // Both kinds of marks count in the same depth. For "<<a<<b>>c>>" the caller has taken the first
  // "<<" and passes 1; the inner marks lead to 2 and back to 1, and the last ">>" gives 0. If the
  // input ends first, IO::EndOfStream from GetChar passes to the reader.
  for (;;) {
    // Unsigned, so that the codes 171 and 187 compare equal whether or not CHAR is signed.
    uint8_t c = uint8_t(IO::GetChar(b));
    if (c == '<' && Next(b, '<')) {
      IO::GetChar(b);
      d++;
    } else if (c == kOpenGuillemet) {
      d++;
    } else if (c == '>' && Next(b, '>')) {
      IO::GetChar(b);
      d--;
    } else if (c == kCloseGuillemet) {
      d--;
    }
    if (d == 0) return ' ';
  }
}

CHAR FilterGetChar(STREAM self) {
  auto *s = static_cast<CommentFilterState *>(self->streamData);
  STREAM b = self->backingStream;
  CHAR ch = IO::GetChar(b);
  // Comes before the other states: an escaped character goes out unexamined, so the quote after a
  // backslash does not end a string.
  if (s->escapeNext) {
    s->escapeNext = false;
    return ch;
  }
  // A literal is the quote mark and one character, with no closing mark expected. After '" the
  // double quote has passed as the literal's character and opens no string; after a backslash the
  // escape covers one more character.
  if (s->inCharLiteral) {
    s->inCharLiteral = false;
    if (ch == '\\') s->escapeNext = true;
    return ch;
  }
  if (s->inString) {
    if (ch == '\\') s->escapeNext = true;
    else if (ch == '"') s->inString = false;
    return ch;
  }
  switch (uint8_t(ch)) {
    case '"':
      s->inString = true;
      return ch;
    case '\'':
      s->inCharLiteral = true;
      return ch;
    case '-':
      if (!Next(b, '-')) return ch;
      IO::GetChar(b);
      // To the line end, which stays in the text, or to the next "--".
      for (;;) {
        CHAR c = IO::GetChar(b);
        // The line end is returned in place of the comment, so lines stay apart: "x--y" and a line
        // feed reads as x and the line feed, while "x--y--z" reads as "x z".
        if (c == '\n' || c == '\r') return c;
        if (c == '-' && Next(b, '-')) {
          IO::GetChar(b);
          return ' ';
        }
      }
    case '<':
      if (!Next(b, '<')) return ch;
      IO::GetChar(b);
      return SkipNested(b, 1);
    case kOpenGuillemet:
      return SkipNested(b, 1);
    default:
      return ch;
  }
}

// ---- concatenated input ----
struct CatData {
  // While state is 0, other is the input still to come; afterwards it is the one already read,
  // kept so that reset and close reach both.
  STREAM current;
  STREAM other;
  INT state;  // 0 reading the first, 1 the second, 2 closed
  static constexpr const char *kTypeString = "IOClassesImpl.CatData";
};
CatData *CatOf(STREAM self) { return static_cast<CatData *>(self->streamData); }

// The change happens once and in one direction; a call in state 1 or 2 raises an error instead of
// going back to the first input.
void Swap(CatData *d) {
  if (d->state != 0) ZM_RaiseUnnamedError();
  STREAM t = d->current;
  d->current = d->other;
  d->other = t;
  d->state = 1;
}

CHAR CatGetChar(STREAM self) {
  CatData *d = CatOf(self);
  // Only the end of the first input is caught. In state 1 the handler rejects IO::EndOfStream, so
  // the reader sees the end of the second input as the end of the whole, and other errors pass in
  // either state.
  ZM::Outcome<CHAR> o = ZM::Catch([&] { return IO::GetChar(d->current); }, [&](const ZM::Raised &r) {
    return r.Is(IO::EndOfStream) && d->state == 0 ? ZM::UnwindWith(0) : ZM::Reject();
  });
  if (o.Completed()) return o.Value();
  Swap(d);
  // Read outside the handler: if the second input is empty too, its IO::EndOfStream goes straight
  // to the reader.
  return IO::GetChar(d->current);
}
INT CatGetBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  CatData *d = CatOf(self);
  INT k = IO::GetBlock(d->current, block, startIndex, count);
  // A short block is returned as it is, so one block does not mix the inputs. With "ab" and "cd",
  // a request for 4 gives 2 characters; the next finds the first input empty, swaps and gives the
  // other 2.
  if (k > 0 || d->state != 0) return k;
  Swap(d);
  return IO::GetBlock(d->current, block, startIndex, count);
}
INT CatUnsafeGetBlock(STREAM self, UnsafeBlock block) {
  CatData *d = CatOf(self);
  INT k = IO::UnsafeGetBlock(d->current, block);
  if (k > 0 || d->state != 0) return k;
  Swap(d);
  return IO::UnsafeGetBlock(d->current, block);
}
// The test can itself move on to the second input: the end of the first is not the end of the
// whole, so it swaps and asks again.
BOOL CatEndOf(STREAM self) {
  CatData *d = CatOf(self);
  if (!IO::EndOf(d->current)) return false;
  if (d->state != 0) return true;
  Swap(d);
  return IO::EndOf(d->current);
}
INT CatCharsAvail(STREAM self, BOOL wait) { return IO::CharsAvail(CatOf(self)->current, wait); }
void CatBackup(STREAM self, CHAR c) { IO::Backup(CatOf(self)->current, c); }
void CatReset(STREAM self) {
  IO::Reset(CatOf(self)->current);
  IO::Reset(CatOf(self)->other);
}
// Both inputs are closed with FALSE, whatever abort was. The closed class is put in last and keeps
// later operations away from the data.
void CatClose(STREAM self, BOOL) {
  CatData *d = CatOf(self);
  IO::Close(d->current, false);
  IO::Close(d->other, false);
  d->state = 2;
  self->streamProcs = IOUtils::closedStreamProcs;
}

// ---- dribble output ----
struct DribbleData {
  // Holds just the second stream; the first is the backing stream, which is how operations this
  // class leaves out, reads among them, are forwarded to it.
  STREAM dribble;
  static constexpr const char *kTypeString = "IOClassesImpl.DribbleData";
};
STREAM DribbleOf(STREAM self) { return static_cast<DribbleData *>(self->streamData)->dribble; }

// The main output goes first here and in the procedures below: if it raises an error, the dribble
// stream does not get that piece.
void DribblePutChar(STREAM self, CHAR c) {
  IO::PutChar(self->backingStream, c);
  IO::PutChar(DribbleOf(self), c);
}
void DribblePutBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  IO::PutBlock(self->backingStream, block, startIndex, count);
  IO::PutBlock(DribbleOf(self), block, startIndex, count);
}
void DribbleUnsafePutBlock(STREAM self, UnsafeBlock block) {
  IO::UnsafePutBlock(self->backingStream, block);
  IO::UnsafePutBlock(DribbleOf(self), block);
}
void DribbleFlush(STREAM self) {
  IO::Flush(self->backingStream);
  IO::Flush(DribbleOf(self));
}
void DribbleReset(STREAM self) {
  IO::Reset(self->backingStream);
  IO::Reset(DribbleOf(self));
}
// The record keeps its class: afterwards its operations reach the two closed
// streams.
void DribbleClose(STREAM self, BOOL abort) {
  IO::Close(self->backingStream, abort);
  IO::Close(DribbleOf(self), abort);
}
void DribbleEraseChar(STREAM self, CHAR c) {
  IO::EraseChar(self->backingStream, c);
  IO::EraseChar(DribbleOf(self), c);
}

void Start() {
  // Only getChar is supplied, since the filter must see every character; the standard versions
  // fill the other slots.
  filterProcs = IO::CreateStreamProcs(
      {.variety = IO::StreamVariety::input, .klass = A("CommentFilter"), .getChar = &FilterGetChar});
  catProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = A("Concatenated"),
                                    .getChar = &CatGetChar, .getBlock = &CatGetBlock,
                                    .unsafeGetBlock = &CatUnsafeGetBlock, .endOf = &CatEndOf,
                                    .charsAvail = &CatCharsAvail, .backup = &CatBackup, .reset = &CatReset,
                                    .close = &CatClose});
  dribbleProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::output, .klass = A("Dribble"),
                                        .putChar = &DribblePutChar, .putBlock = &DribblePutBlock,
                                        .unsafePutBlock = &DribbleUnsafePutBlock, .flush = &DribbleFlush,
                                        .reset = &DribbleReset, .close = &DribbleClose,
                                        .eraseChar = &DribbleEraseChar});
}
ZM::LazyStart start{&Start};

}  // namespace

void Copy(STREAM from, STREAM to, BOOL closeFrom, BOOL closeTo, INT bufferByteCount) {
  INT n = bufferByteCount < 2 ? 1 : bufferByteCount;
  // Zero and negative sizes become 1, so each read asks for at least one character. The bounds
  // check precedes ObtainScratch, so a size such as 40000 faults with no scratch text taken.
  if (n > 32767) ZM_RaiseBoundsFault();
  REFTEXT text = RefText::ObtainScratch(n);
  // Gives the scratch text back also when a read or write below raises an error; the closes at the
  // end are not reached in that case.
  ZM::Cleanup release([&] { RefText::ReleaseScratch(text); });
  // Block reads of terminals, pipes and sub-streams may come back short
  // before the end: only an empty block or the end of the stream ends it.
  for (;;) {
    INT k = 0;
    // From a source that fills its blocks, 1200 characters at the default size arrive as 512, 512
    // and 176, and the next read ends the loop.
    bool ended = ZM::Catches(IO::EndOfStream, [&] { k = IO::GetBlock(from, text, 0, n); });
    if (ended || k <= 0) break;
    IO::PutBlock(to, text, 0, k);
  }
  if (closeFrom) IO::Close(from, false);
  if (closeTo) IO::Close(to, false);
}

STREAM CreateCommentFilterStream(STREAM input) {
  start.Ensure();
  return IO::CreateStream(filterProcs, ZM::New<CommentFilterState>(), input);
}

STREAM CreateCatInputStream(STREAM input1, STREAM input2) {
  start.Ensure();
  CatData *d = ZM::New<CatData>();
  d->current = input1;
  d->other = input2;
  d->state = 0;
  // Neither input is the backing stream, so both are closed by CatClose, and operations missing
  // from the class are not forwarded to one of them.
  return IO::CreateStream(catProcs, d, nullptr);
}

STREAM CreateDribbleOutputStream(STREAM output, STREAM dribble) {
  start.Ensure();
  DribbleData *d = ZM::New<DribbleData>();
  d->dribble = dribble;
  return IO::CreateStream(dribbleProcs, d, output);
}

}  // namespace IOClasses

void ZM_install_IOClassesImpl() { ZM::DeclareProgram("IOClassesImpl", {"IOClasses"}); }
// Uses the same start object as the Create functions, so the classes are there whether this or a
// Create call comes first.
void ZM_run_IOClassesImpl() { IOClasses::start.Ensure(); }
