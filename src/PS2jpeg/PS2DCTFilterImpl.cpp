// The DCTDecode filter: JPEG data decoded through the adapter, one row (or
// a piece of at most 24000 bytes of a longer row) per fill, optionally
// converted to the components of the current colour space; at the end the
// data source stands right after the JPEG data.  Also the switches of the
// set "PS2jpeg" and the command "PS2.DCTopt".

#include <cmath>
#include <cstring>

#include "Atom.h"
#include "Commander.h"
#include "CommanderOps.h"
#include "PS2DCTFilterPrivate.h"
#include "PS2Filter.h"
#include "PS2Graphics.h"
#include "PS2InternalErrors.h"
#include "PS2Interpreter.h"
#include "PS2VM.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SafeStorage.h"
#include "RuntimeError.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2DCTFilter {

using namespace PS2Types;
using namespace PS2Filter;
namespace PI = PS2Interpreter;
namespace JP = PS2DCTFilterPrivate;

constexpr CARD kPiece = 24000;   // the largest buffer a fill delivers
constexpr INT kInput = 16384;    // compressed bytes moved at a time
// Ceiling of 256 MiB (268435456 bytes) on what the decoder may use. FirstFill passes the smaller
// of this and the VM's own maximum.
constexpr int64_t kMemoryCap = int64_t{256} << 20;

// One per filter. The stream's filter data and the decoder handle both point to it, so
// DCTFillBuffer and the library callbacks work on the same state.
struct DCTFilterStateRep {
  PS2Root root;
  IO::STREAM trace;
  IO::STREAM source;
  // Bytes in one row, its width rounded up to a multiple of 8 pixels, before and after conversion.
  // FirstFill sets both.
  INT inRow, outRow;
  INT colorSpace;  // 0 DeviceGray 1 DeviceRGB 2 DeviceCMYK 3 CIEBasedABC 4 CIEBasedA 5 Pattern 6 Indexed 7 Separation
  BOOL debug, picky, lines, sourceTrace, data, cieHack;
  BOOL relax;
  BOOL freed;
  // Counts rows decoded, not rows delivered: a long row handed out in several pieces counts once,
  // when it is decoded.
  INT rowsDone;
  INT dstComponents;
  uint8_t *bigRow;  // pointer-free collected storage for rows beyond kPiece bytes
  // The next undelivered byte of bigRow is at bigSize - bigLeft. While bigLeft is above zero no
  // new row may be decoded, since that would overwrite the rest of this one.
  INT bigSize, bigLeft;
  PS2ErrorCode sourceError;  // the data source's own error, when it failed
  BOOL sourceErrorKnown;
  const ZM::Error *sourceControl;  // stop, quit or exec-stack overflow out of a procedure source
  BOOL sourceFailed;
  JP::DCTHandleRef handleRef;
  uint8_t tail[2];  // the last two bytes of the inputs the library has used up
  BOOL eoiTaken;    // the library's last bytes were an end-of-image marker
  BOOL convert;     // passThru off: rows go to the current colour space (read at the first fill)
  static constexpr const char *kTypeString = "PS2DCTFilter.DCTFilterState";
};
using State = DCTFilterStateRep *;

namespace {

struct {
  bool debug = false, picky = false, lines = false, source = false, data = false, cieHack = false;
} options;

struct {
  Atom::ATOM group, dctMethod, yccHack, passThru;
} sw;

JP::DCTProcs procs;

// The value is looked up at every call, so a changed switch is seen by the next reader. The cast
// is unchecked: each switch of this group must hold an INT cell, as Cell makes.
INT SwitchInt(Atom::ATOM minor, INT dflt) {
  REF v = SystemSwitch::Find(sw.group, minor);
  return v == nullptr ? dflt : *static_cast<const INT *>(v);
}

void Trace(State st, const char *format, IO::Value a = {}, IO::Value b = {}, IO::Value c = {}) {
  if (st->trace != nullptr) IO::PutF(st->trace, Rope::FromCString(format), a, b, c);
}

// Checks the state's type as well as the pointers, so a handle without a filter state gives
// nullptr and the callbacks can answer without touching it.
State StateOf(JP::DCTHandleRef h) {
  return h != nullptr && h->handle != nullptr && ZM::IsType<DCTFilterStateRep>(h->handle->state)
             ? static_cast<State>(h->handle->state)
             : nullptr;
}

// The source callback runs inside a library call: every failure is caught
// here and reported by the answer.
bool PrivateSource(JP::DCTHandleRef h) {
  State st = StateOf(h);
  if (st == nullptr) return false;
  IO::STREAM src = st->source;
  Rope::REFTEXT input = h->handle->input;
  bool ok = true;
  ZM::Catch(
      [&] {
        INT p = -1;
        if (st->sourceTrace && st->trace != nullptr)
          ZM::Catch([&] { p = IO::GetIndex(src); },
                    [&](const ZM::Raised &r) { return r.Is(IO::Error) ? ZM::UnwindWith(0) : ZM::Reject(); });
        // The whole previous block counts as used up here, and its last two bytes must be kept
        // before the block is overwritten: an end-of-image marker can straddle two blocks. With a
        // tail of {0x12, 0xFF} and a one-byte block 0xD9, the tail becomes {0xFF, 0xD9}. An empty
        // block leaves it alone.
        CARD used = input->length;
        if (used >= 2) {
          st->tail[0] = static_cast<uint8_t>(input->text[used - 2]);
          st->tail[1] = static_cast<uint8_t>(input->text[used - 1]);
        } else if (used == 1) {
          st->tail[0] = st->tail[1];
          st->tail[1] = static_cast<uint8_t>(input->text[0]);
        }
        bool more = src->bufferIndex < src->bufferInputSize || !IO::EndOf(src);
        // The peek is made for its side effect: it has the source fill its buffer, so that the
        // number of bytes at hand can be read off below.
        if (more && src->bufferIndex >= src->bufferInputSize) (void)IO::PeekChar(src);
        CARD count = src->bufferInputSize > src->bufferIndex ? src->bufferInputSize - src->bufferIndex : 0;
        // What was read past the data can be given back only through the
        // source's buffer: a source without one is read a byte at a time.
        if (count == 0 && more) count = 1;
        // No more than the source has buffered is taken, and at most one input block: 20000
        // buffered bytes go over as 16384 and then 3616.
        if (count > static_cast<CARD>(kInput)) count = kInput;
        // At the end of the source the block is empty but the answer is still true; false is kept
        // for a source that raised an error.
        INT n = count == 0 ? 0 : IO::GetBlock(src, input, 0, static_cast<INT>(count));
        input->length = static_cast<uint16_t>(n);
        if (st->sourceTrace) Trace(st, "DCT source: length = %g, pos = %g\n", IO::int_(n), IO::int_(p));
      },
      [&](const ZM::Raised &r) {
        if (r.IsUnwind()) return ZM::Reject();
        // The error is only noted here, because it must not travel through the library's frames.
        // Fail raises it again once the library call has returned.
        for (const ZM::Error *e : {&PI::Stop, &PI::Quit, &PI::ExecStackOverflow})
          if (r.Is(*e)) st->sourceControl = e;
        if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
          st->sourceError = *c;
          st->sourceErrorKnown = true;
        }
        ok = false;
        return ZM::UnwindWith(1);
      });
  if (!ok) {
    st->sourceFailed = true;
    input->length = 0;
  }
  return ok;
}

// A true answer makes the message fatal. That happens for levels up to 1 when picky is set, or
// when no state is found; higher levels are only traced. An error while tracing is swallowed so
// that it does not cross the library.
bool PrivateFeedback(JP::DCTHandleRef h, INT level, const char *message) {
  State st = StateOf(h);
  if (st == nullptr) return true;
  if (st->trace != nullptr) {
    ZM::Catch([&] { Trace(st, "DCT: %g\n", IO::rope(Rope::FromCString(message))); },
              [&](const ZM::Raised &r) { return r.IsUnwind() ? ZM::Reject() : ZM::UnwindWith(0); });
  }
  return level <= 1 && st->picky;
}

// Releases the decoder's storage and gives the compressed bytes it took but
// did not use back to the source (they are still in its buffer).
void PrivateFreeAll(State st) {
  JP::DCTHandle h = st->handleRef->handle;
  // With 1000 bytes in the block and 940 consumed, 60 go back: a source index of 1000 becomes 940.
  // This works because PrivateSource took them from the source's buffer.
  INT back = h->input == nullptr ? 0 : static_cast<INT>(h->input->length) - h->consumed;
  if (h->input != nullptr) {
    const uint8_t *in = reinterpret_cast<const uint8_t *>(h->input->text);
    INT c = h->consumed;
    // Finds the last two bytes the decoder consumed, reaching into the tail when fewer than two
    // came from this block. With one consumed, the pair is tail[1] and in[0]; with none, it is the
    // tail itself. This has to precede the reset of consumed below.
    uint8_t a = c >= 2 ? in[c - 2] : c == 1 ? st->tail[1] : st->tail[0];
    uint8_t b = c >= 1 ? in[c - 1] : st->tail[1];
    st->eoiTaken = a == 0xFF && b == 0xD9;
  }
  if (back > 0) {
    IO::STREAM src = st->source;
    src->bufferIndex = src->bufferIndex >= static_cast<CARD>(back) ? src->bufferIndex - static_cast<CARD>(back) : 0;
  }
  // With both counts at zero nothing remains to be given back a second time.
  h->input->length = 0;
  h->consumed = 0;
  // Once under is null again, this flag is what keeps DCTFillBuffer from taking the next fill for
  // a first one and starting the decoder anew.
  st->freed = true;
  Trace(st, "DCT free all, back %g\n", IO::int_(back));
  JP::JpegUnderDestroy(h->under);
  h->under = nullptr;
  st->bigRow = nullptr;
}

bool HasData(IO::STREAM s) { return s->bufferIndex < s->bufferInputSize || !IO::EndOf(s); }
int Peek(IO::STREAM s) { return static_cast<uint8_t>(IO::PeekChar(s)); }

// After the last row: step over an end-of-image marker the decoder did not
// take, or else (when it did not take one either) over one line end.
void Trailer(State st) {
  // PrivateFreeAll must have run before this: it sets eoiTaken and moves the source back to the
  // first byte the decoder did not use.
  IO::STREAM src = st->source;
  if (src->buffer != nullptr && st->trace != nullptr) {
    Trace(st, "DCTFillBuffer done, ndx %g, len %g:", IO::card(src->bufferIndex), IO::card(src->bufferInputSize));
    CARD from = src->bufferIndex >= 6 ? src->bufferIndex - 6 : 0;
    // Traces up to six bytes before the source's position and up to three from it on, with a bar
    // at the position itself.
    for (CARD i = from; i < src->bufferInputSize && i <= src->bufferIndex + 2; i++) {
      if (i == src->bufferIndex) Trace(st, " |");
      Trace(st, " %g", IO::card(static_cast<uint8_t>(src->buffer->text[i])));
    }
    Trace(st, "\n");
  }
  if (st->eoiTaken) return;
  // The marker may also stand just before the source's position in its buffer; then too there is
  // nothing left to step over.
  if (src->buffer != nullptr && src->bufferIndex >= 2 &&
      static_cast<uint8_t>(src->buffer->text[src->bufferIndex - 2]) == 0xFF &&
      static_cast<uint8_t>(src->buffer->text[src->bufferIndex - 1]) == 0xD9)
    return;
  if (HasData(src)) {
    int c = Peek(src);
    Trace(st, "DCT peek %g\n", IO::int_(c));
    if (c == 0xFF) {
      (void)IO::GetChar(src);
      if (HasData(src)) {
        int d = static_cast<uint8_t>(IO::GetChar(src));
        Trace(st, "DCT peek+ %g\n", IO::int_(d));
        if (d == 0xD9) return;
      }
    }
  }
  if (HasData(src)) {
    int c = Peek(src);
    if (c == '\n' || c == '\r') {
      (void)IO::GetChar(src);
      // A line end may be LF, CR or either order of the two. Two equal characters are two line
      // ends, so of "\n\n" only the first is taken.
      if (HasData(src) && Peek(src) == (c == '\n' ? '\r' : '\n')) (void)IO::GetChar(src);
    }
  }
}

uint8_t Clamp(INT v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// Weighted sum rounded to the nearest integer: 200, 100, 100 gives 60 + 59 + 11 = 130.
INT Luminance(INT a, INT b, INT c) {
  return static_cast<INT>(std::lround(0.3f * static_cast<REAL>(a) + 0.59f * static_cast<REAL>(b) +
                                      0.11f * static_cast<REAL>(c)));
}

// Converts n decoded bytes in place for the current colour space; answers
// the bytes after conversion.  The buffer holds room for outRow bytes.
INT Convert(State st, uint8_t *row, INT n) {
  // Source and result share the buffer. Conversions that shrink a pixel run forwards and those
  // that widen it run backwards, so no pixel is overwritten before it is read. Pairs of colour
  // spaces not handled below leave the bytes as they are.
  JP::DCTParms p = st->handleRef->handle->parms;
  INT comps = p->components > 0 ? p->components : 1;
  INT px = n / comps;
  // These are the decoder's colour codes, numbered as in kJpegNames; the switch below uses the
  // other numbering, that of kPsNames.
  const INT gray = 1, rgb = 2, cmyk = 4;
  switch (st->colorSpace) {
    case 0:
      if (p->colorSpace == rgb) {
        for (INT i = 0; i < px; i++) row[i] = Clamp(Luminance(row[3 * i], row[3 * i + 1], row[3 * i + 2]));
        return px;
      }
      if (p->colorSpace == cmyk) {
        for (INT i = 0; i < px; i++) {
          const uint8_t *q = row + 4 * i;
          // Ink darkens, so the sum is subtracted from white: 100, 100, 100 with black 50 gives
          // 255 - 150 = 105. With black 200 the result would be -45, which Clamp makes 0.
          row[i] = Clamp(255 - (Luminance(q[0], q[1], q[2]) + q[3]));
        }
        return px;
      }
      return n;
    case 1:
      if (p->colorSpace == gray) {
        // Backwards, since the result is three times as long: for grays 10 and 20, the 20 goes to
        // bytes 3 to 5 before the 10 fills bytes 0 to 2.
        for (INT i = px - 1; i >= 0; i--) row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = row[i];
        return 3 * px;
      }
      if (p->colorSpace == cmyk) {
        for (INT i = 0; i < px; i++) {
          // All four values are copied first because the output overlaps the pixel being read:
          // pixel 1 is read from bytes 4 to 7 and written to 3 to 5.
          const uint8_t c = row[4 * i], m = row[4 * i + 1], y = row[4 * i + 2], k = row[4 * i + 3];
          // Black is added to each ink and capped at full: 100 + 50 gives 105, while 200 + 100 is
          // cut to 255 and gives 0.
          row[3 * i] = static_cast<uint8_t>(255 - std::min(c + k, 255));
          row[3 * i + 1] = static_cast<uint8_t>(255 - std::min(m + k, 255));
          row[3 * i + 2] = static_cast<uint8_t>(255 - std::min(y + k, 255));
        }
        return 3 * px;
      }
      return n;
    case 2:
      if (p->colorSpace == gray) {
        for (INT i = px - 1; i >= 0; i--) {
          uint8_t g = row[i];
          row[4 * i] = row[4 * i + 1] = row[4 * i + 2] = 0;
          // Gray is expressed in black ink alone: 200 becomes 0, 0, 0, 55.
          row[4 * i + 3] = static_cast<uint8_t>(255 - g);
        }
        return 4 * px;
      }
      if (p->colorSpace == rgb) {
        for (INT i = px - 1; i >= 0; i--) {
          // Copied first, as pixel 0 is written over its own bytes.
          uint8_t r = row[3 * i], g = row[3 * i + 1], b = row[3 * i + 2];
          row[4 * i] = static_cast<uint8_t>(255 - r);
          row[4 * i + 1] = static_cast<uint8_t>(255 - g);
          row[4 * i + 2] = static_cast<uint8_t>(255 - b);
          row[4 * i + 3] = 0;
        }
        return 4 * px;
      }
      return n;
    default:
      return n;
  }
}

// Publishes the result of a fill: count bytes, to be read from the start of the buffer. The total
// in delivered grows across fills.
void Delivered(IO::STREAM s, InputFilterData d, CARD count) {
  d->delivered += static_cast<INT>(count);
  s->bufferInputSize = count;
  s->bufferIndex = 0;
}

// Frees the decoder and marks the end of data before raising, so a later fill returns at once and
// no bytes of a broken row can be read. A control condition from the source comes first, then its
// PostScript error; anything else is a plain I/O error.
[[noreturn]] void Fail(IO::STREAM s, InputFilterData data, State st) {
  PrivateFreeAll(st);
  data->eod = true;
  Delivered(s, data, 0);
  // A procedure source's own failure passes on as it was.
  if (st->sourceFailed && st->sourceControl != nullptr) ZM::Raise(*st->sourceControl);
  if (st->sourceFailed && st->sourceErrorKnown) PS2InternalErrors::CommonError(st->sourceError);
  PI::IOError();
}



const char *const kPsNames[] = {"gray", "rgb", "cmyk", "cieBasedABC", "cieBasedA", "pattern", "indexed", "separation"};
const char *const kJpegNames[] = {"unknown", "gray", "rgb", "ycc", "cmyk", "ycck"};

// The kind of the current colour space (0..7 as in kPsNames).
INT CurrentKind(PS2Root root) {
  // No graphics state or an unknown family counts as gray, which keeps the result a valid index
  // into kPsNames.
  if (root->gh == nullptr) return 0;
  INT family = PS2Graphics::CurrentColorSpace(root->gh).family;
  return family >= 0 && family <= 7 ? family : 0;
}

// Runs at the first read, not when the filter is made, so the colour space and passThru are those
// in force when reading starts. Both are then fixed for the filter's life.
void FirstFill(IO::STREAM s, InputFilterData data, State st) {
  JP::DCTHandle h = st->handleRef->handle;
  st->colorSpace = CurrentKind(st->root);
  // The switch defaults to 1, which leaves conversion off; only 0 turns it on.
  st->convert = SwitchInt(sw.passThru, 1) == 0;
  switch (st->colorSpace) {
    case 1: case 3: st->dstComponents = 3; break;
    case 2: st->dstComponents = 4; break;
    default: st->dstComponents = 1; break;
  }
  PS2VM::Used vm = PS2VM::VMused(st->root->vm);
  // A VM maximum of 0 stands for no limit, so the cap alone applies.
  int64_t memory = vm.maximum == 0 ? kMemoryCap : std::min<int64_t>(vm.maximum, kMemoryCap);
  JP::Outcome o = JP::JpegUnderInit(st->handleRef, memory);
  if (!o.ok) {
    Trace(st, "DCT: %g\n", IO::rope(o.message));
    Fail(s, data, st);
  }
  // Fills in the image's parameters, on which the buffer sizes below depend.
  JP::JpegGetParms(h->under);
  JP::DCTParms p = h->parms;
  Trace(st, "DCTFillBuffer parms\n  width: %g, height: %g", IO::int_(p->width), IO::int_(p->height));
  Trace(st, ", comp: %g, dstComp: %g\n", IO::int_(p->components), IO::int_(st->dstComponents));
  Trace(st, "  colorSpace: [jpeg: %g (%g)", IO::int_(p->colorSpace), IO::rope(Rope::FromCString(kJpegNames[p->colorSpace])));
  Trace(st, ", ps: %g (%g)]", IO::int_(st->colorSpace), IO::rope(Rope::FromCString(kPsNames[st->colorSpace])));
  if (p->densityGiven)
    Trace(st, "\n  JFIF density: %g, xDensity: %g, yDensity: %g", IO::int_(p->densityUnit), IO::int_(p->xDensity),
          IO::int_(p->yDensity));
  if (p->adobe) Trace(st, "\n  Adobe trans: %g", IO::int_(p->adobeTransform));
  Trace(st, "\n");
  // A width of 1001 is taken as 1008. With RGB data and a gray destination the row is 3024 bytes
  // in and 1008 out. The larger size is allocated because Convert works in place.
  int64_t w = (int64_t{p->width} + 7) / 8 * 8;
  int64_t in = int64_t{p->components} * w, out = int64_t{st->dstComponents} * w;
  int64_t size = std::max(in, out);
  st->inRow = static_cast<INT>(in);
  st->outRow = static_cast<INT>(out);
  // A row of 9000 RGB pixels needs 27000 bytes: it is decoded into bigRow, and the stream's buffer
  // stays at 24000.
  if (size > kPiece) {
    st->bigRow = ZM::NewUntraced<uint8_t>(static_cast<size_t>(size));
    st->bigLeft = 0;
    size = kPiece;
  }
  Rope::REFTEXT buffer = RefText::New(static_cast<INT>(size));
  // The text is marked full once and for all; how much of it is valid after a fill is told by
  // bufferInputSize.
  buffer->length = buffer->maxLength;
  s->buffer = buffer;
  h->output = buffer;
}

// Each call delivers one row or the next piece of a long one. A call that finds nothing to deliver
// ends the data, so the source is repositioned not with the last row but at the fill after it.
void DCTFillBuffer(IO::STREAM s, CARD) {
  InputFilterData data = InputData(s);
  if (data == nullptr || data->eod || !ZM::IsType<DCTFilterStateRep>(data->state)) return;
  State st = static_cast<State>(data->state);
  JP::DCTHandle h = st->handleRef->handle;
  s->bufferIndex = 0;
  CARD b = 0;
  if (!st->freed) {
    if (h->under == nullptr) FirstFill(s, data, st);
    JP::DCTParms p = h->parms;
    uint8_t *to = BufferBytes(s);
    // Pieces still waiting in bigRow go out first; another row is decoded only when none are left
    // and the image has more.
    if (st->bigLeft == 0 && st->rowsDone < p->height) {
      INT n = 0;
      JP::Outcome o = JP::JpegUnderGetRow(h->under, st->bigRow != nullptr ? st->bigRow : to, &n);
      if (!o.ok) {
        Trace(st, "DCT: %g\n", IO::rope(o.message));
        Fail(s, data, st);
      }
      if (p->components > 0 && n % p->components != 0)
        Trace(st, "DCTFillBuffer - mod: %g, bytes: %g\n", IO::int_(n % p->components), IO::int_(n));
      if (n > 0) {
        INT m = n;
        // Conversion covers the whole row before it is cut up, so a piece boundary inside a pixel
        // does no harm.
        if (st->convert) m = Convert(st, st->bigRow != nullptr ? st->bigRow : to, n);
        st->rowsDone++;
        if (st->bigRow == nullptr) {
          b = static_cast<CARD>(m);
        } else {
          st->bigSize = st->bigLeft = m;
        }
      }
    }
    if (st->bigLeft > 0) {
      // A converted row of 27000 bytes goes out as 24000 in this fill and 3000 in the next.
      CARD k = std::min<CARD>(static_cast<CARD>(st->bigLeft), kPiece);
      std::memcpy(to, st->bigRow + (st->bigSize - st->bigLeft), k);
      st->bigLeft -= static_cast<INT>(k);
      b = k;
    }
  }
  if (st->lines) Trace(st, "DCTFillBuffer - row: %g, bytes: %g\n", IO::int_(st->rowsDone), IO::card(b));
  Delivered(s, data, b);
  if (b == 0 && !st->freed) {
    // The order matters: unused bytes must be back in the source before Trailer looks for the
    // marker there.
    PrivateFreeAll(st);
    Trailer(st);
  }
  if (b == 0) data->eod = true;
}

PS2Object DictValue(PS2Object dict, const char *key) {
  return PI::DictGetTextNoError(dict, Rope::ToRefText(Rope::FromCString(key)));
}

// Expects the data source on the stack with an optional dictionary above it, and leaves the filter
// file in their place. Nothing is decoded here; the library is started by the first fill.
void opDCTDecode(PS2Root root) {
  PS2Object top = PI::Pop(root);
  PS2Object dict{}, source = top;
  if (TypeOf(top) == dictType) {
    dict = top;
    source = PI::Pop(root);
  }
  State st = ZM::New<DCTFilterStateRep>();
  st->root = root;
  JP::DCTHandleRef hr = ZM::New<JP::DCTHandleRefRep>();
  hr->procs = procs;
  JP::DCTHandle h = ZM::New<JP::DCTHandleRep>();
  hr->handle = h;
  h->state = st;
  st->handleRef = hr;
  Rope::REFTEXT input = RefText::New(kInput);
  IO::STREAM s = InputFilterFromObject(root, source, &DCTFillBuffer, input);
  PS2Object file = FilterFile(root, s, false, "DCT (JPEG) decode filter");
  InputFilterData data = InputData(s);
  st->source = data->source;
  JP::DCTParms p = ZM::New<JP::DCTParmsRep>();
  INT method = SwitchInt(sw.dctMethod, 0);
  // A switch value outside 0 to 2 selects 2, float.
  p->dctMethod = method >= 0 && method <= 2 ? method : 2;
  h->parms = p;
  h->input = input;
  // Zero tells PrivateSource that no block has been used yet, so its first call leaves the tail
  // alone.
  input->length = 0;
  st->picky = options.picky;
  if (!IsNil(dict)) {
    PS2Object ct = DictValue(dict, "ColorTransform");
    // Only the integers 0 and 1 are accepted; another type or value is ignored and the adobe
    // fields stay unset.
    if (TypeOf(ct) == integerType && (IntValue(ct) == 0 || IntValue(ct) == 1)) {
      p->adobe = true;
      p->adobeTransform = IntValue(ct);
    }
    PS2Object relax = DictValue(dict, "Relax");
    if (TypeOf(relax) == integerType && IntValue(relax) == 1) st->relax = true;
    // Picky 1 makes this filter's library warnings fatal.
    PS2Object picky = DictValue(dict, "Picky");
    if (TypeOf(picky) == integerType && IntValue(picky) == 1) st->picky = true;
  }
  // The options are copied, so a later PS2.DCTopt affects only filters made after it.
  st->debug = options.debug;
  st->lines = options.lines;
  st->sourceTrace = options.source;
  st->data = options.data;
  st->cieHack = options.cieHack;
  // Without debug, or without a stream under StdOut, trace stays null and Trace prints nothing,
  // whatever the lines and source options say.
  if (st->debug) {
    REF out = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
    if (out != nullptr && ZM::IsType<IO::StreamRep>(out)) st->trace = static_cast<IO::STREAM>(out);
  }
  // DCTFillBuffer finds its state through this link and does nothing for a stream that lacks it.
  data->state = st;
  PI::Push(root, file);
}

// A parse failure reaches the shell as CommandError: the command fails with
// the parser's message.
Commander::CommandResult SetOpt(Commander::CommanderHandle cmd) {
  CommanderOps::ArgumentVector argv = CommanderOps::Parse(cmd);
  struct {
    const char *name;
    bool *value;
  } const table[] = {{"debug", &options.debug}, {"picky", &options.picky}, {"lines", &options.lines},
                     {"source", &options.source}, {"data", &options.data}, {"cieHack", &options.cieHack}};
  // Element 0 is skipped as the command's own name. With no further arguments the command just
  // prints the current settings.
  for (INT i = 1; i < argv->size; i++) {
    ROPE a = argv->elements[i];
    bool negated = false;
    INT at = 0, len = Rope::Size(a);
    // Strips the prefix of an argument: blanks and dashes are passed over and each tilde flips the
    // sense, so "-~lines" turns lines off and "~~lines" turns it on. A name not in the table
    // changes nothing.
    for (; at < len; at++) {
      CHAR c = Rope::Fetch(a, at);
      if (c == '~') {
        negated = !negated;
      } else if (c != ' ' && c != '-') {
        break;
      }
    }
    ROPE rest = Rope::Substr(a, at);
    for (const auto &t : table)
      if (Rope::Equal(rest, Rope::FromCString(t.name), false)) *t.value = !negated;
  }
  IO::STREAM out = cmd->out;
  IO::PutRope(out, Rope::FromCString("PS2.DCTopt"));
  for (const auto &t : table) {
    IO::PutRope(out, Rope::FromCString(*t.value ? " " : " ~"));
    IO::PutRope(out, Rope::FromCString(t.name));
  }
  IO::PutChar(out, '\n');
  return {};
}

// Gives a switch its initial value in collected storage, in the INT form that SwitchInt reads.
INT *Cell(INT v) {
  INT *c = ZM::New<INT>();
  *c = v;
  return c;
}

// procs must be filled before the filter is registered, because opDCTDecode copies the pointer
// into each new handle.
void Start() {
  procs = ZM::New<JP::DCTProcsRep>();
  procs->source = &PrivateSource;
  procs->feedback = &PrivateFeedback;
  sw.group = Atom::MakeAtom(Rope::FromCString("PS2jpeg"));
  sw.dctMethod = Atom::MakeAtom(Rope::FromCString("dctMethod"));
  sw.yccHack = Atom::MakeAtom(Rope::FromCString("yccHack"));
  sw.passThru = Atom::MakeAtom(Rope::FromCString("passThru"));
  SystemSwitch::Define(sw.group, sw.dctMethod, Cell(0), Rope::FromCString("0: iSlow, 1: iFast, 2: float"));
  SystemSwitch::Define(sw.group, sw.yccHack, Cell(0), Rope::FromCString("yccHack"));
  SystemSwitch::Define(sw.group, sw.passThru, Cell(1), Rope::FromCString("passThru"));
  Commander::Register(Rope::FromCString("PS2.DCTopt"), ZM::ProcOf<&SetOpt>(), nullptr, nullptr, true);
  AddFilter(ZM::ProcOf<&opDCTDecode>(), Rope::FromCString("DCTDecode"));
}
ZM::LazyStart start{&Start};

}  // namespace
}  // namespace PS2DCTFilter

extern "C" void ZM_install_PS2DCTFilterImpl() { ZM::DeclareProgram("PS2DCTFilterImpl", {}); }
extern "C" void ZM_run_PS2DCTFilterImpl() { PS2DCTFilter::start.Ensure(); }
