// The ZM_ word, byte and field operations over the Basics procedures.
#include <cstring>

#include "Basics.h"
#include "VaskBasics.h"

namespace {

// A negative bit offset steps the base back one word per 32 bits.
struct Field {
  // After Norm the bit offset is not negative, so it can be unsigned. It may still exceed 31,
  // since large offsets are not folded into the base.
  const uint8_t *base;
  size_t bit;
};
// Offset -40 takes two steps and becomes base - 8 with bit 24, the same position because -64 + 24
// = -40.
inline Field Norm(const void *base, int64_t bit) {
  const uint8_t *b = static_cast<const uint8_t *>(base);
  while (bit < 0) {
    bit += 32;
    b -= 4;
  }
  return {b, static_cast<size_t>(bit)};
}
// Field keeps a const base for sources and destinations alike. Use this only on a Field made from
// a pointer the caller passed as writable.
inline uint8_t *Mut(const uint8_t *p) { return const_cast<uint8_t *>(p); }

inline bool Aligned(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

}  // namespace

void ZM_MoveWords(void *dst, const void *src, size_t n) { Basics_MoveWords(dst, src, n); }

// Basics_CopyWords gets only pointers on a 4-byte boundary. If either one is off it, the same 4 *
// n bytes are moved bytewise.
void ZM_MoveWordsDisjoint(void *dst, const void *src, size_t n) {
  if (!Aligned(dst) || !Aligned(src))
    ZM_MoveBytes(dst, src, 4 * n);
  else
    Basics_CopyWords(dst, src, n);
}

bool ZM_EqualWords(const void *a, const void *b, size_t n) {
  return Basics_CompareBits(a, 0, b, 0, 32 * n) == 1;
}

void ZM_MoveBytes(void *dst, const void *src, size_t n) {
  uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  // Splits each address into its word boundary and a byte offset of 0 to 3: an address ending in
  // hex 6 becomes one ending in 4 with offset 2.
  Basics_MoveBytes(reinterpret_cast<void *>(d & ~uintptr_t(3)), d & 3,
                   reinterpret_cast<const void *>(s & ~uintptr_t(3)), s & 3, n);
}

void ZM_MoveBytesDisjoint(void *dst, const void *src, size_t n) {
  uintptr_t d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  Basics_CopyBytes(reinterpret_cast<void *>(d & ~uintptr_t(3)), d & 3,
                   reinterpret_cast<const void *>(s & ~uintptr_t(3)), s & 3, n);
}

uint32_t ZM_ExtractField(const void *base, int64_t bit, uint32_t width) {
  if (width == 0) return 0;
  // Without the limit, 32 - width would wrap around to a huge unsigned offset.
  if (width > 32) width = 32;
  Field f = Norm(base, bit);
  uint8_t w[4] = {0, 0, 0, 0};
  // Copying to bit 32 - width right-justifies the field: with width 5 it fills bits 27 to 31 of w
  // and the zeros above stay. The bytes are then joined high byte first, whatever the host's byte
  // order.
  Basics_CopyBits(w, 32 - width, f.base, f.bit, width);
  return (uint32_t)w[0] << 24 | (uint32_t)w[1] << 16 | (uint32_t)w[2] << 8 | w[3];
}

void ZM_DepositField(void *base, int64_t bit, uint32_t width, uint32_t value) {
  if (width == 0) return;
  if (width > 32) width = 32;
  Field f = Norm(base, bit);
  uint8_t w[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  // Starts at the low width bits of the big-endian word, so higher bits of value are dropped:
  // width 4 with value 0x1F stores 0xF.
  Basics_CopyBits(Mut(f.base), f.bit, w, 32 - width, width);
}

void ZM_MoveField(void *dstBase, int64_t dstBit, const void *srcBase, int64_t srcBit,
                  uint32_t width) {
  // The two sides are normalized separately, as either offset may be negative. The width is not
  // limited here, since no one-word buffer is involved.
  Field d = Norm(dstBase, dstBit), s = Norm(srcBase, srcBit);
  Basics_CopyBits(Mut(d.base), d.bit, s.base, s.bit, width);
}

bool ZM_EqualFields(const void *aBase, int64_t aBit, const void *bBase, int64_t bBit,
                    uint32_t width) {
  Field a = Norm(aBase, aBit), b = Norm(bBase, bBit);
  return Basics_CompareBits(a.base, a.bit, b.base, b.bit, width) == 1;
}

void ZM_FillFields(void *base, int64_t bit, uint32_t width, size_t count, uint32_t value) {
  if (width == 0) return;
  if (width > 32) width = 32;
  Field f = Norm(base, bit);
  uint8_t w[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  // Width is also the stride, so it must be limited before this loop. From bit 30 with width 3,
  // the fields start at 30, 33, 36 and so on.
  for (size_t i = 0; i < count; i++) Basics_CopyBits(Mut(f.base), f.bit + i * width, w, 32 - width, width);
}

void ZM_FillLongFields(void *base, int64_t bit, const void *patBase, int64_t patBit,
                       size_t width, size_t count) {
  Field d = Norm(base, bit), p = Norm(patBase, patBit);
  // The pattern is read again for each copy and may be wider than a word.
  for (size_t i = 0; i < count; i++) Basics_CopyBits(Mut(d.base), d.bit + i * width, p.base, p.bit, width);
}

void ZM_FillWords(void *dst, size_t n, uint32_t value) {
  if (Aligned(dst)) {
    Basics_FillWords(dst, n, value);
    return;
  }
  // Off a word boundary the value is laid out high byte first and moved bytewise, one word at a
  // time.
  uint8_t w[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  for (size_t i = 0; i < n; i++) ZM_MoveBytes(static_cast<uint8_t *>(dst) + 4 * i, w, 4);
}

void ZM_FillLongWords(void *dst, const void *pattern, size_t k, size_t n) {
  if (k == 1) {
    const uint8_t *p = static_cast<const uint8_t *>(pattern);
    // Reading the pattern as bytes needs no alignment and gives the word value that ZM_FillWords
    // takes.
    ZM_FillWords(dst, n, (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
    return;
  }
  // Copies lie 4 * k bytes apart: with k = 3 they start at bytes 0, 12 and 24.
  for (size_t i = 0; i < n; i++) ZM_MoveBytes(static_cast<uint8_t *>(dst) + 4 * k * i, pattern, 4 * k);
}
