// The writer of "Zenth/Compressed" streams: a 1-bit image, line by line,
// into the nybble stream, each line in the cheapest of four modes (raw,
// delta from the previous line, plain, horizontally predicted) by estimates
// of its code length.  Everything written decodes through IPZenthCompressed.
#pragma once

#include <cstdint>

#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "Rope.h"

namespace ZenthCompress {

// A scan line and the one before it (zeros before the first), each
// ceil(S/32) words with pixel 0 in bit 31 of word 0 and zeros past pixel
// S - 1; line NIL when there are no more lines.
struct Lines {
  const uint32_t *line;
  const uint32_t *previous;
};
using LineSource = Rope::ProcRef<Lines()>;
// Appends the low n bits of value, most significant first.
using BitSink = Rope::ProcRef<void(CARD value, INT n)>;

struct PlateResult {
  INT lines;  // scan lines written (trailing blank lines are not)
  INT bytes;  // the stream's length, its bits rounded up
};
// S a multiple of 8, at most 32760; lines of more than 1050 words are the
// runtime's bounds fault.
PlateResult CompressPlate(INT S, LineSource source, BitSink put);

struct RopeResult {
  ROPE data;  // the whole stream, padded to 16-bit words
  INT lines;
};
RopeResult CompressPlateToRope(INT S, LineSource source);

// Compresses layer 0 of a 1-bit pixel array; the result decodes the stream
// (as tall as pa: lines below the data read as 0).
ImagerPixelArray::PixelArray CompressPixelArray(ImagerPixelArray::PixelArray pa);
// Calls use with that array, its stream not copied out of the coder's
// storage: the master writer puts it into the master from there, a reader
// of anything else takes a copy first.  When use returns (or unwinds) the
// storage is the coder's again, and an array not copied reads no more
// (IPZenthCompressed.EndLoan).
void WithCompressedPixelArray(ImagerPixelArray::PixelArray pa,
                              Rope::ProcRef<void(ImagerPixelArray::PixelArray)> use);

// Starts coding the lines of m, a one-bit raster map, on a host helper while
// the caller goes on: the next CompressPixelArray of an array over the whole
// of m takes that stream (waiting for it) instead of coding m again.  m's
// storage must not change until then; a later start ends this one first.
// With clear, the helper zeroes each line of m (lines of whole words) once
// read, while it is in its cache: from the start m's pixels are read only
// through IsBlank and that array, and the coding is ended only by the
// caller (EndCompressing(m)), never by another start.
// FALSE: nothing started (m is not such a map, or the helper is busy).
BOOL StartCompressing(ImagerSample::SampleMap m, BOOL clear = false);
// Ends the started coding, if any, unless it clears its map; its stream
// unused (m may change then).
void EndCompressing();
// Ends m's started coding, if any, its stream unused; TRUE when that coding
// (ended now or taken by CompressPixelArray since) zeroed all of m.
BOOL EndCompressing(ImagerSample::SampleMap m);
// ImagerSample::IsAll(m, m->box, 0); for a map whose clearing coding is
// started, its coding tells (waiting for it).
BOOL IsBlank(ImagerSample::SampleMap m);

}  // namespace ZenthCompress

extern "C" void ZM_install_ZenthCompressImpl();
extern "C" void ZM_run_ZenthCompressImpl();
