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
void BltLines(const Word *s, Word *dst, CARD dstBit, CARD ns, CARD bpl, CARD height) {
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

template <bool Clear>
void CharBlt(const Word *src, Word *dst, CARD dstBit, CARD width, CARD bpl, CARD height) {
  RASTEROP_ASSERT(dstBit < 32);
  if (height == 0 || width == 0) return;
  const CARD ns = (width + 31) >> 5;
  const CARD nd = CARD((uint64_t{dstBit} + width + 31) >> 5);
  const bool spill = nd > ns;
  if (ns == 1) {
    if (spill)
      BltLines<Clear, 1, true>(src, dst, dstBit, ns, bpl, height);
    else
      BltLines<Clear, 1, false>(src, dst, dstBit, ns, bpl, height);
  } else if (ns == 2) {
    if (spill)
      BltLines<Clear, 2, true>(src, dst, dstBit, ns, bpl, height);
    else
      BltLines<Clear, 2, false>(src, dst, dstBit, ns, bpl, height);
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
