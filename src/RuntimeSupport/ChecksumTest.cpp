// The 16-bit checksum against values worked by hand.
#include <gtest/gtest.h>

#include <random>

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

// The sum word by word, as the step defines it.
uint32_t StepByStep(uint32_t cs, uint32_t n, const uint8_t *bytes, uint32_t offset) {
  uint32_t s = cs;
  for (uint32_t i = 0; i < n; i++) s = Checksum::Step(s, uint32_t(bytes[2 * (offset + i)]) << 8 | bytes[2 * (offset + i) + 1]);
  return s == 0xFFFFu ? 0 : s;
}

TEST(Checksum, EqualsTheStepByStepSum) {
  std::mt19937 rng(16);
  std::vector<uint8_t> bytes(2 * 5000);
  for (uint8_t &b : bytes) b = uint8_t(rng());
  const uint32_t starts[] = {0, 1, 0x7FFF, 0xFFFE, 0xFFFF, 0x10000, 0xFFFFFFFFu};
  for (uint32_t n = 0; n < 4990; n = n < 140 ? n + 1 : n * 3 / 2)
    for (uint32_t cs : starts) {
      const uint32_t offset = rng() % 8;
      ASSERT_EQ(StepByStep(cs, n, bytes.data(), offset), Checksum::ComputeChecksum(cs, n, bytes.data(), offset))
          << "cs " << cs << " n " << n << " offset " << offset;
    }
  // All ones, the value that folds to zero.
  std::vector<uint8_t> ones(2 * 1000, 0xFF);
  for (uint32_t n : {1u, 15u, 16u, 17u, 1000u})
    EXPECT_EQ(StepByStep(0, n, ones.data(), 0), Checksum::ComputeChecksum(0, n, ones.data(), 0)) << n;
}

}  // namespace
