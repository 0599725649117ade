// The 16-bit checksum against values worked by hand.
#include <gtest/gtest.h>

#include "Checksum.h"

namespace {

TEST(Checksum, WorkedValues) {
  struct Case {
    uint32_t cs;
    std::vector<uint8_t> bytes;
    uint32_t offset, n, want;
  } cases[] = {
      {0, {}, 0, 0, 0},
      {0xFFFF, {}, 0, 0, 0},                      // a final 0xFFFF is 0
      {0x1234, {}, 0, 0, 0x1234},                 // no words: the start value
      {0, {0x00, 0x01}, 0, 1, 0x0002},            // add, then rotate left
      {0, {0x80, 0x00}, 0, 1, 0x0001},            // the top bit rotates round
      {0x8000, {0x80, 0x00}, 0, 1, 0x0002},       // end-around carry
      {0, {0x12, 0x34, 0x56, 0x78}, 0, 2, 0xF5C0},
      {0, {0xAA, 0xAA, 0x12, 0x34, 0x56, 0x78}, 1, 2, 0xF5C0},  // offset in 16-bit words
      {0, {0xFF, 0xFF}, 0, 1, 0},
      {0, {0, 0, 0, 0, 0, 0}, 0, 3, 0},           // an all-zero block gives 0
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.want, Checksum::ComputeChecksum(c.cs, c.n, c.bytes.data(), c.offset))
        << std::hex << c.cs << " n=" << c.n;
}

TEST(Checksum, ContinuesFromAnEarlierValue) {
  uint8_t b[] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t whole = Checksum::ComputeChecksum(0, 4, b, 0);
  uint32_t part = Checksum::ComputeChecksum(Checksum::ComputeChecksum(0, 2, b, 0), 2, b, 2);
  EXPECT_EQ(whole, part);
}

}  // namespace
