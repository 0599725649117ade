// Compressed pixel vectors: a sequence of type 10 ("Zenth/Compressed") holds
// a 1-bit image as a stream of nybbles (header, scan lines each opened by a
// mode byte, EOI); the vector and its pixel array decode it line by line on
// demand.  Type 12 ("Zenth/adaptive") is only passed on to a hardware
// decompressor; with none, reading its pixels is error 102.
#pragma once

#include <cstdint>

#include "IPInterpreter.h"
#include "ImagerPixelArray.h"

namespace IPZenthCompressed {

// The vector of a type-10 sequence: decodes the header and line 0 (header
// fields out of range are master warnings and are clamped).
IPInterpreter::Vector CreateVector(ROPE data);
// The same over a copy of size bytes.
IPInterpreter::Vector CreateVectorOfBytes(const uint8_t *bytes, INT size);
// The same over size bytes lent by the caller, not copied (one byte more
// readable): the master writer reads them in place (GetEncodedBytes) until
// EndLoan; anything else that reads the stream first makes it a copy.
IPInterpreter::Vector CreateVectorOfLentBytes(const uint8_t *bytes, INT size);
// TRUE when v is a compressed pixel vector of scan lines yPixels long.
BOOL IsCompressedPixelVector(IPInterpreter::Vector v, INT yPixels);
// The pixel array of xPixels lines over such a vector (lines past the data
// read as 0); any other vector is the Imager's error 10.
ImagerPixelArray::PixelArray PixelArrayFromCompressedPixelVector(IPInterpreter::Vector v, INT xPixels, INT yPixels,
                                                                 ImagerTransformation::Transformation m);
BOOL IsCompressedPixelArray(ImagerPixelArray::PixelArray pa);
// The stream (header included) a compressed pixel array decodes.
ROPE GetEncoding(ImagerPixelArray::PixelArray pa);
// The same stream's bytes, flat, kept as long as pa is (lent ones: until
// EndLoan).
struct EncodedBytes {
  const uint8_t *bytes;
  INT size;
};
EncodedBytes GetEncodedBytes(ImagerPixelArray::PixelArray pa);
// Ends the loan of a compressed pixel array's bytes (for any other array:
// nothing); their owner may reuse them.  An array that anything but the
// master writer read meanwhile holds a copy and reads on; else reading its
// stream since is the Imager's error 42.
void EndLoan(ImagerPixelArray::PixelArray pa);

}  // namespace IPZenthCompressed

extern "C" void ZM_install_IPZenthCompressedImpl();
extern "C" void ZM_run_IPZenthCompressedImpl();
