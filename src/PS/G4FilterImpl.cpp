// The level 1 CCITTFaxDecode filter: Group 3 and Group 4 fax data decoded by
// the shared G4 decoder (CommonG4), one row per fill, straight into the
// filter's buffer; and the shell commands "G4opt" (options of the filters
// made afterwards) and "G4roots" (the decoder's statistics and code trees).

#include "CCITTFaxFilter.h"
#include "Commander.h"
#include "PSFilter.h"
#include "PSG4Filter.h"
#include "PSInterpreter.h"
#include "PixelArrayCCITTG4Extras.h"
#include "PixelArrayCCITTG4Private.h"
#include "PSPrelude.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PSG4Filter {
namespace {

using namespace PSPrelude;
namespace G4 = PixelArrayCCITTG4Private;
using PSFilter::InputFilterData;


// Options of the filters made afterwards (G4opt); read without a lock, so a
// filter sees the old or the new value of each.
PixelArrayCCITTG4Extras::FilterOptions options;

void Deliver(IO::STREAM self, InputFilterData *d, G4FilterParams *st, CARD n) {
  st->lineBits = st->decoder->fSize;
  self->bufferIndex = 0;
  self->bufferInputSize = n;
  PSFilter::AddToPosition(d, n);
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

PSObject Param(PSObject dict, const char *key, CCITTFaxFilter::Kind kind) {
  PSObject v = PI::DictGetTextNoError(dict, PI::TextFromChars(key));
  CARD type = kind == CCITTFaxFilter::Kind::boolean ? booleanType : integerType;
  return !IsNil(v) && TypeOf(v) == type ? v : PSObject{};
}

void opG4Decode(Root root) {
  PSObject dict = PI::PopDict(root, 2);
  PSObject source = PI::Pop(root);
  auto *st = ZM::New<G4FilterParams>();
  CCITTFaxFilter::ReadParams<&Param>(st, dict);
  if (st->columns < 1) PI::RangeCheck();
  // A row longer than a text's buffer can hold: before anything is made.
  if (st->columns > CCITTFaxFilter::kMaxColumns) CommonError(limitcheck);
  st->source = PSFilter::InputFilterFromObject(root, source, nullptr, nullptr);
  IO::STREAM trace = nullptr;
  if (options.debug && !IsNil(root->stdOut) && TypeOf(root->stdOut) == fileType)
    trace = PI::FileBodyOf(root->stdOut)->stream;
  G4::G4Decoder *dec = CCITTFaxFilter::NewDecoder(st, st->source, options, trace);
  INT words = CCITTFaxFilter::LineWords(st->columns);
  Rope::REFTEXT buffer = RefText::New(4 * words);
  IO::STREAM s = PSFilter::InputFilterFromObject(root, source, &G4FillBuffer, buffer);
  CCITTFaxFilter::UseLineBuffer(dec, st->columns, buffer, words, options);
  st->decoder = dec;
  PSFilter::InputDataOf(s)->state = st;
  PI::Push(root, PI::FileFromStream(root, 0, s, PI::TextFromChars("CCITT group 4 decode filter"), false));
}

// ---- the commands ----

Commander::CommandResult SetOpt(Commander::CommanderHandle cmd) { return CCITTFaxFilter::SetOptions(cmd, options); }

void Start() {
  Commander::Register(Rope::FromCString("G4opt"), ZM::ProcOf<&SetOpt>(), nullptr, nullptr, true);
  Commander::Register(Rope::FromCString("G4roots"), ZM::ProcOf<&CCITTFaxFilter::ShowRoots>(), nullptr, nullptr, true);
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
