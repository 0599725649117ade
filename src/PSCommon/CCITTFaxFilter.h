// What both PostScript levels' CCITTFaxDecode filters share: the keys of the
// parameter dictionary with their defaults, the decoder made for them with
// its line buffer, and the shell commands of the filters' options.  Header
// only: each level looks keys up in its own dictionaries, keeps a filter
// record of its own (any record with the parameters' fields), its own
// options and its own command names.
//
//     CCITTFaxFilter::ReadParams<&Param>(st, dict);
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

// The kind of value a key must have to count.
enum class Kind { boolean, integer };

// The parameters into st, key by key in this order.  The level looks a key
// up through Param(dict, key, kind): the value when the dictionary holds one
// of that kind, else a nil object, so that the key takes its default.
// IsNil, BoolValue and IntValue are the level's, found beside its object
// type.
template <auto Param, class S, class D>
void ReadParams(S *st, D dict) {
  auto boolean = [&](const char *key, BOOL dflt) -> BOOL {
    D v = Param(dict, key, Kind::boolean);
    return IsNil(v) ? dflt : static_cast<BOOL>(BoolValue(v));
  };
  auto integer = [&](const char *key, INT dflt) -> INT {
    D v = Param(dict, key, Kind::integer);
    return IsNil(v) ? dflt : static_cast<INT>(IntValue(v));
  };
  st->uncompressed = boolean("Uncompressed", false);
  st->k = integer("K", 0);
  st->endOfLine = boolean("EndOfLine", false);
  st->encodedByteAlign = boolean("EncodedByteAlign", false);
  st->columns = integer("Columns", 1728);
  st->rows = integer("Rows", -1);
  st->endOfBlock = boolean("EndOfBlock", true);
  st->blackIs1 = boolean("BlackIs1", false);
  st->firstBitLowOrder = boolean("FirstBitLowOrder", false);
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
