// The 16-bit end-around-carry checksum over big-endian 16-bit words.
//
// Adding with end-around carry is addition modulo 65535, and a rotation
// left by one bit within 16 bits doubles a value modulo 65535, so after the
// first step a checksum of words v1 .. vn-1 from s is
//   2^(n-1) s + sum of 2^(n-i) vi   (mod 65535),
// and 2^16 is 1 modulo 65535.  The words are summed into sixteen columns by
// their position modulo 16, which has no carried dependence from word to
// word, and the columns are weighted once at the end.  The first step is
// made as the definition says, so that any start value gives what the step
// by step sum gives; short runs of words are summed step by step.
#include "Checksum.h"

#include <cstddef>

namespace Checksum {

uint32_t ComputeChecksum(uint32_t cs, uint32_t nWords, const void *base, uint32_t offset) {
  const uint8_t *p = static_cast<const uint8_t *>(base) + 2 * (uintptr_t)offset;
  auto word = [&](uint32_t i) { return ((uint32_t)p[2 * (std::size_t)i] << 8) | p[2 * (std::size_t)i + 1]; };
  if (nWords < 64) {
    // Short texts (names, keys): the steps themselves cost less.
    uint32_t s = cs;
    for (uint32_t i = 0; i < nWords; i++) s = Step(s, word(i));
    return s == 0xFFFFu ? 0 : s;
  }
  const uint32_t s = Step(cs, word(0));
  // column[t] holds the words i = 1 + 16m + t; such a word's weight is
  // 2^((n - 1 - t) mod 16).
  uint64_t column[16] = {};
  uint32_t i = 1;
  for (; nWords - i >= 16; i += 16) {
    // At most 2^28 rounds of 16-bit words: the columns stay below 2^44.
    for (uint32_t t = 0; t < 16; t++) column[t] += word(i + t);
  }
  for (uint32_t t = 0; i + t < nWords; t++) column[t] += word(i + t);
  uint64_t sum = (uint64_t)s << ((nWords - 1) & 15);
  for (uint32_t t = 0; t < 16; t++) sum += (column[t] % 0xFFFFu) << ((nWords - 1 - t) & 15);
  return (uint32_t)(sum % 0xFFFFu);
}

}  // namespace Checksum
