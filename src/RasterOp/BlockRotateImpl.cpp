// 32 x 32 bit block rotation: a quarter turn is a transpose with the lines
// read or written in reverse order, done in five mask-and-shift stages on
// 64-bit words.  Rotate8x32 turns one byte column of 32 lines, its bytes as
// 8 x 8 bit matrices in 64-bit words.
#include "BlockRotate.h"
#include "RasterOpModules.h"
#include "RasterOpWords.h"

namespace BlockRotate {
namespace {

using namespace RasterOp::Words;

// Byte k of x (from the least significant) row k, bit c (from the least
// significant) column c; answers the transpose.
inline uint64_t Transpose8(uint64_t x) {
  x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) |
      ((x >> 7) & 0x00AA00AA00AA00AAull);
  x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) |
      ((x >> 14) & 0x0000CCCC0000CCCCull);
  x = (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) |
      ((x >> 28) & 0x00000000F0F0F0F0ull);
  return x;
}

inline const uint8_t *At(const void *p, int64_t bytes) {
  return static_cast<const uint8_t *>(p) + bytes;
}
inline Word *WordAt(Word *p, int64_t bytes) {
  return reinterpret_cast<Word *>(reinterpret_cast<char *>(p) + bytes);
}

}  // namespace

Word Rotate8x32(const uint8_t *src, INT c, INT srcStride, Word *dst, INT dstStride) {
  uint64_t t[4];
  uint64_t any = 0;
  for (int g = 0; g < 4; ++g) {
    uint64_t x = 0;
    for (int k = 0; k < 8; ++k)
      x |= uint64_t{*At(src, c + int64_t(8 * g + k) * srcStride)} << (8 * k);
    any |= x;
    t[g] = Transpose8(x);
  }
  for (int j = 0; j < 8; ++j) {
    // Byte 7 - j of each transposed group holds bit j of its eight lines.
    Word w = 0;
    for (int g = 0; g < 4; ++g) w |= Word((t[g] >> (8 * (7 - j))) & 0xFF) << (8 * g);
    Store(WordAt(dst, int64_t(j) * dstStride), w);
  }
  return Word(any | (any >> 32));
}

namespace {

// Transposes the 32 x 32 bit matrix rows[0..31] in place (row r, pixel x at
// bit 31 - x, becomes row x, pixel r), answering the OR of the rows.  Rows
// k and k + 16 share a 64-bit word, so the five swap stages work on 16
// words: the first within each word, the others between words k and k + j,
// on both halves at once.
inline Word Transpose32(Word rows[32]) {
  uint64_t p[16];
  Word any = 0;
  for (int k = 0; k < 16; ++k) {
    any |= rows[k] | rows[k + 16];
    p[k] = (uint64_t{rows[k]} << 32) | rows[k + 16];
  }
  if (any == 0) return 0;
  for (int k = 0; k < 16; ++k) {
    const uint64_t t = ((p[k] >> 32) ^ (p[k] >> 16)) & 0xFFFFull;
    p[k] ^= (t << 32) | (t << 16);
  }
  auto stage = [&p](int j, uint64_t m) {
    for (int k = 0; k < 16; k = (k + j + 1) & ~j) {
      const uint64_t t = (p[k] ^ (p[k + j] >> j)) & m;
      p[k] ^= t;
      p[k + j] ^= t << j;
    }
  };
  stage(8, 0x00FF00FF00FF00FFull);
  stage(4, 0x0F0F0F0F0F0F0F0Full);
  stage(2, 0x3333333333333333ull);
  stage(1, 0x5555555555555555ull);
  for (int k = 0; k < 16; ++k) {
    rows[k] = Word(p[k] >> 32);
    rows[k + 16] = Word(p[k]);
  }
  return any;
}

}  // namespace

// Clockwise: destination line i, pixel x is source line 31 - x, pixel i, the
// transpose of the source read bottom up.
Word RotateRight(const void *src, INT srcStride, Word *dst, INT dstStride) {
  Word rows[32];
  for (int r = 0; r < 32; ++r)
    rows[r] = Load(reinterpret_cast<const Word *>(At(src, int64_t(31 - r) * srcStride)));
  const Word any = Transpose32(rows);
  for (int i = 0; i < 32; ++i) Store(WordAt(dst, int64_t(i) * dstStride), rows[i]);
  return any;
}

// Counter-clockwise: destination line i, pixel x is source line x, pixel
// 31 - i, the transpose of the source written bottom up.
Word RotateLeft(const void *src, INT srcStride, Word *dst, INT dstStride) {
  Word rows[32];
  for (int r = 0; r < 32; ++r) rows[r] = Load(reinterpret_cast<const Word *>(At(src, int64_t(r) * srcStride)));
  const Word any = Transpose32(rows);
  for (int i = 0; i < 32; ++i) Store(WordAt(dst, int64_t(31 - i) * dstStride), rows[i]);
  return any;
}

}  // namespace BlockRotate

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_BlockRotateImpl() { ZM::DeclareProgram("BlockRotateImpl", {"BlockRotate"}); }
extern "C" void ZM_run_BlockRotateImpl() {}
