// The four-colour print context: inks per separation for constant and
// "PrintColor" colours through boxes, bitmaps and raw bitmaps, a toner
// without halftone properties, the bitmaps answer, and new halftone
// properties reaching every separation.

#include <gtest/gtest.h>

#include <string>

#include "CustomBrick.h"
#include "ImagerColor.h"
#include "ImagerError.h"
#include "ImagerFourColorContext.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"

namespace {

namespace S = ImagerSample;
namespace PC = ImagerPrintColor;
namespace FC = ImagerFourColorContext;
using ImagerDevice::Device;

constexpr INT kLines = 64, kPixels = 96;

// Writes the same rows once for each toner in the set, as in "[ [1 2] ] 0 255 black brick ".
// Leaving a bit out of toners yields a list that lacks that toner.
ImagerBrickUtils::HalftoneProperties Bricks(const std::string &rows, CARD toners) {
  const char *names[4] = {"black", "cyan", "magenta", "yellow"};
  std::string text;
  for (int t = 0; t < 4; t++)
    if (toners & (0x8000u >> t)) text += rows + " 0 255 " + names[t] + " brick ";
  return CustomBrick::HalftonePropertiesFromRope(Rope::FromCString(text.c_str()), toners);
}

// The page keeps the maps it gave to the context, so the tests count pixels directly in the memory
// that was drawn on.
struct Page {
  Imager::Context c;
  FC::Bitmaps maps;
  Device device() const { return ImagerRaster::GetDevice(c); }
};

FC::Bitmaps NewMaps() {
  FC::Bitmaps b;
  for (auto &m : b.map) {
    m = S::NewSampleMap({{0, 0}, {kLines, kPixels}}, 1);
    // The counts below rely on separations that start out all zero.
    S::Clear(m);
  }
  return b;
}

Page NewPage(const std::string &rows = "[ [0 128] [192 64] ]") {
  Page p;
  p.maps = NewMaps();
  p.c = FC::Create(kLines, kPixels, 13, {300, 300}, 0, Bricks(rows, 0xF000), 0, false, p.maps);
  return p;
}

// The box serves as the device's clip request, as the bounds and as the single box generated.
void PaintBox(const Page &p, SFBox box) {
  ImagerRaster::DoWithDevice(p.c, box, [&](Device d, ImagerDevice::DeviceClipper *) {
    d->works->MaskBoxes(d, box, [&](S::BoxAction a) { a(box); });
  });
}

// Ones of separation t in box.
INT Ones(const Page &p, INT t, SFBox box) {
  INT n = 0;
  for (INT s = box.min.s; s < box.max.s; s++)
    for (INT f = box.min.f; f < box.max.f; f++) n += S::Get(p.maps.map[t], {s, f}) != 0;
  return n;
}
INT Area(SFBox b) { return (b.max.s - b.min.s) * (b.max.f - b.min.f); }

// A "PrintColor" special colour for logical device 0: ink per toner.
ImagerColor::Color PrintColor(const INT ink[4]) {
  PC::SeparationSetting list = nullptr;
  // Going from 3 down to 0 and adding at the front leaves the settings in toner order 0 to 3.
  for (INT t = 3; t >= 0; t--) {
    auto *s = ZM::New<PC::SeparationSettingRep>();
    s->separation = t;
    s->kind = PC::kSettingInk;
    s->ink = ink[t];
    s->next = list;
    list = s;
  }
  auto *entry = ZM::New<PC::PrintColorEntryRep>();
  // Must equal the logicalDevice that NewPage passes to Create, which is 0.
  entry->device = 0;
  entry->settings = list;
  auto *data = ZM::New<PC::PrintColorDataRep>();
  data->length = 1;
  // Room for exactly one entry pointer, matching the length of 1 set above.
  data->entries = static_cast<PC::PrintColorEntry *>(
      ZM_NewObject(sizeof(PC::PrintColorEntry), ZM::TypeOf<PC::PrintColorEntryRep>()));
  data->entries[0] = entry;
  auto *special = ZM::New<ImagerColor::SpecialColorRep>();
  special->tag = ImagerColor::ColorTag::constant;
  special->ctag = ImagerColor::ConstantTag::special;
  special->type = Atom::MakeAtom(Rope::FromCString("PrintColor"));
  special->data = data;
  return special;
}

TEST(FourColorContext, BlackOverColoursSetsBlackAndClearsTheRest) {
  Page p = NewPage();
  const SFBox all{{0, 0}, {kLines, kPixels}}, part{{8, 8}, {40, 72}};
  Imager::SetColor(p.c, ImagerColor::ColorFromCMYK({1, 1, 1, 0}));
  PaintBox(p, all);
  for (INT t = 0; t < 4; t++) EXPECT_EQ(Ones(p, t, all), t == 0 ? 0 : Area(all)) << t;
  Imager::SetColor(p.c, ImagerColor::ColorFromCMYK({0, 0, 0, 1}));
  PaintBox(p, part);
  EXPECT_EQ(Ones(p, 0, part), Area(part));
  for (INT t = 1; t < 4; t++) {
    EXPECT_EQ(Ones(p, t, part), 0) << t;
    // The whole page has 64 * 96 = 6144 pixels and the part 32 * 64 = 2048, so 4096 ones must
    // remain around it.
    EXPECT_EQ(Ones(p, t, all), Area(all) - Area(part)) << t;
  }
  // The mask leaves the low three bits out of the comparison. Four constant inks on four raster
  // maps earn all the hints SetColor can give.
  EXPECT_EQ(p.device()->state->flags & 0xF8,
            ImagerDevice::boxesAnyOrder | ImagerDevice::bitmapsAsChars | ImagerDevice::useMaskBitmap |
                ImagerDevice::useRawBitmaps);
  // RGB red: magenta and yellow, no black, no cyan.
  Imager::SetColor(p.c, ImagerColor::ColorFromRGB({1, 0, 0}));
  PaintBox(p, part);
  // Black was full in this part after the previous box, so 0 shows that red clears it and does not
  // merely leave it alone.
  EXPECT_EQ(Ones(p, 0, part), 0);
  EXPECT_EQ(Ones(p, 1, part), 0);
  EXPECT_EQ(Ones(p, 2, part), Area(part));
  EXPECT_EQ(Ones(p, 3, part), Area(part));
}

// Cyan at ink 0 is left as it was by boxes, bitmaps and raw bitmaps alike;
// the other three take their inks.
TEST(FourColorContext, InkZeroLeavesItsSeparationThroughEveryPath) {
  // kLeave and kNoToner differ: the first keeps what is on the page, the second erases it. Cyan
  // and yellow get some toner beforehand so that the two can be told apart.
  const INT inks[4] = {PC::kFullToner, PC::kLeave, PC::kFullToner, PC::kNoToner};
  const SFBox all{{0, 0}, {kLines, kPixels}}, box{{4, 8}, {20, 40}};
  S::SampleMap mask = S::NewSampleMap({{0, 0}, {16, 32}}, 1);
  S::Fill(mask, {{0, 0}, {16, 32}}, 1);
  for (INT path = 0; path < 3; path++) {
    // A new page for each path keeps the pixels of one path from satisfying the checks of the
    // next.
    Page p = NewPage();
    Imager::SetColor(p.c, ImagerColor::ColorFromCMYK({1, 0, 0, 0}));
    PaintBox(p, {{0, 0}, {kLines, 48}});  // cyan on the left half
    for (INT f = 0; f < kPixels; f++) S::Put(p.maps.map[3], {10, f}, 1);  // a yellow line
    Imager::SetColor(p.c, PrintColor(inks));
    ImagerRaster::DoWithDevice(p.c, all, [&](Device d, ImagerDevice::DeviceClipper *) {
      if (path == 0) {
        // The three branches call the class procedures directly, so the test and not the raster
        // code decides which path is taken.
        d->klass->MaskBoxes(d, box, [&](S::BoxAction a) { a(box); });
      } else if (path == 1) {
        // With box.min as delta the mask's origin lands on {4, 8}, and its 16 x 32 ones cover the
        // box exactly.
        d->klass->MaskBitmap(d, mask, box.min, box, [&](S::BoxAction a) { a(box); });
      } else {
        auto *raw = ZM::New<S::RawBitmapRep>();
        raw->box = box;
        raw->bitsPerLine = mask->bitsPerLine;
        // The raw bitmap uses the mask's own words without copying them, so its bits per line must
        // be the mask's as well.
        raw->base = mask->base.word;
        raw->ref = mask;
        d->klass->MaskRawBitmaps(d, raw);
      }
    });
    EXPECT_EQ(Ones(p, 0, box), Area(box)) << path;
    // The box lies wholly inside the cyan half, so clearing there would lower the count of 64 * 48
    // = 3072 by 512.
    EXPECT_EQ(Ones(p, 1, all), kLines * 48) << path << ": cyan untouched";
    EXPECT_EQ(Ones(p, 2, box), Area(box)) << path;
    EXPECT_EQ(Ones(p, 3, box), 0) << path << ": no toner clears";
    EXPECT_EQ(Ones(p, 3, all), kPixels - (box.max.f - box.min.f)) << path;
    EXPECT_EQ(Ones(p, 0, all), Area(box)) << path << ": nothing outside the box";
  }
}

TEST(FourColorContext, AMissingTonerIsRefusedAtCreate) {
  FC::Bitmaps maps = NewMaps();
  // Starts as ok so that a Create that raises nothing fails the check below.
  ImagerError::ErrorCode code = ImagerError::ErrorCode::ok;
  ROPE message = nullptr;
  // 0xE000 leaves out yellow, whose bit is 0x1000. Errors other than Imager.Error are rejected and
  // passed on, so they cannot pass for the expected one.
  ZM::Catch([&] { FC::Create(kLines, kPixels, 13, {300, 300}, 0, Bricks("[ [1 2] ]", 0xE000), 0, false, maps); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              if (e == nullptr) return ZM::Reject();
              code = e->code;
              message = e->explanation;
              return ZM::UnwindWith(0);
            });
  EXPECT_EQ(code, ImagerError::ErrorCode::invalidToner);
  EXPECT_TRUE(Rope::Equal(message, Rope::FromCString("Illegal toner (no halftone properties supplied)")));
  // All four toners are supplied here, so a missing toner cannot be the cause of the raise.
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [&] {
    FC::Create(-1, kPixels, 13, {300, 300}, 0, Bricks("[ [1 2] ]", 0xF000), 0, false, maps);
  }));
}

TEST(FourColorContext, BitmapsAnswerWhetherTheBoxChanged) {
  Page p = NewPage();
  EXPECT_TRUE(ImagerFourColorDevice::IsFourColorDevice(p.device()));
  FC::Bitmaps next = NewMaps();
  EXPECT_FALSE(ImagerFourColorDevice::SetDeviceBitmaps(p.device(), next));
  EXPECT_EQ(ImagerFourColorDevice::GetDeviceBitmaps(p.device()).map[2], next.map[2]);
  FC::Bitmaps bigger;
  for (auto &m : bigger.map) m = S::NewSampleMap({{0, 0}, {kLines + 1, kPixels}}, 1);
  EXPECT_TRUE(ImagerFourColorDevice::SetDeviceBitmaps(p.device(), bigger));
  FC::Bitmaps none{};
  ImagerFourColorDevice::SetDeviceBitmaps(p.device(), none);
  // The empty set just given has no bitmap 0, so the answer is TRUE although next was on the
  // device earlier.
  EXPECT_TRUE(ImagerFourColorDevice::SetDeviceBitmaps(p.device(), next));
  FC::SetBitmaps(p.c, p.maps);
  EXPECT_EQ(ImagerFourColorDevice::GetDeviceBitmaps(p.device()).map[0], p.maps.map[0]);
}

// A half tint on every toner follows the bricks the device was last given.
TEST(FourColorContext, NewHalftonePropertiesChangeTheTilesOfEverySeparation) {
  Page p = NewPage("[ [0 128] [192 64] ]");
  const SFBox box{{0, 0}, {16, 16}};
  // Reads the first 2 x 2 tile row by row, so "1001" means ones at {0, 0} and {1, 1}.
  auto pattern = [&](INT t) {
    std::string s;
    for (INT r = 0; r < 2; r++)
      for (INT f = 0; f < 2; f++) s += S::Get(p.maps.map[t], {r, f}) ? '1' : '0';
    return s;
  };
  ImagerColor::ConstantColor half = ImagerColor::ColorFromCMYK({0.5f, 0.5f, 0.5f, 0.5f});
  Imager::SetColor(p.c, half);
  PaintBox(p, box);
  // A half tint is about 127 of 255 and inks the places with lower thresholds: 0 and 64 here, 100
  // and 50 with the later brick, which turns "1001" into "0110".
  for (INT t = 0; t < 4; t++) EXPECT_EQ(pattern(t), "1001") << t;
  ImagerRaster::DoWithDevice(p.c, box, [&](Device d, ImagerDevice::DeviceClipper *) {
    d->klass->SetHalftoneProperties(d, Bricks("[ [200 100] [50 250] ]", 0xF000));
  });
  // The new bricks do not alter pixels already drawn, so the box is painted again. The colour
  // differs from the first by 0.001 in black, far from the thresholds 100 and 200, so the changed
  // tile comes from the bricks.
  Imager::SetColor(p.c, ImagerColor::ColorFromCMYK({0.5f, 0.5f, 0.5f, 0.501f}));
  PaintBox(p, box);
  for (INT t = 0; t < 4; t++) EXPECT_EQ(pattern(t), "0110") << t;
}

}  // namespace
