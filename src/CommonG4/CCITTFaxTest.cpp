// The code tables, the encoder and the decoder, each against the others and
// against an outside CCITT implementation (libtiff's tools).

#include <gtest/gtest.h>

#include <string>

#include "CCITTFaxCompress.h"
#include "CCITTFaxTables.h"
#include "G4DecodingTrees.h"
#include "G4TestUtil.h"
#include "PixelArrayCCITTG4Extras.h"
#include "PixelArrayCCITTG4Private.h"

namespace {

using namespace g4test;
using CCITTFaxCompress::FaxCoder;
using PixelArrayCCITTG4Private::G4Decoder;

class CCITT : public ::testing::Test {};

// Writes the bits as text, most significant bit of each byte first. A smaller n cuts off fill bits
// behind the code.
std::string BitString(const std::vector<uint8_t> &bytes, size_t n = SIZE_MAX) {
  std::string s;
  for (size_t i = 0; i < bytes.size() * 8 && i < n; i++) s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

// The reverse of BitString; the last byte is filled up with 0 bits, so "00101" becomes 0x28.
std::vector<uint8_t> BytesOf(const std::string &bits) {
  std::vector<uint8_t> b((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); i++)
    if (bits[i] == '1') b[i / 8] |= uint8_t(0x80 >> (i % 8));
  return b;
}

// The code of one line against the coder's reference line, as bits.
std::string LineCode(FaxCoder *c, const Bitmap &b, int y) {
  // The coder keeps its output and its reference line from call to call, so the code of this line
  // is what has been added since before was taken, and the order of calls decides the result.
  CCITTFaxCompress::LineToTrans(c, b.Row(y));
  uint32_t before = c->length * 8 + c->pendingCount;
  std::vector<uint8_t> saved(c->buffer, c->buffer + c->length);
  CCITTFaxCompress::TransToG4Code(c, false);
  std::vector<uint8_t> now(c->buffer, c->buffer + c->length);
  // Bits not yet moved to the buffer sit left-aligned in pendingBits. All four bytes are appended,
  // and BitString then cuts the text at the true bit count.
  for (int i = 0; i < 4; i++) now.push_back(uint8_t(c->pendingBits >> (24 - 8 * i)));
  return BitString(now, c->length * 8 + c->pendingCount).substr(before);
}

// --- Code tables -----------------------------------------------------------

TEST_F(CCITT, CodeTablesHoldTheT4Codes) {
  // Entry 40 is the last extended make-up code, 2560, and the same for both colours; entries 0 and
  // 41 have no code and must read 0.
  const uint16_t *wm = CCITTFaxTables::GetCodeTab(0, 1), *bm = CCITTFaxTables::GetCodeTab(1, 1);
  EXPECT_EQ(wm[40], bm[40]);
  EXPECT_EQ(wm[40], (0x1F << 4) | 12);  // 000000011111
  EXPECT_EQ(wm[41], 0);
  EXPECT_EQ(bm[41], 0);
  EXPECT_EQ(wm[0], 0);
  // White run 2 is 0111, word 7 in 4 bits; black run 0 is 0000110111, word 55 in 10 bits.
  EXPECT_EQ(CCITTFaxTables::GetCodeTab(0, 0)[2], (7 << 4) | 4);
  EXPECT_EQ(CCITTFaxTables::GetCodeTab(1, 0)[0], (55 << 4) | 10);
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { CCITTFaxTables::GetCodeTab(2, 0); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { CCITTFaxTables::GetRunTab(0, 2); }));
}

// Checks the run tables against the code tables they were built from, for both colours and both
// kinds of code.
TEST_F(CCITT, RunTablesDecodeEveryCode) {
  for (uint32_t color = 0; color < 2; color++) {
    const uint16_t *a = CCITTFaxTables::GetRunTab(color, 0), *b = CCITTFaxTables::GetRunTab(color, 1);
    EXPECT_EQ(CCITTFaxTables::LookupRun(a, b, 0), 0) << "an end-of-line window has no run";
    EXPECT_EQ(CCITTFaxTables::LookupRun(a, b, 1), 0);
    for (uint32_t kind = 0; kind < 2; kind++) {
      const uint16_t *codes = CCITTFaxTables::GetCodeTab(color, kind);
      for (uint32_t j = 0; j < 64; j++) {
        uint32_t e = codes[j], len = e & 0xF;
        if (len == 0) continue;
        uint32_t run = kind == 0 ? j : 64 * j;
        uint32_t w = (e >> 4) << (13 - len);
        // The bits after the code are tried as all 0 and all 1, the two ends of the range of
        // windows the code owns. For a 13-bit code both tails are 0.
        for (uint32_t tail : {0u, (1u << (13 - len)) - 1}) {
          EXPECT_EQ(CCITTFaxTables::LookupRun(a, b, w | tail), (run << 4) | len)
              << "color " << color << " kind " << kind << " j " << j;
        }
      }
    }
  }
  // White run 2 owns the 32 entries from 7 << 5 = 224 in table A. Black run 0 is stored as just
  // its length, 10, because its run bits are 0.
  const uint16_t *wa = CCITTFaxTables::GetRunTab(0, 0), *bb = CCITTFaxTables::GetRunTab(1, 1);
  for (int i = 224; i <= 255; i++) EXPECT_EQ(wa[i], (2 << 4) | 4);
  EXPECT_NE(wa[223], (2 << 4) | 4);
  for (int i = 440; i <= 447; i++) EXPECT_EQ(bb[i], 10);
}

// Every pair of terminating codes, first colour c then the other: the pair
// table gives both runs when both are 1..63 and both codes lie in its window,
// whatever bits follow; otherwise nothing (a run of 0, or a second code cut by
// the window's end).
TEST_F(CCITT, RunPairTablesTakeTwoShortRuns) {
  constexpr uint32_t kBits = CCITTFaxTables::kRunPairBits, kMask = (1u << kBits) - 1;
  int taken = 0;
  for (uint32_t color = 0; color < 2; color++) {
    const uint16_t *pairs = CCITTFaxTables::GetRunPairTab(color);
    const uint16_t *first = CCITTFaxTables::GetCodeTab(color, 0), *second = CCITTFaxTables::GetCodeTab(1 - color, 0);
    for (uint32_t r1 = 0; r1 < 64; r1++) {
      const uint32_t len1 = first[r1] & 0xF;
      // A first code that fills the window or is cut by it leaves no room for a second one.
      if (len1 >= kBits) continue;
      for (uint32_t r2 = 0; r2 < 64; r2++) {
        const uint32_t len2 = second[r2] & 0xF, len = len1 + len2;
        // Joins the two codes and moves the first bit to bit 31. White 2 and black 3 give 30 with
        // len 6, so bits is 30 << 26, and its top 11 bits are window 960. The first code has at
        // most 10 bits here and the second at most 12, so len stays well below 32.
        const uint64_t bits = ((uint64_t(first[r1] >> 4) << len2) | (second[r2] >> 4)) << 32 >> len;  // at bit 31
        const bool fits = len <= kBits && r1 > 0 && r2 > 0;
        // The second tail sets the 32 - len bits below the codes.
        for (uint64_t tail : {uint64_t{0}, ~uint64_t{0} >> (32 + len)}) {
          const uint32_t w = uint32_t(((bits | tail) >> (32 - kBits)) & kMask);
          EXPECT_EQ(pairs[w], fits ? (r1 << 10) | (r2 << 4) | len : 0)
              << "color " << color << " runs " << r1 << ", " << r2;
        }
        taken += fits;
      }
    }
  }
  // Guards against a test that passes because every pair was expected to be 0.
  EXPECT_GT(taken, 100);  // the short runs of halftones
}

// --- Encoder ---------------------------------------------------------------

TEST_F(CCITT, KnownLineCodes) {
  // The three lines share one coder, so each is coded against the one before it, and the first
  // against a white line. The black line therefore takes horizontal mode the first time and only
  // V0 codes the second time.
  FaxCoder *c = CCITTFaxCompress::Create(10);
  Bitmap white = Blank(10, 1), black = Blank(10, 1);
  for (int x = 0; x < 10; x++) black.Set(x, 0, true);
  EXPECT_EQ(LineCode(c, white, 0), "1");
  // Horizontal: 001, white run 0, black run 10.
  EXPECT_EQ(LineCode(c, black, 0), "001" "00110101" "0000100");
  // First pixel black above and here: V0 for the change at 0, V0 at the end.
  EXPECT_EQ(LineCode(c, black, 0), "11");

  // A white run of 2561 in horizontal mode: make-up 2560, then terminating 1.
  FaxCoder *wide = CCITTFaxCompress::Create(2570);
  // 2561 splits into 2560 + 1, and the 9 black pixels left up to 2570 take the code 000100.
  Bitmap line = Blank(2570, 1);
  for (int x = 2561; x < 2570; x++) line.Set(x, 0, true);
  EXPECT_EQ(LineCode(wide, line, 0), "001" "000000011111" "000111" "000100");
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { CCITTFaxCompress::Create(32758); }));
}

// The white line is a single V0 bit. With two end-of-line codes of 12 bits that makes 25 bits, and
// 7 zero bits fill the 32-bit word.
TEST_F(CCITT, TerminateEndsTheBlockInWholeWords) {
  Bitmap white = Blank(100, 1);
  std::vector<uint8_t> g4 = Encode(white, -1);
  EXPECT_EQ(BitString(g4), "1" "000000000001" "000000000001" "0000000");
  // The one- and two-dimensional codes must also come out in whole words of four bytes.
  for (int K : {0, 2}) {
    std::vector<uint8_t> code = Encode(Random(77, 5, 3, 0.1), K, true);
    EXPECT_EQ(code.size() % 4, 0u);
  }
}

// Finds end-of-line codes by their shape, a 1 after at least 11 zeros, and checks that this 1 is
// the last bit of a byte.
TEST_F(CCITT, AlignedEndOfLinesEndOnBytes) {
  Bitmap b = Random(203, 20, 11, 0.05);
  for (int K : {0, 3, -1}) {
    std::string bits = BitString(Encode(b, K, true, false, true));
    int zeros = 0, eols = 0;
    for (size_t i = 0; i < bits.size(); i++) {
      if (bits[i] == '0') { zeros++; continue; }
      // eols counts only codes that pass the first test, and just the first b.h of them, one for
      // each line, are checked for alignment.
      if (zeros >= 11 && eols++ < b.h) {
        EXPECT_EQ(i % 8, 7u) << "K " << K;  // the end of block is not aligned
      }
      zeros = 0;
    }
    // Makes sure that the alignment check above really saw codes.
    EXPECT_GE(eols, 20);
  }
}

// A line of alternating pixels costs far more in the normal modes than in uncompressed mode, which
// the last argument of TransToG4Code permits.
TEST_F(CCITT, UncompressedFallbackForBusyLines) {
  Bitmap alt = Blank(64, 1);
  for (int x = 1; x < 64; x += 2) alt.Set(x, 0, true);
  FaxCoder *c = CCITTFaxCompress::Create(64);
  CCITTFaxCompress::LineToTrans(c, alt.Row(0));
  CCITTFaxCompress::TransToG4Code(c, true);
  std::vector<uint8_t> got(c->buffer, c->buffer + c->length);
  for (int i = 0; i < 4; i++) got.push_back(uint8_t(c->pendingBits >> (24 - 8 * i)));
  std::string bits = BitString(got, c->length * 8 + c->pendingCount);
  // The wanted code is the 10-bit entry code, 32 times "01" for a white and a black pixel, and the
  // exit code, whose last bit 0 says that white comes next: 10 + 64 + 8 = 82 bits.
  std::string want = "0000001111";
  for (int i = 0; i < 32; i++) want += "01";
  want += "00000010";
  EXPECT_EQ(bits, want);
  // The start with 001 shows that Reset took the reference line back to white; coded against
  // itself, the line would begin with V0, a single 1.
  CCITTFaxCompress::Reset(c);
  EXPECT_EQ(LineCode(c, alt, 0).substr(0, 3), "001");
}

// The sink is set before the line is coded. The bits that horizontal mode writes for itself do not
// appear as PB; only the direct PutBits call does.
TEST_F(CCITT, TraceNamesModes) {
  FaxCoder *c = CCITTFaxCompress::Create(10);
  VectorSink trace;
  c->debug = &trace;
  Bitmap black = Blank(10, 1);
  for (int x = 0; x < 10; x++) black.Set(x, 0, true);
  CCITTFaxCompress::LineToTrans(c, black.Row(0));
  CCITTFaxCompress::TransToG4Code(c, false);
  CCITTFaxCompress::PutBits(c, 0x5, 3);
  EXPECT_EQ(trace.Text(), "H, a1: 0, a2: 10, PB[5, 3]\n");
}

// --- Decoder ---------------------------------------------------------------

struct Case {
  const char *name;
  Bitmap bitmap;
};

// The bitmaps the coding tests share, chosen for run lengths and widths that are hard to code. New
// cases belong at the end, because one test takes the busy case by its index, 5.
std::vector<Case> Cases() {
  std::vector<Case> cs;
  cs.push_back({"white", Blank(1728, 8)});
  // An all-black line is a white run of 0 and a black run of 1728, the longest make-up code of the
  // colour's own, followed by a terminating 0. The width is a whole number of bytes, so filling
  // with 0xFF sets no padding.
  Bitmap black = Blank(1728, 8);
  std::fill(black.bits.begin(), black.bits.end(), 0xFF);
  cs.push_back({"black", black});
  Bitmap stripes = Blank(301, 9);
  // Stripes are 1, 2 or 3 pixels wide depending on the line, so neighbouring lines rarely change
  // at the same place.
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 301; x++) stripes.Set(x, y, (x / (1 + y % 3)) % 2);
  cs.push_back({"stripes", stripes});
  Bitmap longRuns = Blank(6003, 6);
  // Even lines start with white runs of exactly 2560 or 5120, the second needing the 2560 make-up
  // code twice. Odd lines turn black at 2560, 2562 and 2564, close to the change in the line
  // above.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 6003; x++) longRuns.Set(x, y, (y % 2) ? (x >= 2559 + y && x < 5200) : (x >= 2560 * (y / 2 % 2 + 1)));
  cs.push_back({"longruns", longRuns});
  // 62 wide: libtiff's one-dimensional decoder keeps room for only as many
  // runs as the width rounded up to 32, one too few for a full-width checker
  // line that starts black.
  Bitmap checker = Blank(62, 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 62; x++) checker.Set(x, y, (x + y) % 2);
  cs.push_back({"checker", checker});
  // Busy lines between white ones: more than five bits a pixel in the
  // two-dimensional modes, so the uncompressed fallback takes them.
  Bitmap busy = Blank(97, 6);
  for (int y = 1; y < 6; y += 2)
    for (int x = y % 4 == 1 ? 1 : 0; x < 97; x += 2) busy.Set(x, y, true);
  cs.push_back({"busy", busy});
  cs.push_back({"random-sparse", Random(1001, 40, 1, 0.02)});
  cs.push_back({"random-busy", Random(517, 30, 2, 0.4)});
  // Runs of equal lines (coded from their reference line alone), among them
  // lines that differ only in the last pixel of a partial byte.
  Bitmap repeats = Blank(203, 24);
  Bitmap rows = Random(203, 5, 5, 0.1);
  for (int y = 0; y < 24; y++) {
    const int r = y < 4 ? 0 : y < 9 ? 1 : y < 11 ? 2 : y < 16 ? 3 : 4;
    std::copy(rows.Row(r), rows.Row(r) + rows.Stride(), repeats.Row(y));
    if (y >= 20) repeats.Set(202, y, y % 2);
  }
  cs.push_back({"repeats", repeats});
  cs.push_back({"tiny", Random(3, 5, 3, 0.5)});
  cs.push_back({"one-pixel", Random(1, 7, 4, 0.5)});
  // The tests compare whole bitmaps, so bits behind the last pixel must be 0.
  for (Case &c : cs) c.bitmap.ClearPadding();
  return cs;
}

// K selects the code: -1 is G4, 0 is one-dimensional G3 and a positive K is two-dimensional G3.
// Both the fast scanner and the automaton take part, so that the two decoders are held to the same
// result.
TEST_F(CCITT, RoundTripInEveryMode) {
  for (const Case &c : Cases()) {
    const Bitmap &b = c.bitmap;
    struct Mode { int K; bool eol, unc, align, fast; };
    for (Mode m : {Mode{-1, false, false, false, true}, Mode{-1, false, false, false, false},
                   Mode{-1, false, true, false, true}, Mode{-1, false, true, false, false},
                   Mode{0, true, false, false, true}, Mode{0, true, true, true, true},
                   Mode{2, true, false, false, true}, Mode{3, true, true, true, false},
                   Mode{2, true, true, false, true}}) {
      const char *err = nullptr;
      Bitmap got = Decode(Encode(b, m.K, m.eol, m.unc, m.align), b.w, b.h, m.K, true, m.fast, &err);
      EXPECT_TRUE(got == b) << c.name << " K " << m.K << " unc " << m.unc << " fast " << m.fast;
      // The pixels may be right although the decoder noted an error, so the error is checked
      // separately.
      EXPECT_EQ(err, nullptr) << c.name << " K " << m.K << " unc " << m.unc << " " << (err ? err : "");
    }
  }
}

// A line equal to the one before is coded without comparing its changes;
// its code is the general coder's (the traced coder always compares), and the
// bits behind the last pixel do not make equal lines differ.
TEST_F(CCITT, EqualLinesCodeAsTheGeneralCoder) {
  // The traced run serves as the reference here, because setting a debug sink makes the coder
  // compare every line.
  for (const Case &cs : Cases()) {
    Bitmap b = cs.bitmap;
    for (int K : {-1, 2}) {
      auto code = [&](const Bitmap &m, bool traced) {
        FaxCoder *c = CCITTFaxCompress::Create(static_cast<CARD>(m.w));
        VectorSink out, trace;
        if (traced) c->debug = &trace;
        CCITTFaxCompress::DoPage(c, &out, m.Map(), K, K >= 0, true, true, false);
        return out.data;
      };
      EXPECT_EQ(code(b, false), code(b, true)) << cs.name << " K " << K;
      if (b.w % 8 == 0) continue;
      // The pattern behind the last pixel changes from line to line, so lines with equal pixels
      // now differ in their bytes. The code must still be that of the bitmap with clean padding.
      Bitmap padded = b;
      for (int y = 0; y < b.h; y++)
        for (int x = b.w; x < b.Stride() * 8; x++) padded.Set(x, y, (x + y) % 3 == 0);
      EXPECT_EQ(code(padded, false), code(b, true)) << cs.name << " K " << K << " with bits behind the lines";
    }
  }
}

TEST_F(CCITT, UncompressedLinesAreTakenWhereAllowed) {
  // Taken by position from Cases; the width check below catches a change in their order.
  Bitmap busy = Cases()[5].bitmap;
  ASSERT_EQ(busy.w, 97);
  for (int K : {-1, 2}) {
    // The same bitmap is coded with and without the fallback. The entry code must appear only
    // where it is allowed, and using it must make the result shorter.
    std::string with = BitString(Encode(busy, K, K >= 0, true)), without = BitString(Encode(busy, K, K >= 0, false));
    if (K < 0) {  // (in G3 an end of line with its tag bit may look alike)
      EXPECT_NE(with.find("0000001111"), std::string::npos);
      EXPECT_EQ(without.find("0000001111"), std::string::npos);
    }
    EXPECT_LT(with.size(), without.size()) << K;
  }
}

// A large page, to run the coder and the decoder over many lines and long output with the default
// settings.
TEST_F(CCITT, PageSizedRoundTrip) {
  Bitmap page = Random(2550, 3300, 99, 0.004);
  page.ClearPadding();
  std::vector<uint8_t> code = Encode(page, -1);
  EXPECT_TRUE(Decode(code, page.w, page.h, -1) == page);
}

// Drives the decoder with Reset and Advance directly, without a line buffer, to look at the
// changes it records.
TEST_F(CCITT, AutomatonOnlyAllWhiteLine) {
  using namespace PixelArrayCCITTG4Private;
  std::vector<uint8_t> data = Encode(Blank(50, 1), -1);
  IO::STREAM src = StreamOf(data);
  G4Decoder *d = FromStream(src, 50);
  d->highBitFirst = true;
  d->useFastScan = false;
  Reset(d);
  Advance(d);
  ASSERT_FALSE(d->endOfData);
  // An all-white line has no colour change, so its list holds the start mark -1 and then the line
  // width twice.
  ASSERT_EQ(d->lastLine->count, 3);
  EXPECT_EQ(d->lastLine->entries[0], -1);
  EXPECT_EQ(d->lastLine->entries[1], 50);
  EXPECT_EQ(d->lastLine->entries[2], 50);
  // This call meets the end of block: it sets endOfData and leaves currentLine at 0, and one more
  // call must not move it either.
  Advance(d);
  EXPECT_TRUE(d->endOfData) << "end of block after the last line";
  EXPECT_EQ(d->currentLine, 0);
  Advance(d);
  EXPECT_EQ(d->currentLine, 0);
}

// Asks for lines out of order, in both bit orders. Going back to an earlier line means decoding
// again from the start of the data.
TEST_F(CCITT, RestartAndReversedBytes) {
  using namespace PixelArrayCCITTG4Private;
  Bitmap b = Random(333, 60, 9, 0.05);
  b.ClearPadding();
  std::vector<uint8_t> data = Encode(b, -1);
  for (bool highBitFirst : {true, false}) {
    std::vector<uint8_t> in = data;
    if (!highBitFirst)
      for (uint8_t &x : in) x = uint8_t(((x * 0x0202020202ULL & 0x010884422010ULL) % 1023));
    // Reverses the bits of a byte: the product makes five copies, the mask picks each bit from a
    // copy where it stands in the right place, and the remainder by 1023 adds the 10-bit groups
    // together. So 0x01 becomes 0x80.
    IO::STREAM src = StreamOf(in);
    G4Decoder *d = FromStream(src, b.w);
    d->highBitFirst = highBitFirst;
    d->lineBuffer = LineMap(b.w);
    // Decodes up to line y and compares the line buffer, which holds one line, with that line of
    // the bitmap.
    auto check = [&](int y) {
      FillLineBuffer(d, y, false);
      Bitmap row = Blank(b.w, 1);
      CopyLine(d->lineBuffer, row.Row(0), b.Stride());
      row.ClearPadding();
      EXPECT_TRUE(std::equal(row.bits.begin(), row.bits.end(), b.Row(y))) << "line " << y;
    };
    check(50);
    uint32_t resets = G4DecodingTrees::gCounters.resetCalls;
    check(0);
    EXPECT_EQ(G4DecodingTrees::gCounters.resetCalls, resets + 1);
    check(3);
    check(1);
    check(59);
    FillLineBuffer(d, 60, false);
    EXPECT_TRUE(d->endOfData);
    EXPECT_TRUE(PixelArrayCCITTG4Extras::ConsumeEndOfBlock(d));
    EXPECT_EQ(d->error, nullptr);
  }
}

TEST_F(CCITT, FillLineBufferInvertsAndNeedsABuffer) {
  using namespace PixelArrayCCITTG4Private;
  Bitmap b = Random(40, 3, 5, 0.2);
  std::vector<uint8_t> data = Encode(b, -1);
  IO::STREAM src = StreamOf(data);
  G4Decoder *d = FromStream(src, 40);
  d->highBitFirst = true;
  FillLineBuffer(d, 1, false);
  EXPECT_EQ(d->currentLine, 0) << "no line buffer: nothing happens";
  d->lineBuffer = LineMap(40);
  // With the last argument true each pixel comes out inverted, hence the comparison with !b.Get.
  FillLineBuffer(d, 1, true);
  for (int x = 0; x < 40; x++) EXPECT_EQ(((LineBytes(d->lineBuffer)[x / 8] >> (7 - x % 8)) & 1) != 0, !b.Get(x, 1));
}

TEST_F(CCITT, UncompressedCodeRunsIntoTheNextLine) {
  // Line 0: entry, four whites and a black: the black falls two pixels
  // beyond the 3-pixel line and starts line 1 (white, black), which ends with
  // one more black and the exit code.
  std::string bits = "0000001111" "00001" "1" "00000010" "000000000001" "000000000001";
  std::vector<uint8_t> data = BytesOf(bits);
  for (bool fast : {true, false}) {
    const char *err = nullptr;
    Bitmap got = Decode(data, 3, 2, -1, true, fast, &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_FALSE(got.Get(0, 0) || got.Get(1, 0) || got.Get(2, 0));
    EXPECT_FALSE(got.Get(0, 1));
    EXPECT_TRUE(got.Get(1, 1));
    EXPECT_TRUE(got.Get(2, 1));
  }
}

// Each block feeds broken code and expects the name of the error in err, while Decode still
// returns a bitmap.
TEST_F(CCITT, ErrorsAreNotedAndDecodingGoesOn) {
  // V0 codes on an all-white reference would run past: VR3 at the end of a
  // 4-pixel line puts a1 beyond fSize.
  {
    const char *err = nullptr;
    // The line is one pixel wide, and VR3 puts the change three to the right of the reference
    // change at 1, so at 4.
    Decode(BytesOf("0000011" "1" "000000000001000000000001"), 1, 1, -1, true, true, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "longscan");
  }
  {
    // Twelve 0 bits then junk inside a horizontal white run: no code.
    const char *err = nullptr;
    // White codes have a 1 within their first 12 bits, so no table entry matches, and the line
    // must be left white.
    Bitmap got = Decode(BytesOf("001" "000000000000" "1111111111111111"), 20, 1, -1, true, false, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "coding");
    for (int x = 0; x < 20; x++) EXPECT_FALSE(got.Get(x, 0));
  }
  {
    // An end of line inside a G4 line.
    const char *err = nullptr;
    // Horizontal mode gives 5 white and 3 black pixels, so the line has reached only pixel 8 of 30
    // when the end of line comes.
    Decode(BytesOf("001" "1100" "10" "000000000001" "1" "000000000001000000000001"), 30, 2, -1, true, true, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "truncatedline");
  }
  for (bool fast : {true, false}) {
    // A horizontal run of endless make-up codes leaves a white line.
    std::string bits = "001";
    // The runs add up to 3000 * 2560 = 7680000 pixels for a line of 100, with no terminating code
    // to end them.
    for (int i = 0; i < 3000; i++) bits += "000000011111";
    const char *err = nullptr;
    Bitmap got = Decode(BytesOf(bits), 100, 2, -1, true, fast, &err);
    ASSERT_NE(err, nullptr);  // the fast path cuts at once, the automaton reads on to the end
    EXPECT_STREQ(err, fast ? "longscan" : "coding");
    EXPECT_FALSE(got.Get(99, 0));
  }
  {
    // Garbage of every kind ends without a crash or a hang.
    std::mt19937 rng(5);
    // Nothing is compared; the calls only have to return. The seed is fixed so that a failing
    // input comes up again on the next run.
    for (int i = 0; i < 200; i++) {
      std::vector<uint8_t> junk(1 + rng() % 64);
      for (uint8_t &x : junk) x = uint8_t(rng());
      int K = int(rng() % 3) - 1;
      Decode(junk, 1 + int(rng() % 100), 50, K, true, (rng() & 1) != 0);
    }
  }
}

// The page is put together by hand from the coder's parts, because the extra zeros must go in
// after the code of one line and before the end-of-line code of the next.
TEST_F(CCITT, FillBitsBeforeEndOfLines) {
  // One-dimensional lines with any number of extra 0 bits before each end of line.
  Bitmap b = Random(90, 6, 21, 0.1);
  b.ClearPadding();
  FaxCoder *c = CCITTFaxCompress::Create(90);
  VectorSink out;
  for (int y = 0; y < b.h; y++) {
    CCITTFaxCompress::LineToTrans(c, b.Row(y));
    // Line y gets 3 + 5 * y zeros, from 3 up to 28, so the fill is not a whole number of bytes and
    // differs for each line.
    CCITTFaxCompress::PutBits(c, 0, 3 + 5 * y);
    CCITTFaxCompress::PutEol(c);
    CCITTFaxCompress::TransToG3Code(c, 0, false);
    CCITTFaxCompress::Drain(c, &out);
  }
  // The end of block must be written before the last Drain, or it would not reach the output.
  CCITTFaxCompress::Terminate(c, 0);
  CCITTFaxCompress::Drain(c, &out);
  const char *err = nullptr;
  EXPECT_TRUE(Decode(out.data, 90, 6, 0, true, true, &err) == b);
  EXPECT_EQ(err, nullptr);
}

TEST_F(CCITT, DecoderTrace) {
  using namespace PixelArrayCCITTG4Private;
  Bitmap b = Blank(20, 2);
  for (int x = 5; x < 9; x++) b.Set(x, 1, true);
  std::vector<uint8_t> data = Encode(b, -1);
  IO::STREAM src = StreamOf(data);
  G4Decoder *d = FromStream(src, 20);
  d->highBitFirst = true;
  d->useFastScan = false;
  d->debug = IO::ROS();
  d->lineBuffer = LineMap(20);
  // The third call asks for a line that does not exist, which brings out the "eod:" entry.
  for (int y = 0; y < 3; y++) FillLineBuffer(d, y, false);
  std::string t = S(IO::RopeFromROS(d->debug));
  // rfind with position 0 tests for a prefix. The other pieces are searched for one by one, so the
  // trace may hold more between them.
  EXPECT_EQ(t.rfind("Advance, [k: -1, sSize: -1, fSize: 20, useFastScan: FALSE, bitBuffer: ", 0), 0u) << t;
  EXPECT_NE(t.find("(begin: 1, bitindex: 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find("fill: 5, bit: black\n"), std::string::npos) << t;
  EXPECT_NE(t.find("fill: 9, bit: white\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" end: 1, transitions: 5 9)\n"), std::string::npos) << t;
  EXPECT_NE(t.find("eod:\n"), std::string::npos) << t;
}

// --- Decoding trees --------------------------------------------------------

TEST_F(CCITT, TreesFlattenByDensity) {
  using namespace G4DecodingTrees;
  Roots *r = GetRoots();
  // A root may be a table, whose width is the number of bits looked at in one step, or a single
  // leaf, which shows as -1 here.
  auto width = [&](int s) { return r->root[s]->kind == 0 ? static_cast<Table *>(r->root[s])->width : -1; };
  EXPECT_EQ(width(kWhite), 7);
  EXPECT_EQ(width(kBlack), 7);
  EXPECT_EQ(width(kHWhite), 10);
  EXPECT_EQ(width(kHHWhite), 10);
  EXPECT_EQ(width(kHBlack), 8);
  EXPECT_EQ(width(kHHBlack), 8);
  EXPECT_EQ(width(kUnc), 7);
  for (int s = kUncB1; s <= kUncW1 + 4; s++) EXPECT_EQ(r->root[s]->kind, 1) << s;
  EXPECT_EQ(width(kEoi), 1);
  EXPECT_EQ(width(kNone), 1);

  // Lookup of a bit string from a state: the leaf and the bits consumed.
  auto look = [&](int s, const std::string &bits, int *used) -> Leaf * {
    Node *n = r->root[s];
    size_t at = 0;
    while (n != nullptr && n->kind == 0) {
      Table *t = static_cast<Table *>(n);
      // Zeros are added behind the text so that a look near its end still finds enough bits.
      std::string peek = (bits + std::string(16, '0')).substr(at, size_t(t->width));
      const Entry &e = t->entries[std::stoi(peek, nullptr, 2)];
      if (e.node == nullptr) return nullptr;
      // A table looks at width bits, but the code may be shorter, and the rest is given back. From
      // white, "1011011" is looked up with 7 bits, V0 uses 1, and 6 remain unread.
      at += size_t(t->width - e.unconsumed);
      n = e.node;
    }
    *used = int(at);
    return static_cast<Leaf *>(n);
  };
  int used = 0;
  Leaf *l = look(kWhite, "1011011", &used);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->action, kScan);
  EXPECT_EQ(l->value, 0);
  EXPECT_EQ(used, 1);
  // 0000010 is VL3, a change three pixels to the left, hence -3.
  l = look(kWhite, "0000010", &used);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->value, -3);
  EXPECT_EQ(used, 7);
  // A white run of 0 ends the first half of horizontal mode, so the next state expects the black
  // run of the second half.
  l = look(kHWhite, "00110101", &used);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->action, kEmit);
  EXPECT_EQ(l->value, 0);
  EXPECT_EQ(l->nextState, kHHBlack);
  EXPECT_EQ(used, 8);
  // This is an exit from uncompressed mode that brings one white pixel with it; its last bit, 1,
  // makes black the next colour.
  l = look(kUnc, "000000011", &used);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->action, kZeros);
  EXPECT_EQ(l->value, 1);
  EXPECT_EQ(l->nextState, kBlack);
  // Twelve zeros begin no white run code, so the walk ends without a leaf.
  EXPECT_EQ(look(kHWhite, "000000000000", &used), nullptr);
  // The root looks at 8 bits, so a code of 13 bits has to go on through a further table.
  l = look(kHBlack, "0000001100101", &used);  // black make-up 1728
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->value, 1728);
  EXPECT_EQ(used, 13);
}

TEST_F(CCITT, DumpShowsHitsOnce) {
  // Decode something so that some hits are counted.
  Bitmap b = Random(100, 10, 8, 0.1);
  // The last argument turns off the fast scanner, so that the decoding trees are walked and
  // counted.
  Decode(Encode(b, -1), 100, 10, -1, true, false);
  VectorSink first, second;
  G4DecodingTrees::DumpRoots(&first, true);
  G4DecodingTrees::DumpRoots(&second, true);
  std::string a = first.Text(), s = second.Text();
  EXPECT_NE(a.find("advanceCalls: "), std::string::npos);
  EXPECT_NE(a.find("] (case (peek 7)"), std::string::npos);
  // Hit counts are printed in square brackets, so a dump without any shows that the first one
  // cleared them.
  EXPECT_EQ(s.find('['), std::string::npos) << "no hits since the last dump";
  EXPECT_EQ(s.find("advanceCalls"), std::string::npos);
  EXPECT_EQ(s.substr(0, 12), "\n(case state");
  EXPECT_NE(s.find("\n    ((white) \n    (case (peek 7)\n      ((#b0000000..#b0000001) (accept 6) (utest 0 unc))"),
            std::string::npos);
  EXPECT_NE(s.find("((uncb1) (one 1 unc))"), std::string::npos);
  // V0 is the single bit 1, so half of the 128 entries of a 7-bit table lead to it, and the dump
  // joins them into one range.
  EXPECT_NE(s.find("((#b1000000..#b1111111) (accept 1) (scan 0 black))"), std::string::npos);
  G4DecodingTrees::DumpRoots(nullptr, false);
}

// --- Against libtiff -------------------------------------------------------

TEST_F(CCITT, LibtiffDecodesOurCode) {
  if (!HaveTool("tifftopnm")) GTEST_SKIP() << "tifftopnm missing";
  TempDir dir;
  int n = 0;
  for (const Case &c : Cases()) {
    const Bitmap &b = c.bitmap;
    struct Mode { int compression; int K; uint32_t t4; bool align; };
    // Compression 4 is G4 and 3 is G3. In the T4 options 1 marks two-dimensional lines and 4
    // byte-aligned end-of-line codes, so they have to agree with K and align in each mode.
    for (Mode m : {Mode{4, -1, 0, false}, Mode{3, 0, 0, false}, Mode{3, 0, 4, true}, Mode{3, 4, 1, false},
                   Mode{3, 2, 5, true}}) {
      std::vector<uint8_t> code = Encode(b, m.K, m.compression == 3, false, m.align);
      std::string tif = dir.Path("o" + std::to_string(n) + ".tif"), pbm = dir.Path("o" + std::to_string(n) + ".pbm");
      n++;
      WriteFile(tif, MakeTiff(b.w, b.h, m.compression, code, m.t4));
      ASSERT_TRUE(Shell("tifftopnm '" + tif + "' > '" + pbm + "'")) << c.name;
      Bitmap got;
      ASSERT_TRUE(ParsePbm(ReadFile(pbm), &got)) << c.name;
      EXPECT_TRUE(got == b) << c.name << " compression " << m.compression << " K " << m.K;
    }
  }
}

// The opposite direction: libtiff codes an uncompressed file and our decoder reads the strip.
TEST_F(CCITT, WeDecodeLibtiffCode) {
  if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  TempDir dir;
  int n = 0;
  for (const Case &c : Cases()) {
    const Bitmap &b = c.bitmap;
    struct Mode { const char *opt; int K; };
    for (Mode m : {Mode{"g4", -1}, Mode{"g3:1d", 0}, Mode{"g3:2d", 1}, Mode{"g3:2d:fill", 1}, Mode{"g3:1d:fill", 0}}) {
      std::string in = dir.Path("i" + std::to_string(n) + ".tif"), out = dir.Path("c" + std::to_string(n) + ".tif");
      n++;
      WriteFile(in, MakeTiff(b.w, b.h, 1, b.bits));
      // The rows per strip are set to the full height so that the whole bitmap lies in one strip.
      ASSERT_TRUE(Shell("tiffcp -c " + std::string(m.opt) + " -r " + std::to_string(b.h) + " '" + in + "' '" + out + "'"))
          << c.name << " " << m.opt;
      TiffStrip s = ReadTiffStrip(ReadFile(out));
      ASSERT_TRUE(s.ok) << c.name << " " << m.opt;
      int K = m.K;
      // For G3 the file's own options decide between one and two dimensions, not the mode that was
      // asked for.
      if (s.compression == 3) K = (s.t4Options & 1) ? 1 : 0;
      const char *err = nullptr;
      for (bool fast : {true, false}) {
        // Fill order 2 means that the first pixel is in the lowest bit of a byte, so the decoder
        // is told to read the bits the other way round.
        Bitmap got = Decode(s.data, b.w, b.h, K, s.fillOrder != 2, fast, &err);
        EXPECT_TRUE(got == b) << c.name << " " << m.opt << " fast " << fast;
        EXPECT_EQ(err, nullptr) << c.name << " " << m.opt << " " << (err ? err : "");
      }
    }
  }
}

// Checks G4 code from a second tool. The strip takes all 50 rows, the height of the bitmap, so a
// single strip holds everything.
TEST_F(CCITT, PnmToTiffG4) {
  if (!HaveTool("pnmtotiff")) GTEST_SKIP() << "pnmtotiff missing";
  TempDir dir;
  Bitmap b = Random(1728, 50, 77, 0.03);
  b.ClearPadding();
  WriteFile(dir.Path("p.pbm"), PbmOf(b));
  ASSERT_TRUE(Shell("pnmtotiff -g4 -rowsperstrip 50 '" + dir.Path("p.pbm") + "' > '" + dir.Path("p.tif") + "'"));
  TiffStrip s = ReadTiffStrip(ReadFile(dir.Path("p.tif")));
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.compression, 4);
  const char *err = nullptr;
  EXPECT_TRUE(Decode(s.data, b.w, b.h, -1, s.fillOrder != 2, true, &err) == b);
  EXPECT_EQ(err, nullptr);
}

}  // namespace
