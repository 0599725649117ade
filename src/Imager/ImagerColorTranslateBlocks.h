// Sixteen pixels at a time for the cached 8-bit translators (the 8-bit
// cache and the trilinear table): their keys and table indexes computed side
// by side from the input byte rows, and their packed values spread into the
// output byte rows.  The lookups themselves stay one pixel after the other,
// in order, so every table sees exactly the sequence of lookups it would see
// pixel by pixel.  Used only where SSE2 is there (kBlocks).
#pragma once

#include <cstdint>

#include "MorvaTypes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ImagerColorTranslateBlocks {

#if defined(__SSE2__)
constexpr bool kBlocks = true;

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Four vectors of four 32-bit keys from the bytes of sixteen pixels, byte
// row a in bits 24..31, b in 16..23, c in 8..15, d in 0..7.
inline void Keys(__m128i a, __m128i b, __m128i c, __m128i d, __m128i k[4]) {
  const __m128i dcLo = _mm_unpacklo_epi8(d, c), dcHi = _mm_unpackhi_epi8(d, c);
  const __m128i baLo = _mm_unpacklo_epi8(b, a), baHi = _mm_unpackhi_epi8(b, a);
  k[0] = _mm_unpacklo_epi16(dcLo, baLo);
  k[1] = _mm_unpackhi_epi16(dcLo, baLo);
  k[2] = _mm_unpacklo_epi16(dcHi, baHi);
  k[3] = _mm_unpackhi_epi16(dcHi, baHi);
}

// The keys of pixels x .. x+15 and the byte offsets of their table entries
// (16-byte entries, mask + 1 of them).  Three rows: key (s0 << 16) + (s1 << 8)
// + s2, index key - (key >> 10) + (key >> 20).  Four rows: key (s0 << 24) +
// (s1 << 16) + (s2 << 8) + s3, index key + (key >> 10) + (key >> 20).
template <bool ThreeRows>
inline void KeysAndOffsets(const uint8_t *const *rows, INT x, CARD mask, CARD keys[16], CARD offsets[16]) {
  __m128i k[4];
  if (ThreeRows)
    Keys(_mm_setzero_si128(), Load16(rows[0] + x), Load16(rows[1] + x), Load16(rows[2] + x), k);
  else
    Keys(Load16(rows[0] + x), Load16(rows[1] + x), Load16(rows[2] + x), Load16(rows[3] + x), k);
  const __m128i m = _mm_set1_epi32(int(mask));
  for (INT j = 0; j < 4; j++) {
    const __m128i hi = _mm_srli_epi32(k[j], 10), top = _mm_srli_epi32(k[j], 20);
    const __m128i sum = ThreeRows ? _mm_sub_epi32(k[j], hi) : _mm_add_epi32(k[j], hi);
    const __m128i index = _mm_and_si128(_mm_add_epi32(sum, top), m);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(keys + 4 * j), k[j]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(offsets + 4 * j), _mm_slli_epi32(index, 4));
  }
}

// Byte k (the most significant first) of sixteen packed values into output
// row k at x, for k < M.
template <INT M>
inline void SpreadValues(const CARD values[16], uint8_t *const *out, INT x) {
  __m128i v[4];
  for (INT j = 0; j < 4; j++) v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + 4 * j));
  const __m128i byte = _mm_set1_epi32(255);
  for (INT k = 0; k < M; k++) {
    const INT shift = 24 - 8 * k;
    const __m128i a = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v[0], shift), byte),
                                      _mm_and_si128(_mm_srli_epi32(v[1], shift), byte));
    const __m128i b = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v[2], shift), byte),
                                      _mm_and_si128(_mm_srli_epi32(v[3], shift), byte));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out[k] + x), _mm_packus_epi16(a, b));
  }
}
#else
constexpr bool kBlocks = false;
template <bool ThreeRows>
inline void KeysAndOffsets(const uint8_t *const *, INT, CARD, CARD *, CARD *) {}
template <INT M>
inline void SpreadValues(const CARD *, uint8_t *const *, INT) {}
#endif

}  // namespace ImagerColorTranslateBlocks
