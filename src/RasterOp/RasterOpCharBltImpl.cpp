// Word fills and the character blits OrBlt and AndCBlt.  Each case of width
// and destination offset has its own loop; narrow characters go four lines
// per iteration.  Only the destination words that hold bits of a line are
// touched.
#include "RasterOpModules.h"
#include "RasterOpWords.h"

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

// The narrow cases: lines of one or two source words, each combined into
// the destination with one 32- or 64-bit access (plus one 32-bit access for
// a two-word line that reaches a third word).  Destination words are
// 4-aligned; the 64-bit accesses are unaligned loads and stores.
template <bool Clear, class T>
inline void PutRaw(char *p, T raw) {
  T d;
  std::memcpy(&d, p, sizeof d);
  d = Clear ? T(d & ~raw) : T(d | raw);
  std::memcpy(p, &d, sizeof d);
}

// One source word, the line inside one destination word.
template <bool Clear>
void Narrow1(const Word *s, char *d, CARD dstBit, size_t bpl, CARD height) {
  if (dstBit == 0) {
#pragma GCC unroll 4
    for (CARD k = 0; k < height; ++k, d += bpl) PutRaw<Clear>(d, s[k]);
    return;
  }
#pragma GCC unroll 4
  for (CARD k = 0; k < height; ++k, d += bpl) PutRaw<Clear>(d, Swap(Load(s + k) >> dstBit));
}

// One source word, the line across two destination words (dstBit > 0).
template <bool Clear>
void Narrow1Spill(const Word *s, char *d, CARD dstBit, size_t bpl, CARD height) {
  const CARD left = 32 - dstBit;
#pragma GCC unroll 4
  for (CARD k = 0; k < height; ++k, d += bpl)
    PutRaw<Clear>(d, Swap64(uint64_t{Load(s + k)} << left));
}

// Two source words, the line inside two destination words.
template <bool Clear>
void Narrow2(const Word *s, char *d, CARD dstBit, size_t bpl, CARD height) {
  if (dstBit == 0) {
#pragma GCC unroll 4
    for (CARD k = 0; k < height; ++k, d += bpl, s += 2) PutRaw<Clear>(d, Raw64(s));
    return;
  }
#pragma GCC unroll 4
  for (CARD k = 0; k < height; ++k, d += bpl, s += 2)
    PutRaw<Clear>(d, Swap64(Load64(s) >> dstBit));
}

// Two source words, the line across three destination words (dstBit > 0).
template <bool Clear>
void Narrow2Spill(const Word *s, char *d, CARD dstBit, size_t bpl, CARD height) {
  const CARD left = 32 - dstBit;
#pragma GCC unroll 2
  for (CARD k = 0; k < height; ++k, d += bpl, s += 2) {
    const uint64_t v = Load64(s);
    PutRaw<Clear>(d, Swap64(v >> dstBit));
    PutRaw<Clear>(d + 8, Swap(Word(v << left)));
  }
}

template <bool Clear>
void CharBlt(const Word *src, Word *dst, CARD dstBit, CARD width, CARD bpl, CARD height) {
  RASTEROP_ASSERT(dstBit < 32);
  if (height == 0 || width == 0) return;
  const CARD ns = (width + 31) >> 5;
  const CARD nd = CARD((uint64_t{dstBit} + width + 31) >> 5);
  const bool spill = nd > ns;
  char *d = reinterpret_cast<char *>(dst);
  if (ns == 1) {
    if (spill)
      Narrow1Spill<Clear>(src, d, dstBit, bpl, height);
    else
      Narrow1<Clear>(src, d, dstBit, bpl, height);
  } else if (ns == 2) {
    if (spill)
      Narrow2Spill<Clear>(src, d, dstBit, bpl, height);
    else
      Narrow2<Clear>(src, d, dstBit, bpl, height);
  } else if (spill) {
    BltLines<Clear, 0, true>(src, dst, dstBit, ns, bpl, height);
  } else {
    BltLines<Clear, 0, false>(src, dst, dstBit, ns, bpl, height);
  }
}

}  // namespace

void FillWords(Word *dst, INT count, Word value) {
  if (count <= 0) return;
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
  CharBlt<false>(src, dst, dstBit, width, dstBytesPerLine, height);
}

void AndCBlt(const Word *src, Word *dst, CARD dstBit, CARD width, CARD dstBytesPerLine,
             CARD height) {
  CharBlt<true>(src, dst, dstBit, width, dstBytesPerLine, height);
}

}  // namespace RasterOp

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_RasterOpCharBltImpl() { ZM::DeclareProgram("RasterOpCharBltImpl", {"RasterOp"}); }
extern "C" void ZM_run_RasterOpCharBltImpl() {}
