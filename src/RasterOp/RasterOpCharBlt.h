// The character blits' two ways for narrow characters, chosen by OrBlt and
// AndCBlt (128-bit registers where the processor has them, else words);
// here so that the tests can run both.
#pragma once

#include "RasterOp.h"

namespace RasterOp::CharBltPaths {

// TRUE when this processor runs the vector way.
bool Vectors();
// OrBlt (clear FALSE) or AndCBlt by the vector way when vectors and
// Vectors(), else by words.
void Blt(bool clear, bool vectors, const Word *src, Word *dst, CARD dstBit, CARD width,
         CARD dstBytesPerLine, CARD height);

}  // namespace RasterOp::CharBltPaths
