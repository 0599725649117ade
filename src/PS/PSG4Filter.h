// The level 1 CCITTFaxDecode filter's record and the direct decoding of its
// rows (interface PSG4Filter): a one-bit image whose source is a filter
// nothing has been read from lets the filter's decoder write the rows
// straight into the image's sample map instead of going through the
// filter's buffer.
#pragma once

#include "IO.h"
#include "PixelArrayCCITTG4Private.h"

namespace PSG4Filter {

// The filter's state, in the order of the filter's parameters.
struct G4FilterParams {
  IO::STREAM source;  // what the decoder reads
  PixelArrayCCITTG4Private::G4Decoder *decoder;
  INT lineBits;  // the decoder's line width, noted at each fill
  INT reserved;
  BOOL uncompressed;
  INT row;  // rows delivered so far
  INT k;
  BOOL endOfLine;
  BOOL encodedByteAlign;
  INT columns;
  INT rows;  // -1: no limit
  BOOL endOfBlock;
  BOOL blackIs1;
  BOOL firstBitLowOrder;
  static constexpr const char *kTypeString = "PSG4Filter.G4FilterParams";
};

// The record of s when s is a CCITTFaxDecode filter stream that has
// delivered nothing yet and has neither ended nor failed; else NIL.
G4FilterParams *UntouchedFilter(IO::STREAM s);

enum class RowResult { decoded, ended, failed };
// Decodes line number row (from 0) into the decoder's line buffer (1 black,
// or the reverse when invert), dropping the fill after it as the filter's
// own reading does.
RowResult DecodeRow(G4FilterParams *st, INT row, BOOL invert);
// After rows were decoded directly: the filter has delivered rows rows.
// failed: the filter is marked damaged and ioerror raised.  Otherwise, when
// complete and the filter has EndOfBlock, the end-of-block codes are
// consumed; the coded source is peeked at unless it has ended.
void FinishDirect(IO::STREAM s, G4FilterParams *st, INT rows, BOOL complete, BOOL failed);

}  // namespace PSG4Filter
