// The CCITTFaxDecode filter: Group 3 and Group 4 fax data decoded by the
// CommonG4 decoder, one row per fill, straight into the filter's buffer.
// Also the shell commands "PS2G4opt" (process-wide options) and
// "PS2G4roots" (the decoder's code trees and statistics).

#include <cstring>

#include "Atom.h"
#include "CCITTFaxFilter.h"
#include "Commander.h"
#include "ImagerSample.h"
#include "PS2Filter.h"
#include "PS2FilterPrivate.h"
#include "PS2Interpreter.h"
#include "PixelArrayCCITTG4Extras.h"
#include "PixelArrayCCITTG4Private.h"
#include "PS2Prelude.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2FilterPrivate {

using namespace PS2Prelude;
using namespace PS2Filter;
namespace G4 = PixelArrayCCITTG4Private;

// The state record of a CCITTFaxDecode stream; the raster device reads it
// when an image mask comes from such a stream.
struct G4FilterStateRep {
  IO::STREAM source;
  G4::G4Decoder *decoder;
  INT lastWidth;
  INT reserved;
  BOOL uncompressed;
  INT rowsDone;
  INT k;
  BOOL endOfLine;
  BOOL encodedByteAlign;
  INT columns;
  INT rows;
  BOOL endOfBlock;
  BOOL blackIs1;
  BOOL firstBitLowOrder;
  static constexpr const char *kTypeString = "PS2Filter.G4FilterState";
};

namespace {

// Process-wide options of PS2G4opt; read when a filter is made.
PixelArrayCCITTG4Extras::FilterOptions options;

Atom::ATOM switchGroup, flushSwitch;

bool FlushZeros() {
  REF v = SystemSwitch::Find(switchGroup, flushSwitch);
  if (v == nullptr) return true;
  if (ZM::IsType<Atom::ATOM>(v)) return true;
  return *static_cast<const INT *>(v) != 0;
}

void Trace(G4::G4Decoder *d, const char *format, IO::Value a = {}, IO::Value b = {}, IO::Value c = {}) {
  if (d->debug != nullptr) IO::PutF(d->debug, Rope::FromCString(format), a, b, c);
}

// After the end of the data (found by the decoder, or after the last of
// Rows rows) the bytes the decoder read ahead go back to the source; the
// whole zero bytes behind the data are skipped when flush is set (the switch
// flushG4Zeros, on unless defined otherwise).
void GiveBack(G4FilterStateRep *st, bool flush) { PixelArrayCCITTG4Extras::GiveBackUnread(st->decoder, flush); }

void G4FillBuffer(IO::STREAM s, CARD) {
  InputFilterData data = InputData(s);
  if (data == nullptr || data->eod || !ZM::IsType<G4FilterStateRep>(data->state)) return;
  auto *st = static_cast<G4FilterStateRep *>(data->state);
  G4::G4Decoder *d = st->decoder;
  Trace(d, "G4Filter enter\n");
  s->bufferIndex = 0;
  st->reserved = 0;
  CARD n = 0;
  bool seen = d->endOfData;
  if (!seen && (st->rows <= 0 || st->rowsDone < st->rows)) {
    G4::FillLineBuffer(d, st->rowsDone, !st->blackIs1);
    if (d->error != nullptr) {
      data->eod = true;
      s->bufferInputSize = 0;
      G4::Close(d);
      PI::IOError();
    }
    // Aligned rows: the bits up to the next byte boundary are fill.  With
    // end-of-line codes the fill comes before each code, so that the code
    // ends on the boundary: the decoder takes it as the code's leading zeros,
    // and dropping bits here would cut into the code.
    if (st->encodedByteAlign && !(st->endOfLine && st->k >= 0)) {
      INT m = d->goodBits % 8;
      uint32_t old = d->bitBuffer;
      d->goodBits -= m;
      d->bitBuffer = m == 0 ? d->bitBuffer : d->bitBuffer << m;
      Trace(d, "G4Filter byteAlign, mod %g, old %x, new %x\n", IO::int_(m), IO::card(old), IO::card(d->bitBuffer));
    }
    seen = d->endOfData;
    if (!seen) {
      st->rowsDone++;
      n = static_cast<CARD>((d->fSize + 7) / 8);
      if (st->rows > 0 && st->rowsDone >= st->rows) {
        if (st->endOfBlock) (void)PixelArrayCCITTG4Extras::ConsumeEndOfBlock(d);
        data->eod = true;
        GiveBack(st, FlushZeros());
        G4::Close(d);
      }
    }
  } else {
    seen = true;
  }
  if (seen) {
    Trace(d, "G4Filter endSeen\n");
    if (d->stream != nullptr) GiveBack(st, FlushZeros());
    data->eod = true;
    G4::Close(d);
    n = 0;
  }
  Trace(d, "G4Filter exit, rows %g, end %x, bitBuffer %x\n", IO::int_(st->rows), IO::boolean(d->endOfData),
        IO::card(d->bitBuffer));
  st->lastWidth = seen ? 0 : d->fSize;
  Delivered(s, data, n);
}

// The state of a CCITTFaxDecode stream that nothing has read yet, or NIL.
G4FilterStateRep *UntouchedState(IO::STREAM s) {
  if (s == nullptr || s->buffer == nullptr || s->bufferIndex != 0 || s->bufferInputSize != 0) return nullptr;
  InputFilterData data = InputData(s);
  if (data == nullptr || data->eod || data->error || !ZM::IsType<G4FilterStateRep>(data->state)) return nullptr;
  auto *st = static_cast<G4FilterStateRep *>(data->state);
  if (st->decoder == nullptr || st->decoder->stream == nullptr || st->decoder->endOfData) return nullptr;
  return st;
}

// No dictionary (the operand is optional): every key takes its default.
PS2Object Param(PS2Object dict, const char *key, CCITTFaxFilter::Kind kind) {
  if (IsNil(dict)) return PS2Object{};
  PS2Object v = PI::DictGetTextNoError(dict, Rope::ToRefText(Rope::FromCString(key)));
  CARD type = kind == CCITTFaxFilter::Kind::boolean ? booleanType : integerType;
  return TypeOf(v) == type ? v : PS2Object{};
}

void opG4Decode(PS2Root root) {
  PS2Object top = PI::Pop(root);
  PS2Object dict{}, source = top;
  if (TypeOf(top) == dictType) {
    if (PI::DictAccess(top) < 2) PI::AccessCheck();
    dict = top;
    source = PI::Pop(root);
  }
  auto *st = ZM::New<G4FilterStateRep>();
  CCITTFaxFilter::ReadParams<&Param>(st, dict);
  if (st->columns < 1) PI::RangeCheck();
  if (st->columns > CCITTFaxFilter::kMaxColumns) PI::LimitCheck();
  INT words = CCITTFaxFilter::LineWords(st->columns);
  Rope::REFTEXT buffer = RefText::New(4 * words);
  IO::STREAM s = InputFilterFromObject(root, source, &G4FillBuffer, buffer);
  PS2Object file = FilterFile(root, s, false, "CCITT group 4 decode filter");
  InputFilterData data = InputData(s);
  st->source = data->source;
  IO::STREAM trace = nullptr;
  if (options.debug) {
    FileRep *out = PI::FileRecord(root->stdOut);
    if (TypeOf(root->stdOut) == fileType && out != nullptr) trace = out->stream;
  }
  G4::G4Decoder *d = CCITTFaxFilter::NewDecoder(st, st->source, options, trace);
  CCITTFaxFilter::UseLineBuffer(d, st->columns, buffer, words, options);
  st->decoder = d;
  data->state = st;
  PI::Push(root, file);
}

// ---- the commands ----

Commander::CommandResult SetOpt(Commander::CommanderHandle cmd) { return CCITTFaxFilter::SetOptions(cmd, options); }

void Start() {
  switchGroup = Atom::MakeAtom(Rope::FromCString("PS2"));
  flushSwitch = Atom::MakeAtom(Rope::FromCString("flushG4Zeros"));
  AddFilter(ZM::ProcOf<&opG4Decode>(), Rope::FromCString("CCITTFaxDecode"));
  Commander::Register(Rope::FromCString("PS2G4opt"), ZM::ProcOf<&SetOpt>(), nullptr, nullptr, true);
  Commander::Register(Rope::FromCString("PS2G4roots"), ZM::ProcOf<&CCITTFaxFilter::ShowRoots>(), nullptr, nullptr, true);
}
ZM::LazyStart start{&Start};

}  // namespace

}  // namespace PS2FilterPrivate

extern "C" void ZM_install_PS2G4FilterImpl() { ZM::DeclareProgram("PS2G4FilterImpl", {"PS2Filter"}); }
extern "C" void ZM_run_PS2G4FilterImpl() { PS2FilterPrivate::start.Ensure(); }

namespace PS2Filter {

using namespace PS2FilterPrivate;

bool G4DirectEligible(IO::STREAM s, INT width) {
  G4FilterStateRep *st = UntouchedState(s);
  return st != nullptr && (st->columns + 7) / 8 == (width + 7) / 8;
}

INT G4DirectRows(IO::STREAM s, RasterOp::Word *base, INT pitchWords, INT n, bool invert) {
  InputFilterData data = InputData(s);
  if (data == nullptr || data->eod || !ZM::IsType<G4FilterStateRep>(data->state)) return 0;
  auto *st = static_cast<G4FilterStateRep *>(data->state);
  G4::G4Decoder *d = st->decoder;
  ImagerSample::SampleMap own = d->lineBuffer;
  ImagerSample::SampleMap line = ImagerSample::ObtainUnsafeDescriptor(
      SFVec{1, st->columns}, 1, 32 * pitchWords, RasterOp::BitAddress{base, 0}, nullptr, pitchWords, SFVec{0, 0},
      SFVec{0, 0});
  d->lineBuffer = line;
  ZM::Cleanup back([&] {
    d->lineBuffer = own;
    d->bufferValid = false;
    ImagerSample::ReleaseDescriptor(line);
  });
  INT done = 0;
  while (done < n) {
    if (st->rows > 0 && st->rowsDone >= st->rows) break;
    line->base.word = base + size_t(done) * size_t(pitchWords);
    d->bufferValid = false;
    G4::FillLineBuffer(d, st->rowsDone, st->blackIs1 == invert);
    if (d->error != nullptr) {
      data->eod = true;
      data->error = true;
      G4::Close(d);
      PI::IOError();
    }
    if (st->encodedByteAlign && !(st->endOfLine && st->k >= 0)) {
      INT m = d->goodBits % 8;
      d->goodBits -= m;
      d->bitBuffer = m == 0 ? d->bitBuffer : d->bitBuffer << m;
    }
    if (d->endOfData) {
      GiveBack(st, FlushZeros());
      data->eod = true;
      G4::Close(d);
      break;
    }
    st->rowsDone++;
    done++;
    PS2FilterPrivate::AddDelivered(data, static_cast<CARD>((d->fSize + 7) / 8));
    if (st->rows > 0 && st->rowsDone >= st->rows) {
      if (st->endOfBlock) (void)PixelArrayCCITTG4Extras::ConsumeEndOfBlock(d);
      data->eod = true;
      GiveBack(st, FlushZeros());
      G4::Close(d);
      break;
    }
  }
  return done;
}

void G4DirectEnd(IO::STREAM s) {
  InputFilterData data = InputData(s);
  if (data == nullptr || data->eod || !ZM::IsType<G4FilterStateRep>(data->state)) return;
  auto *st = static_cast<G4FilterStateRep *>(data->state);
  G4::G4Decoder *d = st->decoder;
  if (!st->endOfBlock || d == nullptr || d->stream == nullptr) return;
  if (PixelArrayCCITTG4Extras::ConsumeEndOfBlock(d)) {
    data->eod = true;
    GiveBack(st, FlushZeros());
    G4::Close(d);
  }
}

}  // namespace PS2Filter
