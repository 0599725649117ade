// Rotating 32 by 32 bit blocks of one-bit bitmaps by 90 degrees.  Strides
// are in bytes; every result is 0 exactly when all source bits were 0.
#pragma once

#include <cstdint>

#include "RasterOp.h"

namespace BlockRotate {

using RasterOp::Word;

// Counter-clockwise: destination line i, bit x takes source line x, bit 31 - i.
Word RotateLeft(const void *src, INT srcBytesPerLine, Word *dst, INT dstBytesPerLine);
// Clockwise: destination line i, bit x takes source line 31 - x, bit i.
Word RotateRight(const void *src, INT srcBytesPerLine, Word *dst, INT dstBytesPerLine);
// Destination word j (at dst + j * dstStride bytes, j = 0..7) takes bit j of
// the byte src + byteColumn + r * srcStride at bit 31 - r (r = 0..31), so
// source line 0 lands in the least significant bit.  Strides may be negative.
Word Rotate8x32(const uint8_t *src, INT byteColumn, INT srcStride, Word *dst, INT dstStride);

}  // namespace BlockRotate
