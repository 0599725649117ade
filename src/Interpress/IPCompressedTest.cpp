// Compressed pixel vectors: hand-made streams of each code class decode as
// their codes say; the encoder's streams decode to the pixels it was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "IPTestSupport.h"
#include "IPZenthCompressed.h"
#include "Imager.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "ZenthCompress.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

struct Ran {
  std::vector<Any> stack;
  std::string log;
};

Ran Values(const std::string &assembled) {
  State s = NewState(Flat(assembled));
  s->imager = ImagerBackdoor::BitmapContext(ImagerBackdoor::NewBitmap(16, 16));
  Ran r;
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode code, ROPE explanation, Atom::PropList) {
    r.log += (r.log.empty() ? "" : "; ") + std::to_string(level) + " " + std::to_string(static_cast<INT>(code)) +
             " " + Str(explanation);
  };
  auto action = [&] {
    CallInlineBody(s, s->topFrame, s->topEnv, false);
    while (s->depth > 0) r.stack.insert(r.stack.begin(), PopAny(s));
  };
  s->index = 0;
  DoTopAction(s, Action(action), LogProc(record));
  return r;
}

// A stream: the header's fields as nybbles, then the body's nybbles (hex
// digits, blanks ignored), padded to whole bytes.
std::string Stream(INT breakTable, INT nRange, INT scanLength, const std::string &body) {
  char head[16];
  std::snprintf(head, sizeof head, "%04x%04x%04x70", unsigned(breakTable), unsigned(nRange), unsigned(scanLength));
  std::string s = head;
  for (char c : body)
    if (c != ' ') s += c;
  if (s.size() % 2) s += '0';
  return s;
}

// A picture of one-bit lines (32-bit words, the first pixel in the high bit)
// through the encoder, each line coded against the one before it.
ROPE EncodedLines(const std::vector<std::vector<uint32_t>> &pic, INT width) {
  const INT lines = INT(pic.size());
  std::vector<uint32_t> zeros(size_t((width + 31) / 32), 0);
  INT next = 0;
  auto source = [&]() -> ZenthCompress::Lines {
    if (next >= lines) return {nullptr, nullptr};
    ++next;
    return {pic[next - 1].data(), next == 1 ? zeros.data() : pic[next - 2].data()};
  };
  return ZenthCompress::CompressPlateToRope(width, ZenthCompress::LineSource(source)).data;
}

std::string Bits(Vector v, INT from, INT count) {
  std::string out;
  for (INT i = from; i < from + count; ++i) out += char('0' + GetInteger(v, i));
  return out;
}

TEST(IPCompressed, HandMadeStreams) {
  struct Case {
    const char *what;
    std::string stream;
    std::string tail;  // run after the vector is pushed ("SHAPE": shape is checked)
    std::string log;
    INT size;                                   // the shape's size, or -1
    std::vector<std::pair<INT, std::string>> bits;  // pixels from an index
  };
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "01";
  std::vector<Case> cases = {
      {"EOI first", Stream(0, 8, 8, "71"), "SHAPE", "", 0, {}},
      {"D9 8", Stream(0, 8, 112, "02 D98 71"), "", "0 42 Error in Zenth/Compressed PixelArray encoding: Bounds Check",
       -1, {}},
      {"DA 8", Stream(0, 8, 112, "02 DA8 71"), "", "", -1, {{100, "000010000000"}}},
      {"C0 0", Stream(0, 8, 112, "02 C00 71"), "", "0 42 Error in Zenth/Compressed PixelArray encoding: Bounds Check",
       -1, {}},
      {"gap 4100", Stream(0, 8, 16408, "02 FF0 C10 10 71"), "", "", -1,
       {{0, "0000000000000000"}, {16398, "0010"}, {16404, "0000"}}},
      {"16 deltas", Stream(0, 8, 8, "02" + sixteen + "71"), "SHAPE", "", 8 * 17, {}},
      {"17 deltas", Stream(0, 8, 8, "02" + sixteen + "01 71"), "SHAPE",
       "50 42 Zenth/Compressed data has too many consecutive non-break scan lines", 8 * 18, {}},
      {"NRange 4", Stream(0, 4, 16, "03 8 71"), "", "10 1 NRange parameter in Zenth/Compressed vector is out of range",
       -1, {{0, "1000010000100001"}}},
      {"no EOI", Stream(0, 8, 8, "02 8 02"), "SHAPE", "0 42 Error in Zenth/Compressed PixelArray encoding: no EOI", -1,
       {}},
      {"mode 5", Stream(0, 8, 8, "00 a5 05 71"), "SHAPE",
       "0 42 Error in Zenth/Compressed PixelArray encoding: Mode 5 unsupported on scan line 1", -1, {}},
      {"embedded SOI", Stream(0, 8, 8, "02 70 71"), "",
       "0 42 Error in Zenth/Compressed PixelArray encoding: Embedded SOI not valid", -1, {}},
      {"overflow", Stream(0, 8, 8, "02 8 8 8 71"), "",
       "50 42 Ouput overflow on scan line 0 at pixel 8 (limit 8) offset: 72", -1, {{0, "10001000"}}},
      {"raw, delta, plain", Stream(0, 8, 8, "00 a5 01 9 02 68 71"), "", "", -1, {{0, "101001011110010100110000"}}},
      {"break table 1", Stream(1, 8, 8, "02 71"), "",
       "0 42 Error in Zenth/Compressed PixelArray encoding: Unimplemented BreakTable", -1, {}},
  };
  std::vector<std::string> sources;
  for (const Case &c : cases) sources.push_back("{ #10<" + c.stream + "> " + c.tail + " }");
  std::vector<std::string> masters = AsmAll(sources);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case &c = cases[n];
    SCOPED_TRACE(c.what);
    Ran r = Values(masters[n]);
    EXPECT_EQ(r.log, c.log);
    if (c.size >= 0) {
      ASSERT_EQ(r.stack.size(), 2u);  // lower bound and size
      EXPECT_EQ(IntegerFromAny(r.stack[1]), c.size);
    }
    if (c.bits.empty()) continue;
    ASSERT_EQ(r.stack.size(), 1u);
    Vector v = VectorFromAny(r.stack[0]);
    for (const auto &[from, want] : c.bits) EXPECT_EQ(Bits(v, from, INT(want.size())), want) << from;
  }
}

// MAKEPIXELARRAY over a stream of one line: the lines below the data read
// as 0; a "Zenth/adaptive" image cannot be read without hardware.
TEST(IPCompressed, PixelArraysTallerThanTheData) {
  std::vector<std::string> masters = AsmAll({
      "{ 4 8 1 1 0 1 SCALE #10<" + Stream(0, 8, 8, "02 8 71") + "> MAKEPIXELARRAY }",
      "{ 2 8 1 1 0 1 SCALE #12<0000000000080002> MAKEPIXELARRAY MASKPIXEL }",
      "{ #12<0002000000080002> }",
  });
  Ran r = Values(masters[0]);
  ASSERT_EQ(r.log, "");
  auto pa = static_cast<ImagerPixelArray::PixelArray>(r.stack[0].ref);
  EXPECT_TRUE(IPZenthCompressed::IsCompressedPixelArray(pa));
  ImagerSample::SampleBuffer b = ImagerSample::NewSamples(8);
  std::string rows;
  for (INT s = 0; s < 4; ++s) {
    ImagerPixelArray::GetSamples(pa, 0, s, 0, b, 0, 8);
    for (INT f = 0; f < 8; ++f) rows += char('0' + b->samples[f]);
    rows += ' ';
  }
  EXPECT_EQ(rows, "10000000 00000000 00000000 00000000 ");
  EXPECT_EQ(Values(masters[1]).log, "0 102 no hardware available for Zenth/Adaptive decompression");
  EXPECT_EQ(Values(masters[2]).log, "0 42 Error in Zenth/Adaptive PixelArray encoding");
}

// Encoder then decoder: synthetic pictures of many widths give back their
// pixels, through the plate coder and through a compressed pixel array.
TEST(IPCompressed, EncoderRoundTrips) {
  std::mt19937 rng(128);
  auto pixel = [&](INT s, INT f, INT lines, INT width, int kind) -> bool {
    if (kind != 1 && (s % 7 == 3 || s >= lines - 2)) return false;  // blank lines, trailing ones too
    switch (kind) {
      case 1: return true;                                          // all black
      case 2: return (s + f) & 1;                                   // alternating
      case 3: return (f % 8) < (s % 8);                             // 8-periodic halftone
      case 4: return rng() % 97 == 0;                               // sparse
      case 5: return rng() % 3 == 0;                                // dense
      case 6: return (f / 13 + s / 5) % 2 && (s / 9) % 3 != 0;      // blocks, repeated lines
      case 7: return f == (s * 37) % width || f == width - 1;       // far apart
      default: return false;                                        // all blank
    }
  };
  for (INT width : {8, 16, 24, 40, 264, 1000, 4104, 16408, 32760})
    for (int kind = 0; kind < 8; ++kind) {
      INT lines = width > 4104 ? 12 : 40, words = (width + 31) / 32;
      SCOPED_TRACE("width " + std::to_string(width) + " kind " + std::to_string(kind));
      std::vector<std::vector<uint32_t>> pic(size_t(lines), std::vector<uint32_t>(size_t(words), 0));
      for (INT s = 0; s < lines; ++s)
        for (INT f = 0; f < width; ++f)
          if (pixel(s, f, lines, width, kind)) pic[s][f >> 5] |= 0x80000000u >> (f & 31);
      ROPE data = EncodedLines(pic, width);
      EXPECT_EQ(Rope::Size(data) % 2, 0);
      ImagerPixelArray::PixelArray out = IPZenthCompressed::PixelArrayFromCompressedPixelVector(
          IPZenthCompressed::CreateVector(data), lines, width, nullptr);
      ImagerSample::SampleBuffer b = ImagerSample::NewSamples(width);
      for (INT s = 0; s < lines; ++s) {
        ImagerPixelArray::GetSamples(out, 0, s, 0, b, 0, width);
        for (INT f = 0; f < width; ++f)
          ASSERT_EQ(b->samples[f], (pic[s][f >> 5] >> (31 - (f & 31))) & 1) << s << " " << f;
      }
    }

  // A pixel array of 13 pixels a line: compressed 16 wide, its lines as tall.
  Imager::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {9, 13}}, 1);
  ImagerSample::Clear(m);
  for (INT s = 0; s < 6; ++s)
    for (INT f = 0; f < 13; ++f)
      if ((s * 5 + f * 3) % 4 == 0) ImagerSample::Put(m, {s, f}, 1);
  ImagerPixelArray::PixelArray in =
      ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), SFBox{{0, 0}, {9, 13}}, 0, true);
  ImagerPixelArray::PixelArray out = ZenthCompress::CompressPixelArray(in);
  ASSERT_EQ(out->sSize, 9);
  ASSERT_EQ(out->fSize, 16);
  EXPECT_TRUE(IPZenthCompressed::IsCompressedPixelArray(out));
  EXPECT_GT(Rope::Size(IPZenthCompressed::GetEncoding(out)), 7);
  ImagerSample::SampleBuffer b = ImagerSample::NewSamples(16);
  for (INT s = 0; s < 9; ++s) {
    ImagerPixelArray::GetSamples(out, 0, s, 0, b, 0, 16);
    for (INT f = 0; f < 16; ++f) ASSERT_EQ(b->samples[f], f < 13 ? ImagerSample::Get(m, {s, f}) : 0u) << s << " " << f;
  }
}

// A one-bit map's lines are read word by word at any bit offset in its
// storage; that stream is the same as the one read pixel by pixel (through
// another class of array) and decodes to the map's pixels.
TEST(IPCompressed, PixelArraysOfMapsCompressAlike) {
  std::mt19937 rng(97);
  struct Case {
    INT width, offset;  // the array's box starts offset pixels into the map's lines
  };
  for (Case c : {Case{13, 0}, Case{32, 0}, Case{100, 0}, Case{100, 5}, Case{1000, 39}, Case{64, 31}}) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " offset " + std::to_string(c.offset));
    const INT lines = 12;
    Imager::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines + 1, c.offset + c.width + 40}}, 1);
    ImagerSample::Clear(m);
    for (INT s = 0; s <= lines; ++s)
      for (INT f = 0; f < m->box.max.f; ++f)
        if (s != 4 && rng() % 5 < (s < 6 ? 1u : 3u)) ImagerSample::Put(m, {s, f}, 1);  // ink beside the box too
    const SFBox box{{1, c.offset}, {lines + 1, c.offset + c.width}};
    ImagerPixelArray::PixelArray in = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), box, 0, false);
    ImagerPixelArray::PixelArray other = ImagerPixelArray::Extract(in, 1, [](INT) -> INT { return 0; });
    ImagerPixelArray::PixelArray fast = ZenthCompress::CompressPixelArray(in);
    ImagerPixelArray::PixelArray slow = ZenthCompress::CompressPixelArray(other);
    ASSERT_TRUE(IPZenthCompressed::IsCompressedPixelArray(fast));
    EXPECT_EQ(Str(IPZenthCompressed::GetEncoding(fast)), Str(IPZenthCompressed::GetEncoding(slow)));
    const INT S = (c.width + 7) / 8 * 8;
    ASSERT_EQ(fast->fSize, S);
    ImagerSample::SampleBuffer b = ImagerSample::NewSamples(S);
    for (INT s = 0; s < lines; ++s) {
      ImagerPixelArray::GetSamples(fast, 0, s, 0, b, 0, S);
      for (INT f = 0; f < S; ++f)
        ASSERT_EQ(b->samples[f], f < c.width ? ImagerSample::Get(m, {s + 1, c.offset + f}) : 0u) << s << " " << f;
    }
  }
}

// Lines wider than the format holds (32760 pixels) stay packed, whole.
TEST(IPCompressed, ArraysTooWideToCompressStayPacked) {
  for (INT width : {32753, 32760, 32761, 33600, 40000}) {
    SCOPED_TRACE("width " + std::to_string(width));
    Imager::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {3, width}}, 1);
    ImagerSample::Clear(m);
    for (INT f : {INT{0}, width / 2, width - 1}) ImagerSample::Put(m, {1, f}, 1);
    ImagerPixelArray::PixelArray pa = ZenthCompress::CompressPixelArray(
        ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 0, false));
    ImagerSample::Clear(m);
    EXPECT_EQ(IPZenthCompressed::IsCompressedPixelArray(pa), width <= 32760);
    EXPECT_EQ(pa->fSize, width <= 32760 ? (width + 7) / 8 * 8 : width);
    for (INT f : {INT{0}, width / 2, width - 1}) EXPECT_EQ(ImagerPixelArray::Get(pa, 0, 1, f), 1u) << f;
    EXPECT_EQ(ImagerPixelArray::Get(pa, 0, 1, 1), 0u);
    EXPECT_EQ(ImagerPixelArray::Get(pa, 0, 2, width - 1), 0u);
  }
}

// A compressed pixel array moved into one-bit rasters: windows at odd
// places, replacing and or-ing, over a page of its own marks; the lines
// past the data move as blank.
TEST(IPCompressed, TransfersIntoRasters) {
  std::mt19937 rng(321);
  for (INT width : {8, 40, 1000}) {
    const INT lines = 20, tall = lines + 3, words = (width + 31) / 32;
    SCOPED_TRACE("width " + std::to_string(width));
    std::vector<std::vector<uint32_t>> pic(size_t(lines), std::vector<uint32_t>(size_t(words), 0));
    for (INT s = 0; s < lines; ++s)
      for (INT f = 0; f < width; ++f)
        if (rng() % 3 == 0) pic[s][f >> 5] |= 0x80000000u >> (f & 31);
    ImagerPixelArray::PixelArray pa = IPZenthCompressed::PixelArrayFromCompressedPixelVector(
        IPZenthCompressed::CreateVector(EncodedLines(pic, width)), tall, width, nullptr);
    auto at = [&](INT s, INT f) -> CARD { return s < lines ? (pic[s][f >> 5] >> (31 - (f & 31))) & 1 : 0; };
    struct Window {
      INT s, f, sSize, fSize;
    };
    for (Window w : {Window{0, 0, tall, width}, Window{3, width / 3, tall - 3, width - width / 3 - 1},
                     Window{lines - 2, 1, 5, width - 1}})
      for (ImagerSample::Function fn : {0u, 4u}) {
        SCOPED_TRACE("window at " + std::to_string(w.s) + " " + std::to_string(w.f) + " function " +
                     std::to_string(fn));
        const SFVec to{5, 7};
        Imager::SampleMap page = ImagerSample::NewSampleMap({{0, 0}, {tall + 10, width + 20}}, 1);
        auto mark = [](INT s, INT f) -> CARD { return (s * 7 + f * 5) % 11 < 4; };
        for (INT s = 0; s < tall + 10; ++s)
          for (INT f = 0; f < width + 20; ++f) ImagerSample::Put(page, {s, f}, mark(s, f));
        ImagerPixelArray::Transfer(pa, 0, w.s, w.f, page, to, {w.sSize, w.fSize}, fn);
        for (INT s = 0; s < tall + 10; ++s)
          for (INT f = 0; f < width + 20; ++f) {
            INT ps = s - to.s + w.s, pf = f - to.f + w.f;
            bool inside = s >= to.s && s < to.s + w.sSize && f >= to.f && f < to.f + w.fSize;
            CARD want = !inside ? mark(s, f) : fn == 0 ? at(ps, pf) : (at(ps, pf) | mark(s, f));
            ASSERT_EQ(ImagerSample::Get(page, {s, f}), want) << s << " " << f;
          }
      }
  }
}

}  // namespace
