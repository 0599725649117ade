// 32 x 32 bit block rotation, eight source lines at a time: their bytes of
// one column form an 8 x 8 bit matrix in a 64-bit word, transposed in three
// mask-and-shift stages.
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

Word RotateRight(const void *src, INT srcStride, Word *dst, INT dstStride) {
  Word r = 0;
  for (int c = 0; c < 4; ++c)
    r |= Rotate8x32(static_cast<const uint8_t *>(src), c, srcStride,
                    WordAt(dst, int64_t(8 * c) * dstStride), dstStride);
  return r;
}

Word RotateLeft(const void *src, INT srcStride, Word *dst, INT dstStride) {
  Word r = 0;
  const uint8_t *last = At(src, int64_t(31) * srcStride);
  for (int c = 0; c < 4; ++c)
    r |= Rotate8x32(last, c, -srcStride, WordAt(dst, int64_t(31 - 8 * c) * dstStride),
                    -dstStride);
  return r;
}

}  // namespace BlockRotate

// The module's tables are constants: nothing to start.
extern "C" void ZM_install_BlockRotateImpl() { ZM::DeclareProgram("BlockRotateImpl", {"BlockRotate"}); }
extern "C" void ZM_run_BlockRotateImpl() {}
