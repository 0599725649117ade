// The level 1 CCITTFaxDecode filter: Group 3 and Group 4 fax data decoded by
// the shared G4 decoder (CommonG4), one row per fill, straight into the
// filter's buffer; and the shell commands "G4opt" (options of the filters
// made afterwards) and "G4roots" (the decoder's statistics and code trees).

#include "Commander.h"
#include "CommanderOps.h"
#include "ImagerSample.h"
#include "PSFilter.h"
#include "PSG4Filter.h"
#include "PSInterpreter.h"
#include "PixelArrayCCITTG4Extras.h"
#include "PixelArrayCCITTG4Private.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PSG4Filter {
namespace {

using namespace PSTypes;
namespace PI = PSInterpreter;
namespace G4 = PixelArrayCCITTG4Private;
using PSFilter::InputFilterData;
using PSInternalErrors::CommonError;


// Options of the filters made afterwards (G4opt); read without a lock, so a
// filter sees the old or the new value of each.
PixelArrayCCITTG4Extras::FilterOptions options;

// The longest row whose buffer a text holds: 32767 bytes of whole words.
constexpr INT kMaxColumns = (32767 / 4) * 32;

void Deliver(IO::STREAM self, InputFilterData *d, G4FilterParams *st, CARD n) {
  st->lineBits = st->decoder->fSize;
  self->bufferIndex = 0;
  self->bufferInputSize = n;
  d->position += static_cast<INT>(n);
}

// The end of the data: the whole bytes the decoder read ahead go back to
// the source, so that a reader of it (currentfile) goes on right after the
// coded data; the decoder reads no more.
void End(InputFilterData *d, G4FilterParams *st) {
  d->atEnd = true;
  G4::G4Decoder *dec = st->decoder;
  if (dec->stream != nullptr) PixelArrayCCITTG4Extras::GiveBackUnread(dec, true);
  G4::Close(dec);
}

// Decodes line row into the decoder's line buffer.  Aligned rows: the bits
// up to the next byte boundary are fill.  With end-of-line codes the fill
// comes before each code, so that the code ends on the boundary; the
// decoder takes it as the code's leading zeros.
RowResult Decode(G4FilterParams *st, INT row, BOOL invert) {
  G4::G4Decoder *dec = st->decoder;
  G4::FillLineBuffer(dec, row, invert);
  if (dec->error != nullptr) return RowResult::failed;
  if (st->encodedByteAlign && !(st->endOfLine && st->k >= 0)) {
    INT m = dec->goodBits % 8;
    dec->goodBits -= m;
    if (m != 0) dec->bitBuffer <<= m;
  }
  return dec->endOfData ? RowResult::ended : RowResult::decoded;
}

void G4FillBuffer(IO::STREAM self, CARD) {
  InputFilterData *d = PSFilter::InputDataOf(self);
  self->bufferIndex = self->bufferInputSize = 0;
  if (d == nullptr || d->atEnd || !ZM::IsType<G4FilterParams>(d->state)) return;
  auto *st = static_cast<G4FilterParams *>(d->state);
  G4::G4Decoder *dec = st->decoder;
  st->reserved = 0;
  if (dec->endOfData || (st->rows > 0 && st->row >= st->rows)) {
    End(d, st);
    Deliver(self, d, st, 0);
    return;
  }
  if (Decode(st, st->row, !st->blackIs1) == RowResult::failed) {
    d->atEnd = d->damaged = true;
    G4::Close(dec);
    CommonError(ioerror);
  }
  if (dec->endOfData) {
    End(d, st);
    Deliver(self, d, st, 0);
    return;
  }
  st->row++;
  CARD n = static_cast<CARD>((dec->fSize + 7) / 8);
  if (st->rows > 0 && st->row >= st->rows) {
    if (st->endOfBlock) (void)PixelArrayCCITTG4Extras::ConsumeEndOfBlock(dec);
    End(d, st);
  } else if (st->source != nullptr && !IO::EndOf(st->source)) {
    (void)IO::PeekChar(st->source);
  }
  Deliver(self, d, st, n);
}

PSObject Param(PSObject dict, const char *key, CARD type) {
  PSObject v = PI::DictGetTextNoError(dict, PI::TextFromChars(key));
  return !IsNil(v) && TypeOf(v) == type ? v : PSObject{};
}
BOOL BoolParam(PSObject dict, const char *key, BOOL dflt) {
  PSObject v = Param(dict, key, booleanType);
  return IsNil(v) ? dflt : BoolValue(v);
}
INT IntParam(PSObject dict, const char *key, INT dflt) {
  PSObject v = Param(dict, key, integerType);
  return IsNil(v) ? dflt : IntValue(v);
}

void opG4Decode(Root root) {
  PSObject dict = PI::PopDict(root, 2);
  PSObject source = PI::Pop(root);
  auto *st = ZM::New<G4FilterParams>();
  st->uncompressed = BoolParam(dict, "Uncompressed", false);
  st->k = IntParam(dict, "K", 0);
  st->endOfLine = BoolParam(dict, "EndOfLine", false);
  st->encodedByteAlign = BoolParam(dict, "EncodedByteAlign", false);
  st->columns = IntParam(dict, "Columns", 1728);
  st->rows = IntParam(dict, "Rows", -1);
  st->endOfBlock = BoolParam(dict, "EndOfBlock", true);
  st->blackIs1 = BoolParam(dict, "BlackIs1", false);
  st->firstBitLowOrder = BoolParam(dict, "FirstBitLowOrder", false);
  if (st->columns < 1) PI::RangeCheck();
  // A row longer than a text's buffer can hold: before anything is made.
  if (st->columns > kMaxColumns) CommonError(limitcheck);
  st->source = PSFilter::InputFilterFromObject(root, source, nullptr, nullptr);
  G4::G4Decoder *dec = G4::FromStream(st->source, st->columns);
  dec->k = st->k;
  dec->oneD = st->k >= 0;
  dec->highBitFirst = !st->firstBitLowOrder;
  dec->useFastScan = options.fast;
  dec->sSize = st->rows > 0 ? st->rows : -1;
  if (options.debug && !IsNil(root->stdOut) && TypeOf(root->stdOut) == fileType)
    dec->debug = PI::FileBodyOf(root->stdOut)->stream;
  INT words = (st->columns + 31) / 32;
  if (words < 16) words = 16;
  Rope::REFTEXT buffer = RefText::New(4 * words);
  IO::STREAM s = PSFilter::InputFilterFromObject(root, source, &G4FillBuffer, buffer);
  dec->lineBuffer = ImagerSample::ObtainUnsafeDescriptor(
      SFVec{1, st->columns}, 1, 32 * words, RasterOp::BitAddress{reinterpret_cast<RasterOp::Word *>(buffer->text), 0},
      buffer, words, SFVec{0, 0}, SFVec{0, 0});
  st->decoder = dec;
  PSFilter::InputDataOf(s)->state = st;
  if (options.pure) G4::MakePure(dec);
  PI::Push(root, PI::FileFromStream(root, 0, s, PI::TextFromChars("CCITT group 4 decode filter"), false));
}

// ---- the commands ----

Commander::CommandResult SetOpt(Commander::CommanderHandle cmd) {
  CommanderOps::ArgumentVector argv = CommanderOps::Parse(cmd);
  for (INT i = 1; i < argv->size; i++) PixelArrayCCITTG4Extras::ApplyOptionWord(options, argv->elements[i]);
  PixelArrayCCITTG4Extras::PutOptions(cmd->out, options);
  return {};
}

Commander::CommandResult ShowRoots(Commander::CommanderHandle cmd) {
  G4::DumpRoots(cmd->out, true);
  return {};
}

void Start() {
  Commander::Register(Rope::FromCString("G4opt"), ZM::ProcOf<&SetOpt>(), nullptr, nullptr, true);
  Commander::Register(Rope::FromCString("G4roots"), ZM::ProcOf<&ShowRoots>(), nullptr, nullptr, true);
  PSFilter::AddFilter(ZM::ProcOf<&opG4Decode>(), "CCITTFaxDecode");
}
ZM::LazyStart start{&Start};

}  // namespace

G4FilterParams *UntouchedFilter(IO::STREAM s) {
  if (s == nullptr || s->buffer == nullptr || s->bufferIndex != 0) return nullptr;
  InputFilterData *d = PSFilter::InputDataOf(s);
  if (d == nullptr || d->fill != &G4FillBuffer || d->atEnd || d->damaged || !ZM::IsType<G4FilterParams>(d->state))
    return nullptr;
  auto *st = static_cast<G4FilterParams *>(d->state);
  return st->row == 0 && st->decoder != nullptr && st->decoder->error == nullptr ? st : nullptr;
}

RowResult DecodeRow(G4FilterParams *st, INT row, BOOL invert) { return Decode(st, row, invert); }

void FinishDirect(IO::STREAM s, G4FilterParams *st, INT rows, BOOL complete, BOOL failed) {
  st->row = rows;
  G4::G4Decoder *dec = st->decoder;
  if (failed) {
    InputFilterData *d = PSFilter::InputDataOf(s);
    if (d != nullptr) d->atEnd = d->damaged = true;
    G4::Close(dec);
    CommonError(ioerror);
  }
  if (complete && st->endOfBlock) (void)PixelArrayCCITTG4Extras::ConsumeEndOfBlock(dec);
  if (st->source != nullptr && !IO::EndOf(st->source)) (void)IO::PeekChar(st->source);
}

}  // namespace PSG4Filter

extern "C" void ZM_install_G4FilterImpl() { ZM::DeclareProgram("G4FilterImpl", {"PSG4Filter"}); }
extern "C" void ZM_run_G4FilterImpl() { PSG4Filter::start.Ensure(); }
