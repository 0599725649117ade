// The colour operator caches and the device colour operators: cache chains,
// the fixed-size tables and their victims, pixels of colour values, the
// apply values through the Imager, Decode arrays and sample maps, and boxes
// painted on 8-bit contone pages through the graphics state's colour.

#include <gtest/gtest.h>
#include <gc/gc.h>

#include <cmath>
#include <string>
#include <vector>

#include "Imager.h"
#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerContone.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "List.h"
#include "PS2ColorOps.h"
#include "PS2ColorTestPage.h"
#include "PS2Graphics.h"
#include "PS2GraphicsState.h"
#include "PS2ImagingContextConvert.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"

namespace {

using namespace PS2Prelude;
using namespace PS2Graphics;
using namespace PS2ColorOpsPrivate;
namespace ICP = ImagerColorPrivate;
using PS2ColorTest::ErrorOf;
using PS2ColorTest::OnPage;

// Takes a colour value through the Imager's own transform into the asked space and returns its
// components as plain numbers. They are copied out before the colour point is destroyed, so the
// result does not depend on it.
std::vector<REAL> Apply(Color c, ImagerColor::ColorSpace space) {
  ImagerColor::ColorPoint p = ICP::TransformConstantColor(ImagerColor::NarrowToOpConstantColor(c), space);
  std::vector<REAL> v;
  for (INT i = 0; i < p->count; i++) v.push_back((*p)[i]);
  ICP::DestroyColorPoint(p);
  return v;
}

// Builds a Decode array with the elements in the order given. Whole numbers are stored as reals
// too, so {0, 1} becomes [0.0 1.0].
PS2Object Decode(PS2Root root, std::initializer_list<REAL> values) {
  PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(values.size()));
  CARD i = 0;
  for (REAL v : values) PI::ArrayPut(root, a, i++, PI::ObjectFromReal(v));
  return a;
}

// Walks one graphics state through three changes: a different transfer encoding adds a cache to
// the chain, different rendering data starts another chain, and a clear drops the value operators
// as well.
TEST(ColorOps, CacheChainsFollowTransferEncodingAndRendering) {
  OnPage(4, [](PS2Root root, GraphicsHandle h) {
    ColorOpsCache a = GetColorOpsCache(h);
    EXPECT_EQ(a, GetColorOpsCache(h));
    EXPECT_EQ(nullptr, a->next);
    ColorOperator rgb = PS2ColorOps::NewColorOperatorPSRGB(root);
    Color red = PS2ColorOps::ColorFromPSRGB(h, 1, 0, 0);
    // A new transfer encoding: a second cache chained to the first, sharing
    // its fixed encodings, its colours and its value operators.
    REF saved = h->state->transferEncoding;
    // A fresh reference is enough to make the state look changed; the old one is kept in saved so
    // that it can be put back below.
    h->state->transferEncoding = ZM::New<INT>(1);
    ColorOpsCache b = GetColorOpsCache(h);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, b->next);
    EXPECT_EQ(GetPixelEncoding(a, 3, 255, true, false), GetPixelEncoding(b, 3, 255, true, false));
    EXPECT_EQ(rgb, b->rgbValueOp);
    EXPECT_EQ(red, PS2ColorOps::ColorFromPSRGB(h, 1, 0, 0));
    h->state->transferEncoding = saved;
    // With the old reference back, the first cache is found again instead of a third being made.
    EXPECT_EQ(a, GetColorOpsCache(h));
    // New rendering data: a new chain.
    h->state->colorRenderingData = ZM::New<INT>(2);
    ColorOpsCache c = GetColorOpsCache(h);
    EXPECT_NE(a, c);
    EXPECT_EQ(nullptr, c->next);
    EXPECT_EQ(rgb, c->rgbValueOp);
    PS2ColorOps::ClearColorCache(h);
    ColorOpsCache d = GetColorOpsCache(h);
    EXPECT_NE(c, d);
    // The value operator survived both state changes above but not the clear, so a colour operator
    // has to be made again after ClearColorCache.
    EXPECT_EQ(nullptr, d->rgbValueOp);
  });
}

// The table has twelve slots. Slots 0 to 3 stay put, and the other eight are reused by age, so a
// thirteenth encoding has to evict one of those eight.
TEST(ColorOps, ThirteenthEncodingReplacesTheLeastRecentOfSlotsFourToEleven) {
  OnPage(1, [](PS2Root, GraphicsHandle h) {
    ColorOpsCache c = GetColorOpsCache(h);
    EncodingEntry fixed[4];
    for (int i = 0; i < 4; i++) fixed[i] = c->encodings[i];
    // Eight more fill slots 4 to 11.
    for (INT n = 2; n < 10; n++) (void)GetPixelEncoding(c, 1, n, true, false);
    // An assertion rather than an expectation, because the slots are dereferenced below. The loop
    // above put n = 2 in slot 4, n = 3 in slot 5 and so on up to n = 9 in slot 11.
    for (INT i = 4; i < 12; i++) ASSERT_NE(nullptr, c->encodings[i]);
    // Using n = 2 again makes n = 3 (slot 5) the least recent; the fixed
    // four are older still but never replaced.
    (void)GetPixelEncoding(c, 1, 2, true, false);
    (void)GetPixelEncoding(c, 1, 100, true, false);
    // The encoding for 100 took slot 5, where n = 3 was, while n = 2 kept slot 4 because it had
    // just been used.
    EXPECT_EQ(100.0f, c->encodings[5]->maxSample);
    EXPECT_EQ(2.0f, c->encodings[4]->maxSample);
    for (int i = 0; i < 4; i++) EXPECT_EQ(fixed[i], c->encodings[i]);
    // The clock halves every stamp when it would wrap.
    c->encodingClock = 0xFFFFFFFFu;
    CARD before = c->encodings[4]->stamp;
    (void)GetPixelEncoding(c, 1, 2, true, false);
    // Halving 0xFFFFFFFF gives 0x7FFFFFFF, and the next tick makes 0x80000000, which the entry
    // just used receives as its stamp.
    EXPECT_EQ(0x80000000u, c->encodings[4]->stamp);
    EXPECT_NE(before, c->encodings[4]->stamp);
  });
}

// The colour table holds sixteen values and drops them in order of entry, not of use: the first
// gray is looked up again just before the seventeenth arrives and is still the one to go.
TEST(ColorOps, SeventeenthColourPushesTheOldestOut) {
  OnPage(1, [](PS2Root root, GraphicsHandle h) {
    (void)PS2ColorOps::NewColorOperatorPSGray(root);
    Color first = PS2ColorOps::ColorFromPSGray(h, 0.0f);
    // Read after the first gray has entered, so the count below covers only what follows it.
    const CARD enters = GetColorOpsCache(h)->colorEnters;
    // Fifteen more grays, 0.01 to 0.15, which fill the table to sixteen.
    for (int i = 1; i < 16; i++) (void)PS2ColorOps::ColorFromPSGray(h, static_cast<REAL>(i) / 100.0f);
    EXPECT_EQ(first, PS2ColorOps::ColorFromPSGray(h, 0.0f));  // found; a hit moves nothing
    (void)PS2ColorOps::ColorFromPSGray(h, 0.5f);
    // The fifteen grays of the loop and 0.5 make sixteen entries; the repeated lookup of 0 adds
    // none.
    EXPECT_EQ(enters + 16, GetColorOpsCache(h)->colorEnters);
    // Gray 0 is no longer in the table, so asking for it builds another colour object.
    EXPECT_NE(first, PS2ColorOps::ColorFromPSGray(h, 0.0f));
  });
}

// A pixel value is the component limited to 0 to 1, times 1000 and rounded: 0.4567 gives 456.7 and
// so 457, and 0.4995 gives 499.5 and so 500.
TEST(ColorOps, PixelsOfColourValues) {
  OnPage(3, [](PS2Root root, GraphicsHandle h) {
    (void)PS2ColorOps::NewColorOperatorPSGray(root);
    (void)PS2ColorOps::NewColorOperatorPSRGB(root);
    auto pixels = [](Color c) {
      ImagerColor::OpConstantColor o = ImagerColor::NarrowToOpConstantColor(c);
      return std::vector<REAL>(o->pixel, o->pixel + o->n);
    };
    EXPECT_EQ(std::vector<REAL>{457}, pixels(PS2ColorOps::ColorFromPSGray(h, 0.4567f)));
    EXPECT_EQ(std::vector<REAL>{500}, pixels(PS2ColorOps::ColorFromPSGray(h, 0.4995f)));  // half up
    // Gray is keyed by the clamped value, RGB by the values as given.
    EXPECT_EQ(PS2ColorOps::ColorFromPSGray(h, 1.0f), PS2ColorOps::ColorFromPSGray(h, 1.5f));
    Color a = PS2ColorOps::ColorFromPSRGB(h, 1.5f, 0, 0), b = PS2ColorOps::ColorFromPSRGB(h, 1.0f, 0, 0);
    EXPECT_NE(a, b);
    // Two separate colours with the same pixels: 1.5 is limited to 1 when the pixel is computed,
    // not when the colour is looked up.
    EXPECT_EQ(pixels(a), pixels(b));
    EXPECT_EQ((std::vector<REAL>{1000, 0, 0}), pixels(a));
  });
}

TEST(ColorOps, ApplyValuesThroughTheImager) {
  OnPage(4, [](PS2Root root, GraphicsHandle h) {
    (void)PS2ColorOps::NewColorOperatorPSGray(root);
    (void)PS2ColorOps::NewColorOperatorPSRGB(root);
    (void)PS2ColorOps::NewColorOperatorPSCMYK(root);
    // Y and RGB results run from 0 to 1, while the process CMYK space here runs from 0 to 255.
    const ImagerColor::ColorSpace Y = ImagerColor::kY, RGB = ImagerColor::kRGB, K = ProcessCMYKSpace();
    // Gray 0.25 in CMYK is black alone, 255 x 0.75 = 191.25. Luminance is 0.3 R + 0.59 G + 0.11 B,
    // so 0.06 + 0.236 + 0.066 = 0.362. CMYK to RGB takes 1 - (ink + black), so cyan 0.2 with black
    // 0.5 leaves red 0.3. CMYK to CMYK only scales, as in 0.2 x 255 = 51.
    struct Row {
      Color color;
      ImagerColor::ColorSpace space;
      std::vector<REAL> expected;
    } rows[] = {
        {PS2ColorOps::ColorFromPSGray(h, 0.25f), Y, {0.25f}},
        {PS2ColorOps::ColorFromPSGray(h, 0.25f), RGB, {0.25f, 0.25f, 0.25f}},
        {PS2ColorOps::ColorFromPSGray(h, 0.25f), K, {0, 0, 0, 191.25f}},
        {PS2ColorOps::ColorFromPSRGB(h, 0.2f, 0.4f, 0.6f), Y, {0.362f}},
        {PS2ColorOps::ColorFromPSRGB(h, 0.2f, 0.4f, 0.6f), RGB, {0.2f, 0.4f, 0.6f}},
        {PS2ColorOps::ColorFromPSCMYK(h, 0.2f, 0.3f, 0.4f, 0.5f), RGB, {0.3f, 0.2f, 0.1f}},
        {PS2ColorOps::ColorFromPSCMYK(h, 0.2f, 0.3f, 0.4f, 0.5f), Y, {0.219f}},
        {PS2ColorOps::ColorFromPSCMYK(h, 0.2f, 0.3f, 0.4f, 0.5f), K, {51, 76.5f, 102, 127.5f}},
    };
    for (const Row &r : rows) {
      std::vector<REAL> got = Apply(r.color, r.space);
      // The sizes must agree before the loop indexes both vectors.
      ASSERT_EQ(r.expected.size(), got.size());
      for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(r.expected[i], got[i], 1e-4) << "space " << r.space;
    }
    // PS/RGB offers no CMYK output.
    EXPECT_FALSE(ICP::SpaceIn(K, ColorClass(kRGBClass)->supportedOutputs));
    EXPECT_TRUE(ICP::SpaceIn(K, ColorClass(kGrayClass)->supportedOutputs));
  });
}

// Covers the check of a Decode array, the sample maps built from one, and the table lookup between
// entries.
TEST(ColorOps, DecodeArraysAndSampleMaps) {
  OnPage(3, [](PS2Root root, GraphicsHandle h) {
    ColorOpsCache c = GetColorOpsCache(h);
    // Nil means that the array changes nothing and can be ignored. [-0.5 2], which reaches past
    // both ends of the range, counts as such; [1 0] does not.
    EXPECT_TRUE(IsNil(CheckDecode(Decode(root, {0, 1}), 1)));
    EXPECT_TRUE(IsNil(CheckDecode(Decode(root, {-0.5f, 2}), 1)));
    EXPECT_FALSE(IsNil(CheckDecode(Decode(root, {1, 0}), 1)));
    // One component needs exactly two numbers, so three raise rangecheck.
    EXPECT_EQ(rangecheck, ErrorOf([&] { (void)CheckDecode(Decode(root, {0, 1, 0}), 1); }));
    PS2Object bad = Decode(root, {0, 1});
    PI::ArrayPut(root, bad, 1, PI::NameFromChars(root, "x", 1));
    EXPECT_EQ(typecheck, ErrorOf([&] { (void)CheckDecode(bad, 1); }));
    // Sample 0 decodes to 0.5, which is 127.5 of 255 and rounds to entry 128 of the plain
    // encoding; sample 255 decodes to 1, its entry 255.
    PixelEncoding m = CreateMap(c, 1, 8, Decode(root, {0.5f, 1}), false);
    PixelEncoding e = GetPixelEncoding(c, 1, 255, true, false);
    EXPECT_EQ(e->channel[0]->entry[128], m->channel[0]->entry[0]);
    EXPECT_EQ(e->channel[0]->entry[255], m->channel[0]->entry[255]);
    // [1 0] inverts.
    PixelEncoding inv = CreateMap(c, 1, 4, Decode(root, {1, 0}), false);
    // Four bits give samples 0 to 15, so 15 is the top sample and decodes to 0.
    EXPECT_EQ(1.0f, inv->channel[0]->entry[0]);
    EXPECT_EQ(0.0f, inv->channel[0]->entry[15]);
    // Only the sample depths of images.
    for (INT b : {0, 3, 5, 24, 31, 32, -1})
      EXPECT_EQ(rangecheck, ErrorOf([&] { (void)CreateMap(c, 1, b, PS2Object{}, false); })) << b;
    EXPECT_EQ(rangecheck, ErrorOf([&] { (void)CreateDecodeMap(c, 1, 0, PS2Object{}); }));
    // Decode maps: equal maps are found again.
    PixelEncoding d1 = CreateDecodeMap(c, 1, 8, Decode(root, {0, 100}));
    EXPECT_EQ(d1, CreateDecodeMap(c, 1, 8, Decode(root, {0, 100})));
    // Decode maps keep values beyond 1: the top sample yields the array's upper end, 100.
    EXPECT_FLOAT_EQ(100.0f, d1->channel[0]->entry[255]);
    // SampleLookup over a two-entry table.
    SampleEncoding two = NewSampling(1);
    two->entry[0] = 0;
    two->entry[1] = 1;
    // Between entries the lookup interpolates, so 0.3 over the table {0, 1} gives 0.3; outside the
    // range it returns the nearest end, as the next two checks show.
    for (REAL x : {0.0f, 0.3f, 1.0f}) EXPECT_FLOAT_EQ(x, SampleLookup(two, x, 0, 1));
    EXPECT_EQ(0.0f, SampleLookup(two, -1, 0, 1));
    EXPECT_EQ(1.0f, SampleLookup(two, 2, 0, 1));
  });
}

// An operator for image samples is shared when only the depth selects it. A Decode array that
// changes the samples makes a separate operator on each call.
TEST(ColorOps, OperatorsOfImagesAreSharedWithoutDecodeOnly) {
  OnPage(3, [](PS2Root root, GraphicsHandle) {
    ColorOperator a = PS2ColorOps::NewColorOperatorPSRGB(root, 8);
    EXPECT_EQ(a, PS2ColorOps::NewColorOperatorPSRGB(root, 8));
    EXPECT_EQ(PS2ColorOps::NewColorOperatorPSGray(root, 4), PS2ColorOps::NewColorOperatorPSGray(root, 4));
    // One pair for each of the three components, all inverted.
    PS2Object d = Decode(root, {1, 0, 1, 0, 1, 0});
    ColorOperator x = PS2ColorOps::NewColorOperatorPSRGB(root, 8, d);
    // Even the very same array object does not bring the earlier operator back.
    EXPECT_NE(x, PS2ColorOps::NewColorOperatorPSRGB(root, 8, d));
    EXPECT_NE(a, x);
    EXPECT_EQ(std::string("PS/RGB"), PS2Test::S(x->class_->name));
    // CMYK needs four pairs, eight numbers, and gets one pair.
    EXPECT_EQ(rangecheck, ErrorOf([&] { (void)PS2ColorOps::NewColorOperatorPSCMYK(root, 8, Decode(root, {0, 1})); }));
    EXPECT_EQ(rangecheck, ErrorOf([&] { (void)PS2ColorOps::NewColorOperatorPSGray(root, 7); }));
    // A gray operator for samples needs an interpreter.
    bool refused = ZM::Catch([&] { (void)PS2ColorOps::NewColorOperatorPSGray(nullptr, 8); },
                             [](const ZM::Raised &) { return ZM::UnwindWith(1); })
                       .Unwound();
    // The handler accepts whatever was raised, so this checks that the call is refused, not with
    // which error.
    EXPECT_TRUE(refused);
  });
}

}  // namespace
