// Painting a raster form from a hand-made band whose commands end in a long
// prefix: the fast road stores what the commands before it gave, drops the
// rest of the band and says so on the debug stream; the slow road gives up
// with unimplemented.

#include <gtest/gtest.h>

#include <string>

#include "IO.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "PS2ExecFormRasterBackdoor.h"
#include "PS2TestRoot.h"
#include "PixelCompressor.h"

namespace {

namespace PC = PixelCompressor;
namespace EF = PS2ExecForm;

IO::STREAM debugStream = nullptr;
IO::STREAM Debug() { return debugStream; }

struct BrokenBand : ::testing::Test {
  BOOL check = false, verbose = false, clipping = true;
  INT policy1 = 3;
  EF::RasterSwitches switches{&check, &verbose, &clipping, &policy1, &Debug};
  const EF::RasterSwitches *before = nullptr;
  void SetUp() override {
    before = EF::SetRasterSwitches(&switches);
    debugStream = IO::ROS();
  }
  void TearDown() override {
    EF::SetRasterSwitches(before);
    debugStream = nullptr;
  }
  std::string DebugText() { return PS2Test::S(IO::RopeFromROS(debugStream)); }

  // A one-band form of two lines of eight one-sample pixels: the first line
  // filled from cache entry 0 (the maximum sample), then the given bytes.
  EF::RasterForm Form(std::initializer_list<uint8_t> tail) {
    std::basic_string<uint8_t> cmds{uint8_t(PC::fillC0 << 4 | 7)};
    cmds.append(tail);
    return EF::MakeBandForm({{0, 0}, {2, 8}}, 1, 8, nullptr, 0, cmds.data(), INT(cmds.size()));
  }
  // A page of the form's box, every sample 7.
  ImagerPixel::PixelMap Page() {
    ImagerPixel::PixelMap pm = ImagerPixel::NewPixelMap(1, {{0, 0}, {2, 8}}, [](INT) { return CARD(255); });
    ImagerSample::Fill(pm->layers[0], pm->box, 7);
    return pm;
  }
  std::string Line(ImagerPixel::PixelMap pm, INT s) {
    std::string line;
    for (INT f = 0; f < 8; f++) line += ImagerSample::Get(pm->layers[0], {s, f}) == 255 ? '#' : '.';
    return line;
  }
};

TEST_F(BrokenBand, FastRoadDropsTheRestOfTheBand) {
  // A long prefix that is the last byte, after a fill and a complete copy of
  // the line above that stands for the second line.
  for (uint8_t last : {uint8_t(PC::ext1 << 4), uint8_t(PC::ext1 << 4 | 9)}) {
    debugStream = IO::ROS();
    ImagerPixel::PixelMap pm = Page();
    EF::PaintRasterForm(Form({last}), pm, {0, 0});
    EXPECT_EQ("########", Line(pm, 0));
    EXPECT_EQ("........", Line(pm, 1));
    EXPECT_NE(std::string::npos, DebugText().find("DoFormClip1, expandErr 1\n")) << DebugText();
  }
  // The same band whole paints both lines and reports nothing.
  debugStream = IO::ROS();
  ImagerPixel::PixelMap pm = Page();
  EF::PaintRasterForm(Form({uint8_t(PC::copyP << 4 | 7)}), pm, {0, 0});
  EXPECT_EQ("########", Line(pm, 1));
  EXPECT_EQ(std::string::npos, DebugText().find("expandErr")) << DebugText();
}

TEST_F(BrokenBand, SlowRoadIsUnimplemented) {
  policy1 = 1;
  ImagerPixel::PixelMap pm = Page();
  EXPECT_EQ(PS2Types::unimplemented,
            PS2Test::ErrorOf([&] { EF::PaintRasterForm(Form({uint8_t(PC::ext1 << 4)}), pm, {0, 0}); }));
  EXPECT_NE(std::string::npos, DebugText().find("** Crash: PixelCompressor.Expand error\n")) << DebugText();
  EXPECT_EQ("........", Line(pm, 0));
}

}  // namespace
