// Word fills and the character blits OrBlt and AndCBlt.  Characters of one
// or two source words a line (nearly all text) have a loop per case of width
// and destination offset, eight lines per iteration in 256-bit registers or
// four in 128-bit ones on processors that have them; wider ones go word by
// word.  Only the destination words that hold bits of a line are touched.
#include "RasterOpCharBlt.h"
#include "RasterOpModules.h"
#include "RasterOpWords.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>

namespace RasterOp {
namespace {

using namespace Words;

template <bool Clear>
inline void Put(Word *p, Word logical) {
  if constexpr (Clear)
    *p &= ~Swap(logical);
  else
    *p |= Swap(logical);
}

inline Word *Line(Word *dst, CARD bytesPerLine, CARD k) {
  return reinterpret_cast<Word *>(reinterpret_cast<char *>(dst) + size_t(k) * bytesPerLine);
}

// NS source words per line (0: any, given by ns); Spill: the line reaches
// one destination word beyond its source words.
template <bool Clear, int NS, bool Spill>
inline void BltLine(const Word *s, Word *d, CARD dstBit, CARD ns) {
  const CARD n = NS ? CARD(NS) : ns;
  if (dstBit == 0) {
    for (CARD i = 0; i < n; ++i) Put<Clear>(d + i, Load(s + i));
    return;
  }
  for (CARD i = 0; i < n; ++i) {
    const Word v = Load(s + i);
    Put<Clear>(d + i, v >> dstBit);
    if (Spill || i + 1 < n) Put<Clear>(d + i + 1, v << (32 - dstBit));
  }
}

template <bool Clear, int NS, bool Spill>
__attribute__((noinline)) void BltLines(const Word *s, Word *dst, CARD dstBit, CARD ns, CARD bpl, CARD height) {
  const CARD n = NS ? CARD(NS) : ns;
  CARD k = 0;
  if constexpr (NS == 1) {
    for (; k + 4 <= height; k += 4, s += 4) {
      BltLine<Clear, 1, Spill>(s, Line(dst, bpl, k), dstBit, 1);
      BltLine<Clear, 1, Spill>(s + 1, Line(dst, bpl, k + 1), dstBit, 1);
      BltLine<Clear, 1, Spill>(s + 2, Line(dst, bpl, k + 2), dstBit, 1);
      BltLine<Clear, 1, Spill>(s + 3, Line(dst, bpl, k + 3), dstBit, 1);
    }
  }
  for (; k < height; ++k, s += n) BltLine<Clear, NS, Spill>(s, Line(dst, bpl, k), dstBit, n);
}

// The narrow cases: lines of one or two source words (most characters),
// each line combined into the destination with one 32- or 64-bit access
// (plus one 32-bit access for a two-word line that reaches a third word).
// Destination words are 4-aligned; the 64-bit accesses are unaligned.
//
// Lines go in groups of four.  Both combines are idempotent (d | s | s and
// d & ~s & ~s), so the last group starts four lines before the end and may
// redo lines of the one before: no remainder loop, one exit branch.
template <bool Clear, class T>
inline void PutRaw(char *p, T raw) {
  T d;
  std::memcpy(&d, p, sizeof d);
  d = Clear ? T(d & ~raw) : T(d | raw);
  std::memcpy(p, &d, sizeof d);
}

// group(k) for lines k .. k + 3, covering [0, height); line(k) for heights
// under four.
template <class Group, class Line>
inline void ByFours(CARD height, Group group, Line line) {
  if (height < 4) {
    for (CARD k = 0; k < height; ++k) line(k);
    return;
  }
  for (CARD k = 0; k + 4 < height; k += 4) group(k);
  group(height - 4);
}

// A line of the narrow case: one source word in one destination word
// (Wide false) or two (Wide true); two source words in two (Wide false) or
// three.
template <bool Clear, bool Two, bool Wide>
inline void NarrowLine(const Word *s, char *d, CARD dstBit) {
  if constexpr (!Two) {
    const Word v = Load(s);
    if constexpr (Wide)
      PutRaw<Clear>(d, Swap64(uint64_t{v} << (32 - dstBit)));
    else
      PutRaw<Clear>(d, dstBit == 0 ? *s : Swap(v >> dstBit));
  } else {
    const uint64_t v = Load64(s);
    PutRaw<Clear>(d, dstBit == 0 ? Raw64(s) : Swap64(v >> dstBit));
    if constexpr (Wide) PutRaw<Clear>(d + 8, Swap(Word(v << (32 - dstBit))));
  }
}

template <bool Clear, bool Two, bool Wide>
void NarrowWords(const Word *s, char *d, CARD dstBit, size_t bpl, CARD height) {
  constexpr CARD ns = Two ? 2 : 1;
  auto line = [&](CARD k) { NarrowLine<Clear, Two, Wide>(s + ns * k, d + k * bpl, dstBit); };
  auto group = [&](CARD k) {
    line(k);
    line(k + 1);
    line(k + 2);
    line(k + 3);
  };
  ByFours(height, group, line);
}

#if defined(__x86_64__)
#define RASTEROP_VECTORS 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

// The same four lines at a time in 128-bit registers: the byte order and
// the shifts of four (or two) source lines in a few instructions, then one
// access per destination line as above.  (No lambdas here: they would not
// take this region's target and could not be inlined.)
template <bool Clear>
inline void Put32(char *p, int raw) {
  PutRaw<Clear>(p, Word(raw));
}
template <bool Clear>
inline void Put64(char *p, long long raw) {
  PutRaw<Clear>(p, uint64_t(raw));
}
inline __m128i Load128(const Word *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Lines k .. k + 3 from s (source line k) to p (destination line k).
template <bool Clear, bool Two, bool Wide>
inline void VectorGroup(const Word *s, char *p, size_t bpl, __m128i right, __m128i left) {
  const __m128i swap32 = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i swap64 = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  if constexpr (!Two && !Wide) {
    // Four lines, one word each: logical words shifted right.
    const __m128i r =
        _mm_shuffle_epi8(_mm_srl_epi32(_mm_shuffle_epi8(Load128(s), swap32), right), swap32);
    Put32<Clear>(p, _mm_cvtsi128_si32(r));
    Put32<Clear>(p + bpl, _mm_extract_epi32(r, 1));
    Put32<Clear>(p + 2 * bpl, _mm_extract_epi32(r, 2));
    Put32<Clear>(p + 3 * bpl, _mm_extract_epi32(r, 3));
  } else if constexpr (!Two) {
    // Four lines, one word each, two destination words: each word in the
    // high half of a logical 64-bit lane, shifted right.
    const __m128i high01 = _mm_setr_epi8(-1, -1, -1, -1, 3, 2, 1, 0, -1, -1, -1, -1, 7, 6, 5, 4);
    const __m128i high23 =
        _mm_setr_epi8(-1, -1, -1, -1, 11, 10, 9, 8, -1, -1, -1, -1, 15, 14, 13, 12);
    const __m128i v = Load128(s);
    const __m128i a = _mm_shuffle_epi8(_mm_srl_epi64(_mm_shuffle_epi8(v, high01), right), swap64);
    const __m128i b = _mm_shuffle_epi8(_mm_srl_epi64(_mm_shuffle_epi8(v, high23), right), swap64);
    Put64<Clear>(p, _mm_cvtsi128_si64(a));
    Put64<Clear>(p + bpl, _mm_extract_epi64(a, 1));
    Put64<Clear>(p + 2 * bpl, _mm_cvtsi128_si64(b));
    Put64<Clear>(p + 3 * bpl, _mm_extract_epi64(b, 1));
  } else {
    // Two lines of two words per register.
    for (CARD h = 0; h < 4; h += 2) {
      const __m128i v = _mm_shuffle_epi8(Load128(s + 2 * h), swap64);
      const __m128i a = _mm_shuffle_epi8(_mm_srl_epi64(v, right), swap64);
      Put64<Clear>(p + h * bpl, _mm_cvtsi128_si64(a));
      Put64<Clear>(p + (h + 1) * bpl, _mm_extract_epi64(a, 1));
      if constexpr (Wide) {
        // The low dstBit bits of each line start the third word.
        const __m128i t = _mm_shuffle_epi8(_mm_sll_epi64(v, left), swap32);
        Put32<Clear>(p + h * bpl + 8, _mm_cvtsi128_si32(t));
        Put32<Clear>(p + (h + 1) * bpl + 8, _mm_extract_epi32(t, 2));
      }
    }
  }
}

template <bool Clear, bool Two, bool Wide>
void NarrowVectors(const Word *s, char *d, CARD dstBit, size_t bpl, CARD height) {
  constexpr CARD ns = Two ? 2 : 1;
  if (height < 4) {
    for (CARD k = 0; k < height; ++k) NarrowLine<Clear, Two, Wide>(s + ns * k, d + k * bpl, dstBit);
    return;
  }
  const __m128i right = _mm_cvtsi32_si128(int(dstBit));
  const __m128i left = _mm_cvtsi32_si128(int(32 - dstBit));
  for (CARD k = 0; k + 4 < height; k += 4)
    VectorGroup<Clear, Two, Wide>(s + ns * k, d + k * bpl, bpl, right, left);
  const CARD k = height - 4;
  VectorGroup<Clear, Two, Wide>(s + ns * k, d + k * bpl, bpl, right, left);
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// Eight lines at a time in 256-bit registers (two groups of four, one per
// 128-bit half: the byte shuffles work within halves), each line then one
// access as above.
inline __m256i Load256(const Word *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// Four 32-bit lines of r to p, p + bpl, p + 2 bpl, p + 3 bpl.
template <bool Clear>
inline void Put4x32(char *p, size_t bpl, __m128i r) {
  Put32<Clear>(p, _mm_cvtsi128_si32(r));
  Put32<Clear>(p + bpl, _mm_extract_epi32(r, 1));
  Put32<Clear>(p + 2 * bpl, _mm_extract_epi32(r, 2));
  Put32<Clear>(p + 3 * bpl, _mm_extract_epi32(r, 3));
}
// Two 64-bit lines of r to p and p + bpl.
template <bool Clear>
inline void Put2x64(char *p, size_t bpl, __m128i r) {
  Put64<Clear>(p, _mm_cvtsi128_si64(r));
  Put64<Clear>(p + bpl, _mm_extract_epi64(r, 1));
}

// Lines k .. k + 7 from s (source line k) to p (destination line k).
template <bool Clear, bool Two, bool Wide>
inline void VectorGroup8(const Word *s, char *p, size_t bpl, __m128i right, __m128i left) {
  const __m256i swap32 = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                          3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i swap64 = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                          7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  char *const q = p + 4 * bpl;
  if constexpr (!Two && !Wide) {
    const __m256i r = _mm256_shuffle_epi8(_mm256_srl_epi32(_mm256_shuffle_epi8(Load256(s), swap32), right), swap32);
    Put4x32<Clear>(p, bpl, _mm256_castsi256_si128(r));
    Put4x32<Clear>(q, bpl, _mm256_extracti128_si256(r, 1));
  } else if constexpr (!Two) {
    const __m256i high01 = _mm256_setr_epi8(-1, -1, -1, -1, 3, 2, 1, 0, -1, -1, -1, -1, 7, 6, 5, 4,  //
                                            -1, -1, -1, -1, 3, 2, 1, 0, -1, -1, -1, -1, 7, 6, 5, 4);
    const __m256i high23 = _mm256_setr_epi8(-1, -1, -1, -1, 11, 10, 9, 8, -1, -1, -1, -1, 15, 14, 13, 12,  //
                                            -1, -1, -1, -1, 11, 10, 9, 8, -1, -1, -1, -1, 15, 14, 13, 12);
    const __m256i v = Load256(s);
    // a: lines 0, 1 | 4, 5; b: lines 2, 3 | 6, 7.
    const __m256i a = _mm256_shuffle_epi8(_mm256_srl_epi64(_mm256_shuffle_epi8(v, high01), right), swap64);
    const __m256i b = _mm256_shuffle_epi8(_mm256_srl_epi64(_mm256_shuffle_epi8(v, high23), right), swap64);
    Put2x64<Clear>(p, bpl, _mm256_castsi256_si128(a));
    Put2x64<Clear>(p + 2 * bpl, bpl, _mm256_castsi256_si128(b));
    Put2x64<Clear>(q, bpl, _mm256_extracti128_si256(a, 1));
    Put2x64<Clear>(q + 2 * bpl, bpl, _mm256_extracti128_si256(b, 1));
  } else {
    // Four lines of two words per register.
    for (CARD h = 0; h < 8; h += 4) {
      const __m256i v = _mm256_shuffle_epi8(Load256(s + 2 * h), swap64);
      const __m256i a = _mm256_shuffle_epi8(_mm256_srl_epi64(v, right), swap64);
      char *const o = p + h * bpl;
      Put2x64<Clear>(o, bpl, _mm256_castsi256_si128(a));
      Put2x64<Clear>(o + 2 * bpl, bpl, _mm256_extracti128_si256(a, 1));
      if constexpr (Wide) {
        // The low dstBit bits of each line start the third word.
        const __m256i t = _mm256_shuffle_epi8(_mm256_sll_epi64(v, left), swap32);
        const __m128i t0 = _mm256_castsi256_si128(t), t1 = _mm256_extracti128_si256(t, 1);
        Put32<Clear>(o + 8, _mm_cvtsi128_si32(t0));
        Put32<Clear>(o + bpl + 8, _mm_extract_epi32(t0, 2));
        Put32<Clear>(o + 2 * bpl + 8, _mm_cvtsi128_si32(t1));
        Put32<Clear>(o + 3 * bpl + 8, _mm_extract_epi32(t1, 2));
      }
    }
  }
}

// Groups of eight from the first line while lines remain after them, then
// one that ends at the last line (redoing lines of the one before, as
// above); under eight lines the 128-bit way.
template <bool Clear, bool Two, bool Wide>
__attribute__((always_inline)) inline void NarrowVectors8Inline(const Word *s, Word *dst, CARD dstBit, size_t bpl,
                                                                CARD height) {
  char *d = reinterpret_cast<char *>(dst);
  if (height < 8) return NarrowVectors<Clear, Two, Wide>(s, d, dstBit, bpl, height);
  constexpr CARD ns = Two ? 2 : 1;
  const __m128i right = _mm_cvtsi32_si128(int(dstBit));
  const __m128i left = _mm_cvtsi32_si128(int(32 - dstBit));
  const Word *const sLast = s + ns * (height - 8);
  char *const dLast = d + (height - 8) * bpl;
  for (; s < sLast; s += 8 * ns, d += 8 * bpl) VectorGroup8<Clear, Two, Wide>(s, d, bpl, right, left);
  VectorGroup8<Clear, Two, Wide>(sLast, dLast, bpl, right, left);
}

template <bool Clear, bool Two, bool Wide>
void NarrowVectors8(const Word *s, Word *dst, CARD dstBit, size_t bpl, CARD height) {
  NarrowVectors8Inline<Clear, Two, Wide>(s, dst, dstBit, bpl, height);
}

template <bool Clear>
void ManyVectors8(const NarrowChar *c, size_t n, size_t bpl) {
  for (const NarrowChar *end = c + n; c < end; ++c) {
    switch (c->way) {
      case 0:
        NarrowVectors8Inline<Clear, false, false>(c->src, c->dst, c->dstBit, bpl, c->height);
        break;
      case 1:
        NarrowVectors8Inline<Clear, false, true>(c->src, c->dst, c->dstBit, bpl, c->height);
        break;
      case 2:
        NarrowVectors8Inline<Clear, true, false>(c->src, c->dst, c->dstBit, bpl, c->height);
        break;
      default:
        NarrowVectors8Inline<Clear, true, true>(c->src, c->dst, c->dstBit, bpl, c->height);
        break;
    }
  }
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#else
#define RASTEROP_VECTORS 0
#endif

// The ways: 0 words, 1 128-bit registers, 2 256-bit registers.
template <bool Clear, bool Two, bool Wide>
inline void Narrow(int vectors, const Word *s, char *d, CARD dstBit, size_t bpl, CARD height) {
#if RASTEROP_VECTORS
  if (vectors == 2) return NarrowVectors8<Clear, Two, Wide>(s, reinterpret_cast<Word *>(d), dstBit, bpl, height);
  if (vectors == 1) return NarrowVectors<Clear, Two, Wide>(s, d, dstBit, bpl, height);
#endif
  (void)vectors;
  NarrowWords<Clear, Two, Wide>(s, d, dstBit, bpl, height);
}

// The best way of this processor: tests of bits the C runtime sets at
// start-up.
inline int VectorsAvailable() {
#if RASTEROP_VECTORS
  return __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("sse4.1") ? 1 : 0;
#else
  return 0;
#endif
}

template <bool Clear>
__attribute__((always_inline)) inline void CharBlt(int vectors, const Word *src, Word *dst, CARD dstBit, CARD width, CARD bpl,
             CARD height) {
  RASTEROP_ASSERT(dstBit < 32);
  if (height == 0 || width == 0) return;
  const CARD ns = (width + 31) >> 5;
  const CARD nd = CARD((uint64_t{dstBit} + width + 31) >> 5);
  const bool spill = nd > ns;
  char *d = reinterpret_cast<char *>(dst);
  if (ns == 1) {
    if (spill)
      Narrow<Clear, false, true>(vectors, src, d, dstBit, bpl, height);
    else
      Narrow<Clear, false, false>(vectors, src, d, dstBit, bpl, height);
  } else if (ns == 2) {
    if (spill)
      Narrow<Clear, true, true>(vectors, src, d, dstBit, bpl, height);
    else
      Narrow<Clear, true, false>(vectors, src, d, dstBit, bpl, height);
  } else if (spill) {
    BltLines<Clear, 0, true>(src, dst, dstBit, ns, bpl, height);
  } else {
    BltLines<Clear, 0, false>(src, dst, dstBit, ns, bpl, height);
  }
}

template <bool Clear, bool Two, bool Wide, int Way>
void NarrowEntry(const Word *s, Word *d, CARD dstBit, size_t bpl, CARD height) {
  Narrow<Clear, Two, Wide>(Way, s, reinterpret_cast<char *>(d), dstBit, bpl, height);
}

template <bool Clear, int Way>
void ManyEntry(const NarrowChar *c, size_t n, size_t bpl) {
  for (const NarrowChar *end = c + n; c < end; ++c)
    switch (c->way) {
      case 0:
        Narrow<Clear, false, false>(Way, c->src, reinterpret_cast<char *>(c->dst), c->dstBit, bpl, c->height);
        break;
      case 1:
        Narrow<Clear, false, true>(Way, c->src, reinterpret_cast<char *>(c->dst), c->dstBit, bpl, c->height);
        break;
      case 2:
        Narrow<Clear, true, false>(Way, c->src, reinterpret_cast<char *>(c->dst), c->dstBit, bpl, c->height);
        break;
      default:
        Narrow<Clear, true, true>(Way, c->src, reinterpret_cast<char *>(c->dst), c->dstBit, bpl, c->height);
        break;
    }
}

template <bool Clear, int Way>
constexpr NarrowBlts MakeNarrowBlts() {
#if RASTEROP_VECTORS
  if constexpr (Way == 2)
    return {{{&NarrowVectors8<Clear, false, false>, &NarrowVectors8<Clear, false, true>},
             {&NarrowVectors8<Clear, true, false>, &NarrowVectors8<Clear, true, true>}},
            &ManyVectors8<Clear>};
#endif
  return {{{&NarrowEntry<Clear, false, false, Way>, &NarrowEntry<Clear, false, true, Way>},
           {&NarrowEntry<Clear, true, false, Way>, &NarrowEntry<Clear, true, true, Way>}},
          &ManyEntry<Clear, Way>};
}

// By way (VectorsAvailable()).
constexpr NarrowBlts orBlts[3] = {MakeNarrowBlts<false, 0>(), MakeNarrowBlts<false, 1>(),
                                  MakeNarrowBlts<false, 2>()};
constexpr NarrowBlts andCBlts[3] = {MakeNarrowBlts<true, 0>(), MakeNarrowBlts<true, 1>(),
                                    MakeNarrowBlts<true, 2>()};

}  // namespace

const NarrowBlts &OrBlts() { return orBlts[VectorsAvailable()]; }
const NarrowBlts &AndCBlts() { return andCBlts[VectorsAvailable()]; }

void FillWords(Word *dst, INT count, Word value) {
  if (count <= 0) return;
  // A value of four equal bytes (a cleared or a black page) is the library's
  // fill, which writes large runs that are not in the cache faster.
  if ((value & 0xFFu) * 0x01010101u == value) {
    std::memset(dst, int(value & 0xFFu), size_t(count) * sizeof(Word));
    return;
  }
  const Word raw = Swap(value);
  const uint64_t raw64 = (uint64_t{raw} << 32) | raw;
  size_t n = size_t(count), k = 0;
  for (; k + 8 <= n; k += 8) {
    PutRaw64(dst + k, raw64);
    PutRaw64(dst + k + 2, raw64);
    PutRaw64(dst + k + 4, raw64);
    PutRaw64(dst + k + 6, raw64);
  }
  for (; k < n; ++k) dst[k] = raw;
}

void OrBlt(const Word *src, Word *dst, CARD dstBit, CARD width, CARD dstBytesPerLine,
           CARD height) {
  CharBlt<false>(VectorsAvailable(), src, dst, dstBit, width, dstBytesPerLine, height);
}

void AndCBlt(const Word *src, Word *dst, CARD dstBit, CARD width, CARD dstBytesPerLine,
             CARD height) {
  CharBlt<true>(VectorsAvailable(), src, dst, dstBit, width, dstBytesPerLine, height);
}

namespace CharBltPaths {

int Vectors() { return VectorsAvailable(); }

void Blt(bool clear, int vectors, const Word *src, Word *dst, CARD dstBit, CARD width,
         CARD dstBytesPerLine, CARD height) {
  vectors = std::min(vectors, VectorsAvailable());
  if (clear)
    CharBlt<true>(vectors, src, dst, dstBit, width, dstBytesPerLine, height);
  else
    CharBlt<false>(vectors, src, dst, dstBit, width, dstBytesPerLine, height);
}

}  // namespace CharBltPaths

}  // namespace RasterOp

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_RasterOpCharBltImpl() { ZM::DeclareProgram("RasterOpCharBltImpl", {"RasterOp"}); }
extern "C" void ZM_run_RasterOpCharBltImpl() {}
