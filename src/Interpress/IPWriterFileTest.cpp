// Masters the writer puts into real files, read back: pixel arrays of many
// bands of samples (the writer gathers about 64 KB of samples before each
// write) in every encoding equal the direct drawing.  In a thread world,
// since collected maps this large are counted memory with a finalizer.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "IPTestSupport.h"
#include "ImagerColor.h"
#include "ImagerFontTestSupport.h"
#include "ImagerInterpress.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "InterpressInterpreter.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

constexpr INT kSize = 120;
constexpr INT kInterleavedSwitch = 8;  // interleavedPixelArrays

std::string Bits(Imager::SampleMap map) {
  std::string out;
  for (INT y = 0; y < kSize; ++y)
    for (INT x = 0; x < kSize; ++x) out.push_back(ImagerSample::Get(map, {y, x}) != 0 ? '#' : '.');
  return out;
}

// lines x width samples of bits each: a frame and diagonal bands (one bit)
// or a ramp (eight bits).
ImagerPixelArray::PixelArray Pattern(INT lines, INT width, INT bits) {
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {lines, width}}, bits);
  for (INT s = 0; s < lines; ++s)
    for (INT f = 0; f < width; ++f)
      ImagerSample::Put(m, {s, f},
                        bits == 1 ? CARD(s == 0 || f == 0 || (s + f) % 7 < 3) : CARD((s * 7 + f * 3) % 256));
  return ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 6, true);
}

// A page drawn by draw into a master at path, and read back: the file's
// size, the reader's reports and the page drawn on a bitmap.
struct ReadBack {
  size_t size = 0;
  std::string log, bits;
};
ReadBack WriteAndReadBack(const std::function<void(Imager::Context)> &draw, const std::string &path) {
  ReadBack r;
  Failure made = Fails([&] {
    ImagerInterpress::Ref w = ImagerInterpress::Create(fonttest::R(path.c_str()));
    ImagerInterpress::DoPage(w, [&](Imager::Context c) { draw(c); });
    ImagerInterpress::Close(w);
  });
  EXPECT_FALSE(made.raised) << made.code << " " << made.text;
  std::stringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  const std::string master = bytes.str();
  r.size = master.size();
  auto record = [&](ErrorLevel level, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) {
    r.log += std::to_string(level) + " " + Str(explanation) + "; ";
  };
  InterpressInterpreter::Master m =
      InterpressInterpreter::FromRope(Big(master), LogProc(record), nullptr, nullptr, nullptr);
  EXPECT_NE(m, nullptr);
  Imager::SampleMap got = ImagerBackdoor::NewBitmap(kSize, kSize);
  if (m != nullptr) InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(got), LogProc(record), 1);
  r.bits = Bits(got);
  return r;
}

TEST(IPWriterFile, LargePixelArraysReadBackEqual) {
  ImagerPixelArray::PixelArray mask = Pattern(2100, 333, 1), ramp = Pattern(410, 300, 8);
  ImagerColor::ColorOperator gray = ImagerColor::NewColorOperatorGrayLinear(0, 255, 0, nullptr);
  auto draw = [&](Imager::Context c) {
    Imager::DoSave(c, [&] {
      Imager::ConcatT(c, ImagerTransformation::Scale(0.05f));
      Imager::MaskPixel(c, mask);
    });
    Imager::ConcatT(c, ImagerTransformation::Scale(0.25f));
    Imager::DrawSampledColor(c, ramp, gray, nullptr, {200, 40});
  };
  Imager::SampleMap want = ImagerBackdoor::NewBitmap(kSize, kSize);
  draw(ImagerBackdoor::BitmapContext(want));
  ASSERT_NE(Bits(want).find('#'), std::string::npos);
  const std::string path = fonttest::MakeRoot("ipwriterfile") + "large.ip";
  REF saved = ImagerSwitches::values[kInterleavedSwitch];
  ZM::Cleanup restore([&] { ImagerSwitches::values[kInterleavedSwitch] = saved; });
  for (BOOL interleaved : {true, false}) {
    SCOPED_TRACE(interleaved ? "interleaved" : "large vector");
    ImagerSwitches::values[kInterleavedSwitch] = interleaved ? saved : nullptr;
    ReadBack r = WriteAndReadBack(draw, path);
    EXPECT_GT(r.size, 3u * 65536);
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(r.bits == Bits(want));
  }
}

// A one-bit mask of more bytes than a sequence holds (16777215) goes out as
// a sequence and its continuations, and reads back as drawn directly.
TEST(IPWriterFile, MaskOverOneSequenceReadsBackEqual) {
  constexpr INT kLines = 4400, kWidth = 31000;  // 17 MB of lines
  ImagerSample::SampleMap m = ImagerSample::NewSampleMap({{0, 0}, {kLines, kWidth}}, 1);
  ImagerSample::SampleBuffer line = ImagerSample::NewSamples(kWidth);
  for (INT s = 0; s < kLines; ++s) {
    for (INT f = 0; f < kWidth; ++f) line->samples[f] = ImagerSample::Word((s / 100 + f / 300) % 2);
    ImagerSample::PutSamples(m, {s, 0}, {0, 1}, line, 0, kWidth);
  }
  ImagerPixelArray::PixelArray mask = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(m), m->box, 6, true);
  auto draw = [&](Imager::Context c) {
    Imager::ConcatT(c, ImagerTransformation::Scale(0.05f));
    Imager::MaskPixel(c, mask);
  };
  Imager::SampleMap want = ImagerBackdoor::NewBitmap(kSize, kSize);
  draw(ImagerBackdoor::BitmapContext(want));
  ASSERT_NE(Bits(want).find('#'), std::string::npos);
  ReadBack r = WriteAndReadBack(draw, fonttest::MakeRoot("ipwriterfile") + "continued.ip");
  EXPECT_GT(r.size, size_t(16777215));
  EXPECT_EQ(r.log, "");
  EXPECT_TRUE(r.bits == Bits(want));
}

// With the switch off, samples of more bytes than a sequence holds go out as
// a large vector and its continuations, and read back as drawn directly.
TEST(IPWriterFile, LargeVectorOverOneSequenceReadsBackEqual) {
  ImagerPixelArray::PixelArray ramp = Pattern(4100, 4100, 8);  // 16810000 samples
  ImagerColor::ColorOperator gray = ImagerColor::NewColorOperatorGrayLinear(0, 255, 0, nullptr);
  auto draw = [&](Imager::Context c) {
    Imager::ConcatT(c, ImagerTransformation::Scale(0.025f));
    Imager::DrawSampledColor(c, ramp, gray, nullptr, {400, 400});
  };
  Imager::SampleMap want = ImagerBackdoor::NewBitmap(kSize, kSize);
  draw(ImagerBackdoor::BitmapContext(want));
  ASSERT_NE(Bits(want).find('#'), std::string::npos);
  REF saved = ImagerSwitches::values[kInterleavedSwitch];
  ZM::Cleanup restore([&] { ImagerSwitches::values[kInterleavedSwitch] = saved; });
  ImagerSwitches::values[kInterleavedSwitch] = nullptr;
  ReadBack r = WriteAndReadBack(draw, fonttest::MakeRoot("ipwriterfile") + "vector.ip");
  EXPECT_GT(r.size, size_t(16777215));
  EXPECT_EQ(r.log, "");
  EXPECT_TRUE(r.bits == Bits(want));
}

}  // namespace
