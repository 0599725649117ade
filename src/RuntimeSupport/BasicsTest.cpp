// Bit, word and byte operations against a bit-at-a-time model of the
// big-endian bit stream, and the listed edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "Basics.h"
#include "VaskBasics.h"

namespace {

// Works on single bytes and shares no code with the word-based routines, so an error in their
// masks or shifts is not repeated in the expected result.
int GetBit(const uint8_t *p, size_t i) { return (p[i / 8] >> (7 - i % 8)) & 1; }
void SetBit(uint8_t *p, size_t i, int v) {
  if (v) p[i / 8] |= uint8_t(0x80 >> (i % 8));
  else p[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
}

// Word-aligned storage with room before and after.
struct Buf {
  // The tests place fields from byte 8 on. The furthest bit used is 461 from the start of the
  // array, in byte 57, so both sides of a field keep bytes that must not change.
  alignas(8) uint8_t bytes[96];
};

TEST(Basics, CopyBitsMatchesTheModel) {
  // The fixed seed gives the same cases on every run, so a reported failure can be repeated.
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 4000; iter++) {
    Buf src, dst, want;
    for (auto &b : src.bytes) b = rng();
    for (auto &b : dst.bytes) b = rng();
    // Starts as a copy of the random destination, so the final comparison of all 96 bytes also
    // catches a write outside the field.
    std::memcpy(want.bytes, dst.bytes, sizeof want.bytes);
    size_t sOff = rng() % 4, dOff = rng() % 4;  // misaligned bases too
    // The offsets pass two word boundaries, and n can be 0 or leave the field within one word.
    size_t sBit = rng() % 70, dBit = rng() % 70, n = rng() % 300;
    for (size_t i = 0; i < n; i++)
      SetBit(want.bytes + 8 + dOff, dBit + i, GetBit(src.bytes + 8 + sOff, sBit + i));
    // The buffers are separate, so both directions must give the same result; odd rounds take the
    // decreasing one.
    bool desc = iter & 1;
    (desc ? Basics_CopyBitsDecreasing : Basics_CopyBits)(dst.bytes + 8 + dOff, dBit,
                                                         src.bytes + 8 + sOff, sBit, n);
    ASSERT_EQ(0, std::memcmp(want.bytes, dst.bytes, sizeof want.bytes))
        << "sBit " << sBit << " dBit " << dBit << " n " << n << " desc " << desc;
  }
}

TEST(Basics, MoveBitsOverlappingEitherWayIsACopyThroughATemporary) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 4000; iter++) {
    Buf b, want;
    for (auto &x : b.bytes) x = rng();
    std::memcpy(want.bytes, b.bytes, sizeof b.bytes);
    // Both fields start within the same 100 bits and run up to 299 bits, so many overlap, with the
    // source on either side.
    size_t sBit = 64 + rng() % 100, dBit = 64 + rng() % 100, n = rng() % 300;
    std::vector<int> tmp(n);
    // All source bits are read before any is written, which makes the expected result independent
    // of direction.
    for (size_t i = 0; i < n; i++) tmp[i] = GetBit(b.bytes, sBit + i);
    for (size_t i = 0; i < n; i++) SetBit(want.bytes, dBit + i, tmp[i]);
    Basics_MoveBits(b.bytes, dBit, b.bytes, sBit, n);
    ASSERT_EQ(0, std::memcmp(want.bytes, b.bytes, sizeof b.bytes))
        << "sBit " << sBit << " dBit " << dBit << " n " << n;
  }
}

TEST(Basics, FillAndCompareMatchTheModel) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 3000; iter++) {
    Buf a, b;
    for (auto &x : a.bytes) x = rng();
    std::memcpy(b.bytes, a.bytes, sizeof a.bytes);
    size_t bit = rng() % 70, n = rng() % 300;
    uint32_t pat = rng();
    // bytes + 8 is word-aligned, so the pattern index follows the position within the word: bit +
    // i = 33 takes pattern bit 30, counted from the low end.
    for (size_t i = 0; i < n; i++) SetBit(b.bytes + 8, bit + i, (pat >> (31 - (bit + i) % 32)) & 1);
    Basics_FillBits(a.bytes + 8, bit, n, pat);
    ASSERT_EQ(0, std::memcmp(a.bytes, b.bytes, sizeof a.bytes));

    Buf x, y;
    for (auto &v : x.bytes) v = rng();
    for (auto &v : y.bytes) v = rng();
    size_t xb = rng() % 40, yb = rng() % 40, m = rng() % 200;
    // Mostly-equal fields make the later words decide too.
    for (size_t i = 0; i < m; i++) SetBit(y.bytes + 8, yb + i, GetBit(x.bytes + 8, xb + i));
    // The chosen bit may already have the new value, so equal fields still occur here as well as
    // in every third round. Testing m first avoids a remainder by 0.
    if (m && (iter % 3)) SetBit(y.bytes + 8, yb + rng() % m, rng() & 1);
    int want = 1;
    for (size_t w0 = 0; w0 < m && want == 1; w0 += 32) {
      // Compare as a's words under its masks: the first differing bit decides.
      for (size_t i = w0; i < m && i < w0 + 32; i++) {
        int xv = GetBit(x.bytes + 8, xb + i), yv = GetBit(y.bytes + 8, yb + i);
        // The break leaves only the inner loop; the outer one stops because want is no longer 1.
        if (xv != yv) { want = xv < yv ? 0 : 2; break; }
      }
    }
    ASSERT_EQ(want, Basics_CompareBits(x.bytes + 8, xb, y.bytes + 8, yb, m));
  }
}

// Fields that start and end at inaccessible pages: only the words holding the
// field may be touched.
TEST(Basics, TouchesOnlyTheWordsOfTheField) {
  size_t pg = (size_t)sysconf(_SC_PAGESIZE);
  auto *m = static_cast<uint8_t *>(mmap(nullptr, 4 * pg, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, (void *)m);
  // The two middle pages stay accessible, with a guard page before src and another after dst.
  uint8_t *src = m + pg, *dst = m + 2 * pg;
  ASSERT_EQ(0, mprotect(m, pg, PROT_NONE));
  ASSERT_EQ(0, mprotect(m + 3 * pg, pg, PROT_NONE));
  // src page then dst page side by side: a field at the very start of src and
  // one at the very end of dst meet the guards.
  for (size_t n = 1; n < 100; n += 7)
    for (size_t off = 0; off < 40; off += 3) {
      // The field ends on the last bit of the dst page, so reading or writing one word more would
      // fault. With n 8 and off 0 the destination starts at bit 24 of its word, so the first
      // source word index is -1, inside the lower guard; Fetch must skip it. Nothing is compared
      // here: the test passes by not faulting.
      Basics_CopyBits(dst, 8 * pg - n, src, off, n);        // dst ends at the guard
      Basics_CopyBits(src, off, dst, 8 * pg - n, n);        // src ends at the guard
      Basics_MoveBits(dst, 8 * pg - n, src, off, n);
      Basics_CopyBitsDecreasing(src, off, dst, 8 * pg - n, n);
      Basics_FillBits(dst, 8 * pg - n, n, 0x5555AAAAu);
      (void)Basics_CompareBits(src, off, dst, 8 * pg - n, n);
      (void)Basics_CompareBits(dst, 8 * pg - n, src, off, n);
    }
  munmap(m, 4 * pg);
}

TEST(Basics, EdgeCases) {
  EXPECT_EQ(0x80000000u, Basics_BITSHIFT(1, 31));
  EXPECT_EQ(1u, Basics_BITSHIFT(0x80000000u, -31));
  EXPECT_EQ(0u, Basics_BITSHIFT(5, 32));
  EXPECT_EQ(0u, Basics_BITSHIFT(5, -32));

  alignas(4) uint8_t w[8] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
  // Bits 4 to 11 of 0x12345678 are the hex digits 2 and 3.
  EXPECT_EQ(0x23u, ZM_ExtractField(w, 4, 8));
  // 28 bits back from the second word is bit 4 of the first, so a negative offset reaches the same
  // field.
  EXPECT_EQ(0x23u, ZM_ExtractField(w + 4, -28, 8));
  EXPECT_EQ(0x12345678u, ZM_ExtractField(w, 0, 32));
  // Only digits 2 and 3 are replaced: 0x12345678 becomes 0x1FF45678.
  ZM_DepositField(w, 4, 8, 0xFF);
  EXPECT_EQ(0x1FF45678u, ZM_ExtractField(w, 0, 32));

  // Bit blocks are read a whole word at a time.
  alignas(4) uint8_t zero[4] = {0}, one[4] = {0x80};
  // Empty fields compare equal even though the words under them differ.
  EXPECT_EQ(1, Basics_CompareBits(zero, 0, one, 0, 0));
  EXPECT_EQ(0, Basics_CompareBits(zero, 0, one, 0, 1));
  EXPECT_EQ(2, Basics_CompareBits(one, 0, zero, 0, 1));

  uint8_t to[4] = {1, 2, 3, 4}, from[4] = {9, 9, 9, 9};
  // stop lies below start, so the length is 0 and to stays unchanged.
  EXPECT_EQ(0u, Basics_ByteBlt({to, 3, 1}, {from, 0, 4}));
  EXPECT_EQ(1, to[0]);
  // The destination holds 2 bytes and the source 4, so the smaller count wins and to[3] keeps its
  // 4.
  EXPECT_EQ(2u, Basics_ByteBlt({to, 1, 3}, {from, 0, 4}));
  EXPECT_EQ((std::vector<uint8_t>{1, 9, 9, 4}), std::vector<uint8_t>(to, to + 4));
}

TEST(Basics, WordFillsStoreBigEndianAndRepeatPatterns) {
  alignas(4) uint8_t b[17] = {};
  ZM_FillWords(b, 2, 0x01020304u);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}), std::vector<uint8_t>(b, b + 8));
  ZM_FillWords(b + 1, 1, 0xAABBCCDDu);  // unaligned
  EXPECT_EQ((std::vector<uint8_t>{1, 0xAA, 0xBB, 0xCC, 0xDD, 2}), std::vector<uint8_t>(b, b + 6));
  // Four words cover b[0] to b[15]; b[16] is there to show a write past the end.
  ZM_FillWords(b, 4, 0x07070707u);
  for (int i = 0; i < 16; i++) ASSERT_EQ(7, b[i]);
  EXPECT_EQ(0, b[16]);
  alignas(4) uint8_t pat[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[24] = {};
  // Two pattern words three times fill all 24 bytes of out.
  ZM_FillLongWords(out, pat, 2, 3);
  for (int i = 0; i < 24; i++) ASSERT_EQ(i % 8 + 1, out[i]);
  // The pattern repeats every 8 bytes, so out matches itself 8 bytes on, but not 4 bytes on, where
  // 5 6 7 8 meets 1 2 3 4.
  EXPECT_TRUE(ZM_EqualWords(out, out + 8, 4));
  EXPECT_FALSE(ZM_EqualWords(out, out + 4, 1));
}

TEST(Basics, FieldFills) {
  alignas(4) uint8_t b[8] = {};
  // Just the low three bits of 0xFD are expected in each field; its higher one bits must not spill
  // into the neighbours.
  ZM_FillFields(b, 2, 3, 5, 0xFD);  // 101 five times from bit 2
  uint8_t want[8] = {};
  for (int i = 0; i < 15; i++) SetBit(want, 2 + i, (0b101 >> (2 - i % 3)) & 1);
  EXPECT_EQ(0, std::memcmp(want, b, 8));
  alignas(4) uint8_t pat[4] = {0xC0, 0, 0, 0}, out[8] = {};
  // The 12 bits are 30 to 41, so the first 110 is itself split, with two bits in the first word
  // and one in the second.
  ZM_FillLongFields(out, 30, pat, 0, 3, 4);  // 110 four times, crossing a word
  uint8_t want2[8] = {};
  for (int i = 0; i < 12; i++) SetBit(want2, 30 + i, i % 3 != 2);
  EXPECT_EQ(0, std::memcmp(want2, out, 8));
  // Compares the first and second repetitions, one crossing the word boundary and one not.
  EXPECT_TRUE(ZM_EqualFields(out, 30, out, 33, 3));
}

}  // namespace
