// The 16-bit end-around-carry checksum over big-endian 16-bit words.
#include "Checksum.h"

namespace Checksum {

uint32_t ComputeChecksum(uint32_t cs, uint32_t nWords, const void *base, uint32_t offset) {
  const uint8_t *p = static_cast<const uint8_t *>(base) + 2 * (uintptr_t)offset;
  uint32_t s = cs;
  for (uint32_t i = 0; i < nWords; i++, p += 2) s = Step(s, ((uint32_t)p[0] << 8) | p[1]);
  return s == 0xFFFFu ? 0 : s;
}

}  // namespace Checksum
