// Word, byte and field operations that module code calls by their ZM_ names
// (interface VaskBasics).  Fields are big-endian bit streams as in Basics.h;
// a negative bit offset steps the base back a word per 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

void ZM_MoveWords(void *dst, const void *src, size_t n);
void ZM_MoveWordsDisjoint(void *dst, const void *src, size_t n);
bool ZM_EqualWords(const void *a, const void *b, size_t n);
void ZM_MoveBytes(void *dst, const void *src, size_t n);
void ZM_MoveBytesDisjoint(void *dst, const void *src, size_t n);
// The width-bit field (width 0..32) as a right-justified word.
uint32_t ZM_ExtractField(const void *base, int64_t bit, uint32_t width);
// Stores the low width bits of value into the field.
void ZM_DepositField(void *base, int64_t bit, uint32_t width, uint32_t value);
void ZM_MoveField(void *dstBase, int64_t dstBit, const void *srcBase, int64_t srcBit,
                  uint32_t width);
bool ZM_EqualFields(const void *aBase, int64_t aBit, const void *bBase, int64_t bBit,
                    uint32_t width);
// count consecutive width-bit fields, each set to the low width bits of value.
void ZM_FillFields(void *base, int64_t bit, uint32_t width, size_t count, uint32_t value);
// count consecutive copies of the width-bit pattern field.
void ZM_FillLongFields(void *base, int64_t bit, const void *patBase, int64_t patBit,
                       size_t width, size_t count);
void ZM_FillWords(void *dst, size_t n, uint32_t value);
// n consecutive copies of the k-word pattern.
void ZM_FillLongWords(void *dst, const void *pattern, size_t k, size_t n);
