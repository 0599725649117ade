// Compressed pixel vectors: hand-made streams of each code class decode as
// their codes say; the encoder's streams decode to the pixels it was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
  for (Case c : {Case{13, 0}, Case{32, 0}, Case{100, 0}, Case{100, 5}, Case{1000, 39}, Case{64, 31}, Case{100, 8},
                 Case{203, 16}, Case{1000, 40}}) {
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

// The encoder's choices written out plainly, nybble by nybble over whole
// lines, into a string of bits: what the encoder must write, bit for bit.
struct PlainCoder {
  INT S, words, rawLimit, smallLimit;
  std::string bits;
  INT pEstimate = 0, runOfDeltas = 0, pendingBlank = 0, sent = 0;

  explicit PlainCoder(INT s) : S(s), words((s + 31) / 32), rawLimit(67 * s / 400), smallLimit(s / 400) {
    Put(0, 16);
    Put(8, 16);
    Put(uint32_t(S), 16);
    Put(112, 8);
  }
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits += char('0' + ((v >> i) & 1));
  }
  static uint32_t Nybble(const std::vector<uint32_t> &w, INT q) { return (w[size_t(q / 8)] >> (28 - 4 * (q % 8))) & 15; }
  INT Count(const std::vector<uint32_t> &w) const {
    INT n = 0;
    for (INT q = 0; q < 8 * words; ++q) n += Nybble(w, q) != 0;
    return n;
  }
  void Code(const std::vector<uint32_t> &w) {
    static const int kClass[16] = {0, 3, 2, -4, 1, -5, -6, -7, 0, -9, -10, -11, -12, -13, -14, -15};
    int64_t n = 0;
    for (INT q = 0; q < 8 * words; ++q) {
      uint32_t v = Nybble(w, q);
      if (v == 0) {
        ++n;
        continue;
      }
      for (; n >= 4032; n -= 4032) Put(0xFF0, 12);
      if (n >= 64) Put(0xC00 + uint32_t(n / 64) * 16, 12), n %= 64;
      int e = kClass[v];
      if (n > 25 || (e < 0 && n > 1)) Put(0xC00 + uint32_t(n) * 16 + v, 12);
      else if (e >= 0 && n == 0) Put(uint32_t(8 + e), 4);
      else if (e >= 0) Put(uint32_t(4 * n + e), 8);
      else Put(uint32_t(96 + n - 2 * e), 8);
      n = 0;
    }
  }
  void Send(uint32_t mode, const std::vector<uint32_t> &line, const std::vector<uint32_t> *coded) {
    Put(mode, 8);
    ++sent;
    runOfDeltas = mode == 1 ? runOfDeltas + 1 : 0;
    if (coded != nullptr) return Code(*coded);
    for (INT b = 0; b < (S + 7) / 8; ++b) Put((line[size_t(b / 4)] >> (24 - 8 * (b % 4))) & 0xFF, 8);
  }
  void Line(const std::vector<uint32_t> &line, const std::vector<uint32_t> &previous) {
    INT estimate = Count(line), previousEstimate = pEstimate;
    pEstimate = estimate;
    if (estimate == 0) {
      ++pendingBlank;
      return;
    }
    for (; pendingBlank > 0; --pendingBlank) Put(2, 8), ++sent;
    std::vector<uint32_t> lin(static_cast<size_t>(words)), htn(static_cast<size_t>(words));
    for (INT w = 0; w < words; ++w) {
      lin[size_t(w)] = line[size_t(w)] ^ previous[size_t(w)];
      htn[size_t(w)] = line[size_t(w)] ^ (line[size_t(w)] >> 8 | (w > 0 ? line[size_t(w - 1)] << 24 : 0));
    }
    INT linEstimate = -1, htnEstimate = Count(htn);  // counted before the bytes past the line are cut
    for (INT b = (S + 7) / 8; b < 4 * words; ++b) htn[size_t(b / 4)] &= ~(0xFFu << (24 - 8 * (b % 4)));
    auto plainOrRaw = [&] { estimate >= rawLimit ? Send(0, line, nullptr) : Send(2, line, &line); };
    auto deltaOrRaw = [&] { linEstimate >= rawLimit ? Send(0, line, nullptr) : Send(1, line, &lin); };
    if (estimate < smallLimit) return plainOrRaw();
    if (2 * std::abs(estimate - previousEstimate) < estimate && runOfDeltas < 15) {
      linEstimate = Count(lin);
      if (linEstimate < smallLimit) return deltaOrRaw();
    }
    if (htnEstimate < estimate) {
      if (linEstimate > 0 && linEstimate < htnEstimate) return deltaOrRaw();
      return htnEstimate > rawLimit ? Send(0, line, nullptr) : Send(3, line, &htn);
    }
    if (linEstimate >= 0 && linEstimate < estimate) return deltaOrRaw();
    plainOrRaw();
  }
  // The whole stream's bits, unpadded.
  std::string End() {
    if (sent == 0) Put(2, 8), sent = 1;
    Put(113, 8);
    return bits;
  }
};

std::string Packed(std::string bits) {
  while (bits.size() % 16 != 0) bits += '0';
  std::string out;
  for (size_t i = 0; i < bits.size(); i += 8) out += char(std::stoi(bits.substr(i, 8), nullptr, 2));
  return out;
}

// The encoder's streams, through the rope and through a bit sink, are the
// plain coder's bit for bit: every line mode, long gaps, lines ending inside
// a word, runs of similar lines, blank lines between and after.
TEST(IPCompressed, EncoderWritesWhatAPlainCoderWrites) {
  std::mt19937 rng(2128);
  const int kKinds = 9;
  auto pixel = [&](INT s, INT f, INT width, int kind) -> bool {
    switch (kind) {
      case 0: return s % 5 != 2 && rng() % 53 == 0;                        // sparse
      case 1: return rng() % 3 == 0;                                        // dense: raw
      case 2: return (f / 3 + s / 20) % 4 == 0 && s != 43;                  // 20 lines alike: deltas
      case 3: return (f % 8) < ((s / 2) % 8) && (f / 512) % 2 == 0;         // 8-periodic: predicted
      case 4: return f == width - 1 || (f == (s * 4100) % width && s % 3 == 0);  // far apart
      case 5: return f >= width - 16 + 4 * (s % 3);                         // ink at the line's end
      case 6: return (f / 7) % 5 != 0 && (s / 4) % 3 == 0 && rng() % 4 != 0;  // text-like bands
      case 7: return s % 4 == 0 && (f * 13 + s) % 29 < 3 + (s / 4) % 20;    // from plain to raw
      default: return s < 3 && f % 17 == 0;                                 // trailing blank lines
    }
  };
  for (INT width : {8, 16, 24, 40, 56, 64, 72, 96, 264, 1000, 2552, 4104, 16408, 32760})
    for (int kind = 0; kind < kKinds; ++kind) {
      INT lines = width > 4104 ? 14 : 48, words = (width + 31) / 32;
      SCOPED_TRACE("width " + std::to_string(width) + " kind " + std::to_string(kind));
      std::vector<std::vector<uint32_t>> pic(size_t(lines), std::vector<uint32_t>(size_t(words), 0));
      for (INT s = 0; s < lines; ++s)
        for (INT f = 0; f < width; ++f)
          if (pixel(s, f, width, kind)) pic[size_t(s)][size_t(f >> 5)] |= 0x80000000u >> (f & 31);
      PlainCoder plain(width);
      std::vector<uint32_t> zeros(size_t(words), 0);
      for (INT s = 0; s < lines; ++s) plain.Line(pic[size_t(s)], s == 0 ? zeros : pic[size_t(s - 1)]);
      const std::string want = plain.End();
      EXPECT_EQ(Str(EncodedLines(pic, width)), Packed(want));

      INT next = 0;
      auto source = [&]() -> ZenthCompress::Lines {
        if (next >= lines) return {nullptr, nullptr};
        ++next;
        return {pic[size_t(next - 1)].data(), next == 1 ? zeros.data() : pic[size_t(next - 2)].data()};
      };
      std::string got;
      auto sink = [&](CARD value, INT n) {
        ASSERT_TRUE(n == 4 || n == 8 || n == 12 || n == 16) << n;
        for (INT i = n - 1; i >= 0; --i) got += char('0' + ((value >> i) & 1));
      };
      ZenthCompress::PlateResult r =
          ZenthCompress::CompressPlate(width, ZenthCompress::LineSource(source), ZenthCompress::BitSink(sink));
      EXPECT_EQ(got, want);
      EXPECT_EQ(r.bytes, INT(want.size() + 7) / 8);
      EXPECT_EQ(r.lines, plain.sent);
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

// A one-bit map of random pixels, one in `odds` set, lines where blank(s)
// left white.
Imager::SampleMap RandomMap(std::mt19937 &rng, INT lines, INT width, unsigned odds, bool (*blank)(INT)) {
  Imager::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, 1);
  ImagerSample::Clear(m);
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f)
      if (!blank(s) && rng() % odds == 0) ImagerSample::Put(m, {s, f}, 1);
  return m;
}

// The pixel array over the whole of m.
ImagerPixelArray::PixelArray Whole(Imager::SampleMap m) {
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 0, false);
}

}  // namespace


// A map's lines coded on the host helper while the caller goes on give the
// array over the whole map the stream the array's pixels give one by one;
// a start for another map, or for none, leaves an array coded when asked;
// maps the format cannot hold are not started.
TEST(IPCompressed, MapsCodedMeanwhileCodeAlike) {
  std::mt19937 rng(5150);
  auto map = [&](INT lines, INT width) { return RandomMap(rng, lines, width, 4, [](INT s) { return s % 7 == 3; }); };
  auto whole = Whole;
  // The stream of the array's pixels taken one by one (never started).
  auto byPixels = [](ImagerPixelArray::PixelArray pa) {
    return Str(IPZenthCompressed::GetEncoding(
        ZenthCompress::CompressPixelArray(ImagerPixelArray::Extract(pa, 1, [](INT) -> INT { return 0; }))));
  };
  Imager::SampleMap a = map(40, 300), b = map(25, 77), c = map(30, 1);
  struct Case {
    const char *name;
    Imager::SampleMap started, coded;
  };
  for (Case k : {Case{"started", a, a}, Case{"started, then another coded", b, a}, Case{"narrow", c, c},
                 Case{"none started", nullptr, b}}) {
    SCOPED_TRACE(k.name);
    if (k.started != nullptr) {
      EXPECT_TRUE(ZenthCompress::StartCompressing(k.started));
    }
    ImagerPixelArray::PixelArray pa = whole(k.coded);
    EXPECT_EQ(Str(IPZenthCompressed::GetEncoding(ZenthCompress::CompressPixelArray(pa))), byPixels(pa));
  }
  // A second start ends the first; the first map's array is then coded when asked.
  EXPECT_TRUE(ZenthCompress::StartCompressing(a));
  EXPECT_TRUE(ZenthCompress::StartCompressing(b));
  EXPECT_EQ(Str(IPZenthCompressed::GetEncoding(ZenthCompress::CompressPixelArray(whole(a)))), byPixels(whole(a)));
  EXPECT_EQ(Str(IPZenthCompressed::GetEncoding(ZenthCompress::CompressPixelArray(whole(b)))), byPixels(whole(b)));
  // Part of a started map is coded when asked, from its own pixels.
  EXPECT_TRUE(ZenthCompress::StartCompressing(a));
  ImagerPixelArray::PixelArray part =
      ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(a), {{5, 0}, {40, 300}}, 0, false);
  EXPECT_EQ(Str(IPZenthCompressed::GetEncoding(ZenthCompress::CompressPixelArray(part))), byPixels(part));
  // Ended unused: the map's array is coded when asked, from its pixels as they are then.
  EXPECT_TRUE(ZenthCompress::StartCompressing(b));
  ZenthCompress::EndCompressing();
  ImagerSample::Put(b, {3, 3}, 1 - ImagerSample::Get(b, {3, 3}));
  EXPECT_EQ(Str(IPZenthCompressed::GetEncoding(ZenthCompress::CompressPixelArray(whole(b)))), byPixels(whole(b)));
  EXPECT_FALSE(ZenthCompress::StartCompressing(nullptr));
  EXPECT_FALSE(ZenthCompress::StartCompressing(ImagerSample::NewSampleMap({{0, 0}, {2, 40000}}, 1)));
  EXPECT_FALSE(ZenthCompress::StartCompressing(ImagerSample::NewSampleMap({{0, 0}, {4, 10}}, 8)));
  EXPECT_FALSE(ZenthCompress::StartCompressing(ImagerSample::NewSampleMap({{0, 0}, {0, 10}}, 1)));
}

// An array whose stream is lent from the coder's storage: in the loan it
// reads as the copied array does; a reader other than the master writer
// makes it a copy that outlives the loan; one the writer alone read reads
// nothing once the storage is coded over (the Imager's error, never the
// other map's bytes), also after a loan that ended by an error.
TEST(IPCompressed, LentStreamsAreNeverReadOnceTheirStorageIsReused) {
  std::mt19937 rng(77);
  auto map = [&](INT lines, INT width) { return RandomMap(rng, lines, width, 3, [](INT) { return false; }); };
  auto whole = Whole;
  auto pixels = [](ImagerPixelArray::PixelArray pa) {
    std::string out;
    ImagerSample::SampleBuffer b = ImagerSample::NewSamples(pa->fSize);
    for (INT s = 0; s < pa->sSize; ++s) {
      ImagerPixelArray::GetSamples(pa, 0, s, 0, b, 0, pa->fSize);
      for (INT f = 0; f < pa->fSize; ++f) out += char('0' + b->samples[f]);
    }
    return out;
  };
  auto bytes = [](ImagerPixelArray::PixelArray pa) {
    IPZenthCompressed::EncodedBytes e = IPZenthCompressed::GetEncodedBytes(pa);
    return std::string(reinterpret_cast<const char *>(e.bytes), size_t(e.size));
  };
  const INT kBadStream = static_cast<INT>(ImagerError::ErrorCode::invalidCompressedSequence);
  Imager::SampleMap a = map(60, 500), other = map(70, 520);
  ImagerPixelArray::PixelArray copied = ZenthCompress::CompressPixelArray(whole(a));
  const std::string stream = Str(IPZenthCompressed::GetEncoding(copied)), want = pixels(copied);
  // Codes over the kept storage (the next page's mask).
  auto reuse = [&] { ZenthCompress::CompressPixelArray(whole(other)); };
  ROPE taken = nullptr;  // an encoding taken in the loan, read after it
  struct Case {
    const char *name;
    bool started;
    std::function<void(ImagerPixelArray::PixelArray)> inLoan;
    bool readsOn;
  };
  const Case cases[] = {
      {"written only", true, [&](ImagerPixelArray::PixelArray lent) { EXPECT_EQ(bytes(lent), stream); }, false},
      {"written only, coded when asked", false,
       [&](ImagerPixelArray::PixelArray lent) { EXPECT_EQ(bytes(lent), stream); }, false},
      {"pixels read", true, [&](ImagerPixelArray::PixelArray lent) { EXPECT_EQ(pixels(lent), want); }, true},
      {"pixel of the last line read", false,
       [&](ImagerPixelArray::PixelArray lent) {
         ImagerSample::SampleBuffer b = ImagerSample::NewSamples(1);
         ImagerPixelArray::GetSamples(lent, 0, 59, 7, b, 0, 1);
         EXPECT_EQ(b->samples[0], ImagerSample::Get(a, {59, 7}));
       },
       true},
      {"encoding taken", true,
       [&](ImagerPixelArray::PixelArray lent) {
         taken = IPZenthCompressed::GetEncoding(lent);
         reuse();  // within the loan: other coding takes storage of its own
       },
       true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    if (k.started) {
      EXPECT_TRUE(ZenthCompress::StartCompressing(a));
    }
    ImagerPixelArray::PixelArray kept = nullptr;
    ZenthCompress::WithCompressedPixelArray(whole(a), [&](ImagerPixelArray::PixelArray lent) {
      EXPECT_TRUE(IPZenthCompressed::IsCompressedPixelArray(lent));
      k.inLoan(lent);
      kept = lent;
    });
    reuse();
    if (taken != nullptr) {
      EXPECT_EQ(Str(taken), stream);
      taken = nullptr;
    }
    if (k.readsOn) {
      EXPECT_EQ(pixels(kept), want);
      EXPECT_EQ(bytes(kept), stream);
      EXPECT_EQ(Str(IPZenthCompressed::GetEncoding(kept)), stream);
    } else {
      EXPECT_EQ(Fails([&] { bytes(kept); }).code, kBadStream);
      EXPECT_EQ(Fails([&] { IPZenthCompressed::GetEncoding(kept); }).code, kBadStream);
      EXPECT_EQ(Fails([&] { pixels(kept); }).code, kBadStream);
    }
  }
  // A loan ended by an error: the array reads no more, the storage serves on.
  ImagerPixelArray::PixelArray kept = nullptr;
  EXPECT_TRUE(Fails([&] {
                ZenthCompress::WithCompressedPixelArray(whole(a), [&](ImagerPixelArray::PixelArray lent) {
                  kept = lent;
                  ImagerError::RaiseError(ImagerError::ErrorCode::bug, "stop");
                });
              }).raised);
  reuse();
  EXPECT_EQ(Fails([&] { bytes(kept); }).code, kBadStream);
  ZenthCompress::WithCompressedPixelArray(whole(a), [&](ImagerPixelArray::PixelArray lent) {
    EXPECT_EQ(bytes(lent), stream);
  });
  // Lines the format cannot hold: a packed copy, read as ever.
  Imager::SampleMap wide = map(2, 40000);
  ZenthCompress::WithCompressedPixelArray(whole(wide), [&](ImagerPixelArray::PixelArray lent) { kept = lent; });
  reuse();
  EXPECT_FALSE(IPZenthCompressed::IsCompressedPixelArray(kept));
  EXPECT_EQ(pixels(kept), pixels(whole(wide)));
}

// A coding that clears its map behind it gives the stream of the map's
// pixels and leaves the map's lines zero, also a blank map; only its starter
// ends it (another start is refused, an end for any leaves it); lines that
// are not whole words are coded but not cleared.
TEST(IPCompressed, MapsClearedBehindTheirCodingCodeAlike) {
  std::mt19937 rng(2718);
  auto ink = [&](Imager::SampleMap m) {
    for (INT s = 0; s < m->box.max.s; ++s)
      for (INT f = 0; f < m->box.max.f; ++f)
        if (s % 5 != 2 && rng() % 3 == 0) ImagerSample::Put(m, {s, f}, 1);
    return m;
  };
  auto map = [](INT lines, INT width) {
    Imager::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, 1);
    ImagerSample::Clear(m);
    return m;
  };
  auto whole = [](Imager::SampleMap m) {
    return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 0, false);
  };
  auto stream = [](ImagerPixelArray::PixelArray pa) {
    return Str(IPZenthCompressed::GetEncoding(ZenthCompress::CompressPixelArray(pa)));
  };
  auto words = [](Imager::SampleMap m) {
    const uint32_t *w = m->base.word;
    return std::vector<uint32_t>(w, w + m->box.max.s * m->bitsPerLine / 32);
  };
  // Lines of 333 bits over another map's storage.
  Imager::SampleMap store = map(31, 400);
  Imager::SampleMap odd = ImagerSample::UnsafeNewSampleMap({{0, 0}, {30, 300}}, 1, 333, store->base, store,
                                                           ImagerSample::WordsForMap({31, 400}, 1));
  struct Case {
    const char *name;
    Imager::SampleMap m;
    bool blank, cleared, takenBeforeEnd;
  } cases[] = {
      {"inked, taken by its array", ink(map(40, 300)), false, true, true},
      {"inked, ended unused", ink(map(17, 64)), false, true, false},
      {"blank", map(20, 100), true, true, false},
      {"lines of no whole words", ink(odd), false, false, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string want = k.blank ? "" : stream(ImagerPixelArray::Extract(whole(k.m), 1, [](INT) -> INT { return 0; }));
    const std::vector<uint32_t> before = k.m == odd ? words(store) : words(k.m);
    ASSERT_TRUE(ZenthCompress::StartCompressing(k.m, true));
    EXPECT_EQ(ZenthCompress::IsBlank(k.m), k.blank);
    if (k.takenBeforeEnd) {
      EXPECT_EQ(stream(whole(k.m)), want);
    }
    EXPECT_EQ(ZenthCompress::EndCompressing(k.m), k.cleared);
    EXPECT_FALSE(ZenthCompress::EndCompressing(k.m)) << "told once";
    if (k.m == odd) {
      EXPECT_EQ(words(store), before);
    } else {
      EXPECT_EQ(words(k.m), k.cleared ? std::vector<uint32_t>(before.size(), 0) : before);
    }
  }
  // Another start waits for the clearing coding's own end; an end for any
  // coding leaves it.
  Imager::SampleMap a = ink(map(40, 300)), b = ink(map(10, 50));
  const std::string wantA = stream(ImagerPixelArray::Extract(whole(a), 1, [](INT) -> INT { return 0; }));
  ASSERT_TRUE(ZenthCompress::StartCompressing(a, true));
  EXPECT_FALSE(ZenthCompress::StartCompressing(b));
  ZenthCompress::EndCompressing();
  EXPECT_FALSE(ZenthCompress::EndCompressing(b));
  EXPECT_EQ(stream(whole(a)), wantA);
  EXPECT_TRUE(ZenthCompress::EndCompressing(a));
  EXPECT_TRUE(ZenthCompress::StartCompressing(b));
  ZenthCompress::EndCompressing();
}
