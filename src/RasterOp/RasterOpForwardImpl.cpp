// Forward transfers: one routine per combining function.  Lines of one to
// four destination words are compiled as straight code (the word count is a
// template argument); longer lines run their middle words 64 bits at a time.
// The source is never read outside the words that hold bits of its line.
#include "RasterOpModules.h"
#include "RasterOpWords.h"

namespace RasterOp {
namespace {

using namespace Words;

// Destination words of the line: H when H > 0, else h (at least 5).
template <Function F, int H>
inline void AlignedLine(Word *d, const Word *s, CARD h, Word first, Word last) {
  if constexpr (H == 1) {
    PutMasked<F>(d, Load(s), first & last);
  } else {
    const CARD n = H ? CARD(H) : h;
    PutMasked<F>(d, Load(s), first);
    CARD k = 1;
    if constexpr (H == 0) {
      CombineBytes<F>(reinterpret_cast<uint8_t *>(d + 1), reinterpret_cast<const uint8_t *>(s + 1),
                      size_t(n - 2) * 4);
      k = n - 1;
    }
    for (; k < n - 1; ++k) d[k] = Comb<F>(d[k], s[k]);
    PutMasked<F>(d + n - 1, Load(s + n - 1), last);
  }
}

// Destination word k takes (S[k + off] << sh) | (S[k + off + 1] >> (32 - sh))
// with 0 < sh < 32; words before the line (k + off < 0) or after its last
// word (srcLast) count as 0 and are not read.
template <Function F, int H>
inline void ShiftedLine(Word *d, const Word *s, int delta, int off, CARD sh, CARD h, int srcLast,
                        Word first, Word last) {
  auto edge = [&](CARD k) -> Word {
    int i = int(k) + off;
    Word v = 0;
    if (i >= 0) v = Load(s + i) << sh;
    if (i + 1 <= srcLast) v |= Load(s + i + 1) >> (32 - sh);
    return v;
  };
  if constexpr (H == 1) {
    PutMasked<F>(d, edge(0), first & last);
  } else {
    const CARD n = H ? CARD(H) : h;
    PutMasked<F>(d, edge(0), first);
    CARD k = 1;
    if constexpr (H == 0) {
      // Bytes 4 .. 4(n-1) of the line: the source bytes from 4 + delta div 8,
      // shifted by delta mod 8 bits.
      uint8_t *db = reinterpret_cast<uint8_t *>(d + 1);
      const uint8_t *sb = reinterpret_cast<const uint8_t *>(s) + 4 + (delta >> 3);
      const size_t len = size_t(n - 2) * 4;
      if ((delta & 7) == 0)
        CombineBytes<F>(db, sb, len);
      else
        ShiftBytes<F>(db, sb, CARD(delta & 7), len);
      k = n - 1;
    }
    for (; k < n - 1; ++k) {
      const Word *q = s + (int(k) + off);
      Word v = (Load(q) << sh) | (Load(q + 1) >> (32 - sh));
      d[k] = Comb<F>(d[k], Swap(v));
    }
    PutMasked<F>(d + n - 1, edge(n - 1), last);
  }
}

template <Function F, int H>
void Lines(Word *d, CARD a, const Word *s, CARD b, size_t dw, size_t sw, CARD width,
           CARD lines, CARD h) {
  const Word first = FirstMask(a), last = LastMask(a, width);
  if (a == b) {
    for (CARD k = 0; k < lines; ++k, d += dw, s += sw) AlignedLine<F, H>(d, s, h, first, last);
    return;
  }
  const int delta = int(b) - int(a);
  const int off = delta > 0 ? 0 : -1;
  const CARD sh = CARD(delta) & 31;
  const int srcLast = int((b + width - 1) >> 5);
  for (CARD k = 0; k < lines; ++k, d += dw, s += sw)
    ShiftedLine<F, H>(d, s, delta, off, sh, h, srcLast, first, last);
}

// The line routine: lines of the same bit offsets, dw and sw words apart.
template <Function F>
void DoUniformLines(Word *d, CARD a, const Word *s, CARD b, size_t dw, size_t sw, CARD width,
                    CARD lines) {
  const CARD h = CARD((uint64_t{a} + width + 31) >> 5);
  switch (h) {
    case 1: Lines<F, 1>(d, a, s, b, dw, sw, width, lines, h); break;
    case 2: Lines<F, 2>(d, a, s, b, dw, sw, width, lines, h); break;
    case 3: Lines<F, 3>(d, a, s, b, dw, sw, width, lines, h); break;
    case 4: Lines<F, 4>(d, a, s, b, dw, sw, width, lines, h); break;
    default: Lines<F, 0>(d, a, s, b, dw, sw, width, lines, h); break;
  }
}

template <Function F>
void Forward(BitAddress dst, BitAddress src, CARD dstBpl, CARD srcBpl, CARD height, CARD width) {
  RASTEROP_ASSERT(dst.bit < 32 && src.bit < 32);
  if (height == 0 || width == 0) return;
  if (((dstBpl | srcBpl) & 31) == 0) {
    DoUniformLines<F>(dst.word, dst.bit, src.word, src.bit, dstBpl >> 5, srcBpl >> 5, width,
                      height);
    return;
  }
  uint64_t db = dst.bit, sb = src.bit;
  for (CARD k = 0; k < height; ++k, db += dstBpl, sb += srcBpl)
    DoUniformLines<F>(dst.word + (db >> 5), CARD(db & 31), src.word + (sb >> 5), CARD(sb & 31),
                      0, 0, width, 1);
}

}  // namespace

void Forward0(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<0>(d, s, db, sb, h, w); }
void Forward1(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<1>(d, s, db, sb, h, w); }
void Forward2(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<2>(d, s, db, sb, h, w); }
void Forward3(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<3>(d, s, db, sb, h, w); }
void Forward4(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<4>(d, s, db, sb, h, w); }
void Forward5(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<5>(d, s, db, sb, h, w); }
void Forward6(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<6>(d, s, db, sb, h, w); }
void Forward7(BitAddress d, BitAddress s, CARD db, CARD sb, CARD h, CARD w) { Forward<7>(d, s, db, sb, h, w); }

const ForwardProc forwardOps[8] = {&Forward0, &Forward1, &Forward2, &Forward3,
                                   &Forward4, &Forward5, &Forward6, &Forward7};

}  // namespace RasterOp

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_RasterOpForwardImpl() { ZM::DeclareProgram("RasterOpForwardImpl", {"RasterOp"}); }
extern "C" void ZM_run_RasterOpForwardImpl() {}
