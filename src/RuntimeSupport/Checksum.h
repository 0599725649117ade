// The 16-bit checksum of network and file formats (interface Checksum).
#pragma once

#include <cstdint>

namespace Checksum {

// One step: add the 16-bit word with end-around carry, then rotate left by
// one bit within 16 bits.
inline uint32_t Step(uint32_t s, uint32_t v) {
  s += v;
  s = (s >> 16) + (s & 0xFFFFu);
  s = (s >> 16) + (s & 0xFFFFu);
  return ((s << 1) | (s >> 15)) & 0xFFFFu;
}

// The checksum of nWords big-endian 16-bit words starting at the offset-th
// 16-bit word from base, continuing from cs.  A result of 0xFFFF is 0.
uint32_t ComputeChecksum(uint32_t cs, uint32_t nWords, const void *base, uint32_t offset);

}  // namespace Checksum
