// Block moves, fills and comparisons of words, bytes and bit fields.
//
// A "word" is 32 bits.  A bit position is (base address, bit offset): bit 0 is
// the most significant bit of the byte at base, so a field is a big-endian
// bit stream and bitmaps keep the byte layout of their files (words are
// loaded and stored big-endian).  A base that is not word-aligned counts from
// its word with the misalignment added to the offset.  A bit operation reads
// and writes only the words that hold the field; bits outside it keep their
// values.  Comparison results: 0 less, 1 equal, 2 greater (unsigned, from the
// first word).
#pragma once

#include <cstddef>
#include <cstdint>

// Words (n counts 32-bit words).  Copy: no overlap; Move: overlap allowed.
void Basics_CopyWords(void *dst, const void *src, size_t n);
void Basics_MoveWords(void *dst, const void *src, size_t n);
// Stores value (as a big-endian word) in n words.
void Basics_FillWords(void *dst, size_t n, uint32_t value);

// Bytes at base + start.
void Basics_CopyBytes(void *dstBase, size_t dstStart, const void *srcBase, size_t srcStart,
                      size_t n);
void Basics_MoveBytes(void *dstBase, size_t dstStart, const void *srcBase, size_t srcStart,
                      size_t n);
void Basics_FillBytes(void *base, size_t start, size_t n, uint8_t value);

// Bit fields; bit offsets are not negative here.
void Basics_CopyBits(void *dstBase, size_t dstBit, const void *srcBase, size_t srcBit, size_t n);
void Basics_CopyBitsDecreasing(void *dstBase, size_t dstBit, const void *srcBase, size_t srcBit,
                               size_t n);
// Overlap allowed in either direction.
void Basics_MoveBits(void *dstBase, size_t dstBit, const void *srcBase, size_t srcBit, size_t n);
// Each word of the field takes the pattern's bits at the same positions of the
// word (the pattern is aligned to words, not to the field).
void Basics_FillBits(void *base, size_t bit, size_t n, uint32_t pattern);
int32_t Basics_CompareBits(const void *aBase, size_t aBit, const void *bBase, size_t bBit,
                           size_t n);

// count 0..31 shifts left, -31..-1 shifts right (logical); other counts give 0.
uint32_t Basics_BITSHIFT(uint32_t value, int32_t count);

struct Basics_ByteBlock {
  void *base;
  size_t start;
  size_t stop;  // length is stop - start, or 0 when stop < start
};
// Moves min(length of to, length of from) bytes; answers the count.
size_t Basics_ByteBlt(Basics_ByteBlock to, Basics_ByteBlock from);
