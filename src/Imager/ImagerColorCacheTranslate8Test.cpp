// The 8-bit cached translation: what it accepts, agreement with the
// Fallback, reuse of a pooled cache, and the in-use count on errors.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ImagerColor.h"
#include "ImagerColorCacheTranslate8.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTestSupport.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"
#include "List.h"

using namespace ImagerColorCacheTranslate8;
using namespace ImagerColorTest;
using ImagerColor::ColorPoint;
using ImagerColorPrivate::ColorTransform;
using ImagerColorPrivate::ColorTransformRep;
namespace TW = ImagerColorTranslateWorks;

namespace {

ImagerPixelArray::PixelArray Array(INT spp, INT bits, INT sSize, INT fSize, CARD seed, CARD colors) {
  CARD max = (1u << bits) - 1;
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(spp, box, [&](INT) -> CARD { return max; });
  CARD x = seed;
  for (INT s = 0; s < sSize; s++)
    for (INT f = 0; f < fSize; f++) {
      x = x * 1103515245u + 12345u;
      CARD c = colors == 0 ? 0 : (x >> 8) % colors;
      for (INT i = 0; i < spp; i++)
        ImagerSample::Put(map->layers[i], SFVec{s, f}, colors == 0 ? 0 : (c * (37 + 11 * i)) % (max + 1));
    }
  return ImagerPixelArray::FromPixelMap(map, box, 6, true);
}

static INT raiseAfter = -1;

// Device samples: a mix of the inputs (ink-like for four outputs).
void Mix(ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  if (raiseAfter == 0) ZM_RaiseUnnamedError();
  if (raiseAfter > 0) raiseAfter--;
  INT d = in->count;
  for (INT k = 0; k < out->count; k++) {
    auto unit = [](REAL x) { return x < 0 ? 0.0f : x > 1 ? 1.0f : x; };
    REAL v = unit((*in)[k % d]) * 0.7f + unit((*in)[(k + 1) % d]) * 0.3f;
    (*out)[k] = v * (*t->rangeMax)[k];
  }
}

// data tells transforms apart: the pool keeps the caches of earlier tests,
// and a test that counts computed entries needs a transform of its own.
ColorTransform Transform(INT outputs, REAL max, ImagerColor::ColorSpace domain, REF data = nullptr) {
  ColorTransform t = ZM::New<ColorTransformRep>();
  t->domain = domain;
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(outputs, max);
  t->proc = &Mix;
  t->data = data;
  return t;
}

ImagerColor::ColorOperator RGB() { return ImagerColor::NewColorOperatorRGB(255, 0, nullptr, nullptr); }
ImagerColor::ColorOperator CMYK() { return ImagerColor::NewColorOperatorCMYK(255); }

}  // namespace

TEST(ImagerColorCacheTranslate8, RegisteredAt9000) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  TW::Accelerator a = FindAccelerator("CacheTranslate8");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->priority, 9000);
  EXPECT_EQ(a->translatePixels, nullptr);
}

TEST(ImagerColorCacheTranslate8, AcceptsAndMatchesTheFallback) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  TW::Accelerator a = FindAccelerator("CacheTranslate8");
  ASSERT_NE(a, nullptr);
  ImagerColor::ColorSpace process = ImagerColorPrivate::CMYKProcessSpace();
  struct Case {
    ImagerColor::ColorOperator op;
    INT spp, bits, outputs;
    REAL max;
    ImagerColor::ColorSpace domain;
    bool accepted;
  } cases[] = {
      {RGB(), 3, 8, 3, 255, ImagerColor::kRGB, true},
      {RGB(), 3, 8, 4, 255, ImagerColor::kRGB, true},   // fourth map: outputs only
      {RGB(), 3, 8, 1, 255, ImagerColor::kRGB, true},   // two one-line scratch rows
      {CMYK(), 4, 8, 1, 255, process, true},            // three of them
      {CMYK(), 4, 8, 4, 255, process, true},
      {RGB(), 3, 4, 3, 255, ImagerColor::kRGB, false},  // 4-bit samples
      {RGB(), 3, 8, 3, 15, ImagerColor::kRGB, false},   // range not 255
      {RGB(), 3, 8, 3, 255, ImagerColor::kY, false},    // domain of another size
  };
  std::vector<std::vector<CARD>> got;
  std::vector<ImagerPixelArray::PixelArray, gc_allocator<ImagerPixelArray::PixelArray>> arrays;
  std::vector<ColorTransform, gc_allocator<ColorTransform>> transforms;
  for (const Case &c : cases) {
    arrays.push_back(Array(c.spp, c.bits, 30, 77, 5, 300));
    transforms.push_back(Transform(c.outputs, c.max, c.domain));
    ImagerPixel::PixelMap map = a->translate(a, c.op, transforms.back(), arrays.back());
    EXPECT_EQ(map != nullptr, c.accepted) << &c - cases;
    got.push_back(map != nullptr ? Samples(map) : std::vector<CARD>{});
  }
  EXPECT_EQ(CachesInUse(), 0);
  TW::UnregisterAccelerators();
  for (size_t i = 0; i < std::size(cases); i++) {
    if (!cases[i].accepted) continue;
    EXPECT_EQ(Samples(ImagerColorPrivate::Translate(cases[i].op, transforms[i], arrays[i])), got[i])
        << "case " << i;
  }
}

TEST(ImagerColorCacheTranslate8, PooledCacheIsReused) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  TW::Accelerator a = FindAccelerator("CacheTranslate8");
  ImagerColor::ColorOperator op = RGB();
  REF tag = ZM::New<INT>(0);
  ColorTransform t = Transform(3, 255, ImagerColor::kRGB, tag);
  ImagerPixelArray::PixelArray pa = Array(3, 8, 40, 40, 9, 50);
  ASSERT_NE(a->translate(a, op, t, pa), nullptr);
  Cache c = nullptr;
  for (INT i = 0; i < 8 && c == nullptr; i++)
    if (PooledCache(i) != nullptr && PooledCache(i)->colorOperator == op && PooledCache(i)->transform->data == tag)
      c = PooledCache(i);  // this test's: the pool keeps earlier tests' caches of equal operators
  ASSERT_NE(c, nullptr);
  EXPECT_GT(c->computed, 0);
  EXPECT_LE(c->computed, 50);
  // An equal transform (another record) finds the same cache, and computes nothing.
  ColorTransform same = Transform(3, 255, ImagerColor::kRGB, tag);
  EXPECT_TRUE(SameTransform(t, same));
  ASSERT_NE(a->translate(a, op, same, pa), nullptr);
  EXPECT_EQ(c->computed, 0);
  // An all-zero image is served by entry 0.
  ASSERT_NE(a->translate(a, op, Transform(3, 255, ImagerColor::kRGB, tag), Array(3, 8, 5, 5, 1, 0)), nullptr);
  EXPECT_EQ(c->computed, 0);
}

TEST(ImagerColorCacheTranslate8, SameTransformAndPoint) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  ColorPoint p = ImagerColorPrivate::MakeColorPoint(3, 255);
  ColorPoint q = ImagerColorPrivate::MakeColorPoint(3, 255);
  ColorPoint r = ImagerColorPrivate::MakeColorPoint(2, 255);
  EXPECT_TRUE(SameColorPoint(p, q));
  EXPECT_FALSE(SameColorPoint(p, r));
  EXPECT_FALSE(SameColorPoint(p, nullptr));
  q->outOfGamut = true;
  EXPECT_FALSE(SameColorPoint(p, q));
  EXPECT_TRUE(SameColorPoint(q, q));
  ColorTransform a = Transform(3, 255, ImagerColor::kRGB), b = Transform(3, 255, ImagerColor::kY);
  EXPECT_FALSE(SameTransform(a, b));
  EXPECT_FALSE(SameTransform(a, nullptr));
  EXPECT_TRUE(SameTransform(nullptr, nullptr));
}

TEST(ImagerColorCacheTranslate8, ErrorsGiveTheCacheBack) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  TW::Accelerator a = FindAccelerator("CacheTranslate8");
  ImagerColor::ColorOperator op = RGB();
  ImagerPixelArray::PixelArray pa = Array(3, 8, 20, 20, 3, 200);
  raiseAfter = 10;
  REF tag = ZM::New<INT>(0);
  EXPECT_TRUE(Try([&] { a->translate(a, op, Transform(3, 255, ImagerColor::kRGB, tag), pa); }).unnamed);
  raiseAfter = -1;
  EXPECT_EQ(CachesInUse(), 0);
  Cache c = GetCache(Transform(3, 255, ImagerColor::kRGB), op);
  EXPECT_EQ(CachesInUse(), 1);
  ReleaseCache(c);
  EXPECT_TRUE(Try([&] { ReleaseCache(c); }).unnamed);
  // NaN device values are the arithmetic fault, not a sample.
  ColorTransform nan = Transform(3, 255, ImagerColor::kRGB);
  nan->proc = [](ColorTransformRep *, ColorPoint, ColorPoint out) {
    for (INT k = 0; k < out->count; k++) (*out)[k] = NAN;
  };
  EXPECT_TRUE(Try([&] { a->translate(a, op, nan, pa); }).arithmetic);
  EXPECT_EQ(CachesInUse(), 0);
}

// An array over an 8-bit pixel map is read in place, any other through
// GetSamples (for four samples into one output too): the same pixels.
TEST(ImagerColorCacheTranslate8, InPlaceAndGetSamplesAgree) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  TW::Accelerator a = FindAccelerator("CacheTranslate8");
  for (INT spp : {3, 4}) {
    ImagerPixelArray::PixelArray whole = Array(spp, 8, 25, 45, 13, 400);
    ImagerPixel::PixelMap source = static_cast<ImagerPixel::PixelMap>(whole->data);
    SFBox box{{0, 0}, {25, 45}};
    List::LIST parts = nullptr;
    for (INT i = spp - 1; i >= 0; i--)
      parts = List::Cons(ImagerPixelArray::FromPixelMap(ImagerPixel::MakePixelMap(source->layers[i]), box, 6, true),
                         parts);
    ImagerPixelArray::PixelArray joined = ImagerPixelArray::Join(parts);
    ASSERT_EQ(joined->samplesPerPixel, spp);
    ImagerColor::ColorOperator op = spp == 3 ? RGB() : CMYK();
    ImagerColor::ColorSpace domain = spp == 3 ? ImagerColor::kRGB : ImagerColorPrivate::CMYKProcessSpace();
    for (INT outputs : {1, 4}) {
      std::vector<CARD> inPlace = Samples(a->translate(a, op, Transform(outputs, 255, domain), whole));
      std::vector<CARD> viaSamples = Samples(a->translate(a, op, Transform(outputs, 255, domain), joined));
      EXPECT_EQ(inPlace, viaSamples) << spp << " samples, " << outputs << " outputs";
    }
  }
}
