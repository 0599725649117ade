// Reading the end of a CCITT block after the last line, and the decode
// filters' shell options (interface PixelArrayCCITTG4Extras).
#pragma once

#include "IO.h"
#include "PixelArrayCCITTG4Private.h"

namespace PixelArrayCCITTG4Extras {

// Consumes up to 2 (K < 0) or 6 end-of-line codes; true unless the decoder has
// no stream or the stream raised its end.
BOOL ConsumeEndOfBlock(PixelArrayCCITTG4Private::G4Decoder *d);
// After the end of the data: the whole bytes the decoder read ahead go back
// to its stream (into the stream's buffer, else through its index), so that
// a reader of the stream goes on right after the coded data.  The bits left
// of the byte the data ended in are padding, and with skipZeros so are the
// zero bytes that follow.  The bit buffer is left empty.
void GiveBackUnread(PixelArrayCCITTG4Private::G4Decoder *d, BOOL skipZeros);

// Options a decode filter reads when it is made.
struct FilterOptions {
  bool pure = false;
  bool fast = true;
  bool debug = false;
};
// One argument of a filter options command: "pu*", "fa*", "de*" set that
// option, each "~" before it negating; "in*" restores the initial options.
void ApplyOptionWord(FilterOptions &o, Rope::ROPE word);
// The line "Options are: debug = ..., fast = ..., pure = ...".
void PutOptions(IO::STREAM out, const FilterOptions &o);

}  // namespace PixelArrayCCITTG4Extras
