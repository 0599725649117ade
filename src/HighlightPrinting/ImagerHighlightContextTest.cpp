// The highlight context: colours to codes through the transforms, tiles of
// bricks, halftone codes, the transparent highlight, object tiles, bitmaps
// and sampled blacks into the two-bit buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ImagerBrickUtils.h"
#include "ImagerColor.h"
#include "ImagerError.h"
#include "ImagerHighlightContextPrivate.h"
#include "ImagerPixelArray.h"
#include "ImagerRaster.h"
#include "RuntimeError.h"

namespace {

namespace S = ImagerSample;
namespace HP = ImagerHighlightContextPrivate;
namespace HB = ImagerHighlightContextBackdoor;
using ImagerDevice::Device;

// The page is larger than the boxes painted on it, so a test can also check that the pixels around
// them keep code 0.
constexpr INT kLines = 48, kPixels = 64;
// Atoms are compared by pointer in the halftone code, so names must go through MakeAtom before
// they can match.
ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

struct Page {
  Imager::Context c;
  S::SampleMap map;
  Device device() const { return ImagerRaster::GetDevice(c); }
  HP::HighlightDeviceData data() const { return HP::DataOf(device()); }
};

// The map has the context's own box and two bits per sample, the only depth SetSampleMap takes. It
// is cleared before use, so a pixel that no test paints reads as code 0.
Page NewPage(ImagerColor::Color highlight = ImagerColor::ColorFromRGB({1, 0, 0})) {
  Page p;
  p.c = ImagerHighlightContext::Create(kLines, kPixels, 13, {300, 300}, false, nullptr, highlight);
  p.map = S::NewSampleMap({{0, 0}, {kLines, kPixels}}, 2);
  S::Clear(p.map);
  ImagerHighlightContext::SetSampleMap(p.c, p.map);
  return p;
}

// Calls the works class directly with one box that is also the bounds. No outline is scan
// converted, so the painted pixels are exactly the box and can be counted. With object works
// installed this goes through the coarse tile selection.
void PaintBox(const Page &p, SFBox box) {
  ImagerRaster::DoWithDevice(p.c, box, [&](Device d, ImagerDevice::DeviceClipper *) {
    d->works->MaskBoxes(d, box, [&](S::BoxAction a) { a(box); });
  });
}

// Boxes are half open: min belongs to the box and max does not, in agreement with Area.
INT Count(S::SampleMap m, SFBox box, CARD code) {
  INT n = 0;
  for (INT s = box.min.s; s < box.max.s; s++)
    for (INT f = box.min.f; f < box.max.f; f++) n += S::Get(m, {s, f}) == code;
  return n;
}
INT Area(SFBox b) { return (b.max.s - b.min.s) * (b.max.f - b.min.f); }

// A brick of the given rows (maximum 255).
ImagerBrick::Brick Brick(std::initializer_list<std::initializer_list<CARD>> rows, INT phase = 0) {
  // The width comes from the first row, so rows must not be empty and must all have the same
  // length.
  const INT h = INT(rows.size()), w = INT(rows.begin()->size());
  S::SampleMap m = S::NewSampleMap({{0, 0}, {h, w}}, 8);
  INT s = 0;
  for (auto &row : rows) {
    INT f = 0;
    for (CARD v : row) S::Put(m, {s, f++}, v);
    s++;
  }
  return ZM::New<ImagerBrick::BrickRep>(ImagerBrick::BrickRep{255, m, phase});
}
// Separation 0 is needed because HiliteSetHalftoneProperties skips elements of other separations.
// A null name leaves dotShape null, which makes the brick serve every object.
ImagerBrickUtils::HalftoneProperties Element(ImagerBrick::Brick b, const char *name,
                                             ImagerBrickUtils::HalftoneProperties next = nullptr) {
  auto *e = ZM::New<ImagerBrickUtils::HalftonePropertiesRep>();
  e->dotShape = name != nullptr ? A(name) : nullptr;
  e->separation = 0;
  e->brick = b;
  e->next = next;
  return e;
}

// The amounts a transform gives for a constant colour.
struct Amounts {
  REAL black, highlight;
  BOOL flag;
};
// The rendering is set before the transform is fetched, since the transform depends on it. The
// colour must be an operator colour, because its colorOperator is read without a check.
Amounts Through(const Page &p, ImagerColor::ConstantColor color, INT rendering, INT hint = 1) {
  HB::DeviceSetColorRendering(p.device(), rendering);
  auto *c = ImagerColor::NarrowToOpConstantColor(color);
  ImagerColorPrivate::ColorTransform t = HP::GetColorTransform(p.data(), c->colorOperator, hint);
  ImagerColor::ColorPoint q = ImagerColorPrivate::ColorPointFromColor(c, t);
  // A transform may give a single component; the highlight amount then counts as 0. The values are
  // copied out before the point is destroyed.
  Amounts a{(*q)[0], q->count > 1 ? (*q)[1] : 0.0f, q->outOfGamut};
  ImagerColorPrivate::DestroyColorPoint(q);
  return a;
}

TEST(HighlightTransforms, HueAndTheRenderings) {
  Page p = NewPage();
  EXPECT_EQ(p.data()->hue, 0.0f) << "highlight red";
  // Hue runs from 0 to 6 around the colour circle: red 0, yellow 1, blue 4. The point halfway from
  // magenta at 5 back to red at 6 is 5.5.
  EXPECT_NEAR(HP::CalcHLHue(1, 1, 0), 1.0f, 1e-6);
  EXPECT_NEAR(HP::CalcHLHue(0, 0, 1), 4.0f, 1e-6);
  EXPECT_NEAR(HP::CalcHLHue(1, 0, 0.5f), 5.5f, 1e-6);
  // Three equal components have no hue, so the function raises instead of returning a number.
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError, [] { HP::CalcHLHue(0.5f, 0.5f, 0.5f); }));
  Amounts red = Through(p, ImagerColor::ColorFromRGB({1, 0, 0}), 0);
  EXPECT_EQ(red.black, 0.0f);
  EXPECT_EQ(red.highlight, 255.0f);
  Amounts gray = Through(p, ImagerColor::ColorFromRGB({0.5f, 0.5f, 0.5f}), 1);
  // Half gray is 127.5 on the 0..255 scale and exactly 128 is expected, so amounts arrive as whole
  // numbers.
  EXPECT_EQ(gray.black, 128.0f);
  EXPECT_EQ(gray.highlight, 0.0f);
  // Of the highlight's own hue (f = 1, d = 0): all highlight, x = the minimum.
  Amounts own = Through(p, ImagerColor::ColorFromRGB({1, 0, 0}), 1);
  EXPECT_EQ(own.highlight, 255.0f);
  EXPECT_EQ(own.black, 0.0f);
  // Pink: half highlight, half white.
  Amounts pink = Through(p, ImagerColor::ColorFromRGB({1, 0.5f, 0.5f}), 4);
  EXPECT_EQ(pink.black, 0.0f);
  EXPECT_EQ(pink.highlight, 128.0f);
  // Black stays black in every rendering; a gray 1.0 colour too.
  for (INT r : {0, 1, 2, 4}) {
    Amounts k = Through(p, ImagerColor::ColorFromRGB({0, 0, 0}), r);
    EXPECT_EQ(k.black, 255.0f) << r;
    EXPECT_EQ(k.highlight, 0.0f) << r;
  }
  // ColorFromGray takes an amount of ink, not of light: 1.0 is full black, the opposite of RGB (1,
  // 1, 1).
  Amounts g = Through(p, ImagerColor::ColorFromGray(1.0f), 0);
  EXPECT_EQ(g.black, 255.0f);
  // The highlight model's own full highlight.
  Amounts h = Through(p, ImagerColor::ColorFromHighlight({0, 1}), 0);
  EXPECT_EQ(h.black, 0.0f);
  EXPECT_EQ(h.highlight, 255.0f);
}

TEST(HighlightTransforms, TableEntriesAndTheirClamp) {
  Page p = NewPage();
  auto *table = ZM::New<HB::ColorLookupTableRep>();
  // The index holds six bits per component, red highest and blue lowest. The entry keeps black in
  // its low byte and highlight in the next, here 7 and 9.
  table->entry[63 * 4096 + 0 * 64 + 63] = 7 | 9 << 8;
  // The two amounts add up to 300, over the limit of 255. Black is kept at 200, highlight is cut
  // to 55, and the out of gamut flag reports the cut.
  table->entry[0] = 200 | 100 << 8;
  HB::DeviceSetColorLookupTable(p.device(), table);
  // Green scales to 0.2 of a step and lands on index 0, while red and blue land on 63, which is
  // the entry filled above.
  Amounts a = Through(p, ImagerColor::ColorFromRGB({1.0f, 0.2f / 63.0f, 1.0f}), 3);
  EXPECT_EQ(a.black, 7.0f);
  EXPECT_EQ(a.highlight, 9.0f);
  EXPECT_FALSE(a.flag);
  Amounts b = Through(p, ImagerColor::ColorFromRGB({0, 0, 0}), 3);
  EXPECT_EQ(b.black, 200.0f);
  EXPECT_EQ(b.highlight, 55.0f);
  EXPECT_TRUE(b.flag);
  // CMYK colours go through the table too: full black is RGB (0, 0, 0).
  Amounts c = Through(p, ImagerColor::ColorFromCMYK({0, 0, 0, 1}), 3);
  EXPECT_EQ(c.black, 200.0f);
  // Without a table the rendering falls back to pictorial.
  HB::DeviceSetColorLookupTable(p.device(), nullptr);
  Amounts d = Through(p, ImagerColor::ColorFromRGB({1, 0, 0}), 3);
  EXPECT_EQ(d.highlight, 255.0f);
}

TEST(HighlightTransforms, GamutCorrectionByScreenFrequency) {
  Page p = NewPage();
  struct Case {
    REAL amount;
    REAL b, d;  // weights of sets B and D
  } cases[] = {{60, 0, 0}, {72.5f, 0.5f, 0}, {95.5f, 0.5f, 0.5f}, {200, 0, 1}};
  for (const Case &c : cases) {
    HB::DeviceSetColorGamutCorrection(p.device(), 5, c.amount);
    HP::Gamut g = p.data()->gamut;
    // With both weights zero the gamut is nil rather than a matrix of zeros, so code using it has
    // to test for nil.
    if (c.b == 0 && c.d == 0) {
      EXPECT_EQ(g, nullptr) << c.amount;
      continue;
    }
    ASSERT_NE(g, nullptr) << c.amount;
    for (INT i = 0; i < 9; i++)
      EXPECT_NEAR(g->m[i], c.b * HP::GamutSetB().m[i] + c.d * HP::GamutSetD().m[i], 1e-6) << c.amount << " " << i;
  }
  // The loop ended with amount 200, so the gamut here is set D by itself.
  const HP::Pair moved = HP::ApplyGamutCorrection(p.data()->gamut, 0.2f, 0.3f);
  EXPECT_TRUE(moved.x != 0.2f || moved.y != 0.3f);
  // The same amount under another kind drops the matrix, yet the kind is still recorded in the
  // device data.
  HB::DeviceSetColorGamutCorrection(p.device(), 4, 200);
  EXPECT_EQ(p.data()->gamut, nullptr);
  EXPECT_EQ(HB::GetDeviceData(p.device()).gamutKind, 4);
}

TEST(HighlightContext, SolidAndHalftonedConstants) {
  Page p = NewPage();
  // Sixteen thresholds, 16 apart, give a tolerance of about 7.97. The tile is passed as nil and
  // not valid, so painting a halftoned colour has to supply its own.
  HP::SetDataBrick(p.data(), Brick({{0, 16, 32, 48}, {64, 80, 96, 112}, {128, 144, 160, 176}, {192, 208, 224, 240}}),
                   nullptr, 0, false, nullptr);
  EXPECT_NEAR(p.data()->tolerance, 0.5f * 255.0f / 16.0f, 1e-5);
  const SFBox box{{0, 0}, {16, 32}};
  Imager::SetGray(p.c, 1.0f);
  PaintBox(p, box);
  EXPECT_EQ(p.data()->kind, HP::kSolid);
  EXPECT_EQ(Count(p.map, box, 2), Area(box));
  Imager::SetColor(p.c, ImagerColor::ColorFromRGB({1, 0, 0}));
  // The same box is painted again without clearing: a solid colour replaces every earlier code in
  // it.
  PaintBox(p, box);
  EXPECT_EQ(Count(p.map, box, 1), Area(box));
  // Black 254.9 is within half a level of 16: still solid.
  Imager::SetGray(p.c, 254.9f / 255.0f);
  PaintBox(p, box);
  EXPECT_EQ(p.data()->kind, HP::kSolid);
  EXPECT_EQ(Count(p.map, box, 2), Area(box));
  // Black 128: the brick's thresholds below 128 are black, the rest white.
  Imager::SetGray(p.c, 128.0f / 255.0f);
  PaintBox(p, box);
  EXPECT_EQ(p.data()->kind, HP::kHalftoned);
  // The box is a whole number of brick repeats, and 8 of the 16 thresholds (0 to 112) lie below
  // 128, so exactly half the pixels are black.
  EXPECT_EQ(Count(p.map, box, 2), Area(box) / 2);
  EXPECT_EQ(Count(p.map, box, 0), Area(box) / 2);
  EXPECT_EQ(S::Get(p.map, {1, 3}), 2u) << "threshold 112";
  // The comparison is strict: 128 is not below 128, and with no highlight 128 + 0 does not pass
  // 256, so the pixel stays white.
  EXPECT_EQ(S::Get(p.map, {2, 0}), 0u) << "threshold 128";
  EXPECT_EQ(Count(p.map, {{16, 0}, {kLines, kPixels}}, 0), (kLines - 16) * kPixels) << "nothing outside the box";
}

TEST(HighlightContext, TilesOfBricksAndCodes) {
  struct Case {
    ImagerBrick::Brick brick;
    INT lines, width, phase;
  } cases[] = {
      {Brick({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}), 4, 16, 0},
      {Brick({{1, 2, 3, 4}, {5, 6, 7, 8}}, 1), 8, 16, 0},
      {Brick({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 2), 3, 3, 2},
  };
  // The first brick has no phase and is only widened to 16. The second, 2 lines by 4 with phase 1,
  // needs four copies before the shift returns to 0, hence 8 lines. The third is 3 wide, which
  // does not divide 16, so it keeps its size and phase.
  for (const Case &c : cases) {
    HP::Tile t = HP::AllocateTile(c.brick);
    EXPECT_EQ(SF::SizeS(t.map->box), c.lines);
    EXPECT_EQ(SF::SizeF(t.map->box), c.width);
    EXPECT_EQ(t.phase, c.phase);
    EXPECT_EQ(t.map->bitsPerSample, 2);
  }
  // Traced: 100 is below 150, giving 2; 200 + 100 passes 256, giving 1; 100 + 100 does not, giving
  // 0. In the swapped case highlight 150 is compared with the threshold first, so it gets code 2.
  EXPECT_EQ(HP::HalftoneCode(100, 150, 0, false), 2u);
  EXPECT_EQ(HP::HalftoneCode(200, 0, 100, false), 1u);
  EXPECT_EQ(HP::HalftoneCode(100, 50, 100, false), 0u);
  EXPECT_EQ(HP::HalftoneCode(100, 0, 150, true), 2u) << "swapped: the highlight amount is near";
  // A brick whose maximum is not 255 is refused.
  Page p = NewPage();
  ImagerBrick::Brick odd = Brick({{1, 2}});
  odd->maxSample = 100;
  EXPECT_TRUE(ZM::Catches(RuntimeError::UnnamedError,
                          [&] { HP::SetDataBrick(p.data(), odd, nullptr, 0, false, nullptr); }));
}

TEST(HighlightContext, SampleMapsOfTwoBitsOnly) {
  Page p = NewPage();
  ROPE why = nullptr;
  ImagerError::ErrorCode code = ImagerError::ErrorCode::ok;
  ZM::Catch([&] { ImagerHighlightContext::SetSampleMap(p.c, S::NewSampleMap({{0, 0}, {4, 4}}, 1)); },
            [&](const ZM::Raised &r) {
              const ImagerError::ErrorDesc *e = r.ArgsOf(ImagerError::Error);
              // Only an imager error is handled here; anything else is passed on, so an unrelated
              // failure is not mistaken for the expected one.
              if (e == nullptr) return ZM::Reject();
              code = e->code;
              why = e->explanation;
              return ZM::UnwindWith(0);
            });
  EXPECT_EQ(code, ImagerError::ErrorCode::bounds);
  EXPECT_TRUE(Rope::Equal(why, Rope::FromCString("sampleMap must have 2 bits per sample for a Highlight context")));
  // The refused map must leave the context as it was, still painting into the first one.
  EXPECT_EQ(ImagerHighlightContext::GetSampleMap(p.c), p.map);
  // The result tells the caller whether the box changed and the clipper has to be built again.
  EXPECT_FALSE(HB::DeviceSetSampleMap(p.device(), S::NewSampleMap({{0, 0}, {kLines, kPixels}}, 2)))
      << "the same box needs no new clipper";
  EXPECT_TRUE(HB::DeviceSetSampleMap(p.device(), S::NewSampleMap({{0, 0}, {kLines + 8, kPixels}}, 2)));
  EXPECT_EQ(ImagerHighlightContext::ClassType(), A("Highlight"));
  EXPECT_EQ(Imager::GetClass(p.c), A("Highlight"));
  // A nil device gives an empty record instead of raising.
  EXPECT_EQ(HB::GetDeviceData(nullptr).sampleMap, nullptr);
}

// Codes 0, 1, 2, 3 under the transparent highlight.
TEST(HighlightContext, TransparentHighlightSparesBlack) {
  for (bool blackHighlight : {false, true}) {
    // A black highlight turns swap on, which exchanges the codes: black is then 1 and highlight 2.
    Page p = NewPage(blackHighlight ? ImagerColor::ColorFromRGB({0, 0, 0}) : ImagerColor::ColorFromRGB({1, 0, 0}));
    EXPECT_EQ(p.data()->swap, blackHighlight);
    // Puts each value a two-bit sample can hold under the box, including 3, which HalftoneCode
    // does not produce.
    for (INT f = 0; f < 4; f++) S::Put(p.map, {0, f}, CARD(f));
    ImagerColor::ConstantColor t = ImagerColor::Find(Rope::FromCString("Zenth/TransparentHighlight"));
    ASSERT_NE(t, nullptr);
    Imager::SetColor(p.c, t);
    PaintBox(p, {{0, 0}, {1, 4}});
    std::string got;
    for (INT f = 0; f < 4; f++) got += char('0' + S::Get(p.map, {0, f}));
    // Every pixel becomes the highlight code except those that hold the black code: 2 survives
    // among 1s normally, and 1 survives among 2s when swapped.
    EXPECT_EQ(got, blackHighlight ? "2122" : "1121");
    EXPECT_EQ(p.device()->state->flags, 0) << "boxes arrive clipped and in order";
  }
}

TEST(HighlightContext, ObjectTilesForFillsAndStrokes) {
  Page p = NewPage();
  // The thresholds run in opposite directions, so one gray tells the tiles apart. At black 128 the
  // coarse brick darkens its top row (0 and 64) and the fine one its bottom row (64 and 0).
  ImagerBrick::Brick coarse = Brick({{0, 64}, {128, 192}}), fine = Brick({{192, 128}, {64, 0}});
  // One unnamed element: one tile, the standard works.
  ImagerBrickUtils::SetDeviceHalftoneProperties(p.device(), Element(coarse, nullptr));
  // An unnamed element ends the properties loop before any object tile is made, so the brick is
  // set for everything and the works class stays as it was.
  EXPECT_EQ(p.data()->objectTiles, nullptr);
  EXPECT_EQ(p.data()->brick, coarse);
  EXPECT_NE(p.device()->works, HP::ObjectWorks());
  ImagerBrickUtils::SetDeviceHalftoneProperties(p.device(), Element(coarse, "coarseDot", Element(fine, "fineDot")));
  EXPECT_EQ(p.device()->works, HP::ObjectWorks());
  HP::HighlightDeviceData d = p.data();
  EXPECT_TRUE(HP::SetObjectDataBrick(d, A("fineDot")));
  EXPECT_EQ(d->brick, fine);
  // Choosing a tile sets plainHalftone, and while it is set SetObjectDataBrick refuses to choose
  // again. The test clears it by hand, as WithObject does after each object.
  d->plainHalftone = false;
  EXPECT_TRUE(HP::SetObjectDataBrick(d, A("otherDot")));
  EXPECT_EQ(d->brick, coarse) << "a missing name falls back to the first";
  // The name is stored as nil after the fallback, so the missing name is never taken for a
  // selected one.
  EXPECT_EQ(d->objectName, nullptr);
  d->plainHalftone = false;
  // A half gray: boxes take the coarse tile, a stroke the fine one.
  Imager::SetGray(p.c, 0.5f);
  ImagerRaster::DoWithDevice(p.c, {{0, 0}, {kLines, kPixels}}, [&](Device dev, ImagerDevice::DeviceClipper *) {
    dev->works->MaskBoxes(dev, {{0, 0}, {4, 4}}, [&](S::BoxAction a) { a({{0, 0}, {4, 4}}); });
  });
  EXPECT_EQ(d->brick, coarse);
  EXPECT_FALSE(d->plainHalftone) << "objects choose again after the boxes";
  std::string pattern;
  for (INT s = 0; s < 2; s++)
    for (INT f = 0; f < 2; f++) pattern += char('0' + S::Get(p.map, {s, f}));
  // Black 128 through the coarse brick: 0 and 64 are below it, 128 and 192 are not.
  EXPECT_EQ(pattern, "2200");
  Imager::DoSave(p.c, [&] {
    // The scale is one pixel in metres at 300 to the inch, so the stroke width and end points
    // below are in pixels.
    Imager::ScaleT(p.c, 0.0254f / 300.0f);
    Imager::SetStrokeWidth(p.c, 3.0f);
    Imager::MaskVector(p.c, {30.0f, 4.0f}, {30.0f, 40.0f});
  });
  EXPECT_EQ(d->brick, fine);
  INT marked = 0, wrong = 0;
  for (INT s = 0; s < kLines; s++)
    for (INT f = 8; f < kPixels; f++) {
      const CARD v = S::Get(p.map, {s, f});
      if (v == 0) continue;
      marked++;
      // The fine brick starts at (0, 0) and has no phase, so the threshold over a pixel is found
      // by taking both coordinates modulo 2.
      wrong += v != 2 || S::Get(fine->sampleMap, {s % 2, f % 2}) >= 128;
    }
  // Without this check a stroke that painted nothing would pass the next one.
  EXPECT_GT(marked, 0);
  EXPECT_EQ(wrong, 0) << "the stroke is screened with the fine tile";
}

TEST(HighlightContext, BitmapsRawBitmapsAndSampledBlacks) {
  Page p = NewPage();
  S::SampleMap mask = S::NewSampleMap({{0, 0}, {2, 40}}, 1);
  S::Clear(mask);
  for (INT f = 0; f < 40; f += 3) S::Put(mask, {0, f}, 1);
  S::Fill(mask, {{1, 0}, {2, 40}}, 1);
  Imager::SetColor(p.c, ImagerColor::ColorFromRGB({1, 0, 0}));
  // The destinations start at pixels 7 and 3 while the mask starts at 0, so bits must be shifted
  // on the way.
  const SFBox box{{5, 7}, {7, 47}};
  ImagerRaster::DoWithDevice(p.c, box, [&](Device d, ImagerDevice::DeviceClipper *) {
    d->klass->MaskBitmap(d, mask, box.min, box, [&](S::BoxAction a) { a(box); });
    auto *raw = ZM::New<S::RawBitmapRep>();
    raw->box = {{20, 3}, {22, 43}};
    raw->bitsPerLine = mask->bitsPerLine;
    // The raw bitmap points into the mask's own storage and copies nothing here, so the mask must
    // outlive the call.
    raw->base = mask->base.word;
    d->klass->MaskRawBitmaps(d, raw);
  });
  for (INT f = 0; f < 40; f++) {
    EXPECT_EQ(S::Get(p.map, {5, 7 + f}), f % 3 == 0 ? 1u : 0u) << f;
    EXPECT_EQ(S::Get(p.map, {6, 7 + f}), 1u) << f;
    EXPECT_EQ(S::Get(p.map, {20, 3 + f}), f % 3 == 0 ? 1u : 0u) << f;
  }
  // Counting the whole page shows that neither copy wrote outside its box: 2 times 54 is 108.
  EXPECT_EQ(Count(p.map, {{0, 0}, {kLines, kPixels}}, 1), 2 * (14 + 40));
  // Sampled blacks over highlight: opaque whitens the 0 bits, clear spares them.
  for (bool clear : {false, true}) {
    S::Fill(p.map, p.map->box, 1);
    S::SampleMap bits = S::NewSampleMap({{0, 0}, {1, 4}}, 1);
    S::Put(bits, {0, 1}, 1);
    ImagerPixelArray::PixelArray pa = ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(bits), bits->box, 6, true);
    // Placed at (10, 10) of the device.
    ImagerTransformation::Transformation um = ImagerTransformation::Concat(
        ImagerTransformation::Invert(pa->m), ImagerTransformation::Translate({10, 10}));
    Device dev = p.device();
    dev->klass->SetColor(dev, ImagerColor::MakeSampledBlack(pa, um, clear), ImagerTransformation::Scale(1.0f));
    const SFBox box{{10, 10}, {11, 14}};
    dev->klass->MaskBoxes(dev, box, [&](S::BoxAction a) { a(box); });
    std::string got;
    for (INT f = 10; f < 14; f++) got += char('0' + S::Get(p.map, {10, f}));
    // The page was filled with 1. The set bit turns black in both cases; the zero bits become 0
    // when opaque and keep their 1 when clear.
    EXPECT_EQ(got, clear ? "1211" : "0200") << clear;
    // The source is the context's own, given back at the next colour.
    ImagerPixel::PixelMap source = p.data()->source;
    ASSERT_NE(source, nullptr);
    const Atom::ATOM owner = Atom::MakeAtom(Rope::FromCString("Owner"));
    EXPECT_EQ(Atom::GetPropFromList(source->propList, owner),
              Atom::MakeAtom(Rope::FromCString("ImagerHighlightContextImpl")));
    dev->klass->SetColor(dev, ImagerColor::ColorFromRGB({1, 0, 0}), ImagerTransformation::Scale(1.0f));
    // Setting the next colour empties the source and removes its owner mark, so nobody may keep
    // using a source taken from the data after that.
    EXPECT_EQ(source->layers[0], nullptr);
    EXPECT_EQ(Atom::GetPropFromList(source->propList, owner), nullptr);
  }
}

}  // namespace
