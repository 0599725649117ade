// The one-bit print context and its colour data: halftoned constant colours
// against the brick's own thresholds, the fraction-tile cache, the direct
// image path, the permission bits and the dot-screen elements.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CustomBrick.h"
#include "ImagerColor.h"
#include "ImagerDeviceColor.h"
#include "ImagerError.h"
#include "ImagerPixelArray.h"
#include "ImagerPrintColor.h"
#include "ImagerPrintContext.h"
#include "ImagerRaster.h"
#include "ImagerSample.h"
#include "RuntimeError.h"
#include "SystemSwitch.h"

namespace {

namespace S = ImagerSample;
namespace PC = ImagerPrintColor;
using ImagerDevice::Device;

// At the 300 units per inch used below, 2550 pixels are 8.5 inches and 3328 lines a little over
// 11.
constexpr INT kLines = 3328, kPixels = 2550;

// Keeps the bitmap beside its context, so that a test can read the very samples the device draws
// into.
struct Page {
  Imager::Context c;
  S::SampleMap bitmap;
  Device device() const { return ImagerRaster::GetDevice(c); }
};

// The default asks for the black toner alone, which is separation 0, the one selected at the end.
// A test that passes other toners must include that bit, or selecting the separation raises.
Page SimplePage(CARD toners = 0x8000) {
  Page p;
  p.c = ImagerPrintContext::SimpleCreate(kLines, kPixels, 13, {300, 300}, 0, 5.0f, toners);
  p.bitmap = S::NewSampleMap({{0, 0}, {kLines, kPixels}}, 1);
  // The tests count ones over the whole page, so it has to start from known zeros.
  S::Clear(p.bitmap);
  ImagerPrintContext::SetBitmap(p.c, p.bitmap);
  ImagerPrintContext::SetSeparation(p.c, 0);
  return p;
}

// Paints a device box in the context's current colour through the device works.
void PaintBox(const Page &p, SFBox box) {
  // The same box serves as the clip and as the only box generated, so clipping never trims what is
  // painted.
  ImagerRaster::DoWithDevice(p.c, box, [&](Device d, ImagerDevice::DeviceClipper *) {
    d->works->MaskBoxes(d, box, [&](S::BoxAction a) { a(box); });
  });
}

// The threshold of device pixel (s, f) under a brick.
CARD Threshold(ImagerBrick::Brick b, INT s, INT f) {
  const SFVec size = SF::Size(b->sampleMap->box);
  const INT band = s / size.s;
  INT ff = (f - band * b->phase) % size.f;
  // The C++ remainder takes the sign of the dividend, so a shift past the left edge has to be
  // brought back into the brick.
  if (ff < 0) ff += size.f;
  return S::Get(b->sampleMap, {s % size.s, ff});
}

// The box is half open: its max line and max pixel are not counted.
INT CountOnes(S::SampleMap m, SFBox box) {
  INT n = 0;
  for (INT s = box.min.s; s < box.max.s; s++)
    for (INT f = box.min.f; f < box.max.f; f++) n += S::Get(m, {s, f}) != 0;
  return n;
}

TEST(PrintContext, GraysAgainstTheBrick) {
  Page p = SimplePage();
  PC::DeviceColorData cd = ImagerPrintDevice::GetColorData(p.device());
  ImagerBrick::Brick brick = cd->halftoneProperties->brick;
  // The maximum comes from the dot-screen call in MakeHalftoneProperties.
  EXPECT_EQ(brick->maxSample, 255u);

  const SFBox solid{{10, 10}, {60, 90}};
  Imager::SetGray(p.c, 1.0f);
  PaintBox(p, solid);
  EXPECT_EQ(CountOnes(p.bitmap, solid), 50 * 80);

  // 200 lines by 257 pixels, away from the origin, so the box spans many repeats of the brick and
  // an error in the phase would show.
  const SFBox half{{100, 200}, {300, 457}};
  Imager::SetGray(p.c, 0.5f);
  PaintBox(p, half);
  INT diffs = 0, ones = 0;
  for (INT s = half.min.s; s < half.max.s; s++)
    for (INT f = half.min.f; f < half.max.f; f++) {
      // Gray 0.5 of a maximum of 255 is 127.5, which becomes level 128. The comparison is strict:
      // a pixel whose threshold is exactly 128 stays white.
      const bool want = 128 > Threshold(brick, s, f);
      const bool got = S::Get(p.bitmap, {s, f}) != 0;
      diffs += want != got;
      ones += got;
    }
  EXPECT_EQ(diffs, 0);
  // Guards the comparison above: with all thresholds at 128 or more, a box left unpainted would
  // also show no differences.
  EXPECT_GT(ones, 0);
  EXPECT_EQ(CountOnes(p.bitmap, {{0, 0}, {10, kPixels}}), 0) << "nothing outside the boxes";

  // The values sit so near the ends that they round to them: 0.99995 of 255 is 254.99, hence level
  // 255, and 0.00005 of 255 is 0.01, hence level 0. All 50 by 50 pixels must be inked.
  const SFBox nearly{{400, 400}, {450, 450}};
  Imager::SetGray(p.c, 0.99995f);
  PaintBox(p, nearly);
  EXPECT_EQ(CountOnes(p.bitmap, nearly), 2500);
  // The same box is painted again, so the zeros show that toner already there is removed, not just
  // that none is added.
  Imager::SetGray(p.c, 0.00005f);
  PaintBox(p, nearly);
  EXPECT_EQ(CountOnes(p.bitmap, nearly), 0) << "no toner clears";
}

TEST(PrintContext, LevelsTwoHundredFiftySixApartShareAnEntry) {
  // The largest threshold is 700 but the stated maximum is 1000, so gray 0.1 falls on level 100
  // exactly.
  ImagerBrickUtils::HalftoneProperties props = CustomBrick::HalftonePropertiesFromRope(
      Rope::FromCString("[ [0 100 200 300] [400 500 600 700] ] 0 1000 black brick"), 0x8000);
  ASSERT_NE(props, nullptr);
  PC::DeviceColorData d = PC::NewDeviceColorData(0, props, 0, false);
  // Selecting a separation returns the maximum sample of its brick.
  EXPECT_EQ(PC::SetSeparation(d, 0), 1000);
  auto gray = [&](REAL g) { PC::SetDeviceColorData(d, ImagerColor::ColorFromGray(g), nullptr); };
  // The counters are shared by all colour data and keep running, so the test works with
  // differences.
  const INT misses = PC::GetFractionMisses(), probes = PC::GetFractionProbes();
  gray(0.1f);  // level 100
  EXPECT_EQ(d->kind, PC::kTile);
  S::SampleMap first = d->tile;
  gray(0.1f);
  EXPECT_EQ(d->tile, first) << "a hit";
  // Level 356 is 256 above level 100, so it lands on the same cache entry and pushes the first
  // tile out.
  gray(0.356f);  // level 356: the same entry
  EXPECT_NE(d->tile, first);
  gray(0.1f);
  // Four colours were set, so four probes. Level 100 misses, then hits; 356 misses; 100 misses
  // again because its entry was overwritten: three misses.
  EXPECT_EQ(PC::GetFractionProbes(), probes + 4);
  EXPECT_EQ(PC::GetFractionMisses(), misses + 3);
  // A 2 x 4 brick tiles a 32 x 32 square: the tile is expanded, phase 0.
  EXPECT_EQ(SF::Size(d->tile->box).s, 32);
  EXPECT_EQ(SF::Size(d->tile->box).f, 32);
  // An equal brick made anew keeps the threshold map, and the cache hits.
  S::SampleMap thresholds = d->thresholds;
  // The text is the same but the brick is a new object, so keeping the threshold map depends on
  // comparing contents and not addresses.
  d->halftoneProperties = CustomBrick::HalftonePropertiesFromRope(
      Rope::FromCString("[ [0 100 200 300] [400 500 600 700] ] 0 1000 black brick"), 0x8000);
  // Replacing the list alone changes nothing yet; the brick is picked up when the separation is
  // set.
  PC::SetSeparation(d, 0);
  EXPECT_EQ(d->thresholds, thresholds);
  const INT m2 = PC::GetFractionMisses();
  // Level 100 is still in the cache from before the change of brick, so the miss count must not
  // move.
  gray(0.1f);
  EXPECT_EQ(PC::GetFractionMisses(), m2);
  // No black toner: error 50.
  ImagerError::ErrorCode code = ImagerError::ErrorCode::ok;
  // The list has an entry for separation 0 only, so separation 2 has nothing to select.
  ZM::Catch([&] { PC::SetSeparation(d, 2); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              // Anything other than an imager error is passed on, so an unrelated failure is not
              // mistaken for the expected one.
              if (e == nullptr) return ZM::Reject();
              code = e->code;
              return ZM::UnwindWith(0);
            });
  EXPECT_EQ(code, ImagerError::ErrorCode::invalidToner);
}

// A pixel-array class over a one-bit map that counts its transfers.
INT gTransfers = 0;
// The array's data pointer is the sample map handed to New in the test below.
S::SampleMap MapOf(ImagerPixelArray::PixelArray pa) { return static_cast<S::SampleMap>(pa->data); }
CARD Max1(ImagerPixelArray::PixelArray, INT) { return 1; }
void CountingTransfer(ImagerPixelArray::PixelArray pa, INT, INT s, INT f, S::SampleMap dst, SFVec dstMin,
                      SFVec size, S::Function function) {
  gTransfers++;
  // The sample index is not used, since the array has just one sample per pixel. The source
  // position is where the caller's clipping starts, not always (0, 0).
  S::BasicTransfer(dst, MapOf(pa), dstMin, {s, f}, size, function);
}

TEST(PrintContext, ImagesAtIntegerOffsets) {
  S::SampleMap image = S::NewSampleMap({{0, 0}, {40, 70}}, 1);
  // One sample in five is set on each line, moving one pixel right from line to line: (0, 0), (0,
  // 5), (1, 1).
  for (INT s = 0; s < 40; s++)
    for (INT f = 0; f < 70; f++) S::Put(image, {s, f}, ((s * 7 + f * 3) % 5) == 0 ? 1 : 0);
  ImagerPixelArray::PixelArrayClass k = ImagerPixelArrayPrivate::NewClass(
      Atom::MakeAtom(Rope::FromCString("Counting")), &Max1, nullptr, nullptr, &CountingTransfer, nullptr);
  // The array's own transformation is a scale of 1, so together with the translation below it
  // leaves only an integer offset, as the direct path requires.
  ImagerPixelArray::PixelArray pa = ImagerPixelArrayPrivate::New(k, image, true, 1, 40, 70, ImagerTransformation::Scale(1));
  const SFVec at{33, 51};
  ImagerTransformation::Transformation m = ImagerTransformation::Translate({REAL(at.s), REAL(at.f)});
  std::vector<S::SampleMap> results;
  for (int boxes : {1, 2}) {
    // Two boxes go through the standard MaskPixelArray, which masks through the
    // works' MaskBitmap (the fast 1:1 special scale, as in the client run).
    Page p = SimplePage();
    const SFBox background{{30, 30}, {60, 200}};
    Imager::SetGray(p.c, 0.5f);
    PaintBox(p, background);
    // The expected page is the background with only the image's ones added; zeros write nothing.
    S::SampleMap want = S::Copy(p.bitmap);
    for (INT s = 0; s < 40; s++)
      for (INT f = 0; f < 70; f++)
        if (S::Get(image, {s, f})) S::Put(want, {s + at.s, f + at.f}, 1);
    // Back to full black after the background: the direct path takes only a constant colour, and
    // gray 0.5 is a tile.
    Imager::SetGray(p.c, 1.0f);
    gTransfers = 0;
    ImagerRaster::DoWithDevice(p.c, {{0, 0}, {kLines, kPixels}}, [&](Device d, ImagerDevice::DeviceClipper *clip) {
      // These are the five permissions that ValidateAllow can give, all expected at once.
      EXPECT_EQ(d->state->flags & 0xF8, 0xF8) << "a constant colour over a raster bitmap";
      if (boxes == 2) {
        ImagerManhattan::Polygon first = ImagerManhattan::CreateFromBox({{0, 0}, {kLines / 2, kPixels}});
        first->link = ImagerManhattan::CreateFromBox({{kLines / 2, 0}, {kLines, kPixels}});
        clip->clipMask = first;
      }
      d->works->MaskPixelArray(d, pa, m);
    });
    if (boxes == 1) {
      // Only the direct path promises a single transfer; the standard one is held to the result
      // alone.
      EXPECT_EQ(gTransfers, 1) << "one transfer straight into the bitmap";
    }
    // The whole page is compared, so a stray pixel outside the image fails as well.
    EXPECT_TRUE(S::Equal(p.bitmap, want)) << boxes << " clip boxes";
  }
}

TEST(PrintContext, SampledColorClearsThePermissions) {
  // After a sampled colour no permission bit is set.
  Page p = SimplePage();
  S::SampleMap gray = S::NewSampleMap({{0, 0}, {4, 4}}, 8);
  // The samples run from 0 to 183, well inside the 255 that the gray operator takes as white.
  for (INT s = 0; s < 4; s++)
    for (INT f = 0; f < 4; f++) S::Put(gray, {s, f}, CARD(s * 60 + f));
  ImagerPixelArray::PixelArray gpa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(gray), gray->box, 13, true);
  ImagerColor::ColorOperator op = ImagerColor::NewColorOperatorGrayLinear(255, 0, 0, nullptr);
  Imager::SetColor(p.c, ImagerColor::MakeSampledColor(gpa, nullptr, op));
  ImagerRaster::DoWithDevice(p.c, {{0, 0}, {10, 10}}, [&](Device d, ImagerDevice::DeviceClipper *) {
    EXPECT_EQ(ImagerPrintDevice::GetColorData(d)->kind, PC::kSampledColor);
    // A sampled colour is neither below kSampledColor nor constant, so none of the tests in
    // ValidateAllow adds a bit.
    EXPECT_EQ(d->state->flags & 0xF8, 0);
  });
}

TEST(PrintContext, SimpleCreateElementsAndBitmaps) {
  Page p = SimplePage(0xF000);
  std::vector<INT> order;
  // The list is built by putting each new element in front, so toners 0 to 3 come out in reverse.
  for (auto h = ImagerPrintDevice::GetColorData(p.device())->halftoneProperties; h != nullptr; h = h->next)
    order.push_back(h->separation);
  EXPECT_EQ(order, (std::vector<INT>{3, 2, 1, 0}));
  Page b = SimplePage(0x8000);
  EXPECT_EQ(ImagerPrintDevice::GetColorData(b.device())->halftoneProperties->next, nullptr);
  EXPECT_TRUE(ImagerPrintDevice::IsPrintDevice(b.device()));
  EXPECT_EQ(ImagerPrintDevice::GetDeviceBitmap(b.device()), b.bitmap);
  // A smaller bitmap only clips; a larger one grows the clip box; NIL empties it.
  S::SampleMap small = S::NewSampleMap({{0, 0}, {100, 100}}, 1);
  // The 100 by 100 box lies inside the page's, so the clip did not grow; putting the page back
  // right after does make it grow.
  EXPECT_FALSE(ImagerPrintDevice::SetDeviceBitmap(b.device(), small));
  EXPECT_TRUE(ImagerPrintDevice::SetDeviceBitmap(b.device(), b.bitmap));
  ImagerPrintContext::SetBitmap(b.c, nullptr);
  EXPECT_TRUE(SF::Empty(b.device()->state->clipBox));
  bool called = false;
  // With no bitmap the device returns before building a pixel map, so the action must not run.
  b.device()->klass->AccessBuffer(b.device(), {{0, 0}, {5, 5}}, [&](ImagerPixel::PixelMap) { called = true; });
  EXPECT_FALSE(called);
}

// A bitmap set as clear takes white paint as the nothing it changes, and
// each way the device draws ends that: the next white paint wipes the ink.
TEST(PrintContext, ABitmapSetClearStaysSoUntilDrawnOn) {
  Page p = SimplePage();
  // The box is 40 lines by 64 pixels, the size of the ink map, so each drawing case covers it
  // exactly.
  const SFBox all = p.bitmap->box, box{{100, 200}, {140, 264}};
  S::SampleMap ink = S::NewSampleMap({{0, 0}, {40, 64}}, 1);
  for (INT s = 0; s < 40; s++)
    for (INT f = 0; f < 64; f++) S::Put(ink, {s, f}, CARD((s + f) % 3 == 0));
  auto inBox = [&](S::BoxAction a) { a(box); };
  // The raw entry borrows the ink map's words and names the page box as its place, so ink has to
  // outlive it.
  S::RawBitmapRep raw{box, ink->bitsPerLine, ink->base.word, ink, nullptr};
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(ink), ink->box, 0, true);
  // The transformation that FromPixelMap gave the array is replaced, so that translating to the
  // box leaves an integer offset and the image goes through the device's direct path.
  pa->m = ImagerTransformation::Scale(1);  // samples at device pixels
  // One entry for each way of drawing on the device. A new drawing procedure that writes to the
  // bitmap belongs here too, since each must drop the clear mark by itself.
  struct Case {
    const char *name;
    std::function<void(Device)> draw;
  } cases[] = {
      {"boxes", [&](Device d) { d->klass->MaskBoxes(d, box, inBox); }},
      {"a bitmap masked", [&](Device d) { d->klass->MaskBitmap(d, ink, box.min, box, inBox); }},
      {"a bitmap drawn", [&](Device d) { d->klass->DrawBitmap(d, ink, box.min, box, inBox); }},
      {"raw bitmaps", [&](Device d) { d->klass->MaskRawBitmaps(d, &raw); }},
      {"the buffer", [&](Device d) {
         // A single pixel is enough: the later checks only need some ink on the page.
         d->klass->AccessBuffer(d, box, [](ImagerPixel::PixelMap m) { S::Put(m->layers[0], m->layers[0]->box.min, 1); });
       }},
      {"a pixel array", [&](Device d) {
         d->works->MaskPixelArray(d, pa, ImagerTransformation::Translate({REAL(box.min.s), REAL(box.min.f)}));
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // The clear mark is taken on trust, so the samples must really be zero before it is given.
    S::Clear(p.bitmap);
    ImagerPrintContext::SetBitmap(p.c, p.bitmap, true);
    Imager::SetGray(p.c, 0.0f);
    // White on a bitmap marked clear returns early and keeps the mark, so the drawing that follows
    // is what has to remove it.
    PaintBox(p, all);
    Imager::SetGray(p.c, 1.0f);
    ImagerRaster::DoWithDevice(p.c, all, [&](Device d, ImagerDevice::DeviceClipper *) { k.draw(d); });
    // Shows that the case did draw; otherwise an empty page would satisfy the last check for the
    // wrong reason.
    EXPECT_GT(CountOnes(p.bitmap, all), 0);
    Imager::SetGray(p.c, 0.0f);
    // If the drawing had left the mark in place, this white paint would be skipped and the ink
    // would still be there.
    PaintBox(p, all);
    EXPECT_EQ(CountOnes(p.bitmap, all), 0);
  }
}

}  // namespace

namespace {

// Colour data of a device with the given toners: one 4 x 8 brick each.
PC::DeviceColorData FourToners(CARD toners) {
  // The thresholds climb from 0 to 248 in steps of 8, with a maximum of 255. Each brick is named
  // for its toner, and only the toners asked for are written into the text.
  ImagerBrickUtils::HalftoneProperties props = nullptr;
  const char *names[4] = {"black", "cyan", "magenta", "yellow"};
  std::string text;
  // The names follow the bit order, so 0x8000 picks black and 0x1000 yellow; the same bits are
  // then given to the parser.
  for (int t = 0; t < 4; t++)
    if (toners & (0x8000u >> t))
      text += std::string("[ [0 8 16 24 32 40 48 56] [64 72 80 88 96 104 112 120] [128 136 144 152 160 168 176 184] "
                          "[192 200 208 216 224 232 240 248] ] 0 255 ") + names[t] + " brick ";
  props = CustomBrick::HalftonePropertiesFromRope(Rope::FromCString(text.c_str()), toners);
  return PC::NewDeviceColorData(0, props, 0, false);
}

TEST(PrintColor, ConstantColorsBySeparation) {
  PC::DeviceColorData four = FourToners(0xF000), black = FourToners(0x8000);
  // RGB (0.5, 1, 1): cyan 0.5 on separation 1, nothing on 2; on a black-only
  // device the gray of the colour decides.
  ImagerColor::Color rgb = ImagerColor::ColorFromRGB({0.5f, 1.0f, 1.0f});
  // Setting the separation alone does not render the colour again, so each change here is followed
  // by setting the colour.
  PC::SetSeparation(four, 1);
  PC::SetDeviceColorData(four, rgb, nullptr);
  EXPECT_EQ(four->kind, PC::kTile);
  // The cache is read directly at index 128: half of 255 is 127.5, which becomes level 128.
  EXPECT_EQ(four->cache->fraction[128].level, 128) << "cyan 0.5 is level 128";
  PC::SetSeparation(four, 2);
  PC::SetDeviceColorData(four, rgb, nullptr);
  // Green is 1, so the magenta part is 0, and the colour becomes a constant instead of a tile.
  EXPECT_EQ(four->kind, PC::kConstant);
  EXPECT_EQ(four->ink, PC::kNoToner);
  // A 4 x 8 brick tiles 32 x 32: the tile is expanded, phase 0.
  EXPECT_EQ(SF::Size(four->cache->fraction[128].tile->box).s, 32);
  PC::SetSeparation(black, 0);
  PC::SetDeviceColorData(black, ImagerColor::ColorFromGray(1.0f), nullptr);
  EXPECT_EQ(black->ink, PC::kFullToner);
  PC::SetDeviceColorData(black, ImagerColor::ColorFromGray(0.0f), nullptr);
  EXPECT_EQ(black->ink, PC::kNoToner);

  // Gray on a device without black toner: full toner and the warning 62.
  PC::DeviceColorData cyan = FourToners(0x4000);
  // 0x4000 is the bit of separation 1, the only one this device can select.
  PC::SetSeparation(cyan, 1);
  ImagerError::ErrorCode warned = ImagerError::ErrorCode::ok;
  ZM::Catch([&] { PC::SetDeviceColorData(cyan, ImagerColor::ColorFromGray(0.5f), nullptr); },
            [&](const ZM::Raised &r) {
              // Only the warning is handled; any other signal is passed on.
              if (!r.Is(ImagerError::Warning)) return ZM::Reject();
              warned = r.Args<ImagerError::ErrorDesc>()->code;
              // Resuming lets the interrupted call run to its end, so the ink checked afterwards
              // is the one it chose after warning. Unwinding, as the error tests do, would have
              // abandoned it.
              return ZM::Resume();
            });
  EXPECT_EQ(warned, ImagerError::ErrorCode::illegalColor);
  EXPECT_EQ(cyan->ink, PC::kFullToner);
}

TEST(PrintColor, PrintColorsAndUnknownSpecials) {
  PC::DeviceColorData d = FourToners(0xF000);
  PC::SetSeparation(d, 2);
  auto *setting = ZM::New<PC::SeparationSettingRep>();
  // The only setting is for separation 2; the second half of the test relies on separation 1
  // having none.
  setting->separation = 2;
  setting->kind = PC::kSettingInk;
  setting->ink = PC::kFullToner;
  auto *entry = ZM::New<PC::PrintColorEntryRep>();
  // Matches the logical device 0 that FourToners passes to NewDeviceColorData.
  entry->device = 0;
  entry->settings = setting;
  auto *data = ZM::New<PC::PrintColorDataRep>();
  data->length = 1;
  // Room for exactly one entry, in step with the length set above.
  data->entries = static_cast<PC::PrintColorEntry *>(ZM_NewObject(sizeof(PC::PrintColorEntry), ZM::TypeOf<PC::PrintColorEntryRep>()));
  data->entries[0] = entry;
  auto *special = ZM::New<ImagerColor::SpecialColorRep>();
  special->tag = ImagerColor::ColorTag::constant;
  special->ctag = ImagerColor::ConstantTag::special;
  special->type = Atom::MakeAtom(Rope::FromCString("PrintColor"));
  special->data = data;
  PC::SetDeviceColorData(d, special, nullptr);
  EXPECT_EQ(d->kind, PC::kConstant);
  EXPECT_EQ(d->ink, PC::kFullToner);
  PC::SetSeparation(d, 1);
  PC::SetDeviceColorData(d, special, nullptr);
  // Having no setting is no error: the colour simply has no toner on that separation.
  EXPECT_EQ(d->ink, PC::kNoToner) << "no setting for the separation";
  // Another device's entry is inconsistent data.
  entry->device = 3;
  // The entry is looked up when the colour is set, so the mismatch surfaces there as an unnamed
  // error.
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [&] { PC::SetDeviceColorData(d, special, nullptr); }));
  // An unknown special colour without substitute: error 63.
  special->type = Atom::MakeAtom(Rope::FromCString("Sparkle"));
  ImagerError::ErrorCode code = ImagerError::ErrorCode::ok;
  ZM::Catch([&] { PC::SetDeviceColorData(d, special, nullptr); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              if (e == nullptr) return ZM::Reject();
              code = e->code;
              return ZM::UnwindWith(0);
            });
  EXPECT_EQ(code, ImagerError::ErrorCode::unknownSpecialColor);
  // With a substitute, the substitute is painted.
  special->substitute = ImagerColor::ColorFromGray(0.0f);
  PC::SetDeviceColorData(d, special, nullptr);
  EXPECT_EQ(d->kind, PC::kConstant);
}

TEST(PrintColor, SampledBlacks) {
  S::SampleMap image = S::NewSampleMap({{0, 0}, {6, 9}}, 1);
  // A sample is set where line plus pixel is a multiple of 3: (0, 0) is 1 and (0, 1) is 0, which
  // the tile checks below rely on.
  for (INT s = 0; s < 6; s++)
    for (INT f = 0; f < 9; f++) S::Put(image, {s, f}, (s + f) % 3 == 0 ? 1 : 0);
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(image), image->box, 13, true);
  // The array's own transformation maps (s, f) to (x, y); the colour's undoes it and translates.
  ImagerTransformation::Transformation back = ImagerTransformation::Invert(pa->m);
  // The inverse cancels the array's own transformation, so the translation is all that remains,
  // and the tile's corner must be at (20, 30).
  ImagerTransformation::ApplyPostTranslate(back, {20, 30});
  PC::DeviceColorData d = FourToners(0xF000);
  PC::SetSeparation(d, 0);
  PC::SetDeviceColorData(d, ImagerColor::MakeSampledBlack(pa, back, false), nullptr);
  ASSERT_EQ(d->kind, PC::kTile) << "an integer translation: copied as a tile";
  EXPECT_EQ(d->tile->box.min.s, 20);
  EXPECT_EQ(d->tile->box.min.f, 30);
  // Not clear: function 0 puts the image's zeros on the page as well as its ones.
  EXPECT_EQ(d->function, 0u);
  // Read in page coordinates, so (20, 30) is image sample (0, 0) and (20, 31) is sample (0, 1).
  EXPECT_EQ(S::Get(d->tile, {20, 30}), 1u);
  EXPECT_EQ(S::Get(d->tile, {20, 31}), 0u);
  // Separations other than black: clear leaves the bitmap alone, else no toner.
  PC::SetSeparation(d, 2);
  PC::SetDeviceColorData(d, ImagerColor::MakeSampledBlack(pa, back, true), nullptr);
  EXPECT_EQ(d->ink, PC::kLeave);
  PC::SetDeviceColorData(d, ImagerColor::MakeSampledBlack(pa, back, false), nullptr);
  EXPECT_EQ(d->ink, PC::kNoToner);
  // Scaled by 1.5: resampled.
  PC::SetSeparation(d, 0);
  // Inverted afresh, because the earlier one already carries the translation by (20, 30).
  ImagerTransformation::Transformation scaled = ImagerTransformation::Invert(pa->m);
  ImagerTransformation::ApplyPostScale(scaled, 1.5f);
  PC::SetDeviceColorData(d, ImagerColor::MakeSampledBlack(pa, scaled, true), nullptr);
  EXPECT_EQ(d->kind, PC::kSampledBitmap);
  // A clear sampled black only adds ink, so it uses the same function as a constant toner in the
  // print context.
  EXPECT_EQ(d->function, 4u);
  S::SampleMap page = S::NewSampleMap({{0, 0}, {20, 20}}, 1);
  S::Clear(page);
  PC::MaskBoxes(page, d, page->box, [&](S::BoxAction a) { a(page->box); });
  // The 6 by 9 image grows to 9 lines by 13.5 pixels and fits on the 20 by 20 page. Only the
  // presence of ink is checked, not the resampled pattern.
  EXPECT_GT(CountOnes(page, page->box), 0);
}

}  // namespace

namespace {

TEST(PrintColor, SampledColorsSharedThroughTheFunctionCache) {
  S::SampleMap gray = S::NewSampleMap({{0, 0}, {4, 4}}, 8);
  for (INT s = 0; s < 4; s++)
    for (INT f = 0; f < 4; f++) S::Put(gray, {s, f}, CARD(s * 60 + f));
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(gray), gray->box, 13, true);
  ImagerColor::ColorOperator op = ImagerColor::NewColorOperatorGrayLinear(255, 0, 0, nullptr);
  ImagerColor::Color color = ImagerColor::MakeSampledColor(pa, nullptr, op);
  // Find returns the address of the live switch, so writing through it changes what the colour
  // code does.
  auto *use = static_cast<BOOL *>(SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("ImagerPrintColorImpl")),
                                                     Atom::MakeAtom(Rope::FromCString("useFunctionCache"))));
  ASSERT_NE(use, nullptr);
  // The first part of the test needs the cache off, so its starting state is checked and not
  // assumed.
  EXPECT_FALSE(*use);
  PC::DeviceColorData d = FourToners(0x8000), e = FourToners(0x8000);
  PC::SetSeparation(d, 0);
  PC::SetSeparation(e, 0);
  PC::SetDeviceColorData(d, color, nullptr);
  PC::SetDeviceColorData(e, color, nullptr);
  // The colour and bricks are alike, yet each device builds its own source while the cache is off.
  EXPECT_NE(d->sampledSource->layers[0], e->sampledSource->layers[0]) << "private sources";
  // Samples 0, 1, 2, 3 on line 0: black toner 255 - sample (sWhite 255).
  EXPECT_EQ(S::Get(d->sampledSource->layers[0], {0, 0}), 255u);
  // Sample (3, 3) is 3 * 60 + 3 = 183, so its black is 255 - 183 = 72.
  EXPECT_EQ(S::Get(d->sampledSource->layers[0], {3, 3}), 255u - 183u);
  // A private source is claimed, and given back at the next colour unless
  // someone else has become its owner meanwhile.
  const Atom::ATOM owner = Atom::MakeAtom(Rope::FromCString("Owner"));
  // Both maps are held here because setting the next colour takes them out of the colour data.
  ImagerPixel::PixelMap mine = d->cache->privateSource, taken = e->cache->privateSource;
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(Atom::GetPropFromList(mine->propList, owner), Atom::MakeAtom(Rope::FromCString("ImagerPrintColorImpl")));
  // Only the owner property changes, so the difference between the two maps below comes from that
  // alone.
  taken->propList = Atom::PutPropOnList(taken->propList, owner, Atom::MakeAtom(Rope::FromCString("Elsewhere")));
  *use = true;
  // Setting the same colour again is enough: the private source is given up and the colour is
  // looked up afresh with the cache on.
  PC::SetDeviceColorData(d, color, nullptr);
  PC::SetDeviceColorData(e, color, nullptr);
  *use = false;
  EXPECT_EQ(mine->layers[0], nullptr) << "released";
  // Releasing takes away the owner mark as well as the samples, so the map no longer counts as
  // claimed.
  EXPECT_EQ(Atom::GetPropFromList(mine->propList, owner), nullptr);
  EXPECT_NE(taken->layers[0], nullptr) << "another owner's map is left alone";
  EXPECT_EQ(d->sampledSource->layers[0], e->sampledSource->layers[0]) << "one shared source";
  EXPECT_EQ(d->cache->privateSource, nullptr);
}

}  // namespace

namespace {

namespace DC = ImagerDeviceColor;

DC::DeviceColorControl NewControl() {
  DC::DeviceColorControl c = ZM::New<DC::DeviceColorControlRep>();
  // With no tables and the identity mark set, the control leaves colours as they are until a test
  // adds a table.
  for (DC::LookupTable &t : c->table) t = nullptr;
  c->identity = true;
  c->setLookupTable = &DC::DefaultSetLookupTable;
  return c;
}

// The level of the current tile (-1 when the rendering is no tile).
INT TileLevel(PC::DeviceColorData d) {
  if (d->kind != PC::kTile) return -1;
  // The tile is matched by address against the cache, whose entries know their level. A tile that
  // did not come from there, such as a copied sampled black, also gives -1.
  for (const PC::FractionTile &e : d->cache->fraction)
    if (e.tile == d->tile) return e.level;
  return -1;
}

TEST(PrintColor, TheDeviceColorControlDecidesTheLevels) {
  // The print context's data use the device's own control; a gray table
  // changes the level of the next colour (its stamp rebuilds the transform).
  Page p = SimplePage(0x8000);
  PC::DeviceColorData d = ImagerPrintDevice::GetColorData(p.device());
  DC::DeviceColorControl control = DC::GetDeviceColorControl(p.device());
  // Create can join the control only after making the device; this checks that it did.
  ASSERT_EQ(d->cache->control, control);
  PC::SetDeviceColorData(d, ImagerColor::ColorFromGray(0.5f), nullptr);
  EXPECT_EQ(TileLevel(d), 128);
  // The squares of 0, 0.25, 0.5, 0.75 and 1, so gray 0.5 becomes 0.25.
  const REAL square[5] = {0, 0.0625f, 0.25f, 0.5625f, 1};
  DC::SetLookupTable(control, DC::kBlackOrGray, DC::MakeLookupTable(5, square));
  // The same gray is set again because the tile already chosen does not change with the table.
  PC::SetDeviceColorData(d, ImagerColor::ColorFromGray(0.5f), nullptr);
  // 0.75 of 255 is 191.25, which becomes 191.
  EXPECT_EQ(TileLevel(d), 191) << "gray 0.25 after the table: black 0.75";
  EXPECT_EQ(d->cache->notedStamp, control->stamp);

  // Four toners: RGB (0.2, 0.4, 0.6) is CMY (0.8, 0.6, 0.4); black generation
  // and undercolour removal of the full minimum give K 0.4, C 0.4, M 0.2, Y 0.
  struct Case {
    // The four cases without tables must come first: once set, the tables stay in the shared
    // control.
    bool tables;
    INT separation, level;  // -1: no toner
  } cases[] = {{false, 0, -1}, {false, 1, 204}, {false, 2, 153}, {false, 3, 102},
               {true, 0, 102},  {true, 1, 102},  {true, 2, 51},   {true, 3, -1}};
  PC::DeviceColorData four = FourToners(0xF000);
  DC::DeviceColorControl c4 = NewControl();
  ImagerPrintColorPrivate::SetDeviceColorControl(four, c4);
  const REAL all[2] = {0, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tables << " separation " << c.separation);
    if (c.tables) {
      DC::SetLookupTable(c4, DC::kBlackGeneration, DC::MakeLookupTable(2, all));
      DC::SetLookupTable(c4, DC::kUndercolorRemoval, DC::MakeLookupTable(2, all));
    }
    PC::SetSeparation(four, c.separation);
    PC::SetDeviceColorData(four, ImagerColor::ColorFromRGB({0.2f, 0.4f, 0.6f}), nullptr);
    if (c.level < 0) {
      EXPECT_EQ(four->kind, PC::kConstant);
      EXPECT_EQ(four->ink, PC::kNoToner);
    } else {
      // One level of slack, since amounts such as 1 - 0.2 are not exact in floating point.
      EXPECT_NEAR(TileLevel(four), c.level, 1);
    }
  }
}

TEST(PrintColor, SampledColorsGoThroughTheControlAndAreNotSharedWithTables) {
  S::SampleMap gray = S::NewSampleMap({{0, 0}, {4, 4}}, 8);
  // Steps of 60 and 5 give 16 different samples from 0 to 195, spread over four intervals of the
  // table.
  for (INT s = 0; s < 4; s++)
    for (INT f = 0; f < 4; f++) S::Put(gray, {s, f}, CARD(s * 60 + f * 5));
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(gray), gray->box, 13, true);
  ImagerColor::ColorOperator op = ImagerColor::NewColorOperatorGrayLinear(255, 0, 0, nullptr);
  ImagerColor::Color color = ImagerColor::MakeSampledColor(pa, nullptr, op);
  PC::DeviceColorData d = FourToners(0x8000), e = FourToners(0x8000);
  DC::DeviceColorControl control = NewControl();
  const REAL square[5] = {0, 0.0625f, 0.25f, 0.5625f, 1};
  DC::SetLookupTable(control, DC::kBlackOrGray, DC::MakeLookupTable(5, square));
  ImagerPrintColorPrivate::SetDeviceColorControl(d, control);
  // Both devices share one control, so a difference in control cannot be why their sources differ.
  ImagerPrintColorPrivate::SetDeviceColorControl(e, control);
  PC::SetSeparation(d, 0);
  PC::SetSeparation(e, 0);
  auto *use = static_cast<BOOL *>(SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("ImagerPrintColorImpl")),
                                                     Atom::MakeAtom(Rope::FromCString("useFunctionCache"))));
  ASSERT_NE(use, nullptr);
  *use = true;
  PC::SetDeviceColorData(d, color, nullptr);
  PC::SetDeviceColorData(e, color, nullptr);
  *use = false;
  ASSERT_EQ(d->kind, PC::kSampledColor);
  // The switch is on, and without tables this colour would be shared; the table in the control is
  // what keeps the sources apart.
  EXPECT_NE(d->sampledSource->layers[0], e->sampledSource->layers[0]) << "a control with tables: private sources";
  EXPECT_NE(d->cache->privateSource, nullptr);
  for (INT s = 0; s < 4; s++)
    for (INT f = 0; f < 4; f++) {
      // Black toner 255 (1 - table(y)); the table interpolates y^2 at quarters.
      const REAL y = REAL(s * 60 + f * 5) / 255.0f;
      // Finds the table interval and interpolates in it. Sample (2, 1) is 125, so y is 0.490 and
      // 4y is 1.96: interval 1, t = 0.0625 + 0.1875 * 0.96 = 0.243, and black is about 193.
      const INT k = INT(y * 4);
      // At y = 1 the interval would be 4 and its upper end outside the table, so that end is taken
      // directly.
      const REAL t = k >= 4 ? 1.0f : square[k] + (square[k + 1] - square[k]) * (y * 4 - REAL(k));
      EXPECT_NEAR(REAL(S::Get(d->sampledSource->layers[0], {s, f})), 255.0f * (1 - t), 1.0f) << s << "," << f;
    }
}

TEST(PrintColor, ASampledBlackScaledByTwoBecomesATileThroughTheBitmapContext) {
  S::SampleMap image = S::NewSampleMap({{0, 0}, {7, 11}}, 1);
  for (INT s = 0; s < 7; s++)
    for (INT f = 0; f < 11; f++) S::Put(image, {s, f}, (s * 3 + f) % 4 == 0 ? 1 : 0);
  ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(image), image->box, 13, true);
  ImagerTransformation::Transformation m = ImagerTransformation::Invert(pa->m);
  ImagerTransformation::ApplyPostScale(m, 2.0f);
  ImagerTransformation::ApplyPostTranslate(m, {10, 20});
  // Both settings must paint the same page; only the kind of rendering differs.
  for (bool newStuff : {true, false}) {
    SCOPED_TRACE(newStuff);
    const BOOL old = PC::ImagerPrintColorNewStuff(newStuff);
    PC::DeviceColorData d = FourToners(0x8000);
    PC::SetSeparation(d, 0);
    PC::SetDeviceColorData(d, ImagerColor::MakeSampledBlack(pa, m, false), nullptr);
    // Put back straight after the colour is made, so a failing check further down cannot leave the
    // setting changed for other tests.
    PC::ImagerPrintColorNewStuff(old);
    EXPECT_EQ(d->kind, newStuff ? PC::kTile : PC::kSampledBitmap);
    S::SampleMap page = S::NewSampleMap({{0, 0}, {40, 50}}, 1);
    // Starts all black, so the image's zeros are seen to be painted, and anything outside the box
    // must remain 1.
    S::Fill(page, page->box, 1);
    // Starts one pixel into the image both ways, which is halfway through a doubled sample, so a
    // tile aligned to the box and not to the image would fail.
    const SFBox box{{11, 21}, {24, 42}};  // within the image
    PC::MaskBoxes(page, d, box, [&](S::BoxAction a) { a(box); });
    for (INT s = 0; s < 40; s++)
      for (INT f = 0; f < 50; f++) {
        CARD want = 1;
        if (SF::In({s, f}, box)) {
          // Halving undoes the scale: page pixel (15, 25) comes from image sample (2, 2), where 2
          // * 3 + 2 = 8 is a multiple of 4, so 1 is expected.
          const INT is = (s - 10) / 2, jf = (f - 20) / 2;
          want = s >= 10 && f >= 20 && is < 7 && jf < 11 ? S::Get(image, {is, jf}) : 0;
        }
        ASSERT_EQ(S::Get(page, {s, f}), want) << s << "," << f;
      }
  }
}

}  // namespace
