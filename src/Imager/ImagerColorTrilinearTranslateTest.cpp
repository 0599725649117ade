// The trilinear table: its place in the list, agreement with the Fallback
// (within 1 for linear colours, exact at grid nodes), interpolation at the
// cell edges and its clamp, well-behaved encodings, reuse of a pooled table,
// untabulated cells, and the in-use count on errors.

#include <gc/gc_allocator.h>
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImagerColor.h"
#include "ImagerColorPrivate.h"
#include "ImagerColorTestSupport.h"
#include "ImagerColorTranslateWorks.h"
#include "ImagerColorTrilinearTranslate.h"
#include "ImagerPixel.h"
#include "ImagerPixelArray.h"
#include "ImagerSample.h"

using namespace ImagerColorTrilinearTranslate;
using namespace ImagerColorTest;
using ImagerColor::ColorPoint;
using ImagerColorPrivate::ColorTransform;
using ImagerColorPrivate::ColorTransformRep;
namespace TW = ImagerColorTranslateWorks;

namespace {

// The route, kept in static storage once the module's start registered it.
TW::Accelerator route = nullptr;

// Starts the module, whose start registers the route once; every test's
// guard takes the route out again at its end (the other colour tests of the
// binary check the list without it), so later tests put it back.
void Start() {
  ZM_install_ImagerColorTrilinearTranslateImpl();
  ZM_run_ImagerColorTrilinearTranslateImpl();
  if (route == nullptr) route = FindAccelerator("TrilinearTable");
  else if (FindAccelerator("TrilinearTable") == nullptr) TW::RegisterAccelerator(route);
}

// Three samples of the given bits per pixel; with nodes, every sample is one
// of the grid's node values.
ImagerPixelArray::PixelArray Array(INT spp, INT bits, INT sSize, INT fSize, BOOL immutable, CARD seed,
                                   BOOL nodes = false) {
  CARD max = (1u << bits) - 1;
  SFBox box{{0, 0}, {sSize, fSize}};
  ImagerPixel::PixelMap map = ImagerPixel::NewPixelMap(spp, box, [&](INT) -> CARD { return max; });
  CARD x = seed;
  for (INT s = 0; s < sSize; s++)
    for (INT f = 0; f < fSize; f++)
      for (INT i = 0; i < spp; i++) {
        x = x * 1103515245u + 12345u;
        CARD v = (x >> 12) % (max + 1);
        if (f % 5 == 0) v = CARD(s * 3 + i * 40) % (max + 1);  // runs of related pixels
        if (nodes) v = std::min<CARD>(16 * (v % 17), 255);
        ImagerSample::Put(map->layers[i], SFVec{s, f}, v);
      }
  return ImagerPixelArray::FromPixelMap(map, box, 0, immutable);
}

REAL Unit(REAL v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }

// Linear device colours of an RGB point: gray, RGB, and inks with a linear
// black.
void Linear(ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  REAL r = Unit((*in)[0]), g = Unit((*in)[1]), b = Unit((*in)[2]);
  REAL max = (*t->rangeMax)[0];
  switch (out->count) {
    case 1: (*out)[0] = (0.3f * r + 0.59f * g + 0.11f * b) * max; break;
    case 3: (*out)[0] = r * max; (*out)[1] = g * max; (*out)[2] = b * max; break;
    default:
      (*out)[0] = (1 - r) * 0.8f * max;
      (*out)[1] = (1 - g) * 0.8f * max;
      (*out)[2] = (1 - b) * 0.8f * max;
      (*out)[3] = (1 - (r + g + b) / 3) * 0.2f * max;
  }
}

// Not linear: a gamma curve, out of gamut for very dark reds when asked.
static bool flagDark = false;
static INT raiseAfter = -1;
void Curved(ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  if (raiseAfter == 0) ZM_RaiseUnnamedError();
  if (raiseAfter > 0) raiseAfter--;
  for (INT k = 0; k < out->count; k++) {
    REAL v = Unit((*in)[k % 3]);
    (*out)[k] = std::pow(v, 2.2f) * (*t->rangeMax)[k];
  }
  if (flagDark && (*in)[0] < 0.1f) out->outOfGamut = true;
}

// data tells transforms apart: the pool keeps the tables of earlier tests,
// and a test that counts computed nodes needs a transform of its own.
ColorTransform Transform(INT outputs, REAL max, void (*proc)(ColorTransformRep *, ColorPoint, ColorPoint),
                         REF data = nullptr) {
  ColorTransform t = ZM::New<ColorTransformRep>();
  t->domain = ImagerColor::kRGB;
  t->rangeMax = ImagerColorPrivate::MakeColorPoint(outputs, max);
  t->proc = proc;
  t->data = data;
  return t;
}

ImagerColor::ColorOperator RGB(ImagerColor::PixelEncoding e = nullptr) {
  return ImagerColor::NewColorOperatorRGB(255, 0, e, nullptr);
}

// An encoding of n tables of the given length, entry x = f(channel, x).
ImagerColor::PixelEncoding Encoding(INT n, INT length, REAL (*f)(INT, INT)) {
  auto *pe = ZM::New<ImagerColor::PixelEncodingRep>();
  pe->n = n;
  pe->channel = static_cast<ImagerColor::SampleEncoding *>(
      ZM_NewObject(sizeof(ImagerColor::SampleEncoding) * size_t(n), ZM::TypeOf<ImagerColor::SampleEncoding>()));
  for (INT i = 0; i < n; i++)
    pe->channel[i] = ImagerColorPrivate::MakeSampleEncoding(length, [&](INT x) { return f(i, x); });
  return pe;
}

struct Job {
  ImagerPixelArray::PixelArray pa;
  ColorTransform t;
  std::vector<CARD> fast;
};

}  // namespace

TEST(ImagerColorTrilinearTranslate, RegisteredAt3000) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  std::vector<std::string> names;
  for (TW::AcceleratorList l = TW::GetAccelerators(); l != nullptr; l = l->rest)
    names.push_back(S(static_cast<ROPE>(l->first->name)));
  EXPECT_EQ(names, (std::vector<std::string>{"OneDim", "SmallTable", "TrilinearTable", "CacheTranslate8",
                                             "CacheTranslate", "Fallback"}));
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  EXPECT_EQ(a->priority, 3000);
  EXPECT_EQ(a->translatePixels, nullptr);
  const REAL *f = Fractions();
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[17], 1.0f / 16);
  EXPECT_EQ(f[239], 15.0f / 16);
  EXPECT_EQ(f[240], 0.0f);
  EXPECT_EQ(f[255], 1.0f);
}

// Through Translate with the whole list, then again through the Fallback
// alone: within 1 for linear transforms, for gray, RGB and CMYK devices,
// mutable and immutable arrays.
TEST(ImagerColorTrilinearTranslate, LinearWithinOneOfTheFallback) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerColor::ColorOperator op = RGB();
  std::vector<Job, gc_allocator<Job>> jobs;
  for (BOOL immutable : {false, true})
    for (INT outputs : {1, 3, 4}) {
      Job j{Array(3, 8, 200, 300, immutable, 7 + outputs), Transform(outputs, 255, &Linear), {}};
      ImagerPixel::PixelMap map = ImagerColorPrivate::Translate(op, j.t, j.pa);
      ASSERT_NE(a->translate(a, op, j.t, j.pa), nullptr);  // the route taken is this one
      ASSERT_EQ(map->samplesPerPixel, outputs);
      j.fast = Samples(map);
      jobs.push_back(j);
    }
  EXPECT_EQ(TablesInUse(), 0);
  TW::UnregisterAccelerators();
  for (Job &j : jobs) {
    std::vector<CARD> slow = Samples(ImagerColorPrivate::Translate(op, j.t, j.pa));
    ASSERT_EQ(slow.size(), j.fast.size());
    INT worst = 0;
    for (size_t i = 0; i < slow.size(); i++) worst = std::max(worst, std::abs(INT(slow[i]) - INT(j.fast[i])));
    EXPECT_LE(worst, 1) << "outputs " << j.t->rangeMax->count << " immutable " << j.pa->immutable;
  }
}

// At the grid nodes the table holds exact colours, so any transform agrees
// with the Fallback there; between them a curve is only approximated.
TEST(ImagerColorTrilinearTranslate, NodesExactForAnyTransform) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerColor::ColorOperator op = RGB();
  ColorTransform t = Transform(3, 255, &Curved);
  ImagerPixelArray::PixelArray nodes = Array(3, 8, 40, 60, true, 3, true);
  ImagerPixelArray::PixelArray any = Array(3, 8, 40, 60, true, 4);
  std::vector<CARD> fastNodes = Samples(a->translate(a, op, t, nodes));
  std::vector<CARD> fastAny = Samples(a->translate(a, op, t, any));
  TW::UnregisterAccelerators();
  EXPECT_EQ(fastNodes, Samples(ImagerColorPrivate::Translate(op, t, nodes)));
  std::vector<CARD> slowAny = Samples(ImagerColorPrivate::Translate(op, t, any));
  INT worst = 0;
  for (size_t i = 0; i < slowAny.size(); i++) worst = std::max(worst, std::abs(INT(slowAny[i]) - INT(fastAny[i])));
  EXPECT_LE(worst, 8);  // a gamma curve within one cell of 16 steps
}

TEST(ImagerColorTrilinearTranslate, StepAtCellEdgesAndClamp) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  const REAL *f = Fractions();
  REAL corners[4][8];
  for (INT j = 0; j < 8; j++) {
    corners[0][j] = REAL(j * 30);        // 0 .. 210
    corners[1][j] = 300.0f;              // overshoots white
    corners[2][j] = -40.0f;              // and black
    corners[3][j] = j < 4 ? 255.0f : 255.6f;
  }
  struct Case {
    INT s0, s1, s2;
    CARD want0;
  } cases[] = {
      {0, 0, 0, 0},        // lowest corner
      {255, 255, 255, 210},  // 255 is the last node, fraction 1
      {240, 240, 240, 0},  // 240 is node 15, fraction 0
      {8, 0, 0, 60},       // half way along axis 0: (0 + 120) / 2
      {0, 0, 8, 15},       // half way along axis 2
      {0, 8, 0, 30},       // half way along axis 1
  };
  for (const Case &c : cases) {
    CARD v = TrilinearStep(c.s0, c.s1, c.s2, f, corners, 4);
    EXPECT_EQ(v >> 24, c.want0) << c.s0 << " " << c.s1 << " " << c.s2;
    EXPECT_EQ((v >> 16) & 255, 255u);  // not 300 AND 255 = 44
    EXPECT_EQ((v >> 8) & 255, 0u);     // not -40 wrapped
    EXPECT_EQ(v & 255, 255u);
  }
  EXPECT_EQ(TrilinearStep(0, 0, 0, f, corners, 1) & 0xFFFFFF, 0u);  // bytes past the outputs stay 0
}

TEST(ImagerColorTrilinearTranslate, WellBehavedEncodings) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  auto line = [](INT, INT x) { return REAL(x) / 255.0f; };
  auto segments = [](INT c, INT x) {  // linear in each segment, different slopes
    return x <= 128 ? REAL(x) * (c + 1) : 128.0f * (c + 1) + REAL(x - 128) * 0.5f;
  };
  auto bump = [](INT, INT x) { return REAL(x) + (x == 100 ? 4.0f : 0.0f); };  // 4 > 1% of 255
  auto small = [](INT, INT x) { return REAL(x) + (x == 100 ? 2.0f : 0.0f); };  // within 1%
  auto curve = [](INT, INT x) { return std::sqrt(REAL(x)); };
  struct Case {
    const char *name;
    ImagerColor::PixelEncoding e;
    bool want;
  } cases[] = {
      {"nil", nullptr, true},
      {"linear", Encoding(3, 256, line), true},
      {"segments", Encoding(3, 256, segments), true},
      {"small bump", Encoding(3, 256, small), true},
      {"bump", Encoding(3, 256, bump), false},
      {"sqrt", Encoding(3, 256, curve), false},
      {"one table", Encoding(1, 256, line), false},
      {"four tables", Encoding(4, 256, line), false},
      {"255 entries", Encoding(3, 255, line), false},
      {"257 entries", Encoding(3, 257, line), false},
  };
  for (const Case &c : cases) EXPECT_EQ(WellBehaved(c.e), c.want) << c.name;
  // A badly behaved encoding sends the job on to the next accelerator.
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerPixelArray::PixelArray pa = Array(3, 8, 10, 10, true, 1);
  ColorTransform t = Transform(3, 255, &Linear);
  EXPECT_EQ(a->translate(a, RGB(Encoding(3, 256, bump)), t, pa), nullptr);
  EXPECT_NE(a->translate(a, RGB(Encoding(3, 256, segments)), t, pa), nullptr);
  EXPECT_NE(ImagerColorPrivate::Translate(RGB(Encoding(3, 256, bump)), t, pa), nullptr);
}

TEST(ImagerColorTrilinearTranslate, Declines) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerColor::ColorOperator rgb = RGB();
  struct Case {
    const char *name;
    ImagerPixelArray::PixelArray pa;
    ColorTransform t;
  } cases[] = {
      {"gray array", Array(1, 8, 4, 4, true, 1), Transform(1, 255, &Linear)},
      {"four samples", Array(4, 8, 4, 4, true, 1), Transform(1, 255, &Linear)},
      {"4-bit samples", Array(3, 4, 4, 4, true, 1), Transform(3, 255, &Linear)},
      {"range 15", Array(3, 8, 4, 4, true, 1), Transform(3, 15, &Linear)},
  };
  for (const Case &c : cases) EXPECT_EQ(a->translate(a, rgb, c.t, c.pa), nullptr) << c.name;
  EXPECT_EQ(TablesInUse(), 0);
}

// Overshoots both ends of the range, so the clamp of every output is used.
void Overshoot(ColorTransformRep *t, ColorPoint in, ColorPoint out) {
  for (INT k = 0; k < out->count; k++) {
    REAL v = Unit((*in)[(k + 1) % 3]);
    (*out)[k] = (1.4f * v * v - 0.2f) * (*t->rangeMax)[k];
  }
}

// Every output pixel is TrilinearStep over its cell's corners as the table
// holds them: the translation's own interpolation (four outputs at once)
// gives the same bytes for 1 to 4 outputs, also where corners lie outside
// 0 .. 255.
TEST(ImagerColorTrilinearTranslate, EveryPixelIsTheStepOverItsCell) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  const REAL *fr = Fractions();
  for (auto proc : {&Curved, &Overshoot})
    for (INT m = 1; m <= 4; m++) {
      ImagerColor::ColorOperator op = RGB(Encoding(3, 256, [](INT i, INT x) { return REAL(x) * (1.0f - 0.1f * i); }));
      ImagerPixelArray::PixelArray pa = Array(3, 8, 30, 77, true, CARD(40 + m));
      // Tagged: the pool keeps earlier tests' tables of equal transforms.
      ColorTransform t = Transform(m, 255, proc, ZM::New<INT>(0));
      ImagerPixel::PixelMap out = a->translate(a, op, t, pa);
      ASSERT_NE(out, nullptr);
      Table table = nullptr;
      for (INT i = 0; i < 12 && table == nullptr; i++)
        if (PooledTable(i) != nullptr && PooledTable(i)->transform == t) table = PooledTable(i);
      ASSERT_NE(table, nullptr);
      ImagerPixel::PixelMap in = static_cast<ImagerPixel::PixelMap>(pa->data);
      INT wrong = 0;
      for (INT s = 0; s < 30; s++)
        for (INT f = 0; f < 77; f++) {
          INT v[3];
          for (INT i = 0; i < 3; i++) v[i] = INT(ImagerSample::Get(in->layers[i], {s, f}));
          const INT base = ((v[0] >> 4) * 17 + (v[1] >> 4)) * 17 + (v[2] >> 4);
          const INT offset[8] = {0, 1, 17, 18, 289, 290, 306, 307};
          REAL corners[4][8] = {};
          for (INT k = 0; k < m; k++)
            for (INT j = 0; j < 8; j++) corners[k][j] = table->grid[base + offset[j]][k];
          const CARD want = TrilinearStep(v[0], v[1], v[2], fr, corners, m);
          for (INT k = 0; k < m; k++)
            wrong += ImagerSample::Get(out->layers[k], {s, f}) != ((want >> (24 - 8 * k)) & 255);
        }
      EXPECT_EQ(wrong, 0) << "outputs " << m << (proc == &Curved ? " curved" : " overshooting");
    }
}

// A second translation through the same operator and an equal transform
// finds the pooled table and computes no exact colour.
TEST(ImagerColorTrilinearTranslate, PooledTableIsReused) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerColor::ColorOperator op = RGB();
  ImagerPixelArray::PixelArray pa = Array(3, 8, 50, 50, true, 11);
  REF tag = ZM::New<INT>(0);
  ASSERT_NE(a->translate(a, op, Transform(3, 255, &Linear, tag), pa), nullptr);
  Table table = nullptr;
  for (INT i = 0; i < 12 && table == nullptr; i++)
    if (PooledTable(i) != nullptr && PooledTable(i)->colorOperator == op && PooledTable(i)->transform->data == tag)
      table = PooledTable(i);  // this test's: the pool keeps earlier tests' tables of equal operators
  ASSERT_NE(table, nullptr);
  EXPECT_GT(table->computed, 0);
  EXPECT_LE(table->computed, kNodes);
  ASSERT_NE(a->translate(a, op, Transform(3, 255, &Linear, tag), pa), nullptr);
  EXPECT_EQ(table->computed, 0);
  // Another image through the same table computes only nodes not yet there.
  ASSERT_NE(a->translate(a, op, Transform(3, 255, &Linear, tag), Array(3, 8, 50, 50, true, 12)), nullptr);
  EXPECT_LE(table->computed, kNodes);
  // The last released table's encoding counts as well behaved.
  ImagerColor::PixelEncoding e = Encoding(3, 256, [](INT, INT x) { return REAL(x); });
  ImagerColor::ColorOperator withEncoding = RGB(e);
  ASSERT_NE(a->translate(a, withEncoding, Transform(3, 255, &Linear), pa), nullptr);
  ImagerColor::PixelEncoding own = ImagerColorPrivate::GetPixelEncoding(withEncoding);
  ASSERT_NE(own, nullptr);
  own->channel[0]->entry[100] = 1000;  // no longer close to linear, but remembered
  EXPECT_TRUE(WellBehaved(own));
}

// Cells with a corner out of gamut stay untabulated: their pixels are
// computed exactly, so they equal the Fallback.
TEST(ImagerColorTrilinearTranslate, OutOfGamutCellsComputedExactly) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerColor::ColorOperator op = RGB();
  ColorTransform t = Transform(1, 255, &Curved);
  ImagerPixelArray::PixelArray pa = Array(3, 8, 30, 90, true, 21);
  flagDark = true;
  std::vector<CARD> fast = Samples(a->translate(a, op, t, pa));
  TW::UnregisterAccelerators();
  std::vector<CARD> slow = Samples(ImagerColorPrivate::Translate(op, t, pa));
  flagDark = false;
  INT exact = 0, total = 0;
  for (INT s = 0; s < 30; s++)
    for (INT f = 0; f < 90; f++) {
      // Reds below 0.1 (sample < 26) lie in cells 0 and 1 of axis 0, whose low
      // corners are out of gamut.
      CARD r = ImagerPixelArray::Get(pa, 0, s, f);
      if (r >= 32) continue;
      total++;
      if (fast[size_t(s * 90 + f)] == slow[size_t(s * 90 + f)]) exact++;
    }
  EXPECT_GT(total, 0);
  EXPECT_EQ(exact, total);
}

TEST(ImagerColorTrilinearTranslate, ErrorsGiveTheTableBack) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerColor::ColorOperator op = RGB();
  ImagerPixelArray::PixelArray pa = Array(3, 8, 20, 20, true, 5);
  raiseAfter = 10;
  REF tag = ZM::New<INT>(0);
  EXPECT_TRUE(Try([&] { a->translate(a, op, Transform(3, 255, &Curved, tag), pa); }).unnamed);
  raiseAfter = -1;
  EXPECT_EQ(TablesInUse(), 0);
  Table table = GetTable(Transform(3, 255, &Curved), op, 3, 3);
  EXPECT_EQ(TablesInUse(), 1);
  ReleaseTable(table);
  EXPECT_TRUE(Try([&] { ReleaseTable(table); }).unnamed);
  ColorTransform nan = Transform(3, 255, &Linear);
  nan->proc = [](ColorTransformRep *, ColorPoint, ColorPoint out) {
    for (INT k = 0; k < out->count; k++) (*out)[k] = NAN;
  };
  EXPECT_TRUE(Try([&] { a->translate(a, op, nan, pa); }).arithmetic);
  EXPECT_EQ(TablesInUse(), 0);
  ImagerPixelArray::PixelArray negative = Array(3, 8, 2, 2, true, 5);
  negative->sSize = -1;
  EXPECT_TRUE(Try([&] { a->translate(a, op, Transform(3, 255, &Linear), negative); }).arithmetic);
}

// An array over an 8-bit pixel map is read in place; any other array through
// GetSamples: the same pixels either way.
TEST(ImagerColorTrilinearTranslate, InPlaceAndGetSamplesAgree) {
  ImagerColorTest::KeepAccelerators keep;  // the tests change the process's list
  Start();
  TW::Accelerator a = FindAccelerator("TrilinearTable");
  ImagerColor::ColorOperator op = RGB();
  SFBox box{{0, 0}, {40, 70}};
  ImagerPixel::PixelMap maps[3];
  ImagerPixel::PixelMap rgb = ImagerPixel::NewPixelMap(3, box, [](INT) -> CARD { return 255; });
  for (INT i = 0; i < 3; i++) maps[i] = ImagerPixel::NewPixelMap(1, box, [](INT) -> CARD { return 255; });
  CARD x = 9;
  for (INT s = 0; s < 40; s++)
    for (INT f = 0; f < 70; f++)
      for (INT i = 0; i < 3; i++) {
        x = x * 1103515245u + 12345u;
        CARD v = (x >> 16) & 255;
        ImagerSample::Put(rgb->layers[i], {s, f}, v);
        ImagerSample::Put(maps[i]->layers[0], {s, f}, v);
      }
  ImagerPixelArray::PixelArray inPlace = ImagerPixelArray::FromPixelMap(rgb, box, 0, true);
  ImagerPixelArray::PixelArray joined = ImagerPixelArray::Join3(ImagerPixelArray::FromPixelMap(maps[0], box, 0, true),
                                                                ImagerPixelArray::FromPixelMap(maps[1], box, 0, true),
                                                                ImagerPixelArray::FromPixelMap(maps[2], box, 0, true));
  ASSERT_EQ(joined->samplesPerPixel, 3);
  ColorTransform t = Transform(3, 255, &Curved);
  std::vector<CARD> first = Samples(a->translate(a, op, t, inPlace));
  std::vector<CARD> second = Samples(a->translate(a, op, Transform(4, 255, &Curved), joined));
  ASSERT_EQ(first.size() * 4 / 3, second.size());
  for (size_t i = 0; i < first.size(); i++) EXPECT_EQ(first[i], second[i]) << i;
}
