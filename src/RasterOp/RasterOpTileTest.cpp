// UnsafeTile's routines against DumbOp and the tiled-plane formula, the
// colour-mask stores and run codecs against a per-sample model, and block
// rotation against a naive transpose.
#include <gtest/gtest.h>

#include "BlockRotate.h"
#include "MaskWithColor.h"
#include "RasterOpTestUtil.h"
#include "UnsafeTile.h"

using namespace RasterOpTest;

namespace {

// ---------------------------------------------------------------- UnsafeTile

struct TileCase {
  // Each case needs both phases and shift below their tile dimension: fPhase and shift below
  // tileWidth, sPhase below tileHeight. Shift comes before the phases here but after them in
  // TileOpArgs, so the two lists can't be copied field for field.
  CARD tileWidth, tileHeight, shift, fPhase, sPhase;
  Word srcXor;
};

// The tile's meaning, bit by bit, independent of DumbOp.
void PlaneFormula(const UnsafeTile::TileOpArgs &a, Word *dst) {
  // t is the tile line in use and p the tile column under the left edge of the current destination
  // line. Both change between destination lines, never within one.
  CARD t = a.sPhase, p = a.fPhase;
  for (CARD j = 0; j < a.height; ++j) {
    for (CARD k = 0; k < a.width; ++k) {
      const uint64_t tpos = a.tileBit + uint64_t(t) * a.tileBpl + (p + k) % a.tileWidth;
      // srcXor is lined up with the memory words of the tile, not with its columns. Bit 31 of
      // srcXor applies to positions that are multiples of 32, so with tileBit 13, column 0 of the
      // first tile line is flipped by bit 18.
      bool bit = GetBit(a.tile, tpos) != (((a.srcXor >> (31 - tpos % 32)) & 1) != 0);
      const uint64_t dpos = a.dstBit + uint64_t(j) * a.dstBpl + k;
      const bool d = GetBit(dst, dpos);
      // The old destination bit is read before the store because functions 1, 2 and 3 combine with
      // it. There is no complemented form here as in Combine; inversion comes through srcXor.
      SetBit(dst, dpos, a.dstFunc == 0 ? bit : a.dstFunc == 1 ? d && bit : a.dstFunc == 2 ? d || bit : d != bit);
    }
    if (++t == a.tileHeight) {
      t = 0;
      // A step down to the next row of tiles moves the pattern right by shift, so the starting
      // column falls by shift. Adding tileWidth first keeps the unsigned difference from wrapping:
      // width 24, shift 23 and p 0 give (0 + 24 - 23) % 24 = 1.
      p = (p + a.tileWidth - a.shift) % a.tileWidth;
    }
  }
}

TEST(UnsafeTile, RoutinesEqualDumbOpAndThePlane) {
  std::mt19937 rng(17);
  const TileCase cases[] = {
      {32, 3, 0, 0, 0, 0},           {32, 3, 5, 7, 1, 0xFFFFFFFF}, {24, 4, 3, 10, 2, 0},
      {24, 2, 23, 0, 1, 0xF0F0F0F0}, {40, 3, 17, 39, 0, 0},         {40, 5, 1, 3, 4, 0xFFFFFFFF},
      {3, 5, 1, 2, 3, 0},            {1, 1, 0, 0, 0, 0},            {8, 3, 4, 7, 2, 0xAAAAAAAA},
      {16, 2, 15, 9, 0, 0},          {5, 7, 2, 4, 6, 0},            {17, 3, 16, 16, 2, 0xFFFFFFFF},
      {31, 2, 30, 1, 1, 0},          {64, 2, 33, 63, 1, 0},         {100, 3, 99, 50, 2, 0x12345678},
      {33, 4, 32, 0, 3, 0},
  };
  // The destination offsets and widths put line edges on, just before and just after word
  // boundaries, so single-word and multi-word lines both occur.
  for (const TileCase &c : cases)
    for (CARD dstFunc = 0; dstFunc < 4; ++dstFunc)
      for (CARD dstBit : {0u, 1u, 30u, 31u})
        for (CARD width : {1u, 31u, 32u, 33u, 100u, 190u})
          for (CARD tileBit : {0u, 13u}) {
            // At least one spare word pads each tile line. With tileBit 13 and tileWidth 24 this
            // is (68 / 32 + 1) * 32 + 5 = 101, so successive tile lines begin at different bit
            // offsets within a word; with tileBit 0 they stay word aligned.
            const CARD tileBpl = ((tileBit + c.tileWidth + 31) / 32 + 1) * 32 + (tileBit ? 5 : 0);
            std::vector<Word> tile((tileBit + tileBpl * c.tileHeight + 31) / 32 + 1);
            Randomize(tile, rng);
            // A pitch of 229 moves the starting bit by 5 from line to line, while 256 keeps it
            // fixed. Both exceed the largest width, 190, so lines never overlap. Eleven lines are
            // more than the tallest tile, 7, so every case wraps vertically and uses shift.
            const CARD dstBpl = dstBit == 1 ? 229 : 256, height = 11;
            std::vector<Word> d0((dstBit + dstBpl * height + 31) / 32 + 2);
            Randomize(d0, rng);
            UnsafeTile::TileOpArgs a{nullptr, dstBit, dstBpl, width, height, tile.data(), tileBit,
                                     tileBpl, c.tileWidth, c.tileHeight, c.fPhase, c.sPhase,
                                     c.shift, c.srcXor, dstFunc};
            // Every routine starts from the same random contents, and whole buffers are compared,
            // so a stray write beside a line or in the padding fails as well as a wrong bit
            // inside.
            std::vector<Word> plane = d0, dumb = d0, op = d0, fast = d0;
            PlaneFormula(a, plane.data());
            a.dst = dumb.data();
            UnsafeTile::DumbOp(&a);
            a.dst = op.data();
            UnsafeTile::Op(&a);
            a.dst = fast.data();
            // Width 1 counts as a power of two. Widths above 32 are sorted out first below, so 64
            // goes to Fast3 although it passes this test.
            const bool pow2 = (c.tileWidth & (c.tileWidth - 1)) == 0;
            if (c.tileWidth > 32)
              UnsafeTile::Fast3(&a);
            else if (pow2)
              UnsafeTile::Fast1(&a);
            else
              UnsafeTile::Fast2(&a);
            ASSERT_EQ(dumb, plane) << "DumbOp tileWidth " << c.tileWidth << " width " << width;
            ASSERT_EQ(op, plane) << "Op tileWidth " << c.tileWidth << " dstFunc " << dstFunc
                                 << " dstBit " << dstBit << " width " << width << " tileBit "
                                 << tileBit;
            ASSERT_EQ(fast, plane);
            if (c.tileWidth <= 32) {  // Fast2 takes power-of-two widths too
              std::vector<Word> f2 = d0;
              a.dst = f2.data();
              UnsafeTile::Fast2(&a);
              ASSERT_EQ(f2, plane) << "Fast2 tileWidth " << c.tileWidth;
            }
          }
}

TEST(UnsafeTile, Fast2ThreeWideAcrossWordBoundariesHasNoSeam) {
  // GetBit reads bytes in memory order, so on a little-endian machine the swap is what puts the
  // byte A0, and with it the bits 1 0 1, first.
  Word tile[1] = {__builtin_bswap32(0xA0000000u)};  // 1 0 1
  std::vector<Word> d(6, 0);
  // Bits 30 to 129 touch five words. As 32 % 3 is 2, the pattern meets each word boundary at a
  // different phase, and a wrong carry from word to word would break the k % 3 test.
  UnsafeTile::TileOpArgs a{d.data(), 30, 192, 100, 1, tile, 0, 32, 3, 1, 0, 0, 0, 0, 0};
  UnsafeTile::Fast2(&a);
  for (CARD k = 0; k < 100; ++k) ASSERT_EQ(GetBit(d.data(), 30 + k), k % 3 != 1) << k;
  // The bits on either side of the 100 filled ones must stay clear.
  EXPECT_FALSE(GetBit(d.data(), 29));
  EXPECT_FALSE(GetBit(d.data(), 130));
}

TEST(UnsafeTile, BadArgumentsRaiseAndLeaveTheDestination) {
  Word tile[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // Each row breaks one rule, mostly at the first bad value: a phase or shift equal to its tile
  // dimension, or dstFunc 4. Fast1 is refused a width that is no power of two, and Fast2 one above
  // 32.
  struct Bad {
    const char *what;
    CARD tileWidth, tileHeight, fPhase, sPhase, shift, dstFunc;
    void (*op)(const UnsafeTile::TileOpArgs *);
  } bad[] = {
      {"fPhase", 8, 2, 8, 0, 0, 0, &UnsafeTile::Op},
      {"shift", 8, 2, 0, 0, 8, 0, &UnsafeTile::Op},
      {"sPhase", 8, 2, 0, 2, 0, 0, &UnsafeTile::Op},
      {"zero width tile", 0, 2, 0, 0, 0, 0, &UnsafeTile::Op},
      {"DumbOp dstFunc", 8, 2, 0, 0, 0, 4, &UnsafeTile::DumbOp},
      {"Fast1 width", 24, 2, 0, 0, 0, 0, &UnsafeTile::Fast1},
      {"Fast2 width", 40, 2, 0, 0, 0, 0, &UnsafeTile::Fast2},
  };
  for (const Bad &b : bad) {
    // The destination is all zeros and the tile all ones, so a plain store made before the
    // argument check would show.
    std::vector<Word> d(4, 0);
    UnsafeTile::TileOpArgs a{d.data(), 0, 64, 64, 2, tile, 0, 64, b.tileWidth, b.tileHeight,
                             b.fPhase, b.sPhase, b.shift, 0, b.dstFunc};
    EXPECT_TRUE(ZM::Catches(UnsafeTile::AssertionFailed, [&] { b.op(&a); })) << b.what;
    EXPECT_EQ(d, std::vector<Word>(4, 0)) << b.what;
  }
}

// ------------------------------------------------------------- MaskWithColor

TEST(MaskWithColor, ColorWords) {
  // The second argument is the log of the sample size: 2 means 4-bit samples, so 5 is repeated
  // eight times. Higher bits of the value are dropped, as 0x1FF at 8 bits shows, and at 5 the word
  // is used whole.
  EXPECT_EQ(MaskWithColor::MakeColorWord(5, 2), 0x55555555u);
  EXPECT_EQ(MaskWithColor::MakeColorWord(0x1FF, 3), 0xFFFFFFFFu);
  EXPECT_EQ(MaskWithColor::MakeColorWord(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(MaskWithColor::MakeColorWord(0xABCD1234, 4), 0x12341234u);
  EXPECT_EQ(MaskWithColor::MakeColorWord(0xABCD1234, 5), 0xABCD1234u);
}

// Mask lines of `width` bits from a text of '0'/'1' lines.
std::vector<Word> MaskFrom(const std::vector<std::string> &lines, CARD maskBit, CARD wordsPerLine) {
  // Two spare words leave room for maskBit to push the last line beyond its own words. Text
  // shorter than the mask width leaves the remaining bits 0.
  std::vector<Word> m(wordsPerLine * lines.size() + 2, 0);
  for (size_t y = 0; y < lines.size(); ++y)
    for (size_t k = 0; k < lines[y].size(); ++k)
      SetBit(m.data(), y * wordsPerLine * 32 + maskBit + k, lines[y][k] == '1');
  return m;
}

TEST(MaskWithColor, RunEncodingsOfThePartsLines) {
  auto m = MaskFrom({"01100"}, 0, 1);
  // A short run is one byte: length minus 1 in the upper six bits, then the mask value, then an
  // end-of-line flag in bit 0. Trailing zeros get no run, so 01100 takes two bytes.
  uint8_t shortBuf[8];
  MaskWithColor::ShortRuns sr{2, shortBuf};
  ASSERT_EQ(MaskWithColor::MaskToRun(&sr, m.data(), 0, 1, 1, 5), 2u);
  EXPECT_EQ(shortBuf[0], 0u << 2 | 0);          // one 0
  EXPECT_EQ(shortBuf[1], (1u << 2) | 2 | 1);     // two 1s, end of line
  // Six bits hold at most a length of 64, so 70 ones are split into 64 and 6, stored as 63 and 5.
  auto seventy = MaskFrom({std::string(70, '1')}, 3, 3);
  sr = {2, shortBuf};
  ASSERT_EQ(MaskWithColor::MaskToRun(&sr, seventy.data(), 3, 3, 1, 70), 2u);
  EXPECT_EQ(shortBuf[0], (63u << 2) | 2);
  EXPECT_EQ(shortBuf[1], (5u << 2) | 2 | 1);

  // A long run holds the starting column in its upper half, counted from the start of the line:
  // the second run says 4, not the gap of 1. The lower half has the length and the end-of-line
  // flag 0x8000. A line without ones still takes a word, with length 0, so that lines can be
  // counted.
  auto m2 = MaskFrom({"01101", "00000"}, 0, 1);
  Word longBuf[4];
  MaskWithColor::LongRuns lr{3, longBuf};
  ASSERT_EQ(MaskWithColor::MaskToLongRun(&lr, m2.data(), 0, 1, 2, 5), 3u);
  EXPECT_EQ(longBuf[0], (1u << 16) | 2);
  EXPECT_EQ(longBuf[1], (4u << 16) | 0x8000 | 1);
  EXPECT_EQ(longBuf[2], (1u << 16) | 0x8000);  // empty line
}

TEST(MaskWithColor, CountingThenFillingAndWrongSizes) {
  auto m = MaskFrom({"1100111", "0", "0001"}, 7, 2);
  const CARD n = MaskWithColor::MaskToRun(nullptr, m.data(), 7, 2, 3, 7);
  // One byte more than needed, so that the run list declared too long below still has real storage
  // behind it.
  std::vector<uint8_t> buf(n + 1);
  MaskWithColor::ShortRuns exact{n, buf.data()};
  EXPECT_EQ(MaskWithColor::MaskToRun(&exact, m.data(), 7, 2, 3, 7), n);
  // The declared size must match the count exactly; one too few and one too many both raise Error.
  MaskWithColor::ShortRuns shortOne{n - 1, buf.data()};
  EXPECT_TRUE(ZM::Catches(MaskWithColor::Error,
                          [&] { MaskWithColor::MaskToRun(&shortOne, m.data(), 7, 2, 3, 7); }));
  MaskWithColor::ShortRuns longOne{n + 1, buf.data()};
  EXPECT_TRUE(ZM::Catches(MaskWithColor::Error,
                          [&] { MaskWithColor::MaskToRun(&longOne, m.data(), 7, 2, 3, 7); }));
  const CARD ln = MaskWithColor::MaskToLongRun(nullptr, m.data(), 7, 2, 3, 7);
  std::vector<Word> lbuf(ln);
  MaskWithColor::LongRuns lshort{ln - 1, lbuf.data()};
  EXPECT_TRUE(ZM::Catches(MaskWithColor::Error,
                          [&] { MaskWithColor::MaskToLongRun(&lshort, m.data(), 7, 2, 3, 7); }));
  EXPECT_EQ(MaskWithColor::MaskToRun(nullptr, m.data(), 7, 2, 0, 7), 0u);
  EXPECT_EQ(MaskWithColor::MaskToLongRun(nullptr, m.data(), 7, 2, 3, 0), 0u);
}

// Random masks stored at every sample size three ways (mask, short runs,
// long runs) against a per-sample model.
TEST(MaskWithColor, StoresAgreeWithTheModel) {
  std::mt19937 rng(23);
  for (CARD lg = 0; lg <= 5; ++lg)
    for (int trial = 0; trial < 60; ++trial) {
      const CARD bps = 1u << lg;
      const CARD width = 1 + rng() % 150, height = 1 + rng() % 5;
      // maskBit may exceed a word, so it is split: whole words move the start, and the remainder
      // counts towards the line. For maskBit 69 and width 100 the line needs (5 + 100 + 31) / 32 =
      // 4 words.
      const CARD maskBit = rng() % 70, maskWpl = (maskBit % 32 + width + 31) / 32 + rng() % 2;
      std::vector<Word> mask((maskBit / 32) + maskWpl * height + 1);
      const int density = rng() % 4;
      for (Word &w : mask) {
        w = Word(rng());
        // Combining three random words leaves about one bit in eight set when sparse and seven in
        // eight when dense, giving long runs of zeros or ones. The other two densities stay near
        // half.
        if (density == 0) w &= Word(rng()) & Word(rng());  // sparse
        if (density == 1) w |= Word(rng()) | Word(rng());  // dense
      }
      // dstIndex counts samples, not bits, and so is scaled by bps below.
      const CARD dstIndex = rng() % 40;
      const CARD dstWpl = ((dstIndex + width) * bps + 31) / 32 + rng() % 2;
      std::vector<Word> d0(dstWpl * height + 1);
      Randomize(d0, rng);
      const Word value = Word(rng());
      const Word color = MaskWithColor::MakeColorWord(value, lg);
      std::vector<Word> model = d0;
      for (CARD y = 0; y < height; ++y)
        for (CARD k = 0; k < width; ++k)
          if (GetBit(mask.data(), (maskBit / 32 + uint64_t(y) * maskWpl) * 32 + maskBit % 32 + k))
            for (CARD j = 0; j < bps; ++j)
              SetBit(model.data(), uint64_t(y) * dstWpl * 32 + uint64_t(dstIndex + k) * bps + j,
                     (color >> (31 - j)) & 1);
      std::vector<Word> viaMask = d0;
      MaskWithColor::StoreWithColorMask(mask.data(), maskBit, maskWpl, viaMask.data(), dstIndex,
                                        dstWpl, height, width, lg, color);
      ASSERT_EQ(viaMask, model) << "lg " << lg << " width " << width;

      // The first call counts, the second fills a buffer of exactly that size. The store is given
      // neither height nor width, so line ends must come from the runs themselves.
      const CARD n = MaskWithColor::MaskToRun(nullptr, mask.data(), maskBit, maskWpl, height, width);
      std::vector<uint8_t> sb(n);
      MaskWithColor::ShortRuns sr{n, sb.data()};
      MaskWithColor::MaskToRun(&sr, mask.data(), maskBit, maskWpl, height, width);
      std::vector<Word> viaShort = d0;
      MaskWithColor::StoreWithColorRuns(&sr, viaShort.data(), dstIndex, dstWpl, lg, color);
      ASSERT_EQ(viaShort, model) << "short runs, lg " << lg;

      const CARD ln =
          MaskWithColor::MaskToLongRun(nullptr, mask.data(), maskBit, maskWpl, height, width);
      std::vector<Word> lb(ln);
      MaskWithColor::LongRuns lr{ln, lb.data()};
      MaskWithColor::MaskToLongRun(&lr, mask.data(), maskBit, maskWpl, height, width);
      std::vector<Word> viaLong = d0;
      MaskWithColor::StoreWithLongColorRuns(&lr, viaLong.data(), dstIndex, dstWpl, lg, color);
      ASSERT_EQ(viaLong, model) << "long runs, lg " << lg;
    }
}

// --------------------------------------------------------------- BlockRotate

TEST(BlockRotate, RightThenLeftIsTheIdentityAndMatchesTheTranspose) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 50; ++trial) {
    // Pitches here are in bytes, unlike the bit pitches of UnsafeTile, hence the factor 8 wherever
    // a bit position is formed.
    const INT srcBpl = 4 * (1 + rng() % 3), dstBpl = 4 * (1 + rng() % 3);
    std::vector<Word> src(32 * srcBpl / 4), right(32 * dstBpl / 4 + 1), back(32 * srcBpl / 4);
    Randomize(src, rng);
    if (trial == 1)  // a sparse block: one bit
      for (Word &w : src) w = 0;
    if (trial == 1) SetBit(src.data(), 5 * srcBpl * 8 + 17, true);
    // Random contents make sure that bits the rotation fails to write show up. The extra last word
    // is kept as a guard against writing past the block.
    Randomize(right, rng);
    const Word guard = right.back();
    const Word r = BlockRotate::RotateRight(src.data(), srcBpl, right.data(), dstBpl);
    EXPECT_NE(r, 0u);
    EXPECT_EQ(right.back(), guard);
    for (int i = 0; i < 32; ++i)
      for (int x = 0; x < 32; ++x)
        ASSERT_EQ(GetBit(right.data(), uint64_t(i) * dstBpl * 8 + x),
                  GetBit(src.data(), uint64_t(31 - x) * srcBpl * 8 + i))
            << "right i " << i << " x " << x;
    const Word l = BlockRotate::RotateLeft(right.data(), dstBpl, back.data(), srcBpl);
    EXPECT_NE(l, 0u);
    // Just the first 32 bits of each line belong to the block; padding from a wider pitch is not
    // compared.
    for (int i = 0; i < 32; ++i)
      for (int x = 0; x < 32; ++x)
        ASSERT_EQ(GetBit(back.data(), uint64_t(i) * srcBpl * 8 + x), GetBit(src.data(), uint64_t(i) * srcBpl * 8 + x));
  }
  // The output starts as all ones, so a rotation that returned 0 early without storing the zeros
  // would fail.
  std::vector<Word> zero(32, 0), out(32, 0xFFFFFFFF);
  EXPECT_EQ(BlockRotate::RotateRight(zero.data(), 4, out.data(), 4), 0u);
  EXPECT_EQ(out, zero);
  EXPECT_EQ(BlockRotate::RotateLeft(zero.data(), 4, out.data(), 4), 0u);
}

TEST(BlockRotate, LeftMatchesTheTranspose) {
  std::mt19937 rng(31);
  std::vector<Word> src(32), dst(32);
  Randomize(src, rng);
  BlockRotate::RotateLeft(src.data(), 4, dst.data(), 4);
  for (int i = 0; i < 32; ++i)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(GetBit(dst.data(), uint64_t(i) * 32 + x), GetBit(src.data(), uint64_t(x) * 32 + 31 - i));
}

}  // namespace
