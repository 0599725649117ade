// RasterOp entries against bit-by-bit references: every function, bit
// offset, width 1..200 and pitch kind, with guard words around the lines and
// sources that end at (or start after) a page that cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RasterOpCharBlt.h"
#include "RasterOpTestUtil.h"

using namespace RasterOpTest;
using RasterOp::BitAddress;
using RasterOp::Function;

namespace {

constexpr CARD kGuard = 2;  // words before every area

// The reference transfer: lines in order, bits left to right.
void RefForward(Function f, Word *d, uint64_t db, const Word *s, uint64_t sb, CARD dstBpl,
                CARD srcBpl, CARD height, CARD width) {
  for (CARD k = 0; k < height; ++k)
    for (CARD i = 0; i < width; ++i) {
      const uint64_t dp = db + uint64_t(k) * dstBpl + i, sp = sb + uint64_t(k) * srcBpl + i;
      SetBit(d, dp, Combine(f, GetBit(d, dp), GetBit(s, sp)));
    }
}

std::vector<CARD> AllWidths() {
  std::vector<CARD> w;
  for (CARD i = 1; i <= 200; ++i) w.push_back(i);
  return w;
}

struct Pitches {
  CARD dst, src;
};

class ForwardAgainstReference : public testing::TestWithParam<Pitches> {};

TEST_P(ForwardAgainstReference, EveryFunctionOffsetAndWidth) {
  const Pitches p = GetParam();
  const CARD height = 3;
  const size_t dWords = kGuard + (31 + uint64_t(height - 1) * p.dst + 200 + 31) / 32 + kGuard;
  const size_t sWords = kGuard + (31 + uint64_t(height - 1) * p.src + 200 + 31) / 32 + kGuard;
  std::mt19937 rng(p.dst * 1000 + p.src);
  std::vector<Word> src(sWords), dst0(dWords), dst(dWords), ref(dWords);
  size_t failures = 0;
  for (Function f = 0; f < 8; ++f)
    for (CARD a = 0; a < 32; ++a)
      for (CARD b = 0; b < 32; ++b) {
        Randomize(src, rng);
        Randomize(dst0, rng);
        for (CARD width : AllWidths()) {
          dst = dst0;
          ref = dst0;
          RefForward(f, ref.data() + kGuard, a, src.data() + kGuard, b, p.dst, p.src, height,
                     width);
          RasterOp::forwardOps[f](BitAddress{dst.data() + kGuard, a},
                                  BitAddress{src.data() + kGuard, b}, p.dst, p.src, height, width);
          if (dst != ref && ++failures <= 5)
            ADD_FAILURE() << "f " << f << " dstBit " << a << " srcBit " << b << " width " << width;
        }
      }
  EXPECT_EQ(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Pitches, ForwardAgainstReference,
                         testing::Values(Pitches{256, 288}, Pitches{33, 97}, Pitches{97, 33},
                                         Pitches{33, 256}),
                         [](const testing::TestParamInfo<Pitches> &i) {
                           return "dst" + std::to_string(i.param.dst) + "src" + std::to_string(i.param.src);
                         });

TEST(Forward, ZeroHeightOrWidthChangesNothing) {
  std::vector<Word> d(8, 0x12345678), s(8, 0xFFFFFFFF);
  for (Function f = 0; f < 8; ++f) {
    RasterOp::forwardOps[f](BitAddress{d.data(), 3}, BitAddress{s.data(), 5}, 64, 64, 0, 40);
    RasterOp::forwardOps[f](BitAddress{d.data(), 3}, BitAddress{s.data(), 5}, 64, 64, 3, 0);
  }
  EXPECT_EQ(d, std::vector<Word>(8, 0x12345678));
}

// Overlap in the allowed direction: the destination one line above the
// source, and on the same line further left.
TEST(Forward, OverlappingMoveTowardLowerAddresses) {
  std::mt19937 rng(7);
  for (CARD bpl : {64u, 33u, 256u})
    for (CARD width : {1u, 31u, 32u, 40u, 63u, 100u})
      for (CARD a : {0u, 5u, 31u})
        if (a + width <= bpl + 32)
        for (CARD b : {0u, 3u, 20u}) {
          const CARD height = 4;
          std::vector<Word> buf(2 + (64 + height * bpl + 31) / 32 + 2);
          Randomize(buf, rng);
          std::vector<Word> copy = buf, ref = buf;
          // Up one line.
          RefForward(0, ref.data(), a, copy.data(), a + bpl, bpl, bpl, height - 1, width);
          RasterOp::Forward0(BitAddress{buf.data(), a}, BitAddress{buf.data() + (a + bpl) / 32,
                                                                   (a + bpl) % 32},
                             bpl, bpl, height - 1, width);
          EXPECT_EQ(buf, ref) << "line up, bpl " << bpl << " width " << width;
          // Same lines, further left (lines that do not overlap each other).
          if (b > a || b == 0 || a + width > bpl) continue;
          copy = buf;
          ref = buf;
          RefForward(0, ref.data(), a - b, copy.data(), a, bpl, bpl, height, width);
          RasterOp::Forward0(BitAddress{buf.data(), a - b}, BitAddress{buf.data(), a}, bpl, bpl,
                             height, width);
          EXPECT_EQ(buf, ref) << "left, bpl " << bpl << " width " << width;
        }
}

// The source's last line ends in the last readable word, or its first line
// starts in the first: nothing outside the source lines is read.
TEST(Forward, SourceNextToUnreadablePage) {
  std::mt19937 rng(11);
  for (bool after : {true, false}) {
    GuardedPages pages(after);
    for (CARD bpl : {33u, 256u})
      for (Function f = 0; f < 8; ++f)
        for (CARD a = 0; a < 32; a += 3)
          for (CARD b = 0; b < 32; ++b)
            for (CARD width = 1; width <= 200; width += 7) {
              const CARD height = 2;
              const uint64_t lastBit = b + uint64_t(height - 1) * bpl + width - 1;
              const size_t srcWords = size_t(lastBit / 32 + 1);
              Word *s = after ? pages.End() - srcWords : pages.Begin();
              for (size_t i = 0; i < srcWords; ++i) s[i] = Word(rng());
              std::vector<Word> d(16), ref;
              Randomize(d, rng);
              ref = d;
              RefForward(f, ref.data(), a, s, b, bpl, bpl, height, width);
              RasterOp::forwardOps[f](BitAddress{d.data(), a}, BitAddress{s, b}, bpl, bpl, height,
                                      width);
              ASSERT_EQ(d, ref) << "f " << f << " a " << a << " b " << b << " width " << width;
            }
  }
}

TEST(Tile, EveryFunctionOffsetWidthAndPitch) {
  std::mt19937 rng(3);
  const Word tile[3] = {0x80F0C3A5u, 0x0FEDCBA9u, 0xFFFF0001u};
  // The same tile words as they lie in memory.
  Word rawTile[3];
  for (int i = 0; i < 3; ++i) rawTile[i] = __builtin_bswap32(tile[i]);
  size_t failures = 0;
  for (CARD bpl : {256u, 33u, 97u}) {
    const CARD height = 5;
    std::vector<Word> d0(kGuard + (31 + (height - 1) * bpl + 200 + 31) / 32 + kGuard);
    for (Function f = 0; f < 8; ++f)
      for (CARD a = 0; a < 32; ++a) {
        Randomize(d0, rng);
        for (CARD width = 1; width <= 200; ++width) {
          std::vector<Word> d = d0, ref = d0;
          for (CARD k = 0; k < height; ++k) {
            const Word t = tile[(2 + k) % 3];
            for (CARD i = 0; i < width; ++i) {
              const uint64_t pos = 32 * kGuard + a + uint64_t(k) * bpl + i;
              SetBit(ref.data(), pos, Combine(f, GetBit(ref.data(), pos), (t >> (31 - pos % 32)) & 1));
            }
          }
          RasterOp::tileOps[f](BitAddress{d.data() + kGuard, a}, rawTile, bpl, 2, 3, height, width);
          if (d != ref && ++failures <= 5)
            ADD_FAILURE() << "f " << f << " bpl " << bpl << " a " << a << " width " << width;
        }
      }
  }
  EXPECT_EQ(failures, 0u);
}

void RefCharBlt(bool clear, const Word *src, Word *dst, CARD dstBit, CARD width, CARD bytesPerLine,
                CARD height) {
  const CARD srcWords = (width + 31) / 32;
  for (CARD k = 0; k < height; ++k)
    for (CARD i = 0; i < width; ++i)
      if (GetBit(src, uint64_t(k) * srcWords * 32 + i)) {
        const uint64_t pos = uint64_t(k) * bytesPerLine * 8 + dstBit + i;
        SetBit(dst, pos, !clear);
      }
}

TEST(CharBlt, OrBltAndAndCBltAgainstReference) {
  std::mt19937 rng(5);
  const CARD bytesPerLine = 36;
  for (bool clear : {false, true})
    for (CARD height = 1; height <= 6; ++height)
      for (CARD dstBit = 0; dstBit < 32; ++dstBit)
        for (CARD width = 1; width <= 200; ++width) {
          const CARD srcWords = (width + 31) / 32;
          // The source is at the end of a vector so an over-read shows in ASan runs;
          // bits beyond width are 0.
          std::vector<Word> src(srcWords * height);
          for (CARD k = 0; k < height; ++k)
            for (CARD i = 0; i < srcWords * 32; ++i)
              SetBit(src.data(), uint64_t(k) * srcWords * 32 + i, i < width && (rng() & 1));
          const size_t lineWords = bytesPerLine / 4;
          std::vector<Word> dst(lineWords * height + 8), ref;
          Randomize(dst, rng);
          ref = dst;
          RefCharBlt(clear, src.data(), ref.data(), dstBit, width, bytesPerLine, height);
          (clear ? RasterOp::AndCBlt : RasterOp::OrBlt)(src.data(), dst.data(), dstBit, width,
                                                         bytesPerLine, height);
          ASSERT_EQ(dst, ref) << (clear ? "AndCBlt" : "OrBlt") << " height " << height
                              << " dstBit " << dstBit << " width " << width;
        }
}

TEST(CharBlt, TouchesOnlyTheLinesWords) {
  // A 34-bit wide character at bit 31 covers three words per line, the
  // last of them right before a page that cannot be touched.
  GuardedPages pages(true);
  Word *dst = pages.End() - 3 * 5;
  std::memset(dst, 0, 3 * 5 * 4);
  std::vector<Word> src(2 * 5);
  for (CARD k = 0; k < 5; ++k) {
    src[2 * k] = __builtin_bswap32(0xFFFFFFFFu);
    src[2 * k + 1] = __builtin_bswap32(0xC0000000u);
  }
  RasterOp::OrBlt(src.data(), dst, 31, 34, 12, 5);
  for (CARD k = 0; k < 5; ++k) {
    EXPECT_EQ(__builtin_bswap32(dst[3 * k]), 1u);
    EXPECT_EQ(__builtin_bswap32(dst[3 * k + 1]), 0xFFFFFFFFu);
    EXPECT_EQ(__builtin_bswap32(dst[3 * k + 2]), 0x80000000u);
  }
}

// The character blits against the general transfer (OR is function 4,
// clearing under the source function 3) on random masks, by words, by
// 128-bit and by 256-bit vectors (where the processor has them): widths of
// one to three source words at every destination bit, heights around the
// four- and eight-line groups, narrow and wide pitches, and lines placed so
// that their last word is the last word of a destination line (the next
// line's first word follows).
TEST(CharBlt, NarrowMasksAgainstTheGeneralTransfer) {
  std::mt19937 rng(23);
  struct Case {
    CARD bytesPerLine, heightLimit;
  };
  const Case cases[] = {{8, 9}, {12, 13}, {36, 9}, {36, 18}, {324, 41}};
  for (int vectors : {0, 1, 2})
    for (const Case &c : cases)
      for (bool clear : {false, true})
        for (CARD width = 1; width <= 96; ++width)
          for (CARD dstBit = 0; dstBit < 32; ++dstBit) {
            const CARD lineWords = c.bytesPerLine / 4;
            const CARD nd = (dstBit + width + 31) / 32;
            if (nd > lineWords) continue;
            const CARD height = 1 + CARD(rng() % c.heightLimit);
            const CARD srcWords = (width + 31) / 32;
            std::vector<Word> src(srcWords * height);
            for (CARD k = 0; k < height; ++k)
              for (CARD i = 0; i < srcWords * 32; ++i)
                SetBit(src.data(), uint64_t(k) * srcWords * 32 + i, i < width && (rng() % 3 != 0));
            // At the left edge, at the right edge, or anywhere between.
            const CARD room = lineWords - nd;
            const CARD at = rng() % 3 == 0 ? 0 : rng() % 2 == 0 ? room : CARD(rng() % (room + 1));
            std::vector<Word> dst(lineWords * (height + 1)), ref;
            Randomize(dst, rng);
            ref = dst;
            RasterOp::forwardOps[clear ? 3 : 4](BitAddress{ref.data() + at, dstBit},
                                                BitAddress{src.data(), 0}, c.bytesPerLine * 8,
                                                srcWords * 32, height, width);
            RasterOp::CharBltPaths::Blt(clear, vectors, src.data(), dst.data() + at, dstBit, width,
                                        c.bytesPerLine, height);
            ASSERT_EQ(dst, ref) << (clear ? "AndCBlt" : "OrBlt") << " vectors " << vectors
                                << " bpl " << c.bytesPerLine << " height " << height
                                << " dstBit " << dstBit << " width " << width << " at " << at;
          }
}

// The narrow cases for lists of characters against the general transfer:
// each case where it applies, and the one-word case with spill at offsets
// where the line stays in its first word (the second word is combined with
// zeros and keeps its bits); heights around the four- and eight-line groups;
// each alone and in a batch.
TEST(CharBlt, NarrowCasesForListsAgainstTheGeneralTransfer) {
  std::mt19937 rng(31);
  const CARD bytesPerLine = 20;
  for (bool clear : {false, true}) {
    const RasterOp::NarrowBlts &cases = clear ? RasterOp::AndCBlts() : RasterOp::OrBlts();
    for (CARD width = 1; width <= 64; ++width)
      for (CARD dstBit = 0; dstBit < 32; ++dstBit)
        for (CARD height : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 16u, 17u, 22u, 31u, 40u}) {
          const CARD two = width > 32, spill = dstBit + width > (two ? 64u : 32u);
          for (CARD asSpill : {spill, 1u}) {
            if (two && asSpill != spill) continue;
            const CARD srcWords = two + 1;
            std::vector<Word> src(srcWords * height);
            for (CARD k = 0; k < height; ++k)
              for (CARD i = 0; i < width; ++i) SetBit(src.data(), uint64_t(k) * srcWords * 32 + i, rng() % 3 != 0);
            std::vector<Word> dst(bytesPerLine / 4 * height), ref;
            Randomize(dst, rng);
            ref = dst;
            const std::vector<Word> before = dst;
            RasterOp::forwardOps[clear ? 3 : 4](BitAddress{ref.data() + 1, dstBit}, BitAddress{src.data(), 0},
                                                bytesPerLine * 8, srcWords * 32, height, width);
            cases.narrow[two][asSpill](src.data(), dst.data() + 1, dstBit, bytesPerLine, height);
            ASSERT_EQ(dst, ref) << (clear ? "AndCBlts" : "OrBlts") << " width " << width << " dstBit " << dstBit
                                << " height " << height << " as spill " << asSpill;
            // The same in a batch, after a blank character that leaves the
            // destination as it is.
            const std::vector<Word> blank(height, 0);
            const RasterOp::NarrowChar batch[2] = {{blank.data(), dst.data(), 7, height, 0},
                                                   {src.data(), dst.data() + 1, dstBit, height, 2 * two + asSpill}};
            dst = before;
            cases.many(batch, 2, bytesPerLine);
            ASSERT_EQ(dst, ref) << (clear ? "AndCBlts" : "OrBlts") << " batch, width " << width << " dstBit "
                                << dstBit << " height " << height << " as spill " << asSpill;
          }
        }
  }
}

// A line that lies inside one, two or three destination words touches no
// word beyond them: the last line ends right before a page that cannot be
// touched, or the first starts right after one.
TEST(CharBlt, NarrowLinesTouchOnlyTheirWords) {
  std::mt19937 rng(29);
  for (int vectors : {0, 1, 2})
    for (bool after : {true, false}) {
      GuardedPages pages(after);
      for (CARD width : {1u, 7u, 20u, 32u, 33u, 50u, 64u})
        for (CARD dstBit = 0; dstBit < 32; ++dstBit)
          for (CARD height : {1u, 3u, 4u, 5u, 8u, 9u, 12u, 13u, 16u, 21u}) {
            const CARD nd = (dstBit + width + 31) / 32, bytesPerLine = 4 * nd;
            const CARD srcWords = (width + 31) / 32;
            std::vector<Word> src(srcWords * height);
            for (CARD k = 0; k < height; ++k)
              for (CARD i = 0; i < width; ++i)
                SetBit(src.data(), uint64_t(k) * srcWords * 32 + i, rng() & 1);
            Word *dst = after ? pages.End() - nd * height : pages.Begin();
            for (CARD i = 0; i < nd * height; ++i) dst[i] = Word(rng());
            std::vector<Word> ref(dst, dst + nd * height);
            RasterOp::forwardOps[4](BitAddress{ref.data(), dstBit}, BitAddress{src.data(), 0},
                                    bytesPerLine * 8, srcWords * 32, height, width);
            RasterOp::CharBltPaths::Blt(false, vectors, src.data(), dst, dstBit, width,
                                        bytesPerLine, height);
            ASSERT_EQ(std::vector<Word>(dst, dst + nd * height), ref)
                << "vectors " << vectors << " width " << width << " dstBit " << dstBit
                << " height " << height;
          }
    }
}

// Values of four equal bytes (cleared and black pages) take a road of their
// own; every value fills exactly its words.
TEST(FillWords, StoresBigEndianWordsAndNothingForNonPositiveCounts) {
  for (Word value : {0x01020304u, 0u, 0xFFFFFFFFu, 0x5A5A5A5Au, 0x00FF00FFu})
    for (INT count : {-3, 0, 1, 7, 8, 9, 17, 100}) {
      std::vector<Word> d(110, 0x11111111u);
      RasterOp::FillWords(d.data() + 1, count, value);
      const uint8_t *b = reinterpret_cast<const uint8_t *>(d.data());
      for (INT i = 0; i < 110; ++i) {
        const bool in = i >= 1 && i < 1 + count;
        for (INT k = 0; k < 4; ++k)
          ASSERT_EQ(b[4 * i + k], in ? uint8_t(value >> (24 - 8 * k)) : 0x11) << std::hex << value << " " << count;
      }
    }
}

TEST(PackUnpack, EveryFieldSizeAndOffsetAgainstReference) {
  std::mt19937 rng(9);
  for (CARD bps = 1; bps <= 32; ++bps)
    for (CARD off = 0; off < 32; ++off)
      for (CARD count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 65u, 100u}) {
        const uint64_t bits = off + uint64_t(bps) * count;
        const size_t words = size_t((bits + 31) / 32) + 2;
        std::vector<Word> samples(count);
        for (Word &s : samples) s = Word(rng());  // high bits beyond the field ignored
        std::vector<Word> bitmap(words), ref;
        Randomize(bitmap, rng);
        ref = bitmap;
        for (CARD i = 0; i < count; ++i)
          for (CARD j = 0; j < bps; ++j)
            SetBit(ref.data(), off + uint64_t(i) * bps + j, (samples[i] >> (bps - 1 - j)) & 1);
        RasterOp::Pack(BitAddress{bitmap.data(), off}, samples.data(), bps, count);
        ASSERT_EQ(bitmap, ref) << "Pack bps " << bps << " off " << off << " count " << count;
        std::vector<Word> back(count + 1, 0xDEADBEEF);
        RasterOp::Unpack(back.data(), BitAddress{bitmap.data(), off}, bps, count);
        for (CARD i = 0; i < count; ++i) {
          const Word want = bps == 32 ? samples[i] : samples[i] & ((Word{1} << bps) - 1);
          ASSERT_EQ(back[i], want) << "Unpack bps " << bps << " off " << off << " i " << i;
        }
        EXPECT_EQ(back[count], 0xDEADBEEFu);
      }
}

TEST(PackUnpack, UnpackReadsNothingPastTheFields) {
  GuardedPages pages(true);
  std::mt19937 rng(13);
  for (CARD bps = 1; bps <= 32; ++bps)
    for (CARD off = 0; off < 32; ++off)
      for (CARD count : {1u, 2u, 5u, 33u, 70u}) {
        const uint64_t bits = off + uint64_t(bps) * count;
        const size_t words = size_t((bits + 31) / 32);
        Word *src = pages.End() - words;
        for (size_t i = 0; i < words; ++i) src[i] = Word(rng());
        std::vector<Word> out(count);
        RasterOp::Unpack(out.data(), BitAddress{src, off}, bps, count);
        for (CARD i = 0; i < count; ++i) {
          Word want = 0;
          for (CARD j = 0; j < bps; ++j) want = (want << 1) | GetBit(src, off + uint64_t(i) * bps + j);
          ASSERT_EQ(out[i], want);
        }
      }
}

}  // namespace
