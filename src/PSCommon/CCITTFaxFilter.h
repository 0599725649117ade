// What both PostScript levels' CCITTFaxDecode filters share: the keys of the
// parameter dictionary with their defaults, the decoder made for them with
// its line buffer, and the shell commands of the filters' options.  Header
// only: each level reads its own dictionaries (through readers that raise
// its own errors), keeps a filter record of its own (any record with the
// parameters' fields), its own options and its own command names.
//
//     CCITTFaxFilter::ReadParams(st, dict, kReaders);
//     G4::G4Decoder *d = CCITTFaxFilter::NewDecoder(st, source, options, trace);
//     CCITTFaxFilter::UseLineBuffer(d, st->columns, buffer, words, options);
#pragma once

#include "Commander.h"
#include "CommanderOps.h"
#include "IO.h"
#include "ImagerSample.h"
#include "PixelArrayCCITTG4Extras.h"
#include "PixelArrayCCITTG4Private.h"
#include "RefText.h"

namespace CCITTFaxFilter {

namespace G4 = PixelArrayCCITTG4Private;
using PixelArrayCCITTG4Extras::FilterOptions;

// The longest row whose buffer a text holds: 32767 bytes of whole words.
constexpr INT kMaxColumns = (32767 / 4) * 32;

// How a level reads a key of one of its dictionaries (D: the dictionary
// parameter's type): the default for an absent key or one of another type.
template <class D>
struct Readers {
  BOOL (*boolean)(D dict, const char *key, BOOL dflt);
  INT (*integer)(D dict, const char *key, INT dflt);
};

// The parameters into st, key by key in this order.
template <class S, class D>
void ReadParams(S *st, D dict, const Readers<D> &r) {
  st->uncompressed = r.boolean(dict, "Uncompressed", false);
  st->k = r.integer(dict, "K", 0);
  st->endOfLine = r.boolean(dict, "EndOfLine", false);
  st->encodedByteAlign = r.boolean(dict, "EncodedByteAlign", false);
  st->columns = r.integer(dict, "Columns", 1728);
  st->rows = r.integer(dict, "Rows", -1);
  st->endOfBlock = r.boolean(dict, "EndOfBlock", true);
  st->blackIs1 = r.boolean(dict, "BlackIs1", false);
  st->firstBitLowOrder = r.boolean(dict, "FirstBitLowOrder", false);
}

// The 32-bit words of the line buffer for the columns (at least 16).
inline INT LineWords(INT columns) {
  INT words = (columns + 31) / 32;
  return words < 16 ? 16 : words;
}

// A decoder of source for st's parameters and the options; trace: the
// stream of its debug output, or NIL.
template <class S>
G4::G4Decoder *NewDecoder(const S *st, IO::STREAM source, const FilterOptions &o, IO::STREAM trace) {
  G4::G4Decoder *d = G4::FromStream(source, st->columns);
  d->k = st->k;
  d->oneD = st->k >= 0;
  d->highBitFirst = !st->firstBitLowOrder;
  d->useFastScan = o.fast;
  // The decoder takes a negative row limit as unlimited.
  d->sSize = st->rows > 0 ? st->rows : -1;
  if (trace != nullptr) d->debug = trace;
  return d;
}

// The decoder's line buffer: the first words of buffer's text; then the
// decoder made pure when the options say so.
inline void UseLineBuffer(G4::G4Decoder *d, INT columns, Rope::REFTEXT buffer, INT words, const FilterOptions &o) {
  d->lineBuffer = ImagerSample::ObtainUnsafeDescriptor(
      SFVec{1, columns}, 1, 32 * words, RasterOp::BitAddress{reinterpret_cast<RasterOp::Word *>(buffer->text), 0},
      buffer, words, SFVec{0, 0}, SFVec{0, 0});
  if (o.pure) G4::MakePure(d);
}

// The options command: each argument applied, then the options printed (a
// parse failure fails the command with the parser's message).
inline Commander::CommandResult SetOptions(Commander::CommanderHandle cmd, FilterOptions &o) {
  CommanderOps::ArgumentVector argv = CommanderOps::Parse(cmd);
  for (INT i = 1; i < argv->size; i++) PixelArrayCCITTG4Extras::ApplyOptionWord(o, argv->elements[i]);
  PixelArrayCCITTG4Extras::PutOptions(cmd->out, o);
  return {};
}

// The roots command: the decoder's statistics and code trees.
inline Commander::CommandResult ShowRoots(Commander::CommanderHandle cmd) {
  G4::DumpRoots(cmd->out, true);
  return {};
}

}  // namespace CCITTFaxFilter
