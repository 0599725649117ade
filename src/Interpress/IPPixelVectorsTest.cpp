// Pixel vectors of masters: packed samples of 1 to 32 bits, interleaved
// and planar, read through MAKEPIXELARRAY and drawn as the same samples in
// a plain vector draw; reduced samples; bad headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "IPImager.h"
#include "IPTestSupport.h"
#include "Imager.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

std::string Hex(const std::vector<uint8_t> &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

// "Zenth/Packed" data: the header, then lines of samples padded to 32 bits.
std::vector<uint8_t> Packed(INT bps, INT perLine, const std::vector<uint64_t> &samples, INT trailing = 0) {
  std::vector<uint8_t> out = {uint8_t(bps >> 8), uint8_t(bps), uint8_t(perLine >> 8), uint8_t(perLine)};
  size_t bytesPerLine = (size_t(bps) * perLine + 31) / 32 * 4;
  size_t lines = samples.size() / perLine;
  std::vector<uint8_t> body(lines * bytesPerLine, 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    size_t bit = (i / perLine) * bytesPerLine * 8 + (i % perLine) * bps;
    for (INT k = 0; k < bps; ++k)
      if ((samples[i] >> (bps - 1 - k)) & 1) body[(bit + k) / 8] |= uint8_t(0x80 >> ((bit + k) % 8));
  }
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), size_t(trailing), 0xA5);
  return out;
}

struct Ran {
  std::vector<Any> stack;  // what the body left, bottom first
  std::string log;
};

// Runs body on a state of its own over a 16 x 16 bitmap.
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

std::vector<CARD> Layer(ImagerPixelArray::PixelArray pa, INT layer) {
  std::vector<CARD> out;
  ImagerSample::SampleBuffer b = ImagerSample::NewSamples(pa->fSize);
  for (INT s = 0; s < pa->sSize; ++s) {
    ImagerPixelArray::GetSamples(pa, layer, s, 0, b, 0, pa->fSize);
    for (INT f = 0; f < pa->fSize; ++f) out.push_back(b->samples[f]);
  }
  return out;
}

constexpr uint64_t kMaxCard = 16777215;

// Every width of sample, interleaved and planar: the packed pixel array
// holds the samples (those above the maximum reduced modulo max + 1), and
// the vector's elements are the stored samples.
TEST(IPPixelVectors, PackedWidthsAndLayouts) {
  const INT x = 3, y = 5, spp = 3;
  std::mt19937_64 rng(96);
  struct Case {
    INT bps;
    bool interleaved;
    std::vector<uint64_t> samples;  // in the data's order
  };
  std::vector<Case> cases;
  std::vector<std::string> sources;
  for (INT bps = 1; bps <= 32; ++bps)
    for (bool inter : {true, false}) {
      Case c{bps, inter, {}};
      uint64_t mask = (uint64_t{1} << bps) - 1;
      for (INT i = 0; i < x * y * spp; ++i) c.samples.push_back(i == 0 ? mask : rng() & mask);
      INT perLine = inter ? y * spp : y;
      std::string seq = "#9<" + Hex(Packed(bps, perLine, c.samples, 3)) + ">";
      sources.push_back("{ " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(spp) + " " +
                        std::to_string(std::min(mask, kMaxCard)) + " " + (inter ? "1" : "0") + " 1 SCALE " + seq +
                        " MAKEPIXELARRAY " + seq + " }");
      cases.push_back(c);
    }
  std::vector<std::string> masters = AsmAll(sources);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case &c = cases[n];
    SCOPED_TRACE("bits " + std::to_string(c.bps) + (c.interleaved ? " interleaved" : " planar"));
    Ran r = Values(masters[n]);
    ASSERT_EQ(r.log, "");
    ASSERT_EQ(r.stack.size(), 2u);
    Vector v = VectorFromAny(r.stack[1]);
    EXPECT_EQ(Shape(v).size, x * y * spp);  // the trailing bytes make no line
    for (INT i = 0; i < x * y * spp; ++i) ASSERT_EQ(CARD(GetInteger(v, i)), CARD(c.samples[i])) << i;
    auto pa = static_cast<ImagerPixelArray::PixelArray>(r.stack[0].ref);
    ASSERT_EQ(pa->sSize, x);
    ASSERT_EQ(pa->fSize, y);
    uint64_t max = std::min((uint64_t{1} << c.bps) - 1, kMaxCard);
    for (INT layer = 0; layer < spp; ++layer) {
      EXPECT_EQ(ImagerPixelArray::MaxSampleValue(pa, layer), CARD(max));
      std::vector<CARD> got = Layer(pa, layer);
      for (INT s = 0; s < x; ++s)
        for (INT f = 0; f < y; ++f) {
          uint64_t stored = c.interleaved ? c.samples[(s * y + f) * spp + layer] : c.samples[(layer * x + s) * y + f];
          ASSERT_EQ(got[s * y + f], CARD(stored > max ? stored % (max + 1) : stored)) << layer << " " << s << " " << f;
        }
    }
  }
}

// Runs of samples read from any start and of any length, over lines long
// enough to hold whole bytes of samples between partial ones: every width,
// planar one layer (samples one after another) and interleaved three.
TEST(IPPixelVectors, PackedRunsFromAnyStart) {
  const INT x = 2, y = 41;
  std::mt19937_64 rng(41);
  struct Case {
    INT bps, spp;
    std::vector<uint64_t> samples;
  };
  std::vector<Case> cases;
  std::vector<std::string> sources;
  for (INT bps = 1; bps <= 32; ++bps)
    for (INT spp : {1, 3}) {
      Case c{bps, spp, {}};
      uint64_t mask = (uint64_t{1} << bps) - 1;
      for (INT i = 0; i < x * y * spp; ++i) c.samples.push_back(rng() & mask);
      std::string seq = "#9<" + Hex(Packed(bps, y * spp, c.samples)) + ">";
      sources.push_back("{ " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(spp) + " " +
                        std::to_string(std::min(mask, kMaxCard)) + " 1 1 SCALE " + seq + " MAKEPIXELARRAY }");
      cases.push_back(c);
    }
  std::vector<std::string> masters = AsmAll(sources);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case &c = cases[n];
    SCOPED_TRACE("bits " + std::to_string(c.bps) + " samples a pixel " + std::to_string(c.spp));
    Ran r = Values(masters[n]);
    ASSERT_EQ(r.log, "");
    auto pa = static_cast<ImagerPixelArray::PixelArray>(r.stack[0].ref);
    uint64_t max = std::min((uint64_t{1} << c.bps) - 1, kMaxCard);
    ImagerSample::SampleBuffer b = ImagerSample::NewSamples(y + 2);
    for (INT s = 0; s < x; ++s)
      for (INT layer = 0; layer < c.spp; layer += 2)
        for (INT f = 0; f < y; ++f)
          for (INT count : {1, 7, 8, 9, 17, y - f})
            if (f + count <= y) {
              b->samples[1 + count] = 0xDEAD;
              ImagerPixelArray::GetSamples(pa, layer, s, f, b, 1, count);
              for (INT k = 0; k < count; ++k) {
                uint64_t stored = c.samples[(s * y + f + k) * c.spp + layer];
                ASSERT_EQ(b->samples[1 + k], CARD(stored > max ? stored % (max + 1) : stored))
                    << s << " " << layer << " " << f << "+" << k;
              }
              ASSERT_EQ(b->samples[1 + count], 0xDEADu) << "written past the run";
            }
  }
}

// A reduced sample and a maximum a layer; a shape that does not suit the
// data takes the general path over the elements; headers out of range.
TEST(IPPixelVectors, PackedMaximaShapesAndHeaders) {
  std::vector<uint64_t> nibbles = {13, 9, 0, 15, 10, 1, 2, 3};
  std::string seq = "#9<" + Hex(Packed(4, 4, nibbles)) + ">";
  std::vector<std::string> masters = AsmAll({
      "{ 2 4 1 9 0 1 SCALE " + seq + " MAKEPIXELARRAY }",
      "{ 2 2 2 3 11 2 MAKEVEC 1 1 SCALE " + seq + " MAKEPIXELARRAY }",
      "{ 4 2 1 15 0 1 SCALE " + seq + " MAKEPIXELARRAY }",
      "{ #9<00000004> }",
      "{ #9<00210004> }",
      "{ #9<000100> }",
  });
  Ran r = Values(masters[0]);
  ASSERT_EQ(r.log, "");
  auto pa = static_cast<ImagerPixelArray::PixelArray>(r.stack[0].ref);
  EXPECT_EQ(Layer(pa, 0), (std::vector<CARD>{3, 9, 0, 5, 0, 1, 2, 3}));

  r = Values(masters[1]);  // interleaved pairs: layer 0 max 3, layer 1 max 11
  ASSERT_EQ(r.log, "");
  pa = static_cast<ImagerPixelArray::PixelArray>(r.stack[0].ref);
  EXPECT_EQ(ImagerPixelArray::MaxSampleValue(pa, 1), 11u);
  EXPECT_EQ(Layer(pa, 0), (std::vector<CARD>{1, 0, 2, 2}));
  EXPECT_EQ(Layer(pa, 1), (std::vector<CARD>{9, 3, 1, 3}));

  r = Values(masters[2]);  // 4 x 2 of the 8 elements, through the general path
  ASSERT_EQ(r.log, "");
  pa = static_cast<ImagerPixelArray::PixelArray>(r.stack[0].ref);
  EXPECT_EQ(Layer(pa, 0), (std::vector<CARD>{13, 9, 0, 15, 10, 1, 2, 3}));

  for (size_t n = 3; n < masters.size(); ++n)
    EXPECT_EQ(Values(masters[n]).log, "0 1 out-of-range parameter (sequencePackedPixelVector)") << n;
}

// One bit a pixel: a packed mask prints as the same samples in a plain vector.
TEST(IPPixelVectors, PackedMaskPrintsAsPlainVector) {
  const INT x = 24, y = 37;
  std::mt19937 rng(7);
  std::vector<uint64_t> bits;
  std::string plain;
  for (INT i = 0; i < x * y; ++i) {
    bits.push_back(rng() & 1);
    plain += std::to_string(bits.back()) + " ";
  }
  std::string head = std::to_string(x) + " " + std::to_string(y) + " 1 1 0 2 SCALE ";
  std::vector<std::string> masters = AsmAll({
      "Interpress/Zenth/3.0 BEGIN { } { " + head + "#9<" + Hex(Packed(1, y, bits)) + "> MAKEPIXELARRAY MASKPIXEL } END",
      "Interpress/Zenth/3.0 BEGIN { } { " + head + plain + std::to_string(x * y) + " MAKEVEC MAKEPIXELARRAY MASKPIXEL } END",
  });
  std::vector<Imager::SampleMap> pages;
  for (const std::string &m : masters) {
    std::string log;
    auto record = [&](ErrorLevel, ImagerError::ErrorCode, ROPE e, Atom::PropList) { log += Str(e); };
    InterpressInterpreter::Master master =
        InterpressInterpreter::FromRope(Flat(m), LogProc(record), nullptr, nullptr, nullptr);
    ASSERT_NE(master, nullptr);
    pages.push_back(ImagerBackdoor::NewBitmap(80, 80));
    InterpressInterpreter::DoPage(master, 1, ImagerBackdoor::BitmapContext(pages.back()), LogProc(record), 1);
    EXPECT_EQ(log, "");
  }
  int ink = 0;
  for (INT s = 0; s < 80; ++s)
    for (INT f = 0; f < 80; ++f) {
      ink += ImagerSample::Get(pages[1], {s, f}) != 0;
      ASSERT_EQ(ImagerSample::Get(pages[0], {s, f}), ImagerSample::Get(pages[1], {s, f})) << s << " " << f;
    }
  EXPECT_GT(ink, 100);
}

}  // namespace
