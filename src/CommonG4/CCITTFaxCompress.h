// CCITT fax encoder (interface CCITTFaxCompress): one-bit scan lines to T.4
// one-dimensional (G3 1-D), T.4 two-dimensional (G3 2-D, parameter K) or T.6
// (G4) code, with T.4's uncompressed mode as a per-line fallback.
//
// The coded bits collect in the coder's buffer; the caller writes the buffer
// out and empties it after every line and after Terminate:
//
//     FaxCoder *c = Create(width);
//     for each line { LineToTrans(c, line); TransToG4Code(c, false); Drain(c, sink); }
//     Terminate(c, -1); Drain(c, sink);
//
// Scan lines are big-endian bit streams, 1 for black, first pixel in the most
// significant bit of the first byte; only the first width bits are read.  The
// code comes out most significant bit first (fill order 1) and always in whole
// 4-byte words once Terminate has padded the last one.
#pragma once

#include <cstdint>

#include "CCITTFaxIO.h"
#include "MorvaTypes.h"

namespace CCITTFaxCompress {

// The colour changes of a line in ascending pixel order: entry 0 is the first
// black pixel, entry 1 the first white pixel after it, and so on; three
// entries equal to width stand behind the last change.  count is the number
// of changes plus one (0 for the all-white line that Reset makes).
struct TransitionLine {
  CARD count;
  CARD capacity;
  CARD *positions;  // capacity entries, not scanned by the collector
};

struct FaxCoder {
  CARD width;
  uint8_t *buffer;  // coded bytes not yet written out, a whole number of words
  CARD length;      // bytes in buffer
  CARD maxLength;   // width + 10, at least 64
  CARD pendingCount;   // 0..31 coded bits not yet in buffer
  uint32_t pendingBits;  // those bits, left-aligned
  TransitionLine refLine;
  TransitionLine codingLine;
  CCITTFax::ByteSink *debug;  // trace of the coding; null for none
  uint8_t *lastLine;  // the bytes of the line LineToTrans took last, (width + 7) / 8
  BOOL haveLast;      // lastLine holds a line (not after Reset)
  BOOL sameLine;      // the coding line's pixels are the reference line's
};

// The longest line a coder takes.
constexpr CARD kMaxWidth = 32757;
// A coder for lines of width pixels.  A width above kMaxWidth raises the bounds fault.
FaxCoder *Create(CARD width);
// Starts a new block: both lines all white, buffer and pending bits empty, no trace.
void Reset(FaxCoder *coder);
// Codes lines scan lines lying stride bytes apart from line and writes the code
// to out: K < 0 G4, K = 0 one-dimensional G3, K > 0 two-dimensional G3 with a
// one-dimensional line every K lines.  putEol puts an end-of-line code before
// every line; alignEol pads so that it ends (or, without putEol, the line's code
// starts) on a byte boundary; terminate ends the block.
void DoPage(FaxCoder *coder, CCITTFax::ByteSink *out, const uint8_t *line, INT stride, INT lines, INT K,
            BOOL putEol, BOOL terminate, BOOL allowUncompressed, BOOL alignEol);
// The same over the lines of a one-bit map (whose width must be the coder's).
void DoPage(FaxCoder *coder, CCITTFax::ByteSink *out, const CCITTFax::OneBitMap &map, INT K, BOOL putEol,
            BOOL terminate, BOOL allowUncompressed, BOOL alignEol);
// The coding line becomes the reference line; line becomes the coding line.
void LineToTrans(FaxCoder *coder, const uint8_t *line);
// kind 0: a line of one-dimensional coding; 1: a one-dimensional line of
// two-dimensional coding (tag bit 1); 2: a two-dimensional line (tag bit 0).
void TransToG3Code(FaxCoder *coder, INT kind, BOOL allowUncompressed);
// The two-dimensional code of the coding line against the reference line.
void TransToG4Code(FaxCoder *coder, BOOL allowUncompressed);
// One end-of-line code.
void PutEol(FaxCoder *coder);
// The end of the block for coding K, the last word padded with 0 bits.
void Terminate(FaxCoder *coder, INT K);
// Appends the low n (0..32) bits of value, most significant first.
void PutBits(FaxCoder *coder, uint32_t value, INT n);

// Writes the buffer to out and empties it.
inline void Drain(FaxCoder *coder, CCITTFax::ByteSink *out) {
  if (coder->length != 0) out->PutBlock(coder->buffer, coder->length);
  coder->length = 0;
}

}  // namespace CCITTFaxCompress

// Module start: fetches the code tables.
extern "C" void ZM_install_CCITTFaxCompressImpl();
extern "C" void ZM_run_CCITTFaxCompressImpl();
