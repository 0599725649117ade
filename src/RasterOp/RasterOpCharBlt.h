// The character blits' ways for narrow characters, chosen by OrBlt and
// AndCBlt (256-bit or 128-bit registers where the processor has them, else
// words); here so that the tests can run each.
#pragma once

#include "RasterOp.h"

namespace RasterOp::CharBltPaths {

// The best way this processor runs: 0 words, 1 128-bit registers, 2 256-bit
// registers.
int Vectors();
// OrBlt (clear FALSE) or AndCBlt by way vectors, or by Vectors() when that
// is less.
void Blt(bool clear, int vectors, const Word *src, Word *dst, CARD dstBit, CARD width,
         CARD dstBytesPerLine, CARD height);

}  // namespace RasterOp::CharBltPaths
