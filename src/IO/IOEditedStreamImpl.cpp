// Edited input streams, and the echo layer that SetEcho puts on streams
// whose classes have no echo procedure of their own.
#include "EditedStream.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace EditedStream {

namespace {

using IO::UnsafeBlock;

// The per-class procedures, each stored on a class record as a reference
// under the atom of its name.
typedef DeliverWhen (*GetDeliverWhenProc)(STREAM self);
typedef void (*SetDeliverWhenProc)(STREAM self, DeliverWhenProc proc, REF context);
typedef void (*AppendBufferCharsProc)(STREAM self, ROPE chars);
typedef void (*UnAppendBufferCharsProc)(STREAM self, INT nChars);
typedef void (*SetModeProc)(STREAM self, ROPE stuff, BOOL pendingDelete, BOOL echoAsterisks);

// A class record stores references, so each procedure pointer is wrapped in a small allocated box.
// The boxes have distinct types although they look alike, which lets Lookup check that the entry
// under a key has the signature it is about to call.
struct GetDeliverWhenRef {
  GetDeliverWhenProc proc;
  static constexpr const char *kTypeString = "EditedStream.GetDeliverWhenRef";
};
struct SetDeliverWhenRef {
  SetDeliverWhenProc proc;
  static constexpr const char *kTypeString = "EditedStream.SetDeliverWhenRef";
};
struct AppendBufferCharsRef {
  AppendBufferCharsProc proc;
  static constexpr const char *kTypeString = "EditedStream.AppendBufferCharsRef";
};
struct UnAppendBufferCharsRef {
  UnAppendBufferCharsProc proc;
  static constexpr const char *kTypeString = "EditedStream.UnAppendBufferCharsRef";
};
struct SetModeRef {
  SetModeProc proc;
  static constexpr const char *kTypeString = "EditedStream.SetModeRef";
};
struct SetEchoRef {
  SetEchoProc proc;
  static constexpr const char *kTypeString = "EditedStream.SetEchoRef";
};
struct GetEchoRef {
  GetEchoProc proc;
  static constexpr const char *kTypeString = "EditedStream.GetEchoRef";
};

// Filled in by Start. Until it has run they are not usable, which is why the public procedures
// begin with classStart.Ensure().
Atom::ATOM getDeliverWhenKey, setDeliverWhenKey, appendBufferCharsKey, unAppendBufferCharsKey, setModeKey,
    setEchoKey, getEchoKey;
IO::StreamProcs editedProcs = nullptr;
IO::StreamProcs echoLayerProcs = nullptr;

// The type of proc is taken from Box, so a procedure with the wrong signature for its box does not
// compile. Key and box type must still be paired correctly by the caller, since Lookup answers
// null on a mismatch.
template <class Box>
Box *Store(IO::StreamProcs cls, Atom::ATOM key, decltype(Box::proc) proc) {
  Box *b = ZM::New<Box>();
  b->proc = proc;
  IOUtils::StoreProc(cls, key, b);
  return b;
}

// The procedure a stream's own class stores under key, or NIL.
template <class Box>
decltype(Box::proc) Lookup(STREAM s, Atom::ATOM key) {
  REF r = IOUtils::LookupProc(s, key);
  // The type test must precede the cast: an entry of another type under the same atom counts as
  // absent instead of being called with a wrong signature.
  if (r == nullptr || !ZM::IsType<Box>(r)) return nullptr;
  return static_cast<Box *>(r)->proc;
}
// For operations that make sense only on an edited stream. It raises NotImplementedForThisStream
// when s has no such procedure and does not try the backing streams, unlike SetEcho and GetEcho.
template <class Box>
decltype(Box::proc) Need(STREAM s, Atom::ATOM key) {
  auto p = Lookup<Box>(s, key);
  if (p == nullptr) IO::RaiseError(IO::NotImplementedForThisStream, s);
  return p;
}

// ---- the edited stream ----
struct EditedData {
  REFTEXT ready;   // the last line handed over; [readIndex, length) still to read
  INT readIndex;
  REFTEXT buffer;  // the line being typed
  // Receives typed characters and their erasures; null means no echo.
  STREAM echoTo;
  // Asked about each character from the backing stream before that character is edited into
  // buffer.
  DeliverWhenProc deliverWhen;
  REF context;
  // Lasts for one line: set by EditedSetMode and cleared when the line is handed over.
  BOOL echoAsterisks;
  // Set when the preset text should vanish as soon as the user types something of their own. The
  // next character read clears it, whatever that character is.
  BOOL pendingDelete;
  static constexpr const char *kTypeString = "EditedStream.EditedData";
};
EditedData *DataOf(STREAM self) { return static_cast<EditedData *>(self->streamData); }

// The cast makes bytes from 128 up count as large even where CHAR is signed. With asterisks on,
// 'a' shows as '*', while a blank (32) and a carriage return (13) show as themselves. Append and
// RemoveLast both use this, so the echo stream is asked to erase the same character it was given.
CHAR Shown(EditedData *d, CHAR c) { return d->echoAsterisks && uint8_t(c) > 32 ? '*' : c; }

void Append(EditedData *d, CHAR c) {
  // The text AppendChar answers replaces the old one, so later code must go through d->buffer and
  // not keep an earlier pointer.
  d->buffer = RefText::AppendChar(d->buffer, c);
  if (d->echoTo != nullptr) IO::PutChar(d->echoTo, Shown(d, c));
}
void RemoveLast(EditedData *d) {
  if (d->buffer->length == 0) return;
  // The erasure is echoed before the length drops, because the character to erase is still read
  // from the end of buffer. An empty buffer returned above, so nothing beyond the typed line is
  // erased on the echo.
  if (d->echoTo != nullptr) IO::EraseChar(d->echoTo, Shown(d, d->buffer->text[d->buffer->length - 1]));
  d->buffer->length--;
}
// Requires a non-empty buffer. The loops in Process test the length first for that reason.
CHAR Last(EditedData *d) { return d->buffer->text[d->buffer->length - 1]; }
bool IsAlnum(CHAR c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Must agree with the deleting cases in Process. 27 is left out on purpose of its effect: with
// pendingDelete set, it first clears the preset text, and Process then finds an empty line and can
// bring back the previous one.
bool IsEditingCommand(CHAR c) { return c == 1 || c == 8 || c == 17 || c == 23 || c == 127; }

// Carries out c, an editing command or an ordinary character.
void Process(STREAM self, EditedData *d, CHAR c) {
  switch (c) {
    case 1:
    case 8:
      RemoveLast(d);
      break;
    // Deletes the last word in two passes, first what follows it and then the word itself. "foo
    // bar, " loses ", " and then "bar", leaving "foo ".
    case 23:
      while (d->buffer->length > 0 && !IsAlnum(Last(d))) RemoveLast(d);
      while (d->buffer->length > 0 && IsAlnum(Last(d))) RemoveLast(d);
      break;
    // Deletes back to the nearest line end, which stays. buffer can hold several lines when the
    // deliver procedure does not activate at a line end.
    case 17:
      while (d->buffer->length > 0 && Last(d) != '\r' && Last(d) != '\n') RemoveLast(d);
      break;
    case 27:
      // The previous line again, without its line end; only on an empty line.
      if (d->buffer->length == 0 && d->ready->length > 1) {
        REFTEXT prev = d->ready;
        // The final character is dropped so that the recalled line can be edited and ended anew. A
        // ready text of "ls\r" has length 3 and brings back the two characters "ls". Append
        // changes buffer, not ready, so prev stays intact during the loop.
        INT n = INT(prev->length) - 1;
        for (INT i = 0; i < n; i++) Append(d, prev->text[i]);
      }
      break;
    case 127: {
      // The line being typed goes when the error unwinds the read.
      ZM::Cleanup drop([&] { d->buffer->length = 0; });
      ZM::Raise(IO::Rubout, IO::StreamArgs{self});
    }
    default:
      Append(d, c);
  }
}

// Serves characters from ready and, once that is used up, collects the next line in buffer until
// the deliver procedure activates. The outer loop then tries ready again, so a delivery with an
// empty buffer simply starts another line.
CHAR EditedGetChar(STREAM self) {
  EditedData *d = DataOf(self);
  for (;;) {
    if (d->readIndex < d->ready->length) return d->ready->text[d->readIndex++];
    for (;;) {
      // With text in buffer, the end of the input acts like an activation. When ready has been
      // read and buffer is empty, the next attempt meets EndOfStream again and passes it to the
      // caller.
      ZM::Outcome<CHAR> o = ZM::Catch([&] { return IO::GetChar(self->backingStream); }, [&](const ZM::Raised &r) {
        // A partly typed line is handed over at the end of the input.
        return r.Is(IO::EndOfStream) && d->buffer->length > 0 ? ZM::UnwindWith(0) : ZM::Reject();
      });
      if (o.Unwound()) break;
      CHAR c = o.Value();
      DeliverWhenAnswer a = d->deliverWhen(c, d->buffer, self, d->context);
      if (d->pendingDelete) {
        d->pendingDelete = false;
        // An ordinary character replaces the preset text, while an editing command works on it and
        // an activating one accepts it as it stands. Deletion goes through RemoveLast so the echo
        // is cleared too.
        if (!a.activate && a.appendChar && !IsEditingCommand(c))
          while (d->buffer->length > 0) RemoveLast(d);
      }
      // Editing comes before the activation test, so the activating character is part of the line
      // when the answer asks for it. With IsACR, typing "ls" and return delivers "ls\r".
      if (a.appendChar) Process(self, d, c);
      if (a.activate) break;
    }
    // ready is emptied first because the line is appended to it. The characters are copied before
    // buffer is cleared, leaving buffer free for the next line and ready available for recall by
    // 27.
    d->ready->length = 0;
    d->ready = RefText::Append(d->ready, d->buffer);
    d->readIndex = 0;
    d->buffer->length = 0;
    d->echoAsterisks = false;
  }
}

BOOL EditedEndOf(STREAM self) {
  EditedData *d = DataOf(self);
  if (d->readIndex < d->ready->length) return false;
  return IO::EndOf(self->backingStream);
}
// With no delivered text left, the answer counts raw input. Those characters may be editing
// commands or an unfinished line, so a positive count does not promise that GetChar returns at
// once.
INT EditedCharsAvail(STREAM self, BOOL wait) {
  EditedData *d = DataOf(self);
  INT n = INT(d->ready->length) - d->readIndex;
  if (n > 0) return n;
  return IO::CharsAvail(self->backingStream, wait);
}
void EditedBackup(STREAM self, CHAR c) {
  EditedData *d = DataOf(self);
  // Stepping back works within the line in ready and only over the character just read. After 'a'
  // of "ab\r", readIndex is 1 and backing up 'a' makes it 0; a further attempt raises
  // IllegalBackup.
  if (d->readIndex > 0 && d->ready->text[d->readIndex - 1] == c) {
    d->readIndex--;
    return;
  }
  IO::RaiseError(IO::IllegalBackup, self);
}
// Drops typed and delivered text alike, so 27 has no line to recall afterwards. The deliver
// procedure, its context and the echo target remain.
void EditedReset(STREAM self) {
  EditedData *d = DataOf(self);
  d->buffer->length = 0;
  d->ready->length = 0;
  d->readIndex = 0;
  IO::Reset(self->backingStream);
  if (d->echoTo != nullptr) IO::Reset(d->echoTo);
}

DeliverWhen EditedGetDeliverWhen(STREAM self) { return {DataOf(self)->deliverWhen, DataOf(self)->context}; }
void EditedSetDeliverWhen(STREAM self, DeliverWhenProc proc, REF context) {
  DataOf(self)->deliverWhen = proc;
  DataOf(self)->context = context;
}
// The characters bypass Process and the deliver procedure: a code such as 8 is inserted as text,
// and a carriage return does not hand over the line.
void EditedAppendBufferChars(STREAM self, ROPE chars) {
  EditedData *d = DataOf(self);
  for (INT i = 0; i < Rope::Size(chars); i++) Append(d, Rope::Fetch(chars, i));
}
void EditedUnAppendBufferChars(STREAM self, INT nChars) {
  EditedData *d = DataOf(self);
  // The count is limited to what has been typed; zero or a negative count removes nothing.
  for (INT n = std::min(nChars, INT(d->buffer->length)); n > 0; n--) RemoveLast(d);
}
void EditedSetMode(STREAM self, ROPE stuff, BOOL pendingDelete, BOOL echoAsterisks) {
  EditedData *d = DataOf(self);
  d->buffer->length = 0;
  // Skips the unread part of the last line but keeps its text, so 27 can still recall it.
  d->readIndex = d->ready->length;
  d->pendingDelete = pendingDelete;
  d->echoAsterisks = echoAsterisks;
  // Comes after echoAsterisks is set, because the preset text is echoed through Shown and must
  // already appear as asterisks if they were asked for.
  AppendBufferChars(self, stuff);
}
void EditedSetEcho(STREAM self, STREAM echoTo) { DataOf(self)->echoTo = echoTo; }
STREAM EditedGetEcho(STREAM self) { return DataOf(self)->echoTo; }

// ---- the echo layer ----
struct EchoLayerData {
  STREAM echoTo;
  REFTEXT pushedBack;  // backed-up characters, the next to read at the end
  static constexpr const char *kTypeString = "EditedStream.EchoLayerData";
};
EchoLayerData *LayerOf(STREAM self) { return static_cast<EchoLayerData *>(self->streamData); }

void LayerSetEcho(STREAM self, STREAM echoTo) {
  EchoLayerData *d = LayerOf(self);
  d->echoTo = echoTo;
  // The layer takes itself off once it has nothing left to do. While pushed-back characters remain
  // it stays in place without echoing, since removing it would lose them.
  if (echoTo == nullptr && d->pushedBack->length == 0) IOUtils::UnAmbushStream(self);
}
STREAM LayerGetEcho(STREAM self) { return LayerOf(self)->echoTo; }

CHAR LayerGetChar(STREAM self) {
  EchoLayerData *d = LayerOf(self);
  // Pushed-back characters return without a second echo; they were echoed, if at all, when first
  // read from the backing stream.
  if (d->pushedBack->length > 0) return d->pushedBack->text[--d->pushedBack->length];
  CHAR c = IO::GetChar(self->backingStream);
  if (d->echoTo != nullptr) IO::PutChar(d->echoTo, c);
  return c;
}
// Moves pushed-back characters to base[startIndex...], at most count; answers
// how many.
INT TakePushedBack(EchoLayerData *d, char *base, INT startIndex, INT count) {
  INT moved = 0;
  // Takes from the end, so the latest character backed up comes out first: backing up 'b' and then
  // 'a' yields "ab".
  while (moved < count && d->pushedBack->length > 0)
    base[startIndex + moved++] = d->pushedBack->text[--d->pushedBack->length];
  return moved;
}
INT LayerGetBlock(STREAM self, REFTEXT block, INT startIndex, INT count) {
  EchoLayerData *d = LayerOf(self);
  INT room = INT(block->maxLength) - startIndex;
  if (count > room) count = room;
  INT moved = TakePushedBack(d, block->text, startIndex, count);
  INT at = startIndex + moved;
  // A request met by pushed-back characters alone returns without touching the backing stream,
  // which might otherwise wait for input. The block's length has to be set here, as no GetBlock
  // call will do it.
  if (moved == count) {
    block->length = uint16_t(at);
    return moved;
  }
  INT k = IO::GetBlock(self->backingStream, block, at, count - moved);
  // Echoes just the part that came from the backing stream. With 2 characters pushed back and 5
  // wanted, at is startIndex + 2 and up to 3 new characters are echoed. The end is taken from
  // block->length as GetBlock left it.
  if (d->echoTo != nullptr) IO::PutBlock(d->echoTo, block, at, INT(block->length) - at);
  return moved + k;
}
// Same division as LayerGetBlock, but a raw block carries no maximum length, so the caller's count
// must fit the memory at base.
INT LayerUnsafeGetBlock(STREAM self, UnsafeBlock block) {
  EchoLayerData *d = LayerOf(self);
  INT moved = TakePushedBack(d, block.base, block.startIndex, block.count);
  if (moved == block.count) return moved;
  UnsafeBlock rest{block.base, block.startIndex + moved, block.count - moved};
  INT k = IO::UnsafeGetBlock(self->backingStream, rest);
  if (d->echoTo != nullptr && k > 0) IO::UnsafePutBlock(d->echoTo, UnsafeBlock{rest.base, rest.startIndex, k});
  return moved + k;
}
BOOL LayerEndOf(STREAM self) {
  if (LayerOf(self)->pushedBack->length > 0) return false;
  return IO::EndOf(self->backingStream);
}
INT LayerCharsAvail(STREAM self, BOOL wait) {
  INT n = LayerOf(self)->pushedBack->length;
  return n != 0 ? n : IO::CharsAvail(self->backingStream, wait);
}
// Accepts a character without comparing it with what was read, unlike EditedBackup. The length
// check comes before the append and limits pushedBack to 32767 characters.
void LayerBackup(STREAM self, CHAR c) {
  EchoLayerData *d = LayerOf(self);
  if (d->pushedBack->length >= 32767) IO::RaiseError(IO::BufferOverflow, self);
  d->pushedBack = RefText::AppendChar(d->pushedBack, c);
}
// Pushed-back characters belong to the input being discarded, so they go too. The echo stream is
// left alone here, whereas EditedReset resets its own.
void LayerReset(STREAM self) {
  LayerOf(self)->pushedBack->length = 0;
  IO::Reset(self->backingStream);
}

Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

// The keys come first because the Store calls file procedures under them. AddStreamProcs calls
// classStart.Ensure() while Start is still running, so LazyStart has to let that nested call
// return; both echo keys are set by then.
void Start() {
  getDeliverWhenKey = A("GetDeliverWhen");
  setDeliverWhenKey = A("SetDeliverWhen");
  appendBufferCharsKey = A("AppendBufferChars");
  unAppendBufferCharsKey = A("UnAppendBufferChars");
  setModeKey = A("SetMode");
  setEchoKey = A("SetEcho");
  getEchoKey = A("GetEcho");
  editedProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input, .klass = A("Edited"),
                                       .getChar = &EditedGetChar, .endOf = &EditedEndOf,
                                       .charsAvail = &EditedCharsAvail, .backup = &EditedBackup,
                                       .reset = &EditedReset});
  Store<GetDeliverWhenRef>(editedProcs, getDeliverWhenKey, &EditedGetDeliverWhen);
  Store<SetDeliverWhenRef>(editedProcs, setDeliverWhenKey, &EditedSetDeliverWhen);
  Store<AppendBufferCharsRef>(editedProcs, appendBufferCharsKey, &EditedAppendBufferChars);
  Store<UnAppendBufferCharsRef>(editedProcs, unAppendBufferCharsKey, &EditedUnAppendBufferChars);
  Store<SetModeRef>(editedProcs, setModeKey, &EditedSetMode);
  AddStreamProcs(editedProcs, &EditedSetEcho, &EditedGetEcho);
  echoLayerProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::inputOutput, .klass = A("SetEcho"),
                                          .getChar = &LayerGetChar, .getBlock = &LayerGetBlock,
                                          .unsafeGetBlock = &LayerUnsafeGetBlock, .endOf = &LayerEndOf,
                                          .charsAvail = &LayerCharsAvail, .backup = &LayerBackup,
                                          .reset = &LayerReset});
  AddStreamProcs(echoLayerProcs, &LayerSetEcho, &LayerGetEcho);
}
ZM::LazyStart classStart{&Start};

}  // namespace

// The character is appended in every case, so a delivered line includes its carriage return or
// newline.
DeliverWhenAnswer IsACR(CHAR c, REFTEXT, STREAM, REF) { return {true, c == '\r' || c == '\n'}; }
// Gives the same answers as IsACR: either line end activates.
DeliverWhenAnswer IsANL(CHAR c, REFTEXT buffer, STREAM stream, REF context) {
  return IsACR(c, buffer, stream, context);
}

STREAM Create(STREAM in, STREAM echoTo, DeliverWhenProc deliverWhen, REF context) {
  classStart.Ensure();
  EditedData *d = ZM::New<EditedData>();
  d->ready = RefText::New(256);
  d->readIndex = 0;
  d->buffer = RefText::New(256);
  d->echoTo = nullptr;
  d->deliverWhen = deliverWhen;
  d->context = context;
  STREAM self = IO::CreateStream(editedProcs, d, in);
  // If in kept its echo, typed characters would show twice, and raw editing codes would show as
  // well. A null target also lets an echo layer on in remove itself.
  SetEcho(in, nullptr);  // the raw input echoes nothing itself
  // self's own class has a SetEcho procedure, so the search stops there and does not reach in.
  SetEcho(self, echoTo);
  return self;
}

DeliverWhen GetDeliverWhen(STREAM self) {
  classStart.Ensure();
  return Need<GetDeliverWhenRef>(self, getDeliverWhenKey)(self);
}
void SetDeliverWhen(STREAM self, DeliverWhenProc proc, REF context) {
  classStart.Ensure();
  Need<SetDeliverWhenRef>(self, setDeliverWhenKey)(self, proc, context);
}
void AppendBufferChars(STREAM stream, ROPE chars) {
  classStart.Ensure();
  Need<AppendBufferCharsRef>(stream, appendBufferCharsKey)(stream, chars);
}
void UnAppendBufferChars(STREAM stream, INT nChars) {
  classStart.Ensure();
  Need<UnAppendBufferCharsRef>(stream, unAppendBufferCharsKey)(stream, nChars);
}
void SetMode(STREAM stream, ROPE stuff, BOOL pendingDelete, BOOL echoAsterisks) {
  classStart.Ensure();
  Need<SetModeRef>(stream, setModeKey)(stream, stuff, pendingDelete, echoAsterisks);
}

// Walks from self through the backing streams and gives the request to the first class that has an
// echo procedure. If none has, a layer is put on self. A later call finds that layer's own
// procedure first, so layers do not pile up.
void SetEcho(STREAM self, STREAM echoTo) {
  classStart.Ensure();
  for (STREAM s = self; s != nullptr; s = s->backingStream)
    if (SetEchoProc p = Lookup<SetEchoRef>(s, setEchoKey)) {
      p(s, echoTo);
      return;
    }
  // There is no echo to turn off, so no layer is needed.
  if (echoTo == nullptr) return;
  EchoLayerData *d = ZM::New<EchoLayerData>();
  d->echoTo = nullptr;
  d->pushedBack = RefText::New(8);
  // The layer must be in place before LayerSetEcho, which finds its data through self. From here
  // on self carries the layer's class and data, and the stream's former behaviour is reached
  // through backingStream.
  IOUtils::AmbushStream(self, echoLayerProcs, d, nullptr);
  LayerSetEcho(self, echoTo);
}

// Follows the same path as SetEcho, so it reports the target of the stream that would take the
// setting. Null means either that no class on the path handles echo or that echo is off.
STREAM GetEcho(STREAM self) {
  classStart.Ensure();
  for (STREAM s = self; s != nullptr; s = s->backingStream)
    if (GetEchoProc p = Lookup<GetEchoRef>(s, getEchoKey)) return p(s);
  return nullptr;
}

// Gives a stream class its own echo handling, so that SetEcho calls it instead of adding a layer.
// A null argument stores nothing under that key. The class is returned for use in an expression.
IO::StreamProcs AddStreamProcs(IO::StreamProcs cls, SetEchoProc setEcho, GetEchoProc getEcho) {
  classStart.Ensure();
  if (setEcho != nullptr) Store<SetEchoRef>(cls, setEchoKey, setEcho);
  if (getEcho != nullptr) Store<GetEchoRef>(cls, getEchoKey, getEcho);
  return cls;
}

}  // namespace EditedStream

void ZM_install_IOEditedStreamImpl() { ZM::DeclareProgram("IOEditedStreamImpl", {"EditedStream"}); }
// Forces the start that the public procedures otherwise perform on first use, so both orders work.
void ZM_run_IOEditedStreamImpl() { EditedStream::classStart.Ensure(); }
