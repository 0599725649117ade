// Word helpers shared by the bit-level modules: big-endian loads and stores,
// the combining expressions, edge masks.  Inside this package a "logical"
// word has bitmap bit 0 in its most significant bit; a "raw" word is the
// word as it lies in memory.  Bitwise combines work on raw words directly;
// shifts and masks need logical words.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "RasterOp.h"

#ifndef NDEBUG
#include <cassert>
#define RASTEROP_ASSERT(c) assert(c)
#else
#define RASTEROP_ASSERT(c) ((void)0)
#endif

namespace RasterOp::Words {

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline Word Swap(Word w) { return w; }
inline uint64_t Swap64(uint64_t w) { return w; }
#else
inline Word Swap(Word w) { return __builtin_bswap32(w); }
inline uint64_t Swap64(uint64_t w) { return __builtin_bswap64(w); }
#endif

inline Word Load(const Word *p) { return Swap(*p); }
inline void Store(Word *p, Word v) { *p = Swap(v); }
// Two words from p as one logical 64-bit value (p[0] in the high half).
inline uint64_t Load64(const Word *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return Swap64(v);
}
inline uint64_t Raw64(const Word *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void PutRaw64(Word *p, uint64_t v) { std::memcpy(p, &v, 8); }

// Bits from bit to the end of the word; bits of the last word of a run of
// width bits that starts at bit.
inline Word FirstMask(CARD bit) { return ~Word{0} >> bit; }
inline Word LastMask(CARD bit, CARD width) {
  CARD e = (bit + width) & 31;
  return e == 0 ? ~Word{0} : ~(~Word{0} >> e);
}
// The leftmost n bits (n 0..32).
inline Word LeftBits(CARD n) { return n == 0 ? 0 : ~Word{0} << (32 - n); }

// d combined with s by the function F; T is Word or uint64_t, raw or logical.
template <Function F, class T>
inline T Comb(T d, T s) {
  if constexpr (F & 1) s = ~s;
  if constexpr ((F >> 1) == 0) {
    (void)d;
    return s;
  } else if constexpr ((F >> 1) == 1) {
    return d & s;
  } else if constexpr ((F >> 1) == 2) {
    return d | s;
  } else {
    return d ^ s;
  }
}

// Stores Comb(*p, s) under the logical mask m (s is a logical word).
template <Function F>
inline void PutMasked(Word *p, Word s, Word m) {
  Word d = Load(p);
  Store(p, (Comb<F>(d, s) & m) | (d & ~m));
}

// Bulk middles of lines, on raw bytes (memory order).  Two 64-bit lanes at
// a time; the combine of the function F, and for F 0 the C library's copy.
typedef uint64_t Lanes __attribute__((vector_size(16)));
template <class T>
inline T LoadAny(const void *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void StoreAny(void *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// d[i] := Comb(d[i], s[i]) for len bytes (the areas do not overlap, or d
// comes first).
template <Function F>
inline void CombineBytes(uint8_t *d, const uint8_t *s, size_t len) {
  if constexpr (F == 0) {
    std::memmove(d, s, len);
  } else {
    size_t i = 0;
    for (; i + 16 <= len; i += 16)
      StoreAny(d + i, Comb<F>(LoadAny<Lanes>(d + i), LoadAny<Lanes>(s + i)));
    for (; i + 8 <= len; i += 8)
      StoreAny(d + i, Comb<F>(LoadAny<uint64_t>(d + i), LoadAny<uint64_t>(s + i)));
    for (; i < len; ++i) d[i] = uint8_t(Comb<F>(Word{d[i]}, Word{s[i]}));
  }
}

// d[i] := Comb(d[i], (s[i] << r) | (s[i + 1] >> (8 - r))) for len bytes,
// 0 < r < 8: the bit stream at s shifted left by r.  Reads s[0 .. len].
template <Function F>
inline void ShiftBytes(uint8_t *d, const uint8_t *s, CARD r, size_t len) {
  const uint64_t hi = 0x0101010101010101ull * ((0xFFu << r) & 0xFF);
  const uint64_t lo = 0x0101010101010101ull * (0xFFu >> (8 - r));
  size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    const Lanes u = LoadAny<Lanes>(s + i), v = LoadAny<Lanes>(s + i + 1);
    const Lanes out = ((u << r) & hi) | ((v >> (8 - r)) & lo);
    StoreAny(d + i, Comb<F>(LoadAny<Lanes>(d + i), out));
  }
  for (; i + 8 <= len; i += 8) {
    const uint64_t u = LoadAny<uint64_t>(s + i), v = LoadAny<uint64_t>(s + i + 1);
    const uint64_t out = ((u << r) & hi) | ((v >> (8 - r)) & lo);
    StoreAny(d + i, Comb<F>(LoadAny<uint64_t>(d + i), out));
  }
  for (; i < len; ++i) {
    const Word out = ((Word{s[i]} << r) | (Word{s[i + 1]} >> (8 - r))) & 0xFF;
    d[i] = uint8_t(Comb<F>(Word{d[i]}, out));
  }
}

// d[k] := Comb(d[k], raw) for n words.
template <Function F>
inline void CombineWords(Word *d, Word raw, size_t n) {
  if constexpr ((F >> 1) == 0) {
    static_assert(sizeof(wchar_t) == sizeof(Word));
    const Word v = Comb<F>(Word{0}, raw);
    if (v == (v & 0xFF) * 0x01010101u)  // white, black, any byte pattern
      std::memset(d, int(v & 0xFF), n * 4);
    else
      std::wmemset(reinterpret_cast<wchar_t *>(d), wchar_t(v), n);
  } else {
    const uint64_t raw64 = (uint64_t{raw} << 32) | raw;
    const Lanes all = {raw64, raw64};
    size_t k = 0;
    for (; k + 4 <= n; k += 4) StoreAny(d + k, Comb<F>(LoadAny<Lanes>(d + k), all));
    for (; k < n; ++k) d[k] = Comb<F>(d[k], raw);
  }
}

// Sets the bits [bit, bit + n) from base to the same bits of the logical
// pattern word (the pattern is aligned to the words, not to the field).
inline void FillPattern(Word *base, uint64_t bit, uint64_t n, Word pattern) {
  if (n == 0) return;
  Word *p = base + (bit >> 5);
  CARD b = CARD(bit & 31);
  if (b + n <= 32) {
    Word m = FirstMask(b) & LastMask(b, CARD(n));
    Store(p, (pattern & m) | (Load(p) & ~m));
    return;
  }
  if (b != 0) {
    Word m = FirstMask(b);
    Store(p, (pattern & m) | (Load(p) & ~m));
    ++p;
    n -= 32 - b;
  }
  Word raw = Swap(pattern);
  uint64_t words = n >> 5;
  uint64_t raw64 = (uint64_t{raw} << 32) | raw;
  uint64_t k = 0;
  for (; k + 2 <= words; k += 2) PutRaw64(p + k, raw64);
  if (k < words) p[k++] = raw;
  CARD rest = CARD(n & 31);
  if (rest) {
    Word m = LeftBits(rest);
    Store(p + k, (pattern & m) | (Load(p + k) & ~m));
  }
}

}  // namespace RasterOp::Words
