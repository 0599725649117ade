// Pack and Unpack: between packed sample fields in a bitmap and sample
// buffers of one host word per sample.  Eight-bit fields on byte boundaries
// go by bytes, one-bit fields by words; the rest through a word accumulator.
#include "RasterOpModules.h"
#include "RasterOpWords.h"

namespace RasterOp {
namespace {

using namespace Words;

inline Word SampleMask(CARD bps) { return bps >= 32 ? ~Word{0} : (Word{1} << bps) - 1; }

}  // namespace

void Pack(BitAddress dst, const Word *src, CARD bps, CARD count) {
  RASTEROP_ASSERT(dst.bit < 32 && bps >= 1 && bps <= 32);
  if (count == 0) return;
  if (bps == 8 && (dst.bit & 7) == 0) {
    uint8_t *p = reinterpret_cast<uint8_t *>(dst.word) + (dst.bit >> 3);
    for (CARD i = 0; i < count; ++i) p[i] = uint8_t(src[i]);
    return;
  }
  const Word mask = SampleMask(bps);
  Word *w = dst.word;
  CARD used = dst.bit;  // bits of the accumulator already taken
  Word acc = used ? Load(w) & ~FirstMask(used) : 0;
  CARD i = 0;
  if (bps == 1) {
    // Up to the word boundary, then 32 samples per word.
    for (; i < count && used != 0; ++i) {
      acc |= (src[i] & 1) << (31 - used);
      if (++used == 32) {
        Store(w++, acc);
        acc = 0;
        used = 0;
      }
    }
    for (; i + 32 <= count; i += 32) {
      Word v = 0;
      for (CARD j = 0; j < 32; ++j) v = (v << 1) | (src[i + j] & 1);
      Store(w++, v);
    }
  }
  for (; i < count; ++i) {
    const Word v = src[i] & mask;
    if (used + bps <= 32) {
      acc |= v << (32 - used - bps);
      used += bps;
      if (used == 32) {
        Store(w++, acc);
        acc = 0;
        used = 0;
      }
    } else {
      const CARD over = used + bps - 32;  // bits that go into the next word
      Store(w++, acc | (v >> over));
      used = over;
      acc = v << (32 - over);
    }
  }
  if (used != 0) Store(w, acc | (Load(w) & FirstMask(used)));
}

void Unpack(Word *dst, BitAddress src, CARD bps, CARD count) {
  RASTEROP_ASSERT(src.bit < 32 && bps >= 1 && bps <= 32);
  if (count == 0) return;
  if (bps == 8 && (src.bit & 7) == 0) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(src.word) + (src.bit >> 3);
    for (CARD i = 0; i < count; ++i) dst[i] = p[i];
    return;
  }
  const Word *w = src.word;
  CARD i = 0;
  CARD bit = src.bit;
  if (bps == 1) {
    Word cur = Load(w);
    for (; i < count && bit != 0; ++i) {
      dst[i] = (cur >> (31 - bit)) & 1;
      if (++bit == 32) {
        bit = 0;
        ++w;
      }
    }
    for (; i + 32 <= count; i += 32) {
      cur = Load(w++);
      for (CARD j = 0; j < 32; ++j) dst[i + j] = (cur >> (31 - j)) & 1;
    }
    if (i < count) {
      cur = Load(w);
      for (CARD j = 0; i < count; ++i, ++j) dst[i] = (cur >> (31 - j)) & 1;
    }
    return;
  }
  const Word mask = SampleMask(bps);
  CARD left = 32 - bit;  // bits left in cur
  Word cur = Load(w);
  for (;;) {
    Word v;
    if (left >= bps) {
      left -= bps;
      v = (cur >> left) & mask;
    } else {
      const CARD more = bps - left;
      v = left ? (cur & SampleMask(left)) << more : 0;
      cur = Load(++w);
      left = 32 - more;
      v |= cur >> left;
    }
    dst[i] = v;
    if (++i == count) return;
    if (left == 0) {
      cur = Load(++w);
      left = 32;
    }
  }
}

}  // namespace RasterOp

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_RasterOpPackImpl() { ZM::DeclareProgram("RasterOpPackImpl", {"RasterOp"}); }
extern "C" void ZM_run_RasterOpPackImpl() {}
