// Transposition of byte matrices (interface TransposeBytes): row i, column j
// of the source becomes row j, column i of the destination.  A matrix is a
// base address and a stride (bytes from one row to the next); neither needs
// any alignment.  Source and destination must not overlap.
#pragma once

#include <cstdint>

#include "MorvaTypes.h"

namespace TransposeBytes {

// The whole matrix: the source has rows rows of columns bytes, the
// destination receives columns rows of rows bytes.  Blocks are at most the
// grain bound (the system switch TransposeBytes.grainBound, default 128) on
// a side.  A negative size raises the arithmetic fault.
void Transpose(const uint8_t *src, INT srcStride, uint8_t *dst, INT dstStride, INT columns, INT rows);

// One square block; each touches no destination byte outside it.
void Transpose128x128(const uint8_t *src, INT srcStride, uint8_t *dst, INT dstStride);
void Transpose64x64(const uint8_t *src, INT srcStride, uint8_t *dst, INT dstStride);
void Transpose32x32(const uint8_t *src, INT srcStride, uint8_t *dst, INT dstStride);
void Transpose16x16(const uint8_t *src, INT srcStride, uint8_t *dst, INT dstStride);
void Transpose8x8(const uint8_t *src, INT srcStride, uint8_t *dst, INT dstStride);
void Transpose4x4(const uint8_t *src, INT srcStride, uint8_t *dst, INT dstStride);

// The grain bound in force: the switch's value, or 128 before the module ran.
INT GrainBound();

}  // namespace TransposeBytes

// Module start: makes the grainBound switch (128) of the group TransposeBytes.
extern "C" void ZM_install_TransposeBytesVIS();
extern "C" void ZM_run_TransposeBytesVIS();
