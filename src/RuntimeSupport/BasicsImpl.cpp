// Word, byte and bit-field block operations over big-endian 32-bit words.
#include <cstring>

#include "Basics.h"

namespace {

// The memcpy lets p have any alignment. The swap relies on a little-endian host: bytes 12 34 56 78
// load as 0x12345678, so stream bit 0 is the value's top bit.
inline uint32_t LoadBE(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline void StoreBE(uint8_t *p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// A bit position as a word address and a bit within that word.
struct BitPos {
  uint8_t *word;
  uint32_t bit;
};
// Base 0x1003 with bit 10 has misalignment 3, so the bit becomes 34 and the result is word 0x1004,
// bit 2. The returned bit is 0..31, which the shifts in SpanOf rely on.
inline BitPos Normalise(const void *base, size_t bit) {
  uintptr_t a = reinterpret_cast<uintptr_t>(base);
  uintptr_t mis = a & 3;
  a -= mis;
  bit += mis * 8;
  a += (bit / 32) * 4;
  return {reinterpret_cast<uint8_t *>(a), static_cast<uint32_t>(bit % 32)};
}

// The field's masks: bits from the field's start to the end of the first
// word, from the start of the last word to the field's end.
struct Span {
  size_t words;
  uint32_t head, tail;
};
// Needs n > 0. Bit 4 with n 8 gives one word, head 0x0FFFFFFF and tail 0xFFF00000, which MaskOf
// joins to 0x0FF00000. An empty field could give a mask of 0, so callers return before this when n
// is 0.
inline Span SpanOf(uint32_t bit, size_t n) {
  Span s;
  s.words = (n + bit + 31) / 32;
  s.head = 0xFFFFFFFFu >> bit;
  uint32_t endBit = static_cast<uint32_t>((bit + n - 1) % 32);
  s.tail = 0xFFFFFFFFu << (31 - endBit);
  return s;
}
// Both conditions hold at once when the field lies within one word, which is then cut at both
// ends.
inline uint32_t MaskOf(const Span &s, size_t i) {
  uint32_t m = 0xFFFFFFFFu;
  if (i == 0) m &= s.head;
  if (i == s.words - 1) m &= s.tail;
  return m;
}

// The 32 bits of the stream at bit position pos from the word src (pos may
// be slightly negative).  Only the words holding the bits under mask are read.
inline uint32_t Fetch(const uint8_t *src, int64_t pos, uint32_t mask) {
  // The shift rounds down and r stays non-negative: pos -4 gives q -1 and r 28.
  int64_t q = pos >> 5;
  uint32_t r = static_cast<uint32_t>(pos & 31);
  if (mask == 0xFFFFFFFFu) {
    uint32_t hi = LoadBE(src + 4 * q);
    // r == 0 is kept apart because shifting a 32-bit value by 32 is undefined.
    return r ? (hi << r) | (LoadBE(src + 4 * (q + 1)) >> (32 - r)) : hi;
  }
  // The mask must not be 0, where clz and ctz are undefined. qa and qb are the words of the first
  // and last wanted bits. With pos -4 and mask 0x0FFFFFFF both are 0, so word -1 is not read and
  // the result is word 0 shifted right by 4. Result bits outside the mask are meaningless; callers
  // mask them off.
  int j0 = __builtin_clz(mask), j1 = 31 - __builtin_ctz(mask);
  int64_t qa = (pos + j0) >> 5, qb = (pos + j1) >> 5;
  uint32_t hi = (q >= qa && q <= qb) ? LoadBE(src + 4 * q) : 0;
  if (!r) return hi;
  uint32_t lo = (q + 1 >= qa && q + 1 <= qb) ? LoadBE(src + 4 * (q + 1)) : 0;
  return (hi << r) | (lo >> (32 - r));
}

void CopyField(void *dstBase, size_t dstBit, const void *srcBase, size_t srcBit, size_t n,
               bool descending) {
  if (n == 0) return;
  BitPos d = Normalise(dstBase, dstBit), s = Normalise(srcBase, srcBit);
  Span sp = SpanOf(d.bit, n);
  // Between -31 and 31; destination word i takes the source bits from delta + 32 * i.
  int64_t delta = static_cast<int64_t>(s.bit) - static_cast<int64_t>(d.bit);
  auto one = [&](size_t i) {
    uint32_t m = MaskOf(sp, i);
    uint32_t v = Fetch(s.word, delta + 32 * static_cast<int64_t>(i), m);
    uint8_t *dp = d.word + 4 * i;
    // A partly covered word is merged with its present contents; a full one is stored without
    // being read.
    StoreBE(dp, m == 0xFFFFFFFFu ? v : ((LoadBE(dp) & ~m) | (v & m)));
  };
  // The end words are handled in the direction of the copy, so an overlapping source word is read
  // before the middle move can overwrite it.
  if (delta == 0 && sp.words > 2) {
    // Same alignment: whole middle words move as bytes (memmove orders itself).
    if (descending) one(sp.words - 1); else one(0);
    std::memmove(d.word + 4, s.word + 4, 4 * (sp.words - 2));
    if (descending) one(0); else one(sp.words - 1);
    return;
  }
  if (!descending) {
    for (size_t i = 0; i < sp.words; i++) one(i);
  } else {
    // The test comes before the decrement, so the unsigned index ends after word 0 without
    // wrapping.
    for (size_t i = sp.words; i-- > 0;) one(i);
  }
}

}  // namespace

void Basics_CopyWords(void *dst, const void *src, size_t n) { std::memcpy(dst, src, 4 * n); }
void Basics_MoveWords(void *dst, const void *src, size_t n) { std::memmove(dst, src, 4 * n); }

void Basics_FillWords(void *dst, size_t n, uint32_t value) {
  uint8_t b = value & 0xFF;
  // True when all four bytes are equal, as in 0x07070707, where byte order cannot matter;
  // 0x01020304 is compared with 0x04040404 and takes the loop.
  if (value == 0x01010101u * b) {
    std::memset(dst, b, 4 * n);
    return;
  }
  uint8_t *p = static_cast<uint8_t *>(dst);
  for (size_t i = 0; i < n; i++) StoreBE(p + 4 * i, value);
}

void Basics_CopyBytes(void *dstBase, size_t dstStart, const void *srcBase, size_t srcStart,
                      size_t n) {
  std::memcpy(static_cast<uint8_t *>(dstBase) + dstStart,
              static_cast<const uint8_t *>(srcBase) + srcStart, n);
}
void Basics_MoveBytes(void *dstBase, size_t dstStart, const void *srcBase, size_t srcStart,
                      size_t n) {
  std::memmove(static_cast<uint8_t *>(dstBase) + dstStart,
               static_cast<const uint8_t *>(srcBase) + srcStart, n);
}
void Basics_FillBytes(void *base, size_t start, size_t n, uint8_t value) {
  std::memset(static_cast<uint8_t *>(base) + start, value, n);
}

void Basics_CopyBits(void *dstBase, size_t dstBit, const void *srcBase, size_t srcBit, size_t n) {
  CopyField(dstBase, dstBit, srcBase, srcBit, n, false);
}
void Basics_CopyBitsDecreasing(void *dstBase, size_t dstBit, const void *srcBase, size_t srcBit,
                               size_t n) {
  CopyField(dstBase, dstBit, srcBase, srcBit, n, true);
}

// Descending when the source starts below the destination (compared as bit
// positions, so that fields within one word are also moved safely).
void Basics_MoveBits(void *dstBase, size_t dstBit, const void *srcBase, size_t srcBit, size_t n) {
  // Widened to 128 bits because a 64-bit address times 8 can overflow, which would spoil the
  // choice of direction.
  unsigned __int128 d = (unsigned __int128)reinterpret_cast<uintptr_t>(dstBase) * 8 + dstBit;
  unsigned __int128 s = (unsigned __int128)reinterpret_cast<uintptr_t>(srcBase) * 8 + srcBit;
  CopyField(dstBase, dstBit, srcBase, srcBit, n, s < d);
}

void Basics_FillBits(void *base, size_t bit, size_t n, uint32_t pattern) {
  if (n == 0) return;
  BitPos d = Normalise(base, bit);
  Span sp = SpanOf(d.bit, n);
  for (size_t i = 0; i < sp.words; i++) {
    uint32_t m = MaskOf(sp, i);
    uint8_t *dp = d.word + 4 * i;
    StoreBE(dp, m == 0xFFFFFFFFu ? pattern : ((LoadBE(dp) & ~m) | (pattern & m)));
  }
}

int32_t Basics_CompareBits(const void *aBase, size_t aBit, const void *bBase, size_t bBit,
                           size_t n) {
  if (n == 0) return 1;
  BitPos a = Normalise(aBase, aBit), b = Normalise(bBase, bBit);
  Span sp = SpanOf(a.bit, n);
  int64_t delta = static_cast<int64_t>(b.bit) - static_cast<int64_t>(a.bit);
  for (size_t i = 0; i < sp.words; i++) {
    uint32_t m = MaskOf(sp, i);
    uint32_t av = LoadBE(a.word + 4 * i) & m;
    // Both sides are masked in a's alignment, so bits outside the fields are 0 in both and the
    // unsigned order of the first unequal pair is that of its first differing bit.
    uint32_t bv = Fetch(b.word, delta + 32 * static_cast<int64_t>(i), m) & m;
    if (av != bv) return av < bv ? 0 : 2;
  }
  return 1;
}

uint32_t Basics_BITSHIFT(uint32_t value, int32_t count) {
  // The ranges are checked first because shifting by 32 or more is undefined, as is negating the
  // smallest int32_t.
  if (count >= 0 && count <= 31) return value << count;
  if (count >= -31 && count <= -1) return value >> -count;
  return 0;
}

size_t Basics_ByteBlt(Basics_ByteBlock to, Basics_ByteBlock from) {
  // Compared before subtracting, since an unsigned stop - start would wrap to a huge length.
  size_t nt = to.stop > to.start ? to.stop - to.start : 0;
  size_t nf = from.stop > from.start ? from.stop - from.start : 0;
  size_t n = nt < nf ? nt : nf;
  if (n) Basics_MoveBytes(to.base, to.start, from.base, from.start, n);
  return n;
}
