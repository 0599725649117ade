// Masters the writer puts into real files, read back: pixel arrays of many
// bands of samples (the writer gathers about 64 KB of samples before each
// write) in every encoding equal the direct drawing.  In a thread world,
// since collected maps this large are counted memory with a finalizer.
#include <gtest/gtest.h>

#include <fstream>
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
    Failure made = Fails([&] {
      ImagerInterpress::Ref w = ImagerInterpress::Create(fonttest::R(path.c_str()));
      ImagerInterpress::DoPage(w, [&](Imager::Context c) { draw(c); });
      ImagerInterpress::Close(w);
    });
    ASSERT_FALSE(made.raised) << made.code << " " << made.text;
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string master = bytes.str();
    EXPECT_GT(master.size(), 3u * 65536);
    std::string log;
    auto record = [&](ErrorLevel level, ImagerError::ErrorCode, ROPE explanation, Atom::PropList) {
      log += std::to_string(level) + " " + Str(explanation) + "; ";
    };
    InterpressInterpreter::Master m =
        InterpressInterpreter::FromRope(Big(master), LogProc(record), nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    Imager::SampleMap got = ImagerBackdoor::NewBitmap(kSize, kSize);
    InterpressInterpreter::DoPage(m, 1, ImagerBackdoor::BitmapContext(got), LogProc(record), 1);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(Bits(got) == Bits(want));
  }
}

}  // namespace
