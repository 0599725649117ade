// Pixel buffers and maps, and Resample against a direct evaluation of every
// destination pixel's source position in 128-bit arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Atom.h"
#include "ImagerPixel.h"
#include "ImagerSample.h"
#include "ImagerSwitches.h"
#include "RuntimeError.h"

using namespace ImagerPixel;
namespace T = ImagerTransformation;
using ImagerSample::Word;

namespace {

// Builds a half-open box: min is the first pixel inside, max the first one outside. B(3, -5, 16,
// 32) is therefore 13 lines of 37 samples.
SFBox B(INT s0, INT f0, INT s1, INT f1) { return {{s0, f0}, {s1, f1}}; }

// Fills a map with noise that a repeat with a fixed seed reproduces. The mask is built in 64 bits
// so that a bps of 32 would still shift correctly; the loops use the box's own coordinates, so a
// box that does not start at zero works too.
SampleMap RandomMap(SFBox box, INT bps, std::mt19937 &rng) {
  SampleMap m = ImagerSample::NewSampleMap(box, bps, 0);
  const uint64_t mask = (uint64_t(1) << bps) - 1;
  for (INT s = box.min.s; s < box.max.s; ++s)
    for (INT f = box.min.f; f < box.max.f; ++f) ImagerSample::Put(m, {s, f}, Word(rng() & mask));
  return m;
}

TEST(PixelMaps, LayersBuffersAndErrors) {
  // Each maximum is paired with the width its layer should get. A maximum of 0 still takes one
  // bit, and 65536, one more than 16 bits can hold, goes to 32.
  const CARD maxes[] = {0, 1, 3, 15, 255, 65535, 65536};
  const INT bits[] = {1, 1, 2, 4, 8, 16, 32};
  auto max = [&](INT i) -> CARD { return maxes[i]; };
  PixelMap pm = NewPixelMap(7, B(0, 0, 2, 3), max);
  for (INT i = 0; i < 7; ++i) EXPECT_EQ(pm->layers[i]->bitsPerSample, bits[i]) << i;

  SampleMap a = ImagerSample::NewSampleMap(B(1, 2, 4, 6), 8), b = ImagerSample::NewSampleMap(B(1, 2, 4, 6), 1);
  // Same 3 by 4 size as a and b but another origin, so its refusal below shows that layers must
  // share the box itself and not just its size.
  SampleMap other = ImagerSample::NewSampleMap(B(0, 0, 3, 4), 8);
  PixelMap two = MakePixelMap(a, b);
  EXPECT_EQ(two->samplesPerPixel, 2);
  EXPECT_EQ(two->layers[1], b);
  EXPECT_TRUE(SF::Eq(two->box.min, SFVec{1, 2}));
  PixelMap none = MakePixelMap();
  EXPECT_EQ(none->samplesPerPixel, 0);
  EXPECT_TRUE(SF::Eq(none->box.max, SFVec{0, 0}));
  // A null between two maps is an error, whereas trailing nulls merely end the list, which
  // MatchesTheDirectEvaluation relies on.
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { MakePixelMap(a, nullptr, b); }));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { MakePixelMap(a, other); }));

  // Put and get a line through both layers; a buffer short of layers fails.
  PixelBuffer px = NewPixels(2, 4);
  // The two layers get different patterns, so layers swapped on the way in or out would show up.
  for (INT k = 0; k < 4; ++k) {
    px->layers[0]->samples[k] = Word(10 + k);
    px->layers[1]->samples[k] = Word(k & 1);
  }
  // Starts at (2, 2) and steps by one along f, so the four samples land at f = 2 to 5 and end
  // exactly at the box's edge, where max.f is 6.
  PutPixels(two, {2, 2}, {0, 1}, px, 0, 4);
  PixelBuffer back = NewPixels(2, 4);
  GetPixels(two, {2, 2}, {0, 1}, back, 0, 4);
  for (INT k = 0; k < 4; ++k) {
    EXPECT_EQ(back->layers[0]->samples[k], Word(10 + k));
    EXPECT_EQ(back->layers[1]->samples[k], Word(k & 1));
  }
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { GetPixels(two, {2, 2}, {0, 1}, NewPixels(1, 4), 0, 4); }));
  // The third argument is offered for reuse. With enough layers the same record comes back even
  // for a longer line; asking for a third layer must give a new one.
  EXPECT_EQ(NewPixels(2, 9, px), px);
  EXPECT_NE(NewPixels(3, 9, px), px);

  // A scratch record of 4 layers of 50 serves a request for 3 of 100.  The
  // pool of scratch samples is the process's: emptied first, so that what
  // it gives back is what this record gave it.
  ImagerSamplePrivate::ScratchSampleLimit(ImagerSamplePrivate::ScratchSampleLimit(0).old);
  PixelBuffer four = ObtainScratchPixels(4, 50);
  // Remembers the four 50-long buffers by identity, because the record may swap its layers when it
  // is handed out again.
  SampleBuffer old[4];
  for (INT i = 0; i < 4; ++i) old[i] = four->layers[i];
  ReleaseScratchPixels(four);
  PixelBuffer three = ObtainScratchPixels(3, 100);
  EXPECT_EQ(three->samplesPerPixel, 3);
  EXPECT_EQ(three->length, 100);
  for (INT i = 0; i < 3; ++i) EXPECT_GE(three->layers[i]->maxLength, 100);
  // The request for 100 had to replace layers that were too short. One of those must now be in the
  // pool, so a request for 50 has to return a buffer listed in old.
  SampleBuffer pooled = ImagerSample::ObtainScratchSamples(50);
  EXPECT_TRUE(std::find(old, old + 4, pooled) != old + 4);
  ImagerSample::ReleaseScratchSamples(pooled);
  ReleaseScratchPixels(three);
  EXPECT_EQ(ObtainScratchPixels(3, 10), three);  // the slot keeps the last one
}

// Fix16 yields x modulo size with 16 fraction bits, in the range 0 up to but not including size.
// For instance -12.25 modulo 10 is 7.75, hence 7 * 65536 + 49152. A size of 0 gives 0, and -1e-9
// must come out as 0 rather than as the full size, which would index one past the end.
TEST(PixelMaps, Fix16Reduces) {
  struct Case {
    REAL x;
    INT size, want;
  } cases[] = {
      {0.5f, 10, 32768},  {-0.5f, 10, 9 * 65536 + 32768}, {12.25f, 10, 2 * 65536 + 16384},
      {-12.25f, 10, 7 * 65536 + 49152}, {3.0f, 0, 0}, {-1e-9f, 4, 0}, {10.0f, 10, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Fix16(c.x, c.size), c.want) << c.x;
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { Fix16(NAN, 3); }));
}

// The same reduction with 32 fraction bits. The 1/1666 case shows what the extra bits buy: with 16
// it would be 39.34 units cut to 39, an error of almost one percent in each step, while here the
// wanted value keeps 32 bits of the float's own value and truncates the rest.
TEST(PixelMaps, Fix32Reduces) {
  constexpr int64_t one = int64_t{1} << 32;
  struct Case {
    REAL x;
    INT size;
    int64_t want;
  } cases[] = {
      {0.5f, 10, one / 2},        {-0.5f, 10, 9 * one + one / 2}, {12.25f, 10, 2 * one + one / 4},
      {-12.25f, 10, 7 * one + 3 * one / 4}, {3.0f, 0, 0},       {10.0f, 10, 0},
      {1.0f / 1666.0f, 3, int64_t(double(1.0f / 1666.0f) * 4294967296.0)},
  };
  for (const Case &c : cases) EXPECT_EQ(Fix32(c.x, c.size), c.want) << c.x;
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [] { Fix32(NAN, 3); }));
}

// Every destination pixel evaluated on its own from the start position and
// increments (32.32), with 128-bit products, as the resampler defines them.
struct Reference {
  INT sSize, fSize;
  // The source moves by (es, ef) for a destination step along s and by (gs, gf) for one along f;
  // startS and startF belong to the pixel at bounds.min. They are reduced modulo the source size,
  // so none is negative: a step of -1 over 13 rows is held as 12.
  int64_t es, ef, gs, gf, startS, startF;
  BOOL interpolate;
};

Reference MakeReference(PixelMap pm, T::Transformation m, BOOL interpolate, SFBox bounds) {
  Reference r{};
  r.sSize = SF::SizeS(pm->box);
  r.fSize = SF::SizeF(pm->box);
  // Steps are directions, so they are inverted as vectors, without the translation.
  Vector2::VEC e = T::InverseTransformVec(m, {1, 0}), g = T::InverseTransformVec(m, {0, 1});
  r.es = Fix32(e.x, r.sSize);
  r.ef = Fix32(e.y, r.fSize);
  r.gs = Fix32(g.x, r.sSize);
  r.gf = Fix32(g.y, r.fSize);
  // Positions are taken at pixel centres, hence the half added to each coordinate.
  Vector2::VEC p = T::InverseTransform(m, {bounds.min.s + 0.5f, bounds.min.f + 0.5f});
  if (interpolate) {
    // Interpolation is dropped when the start lies within 8/65536 of a sample's centre in both
    // directions and the four steps are whole, since then each pixel falls on a centre. The
    // identity starts at (-3.5, 2.5) for these bounds: both fractions are 32768, the steps are 1
    // and 0, and plain sampling is used. A translation by 0.3 fails the first test and stays
    // interpolated.
    INT a = Fix16(p.x, 1), b = Fix16(p.y, 1);
    if (a >= 32760 && a <= 32776 && b >= 32760 && b <= 32776 &&
        ((Fix16(e.x, r.sSize) | Fix16(e.y, r.fSize) | Fix16(g.x, r.sSize) | Fix16(g.y, r.fSize)) & 0xFFFF) == 0)
      interpolate = false;
  }
  // Moves the origin to sample centres, so that a zero fraction means exactly on a sample and the
  // fraction is the weight of the next one.
  if (interpolate) p = {p.x - 0.5f, p.y - 0.5f};
  r.startS = Fix32(p.x - pm->box.min.s, r.sSize);
  r.startF = Fix32(p.y - pm->box.min.f, r.fSize);
  r.interpolate = interpolate;
  return r;
}

uint64_t RefSample(PixelMap pm, INT layer, const Reference &r, SFBox bounds, INT s, INT f) {
  using Wide = __int128;
  const Wide ms = Wide(r.sSize) << 32, mf = Wide(r.fSize) << 32;
  // Offsets count from bounds.min, not from the box being drawn, so a pixel has the same value
  // whichever box delivers it. They must not be negative, or the remainders below could be
  // negative as well.
  const Wide ds = s - bounds.min.s, df = f - bounds.min.f;
  const int64_t ps = int64_t((r.startS + ds * r.es + df * r.gs) % ms);
  const int64_t pf = int64_t((r.startF + ds * r.ef + df * r.gf) % mf);
  const SFVec o = pm->box.min;
  auto at = [&](int64_t row, int64_t col) -> uint64_t {
    return ImagerSample::Get(pm->layers[layer], {o.s + INT(row), o.f + INT(col)});
  };
  const int64_t row = ps >> 32, col = pf >> 32;
  if (!r.interpolate) return at(row, col);
  // Only the top 16 of the 32 fraction bits become weights; the lower ones matter just for the
  // position.
  const uint64_t fs = (ps >> 16) & 0xFFFF, ff = (pf >> 16) & 0xFFFF;
  // The neighbour past the last row or column is the first, as the source repeats like a tile.
  const int64_t row1 = (row + 1) % r.sSize, col1 = (col + 1) % r.fSize;
  // Rounding w11 up keeps w00 from going below zero, and deriving the others from it makes the
  // four sum to 65535. With both fractions at 32768, w11, w10 and w01 are 16384 and w00 is 16383.
  // Adding 65535 before the shift then returns a flat area of up to 16 bits unchanged: 255 gives
  // 65535 * 256 >> 16, which is 255.
  const uint64_t w11 = (fs * ff + 65535) >> 16;
  const uint64_t w10 = fs - w11, w01 = ff - w11, w00 = 65535 - fs - ff + w11;
  return (w00 * at(row, col) + w01 * at(row, col1) + w10 * at(row1, col) + w11 * at(row1, col1) +
          65535) >> 16;
}

TEST(Resample, MatchesTheDirectEvaluation) {
  std::mt19937 rng(4242);
  const SFBox src = B(3, -5, 16, 32);  // 13 x 37
  // At 44 by 88 the bounds exceed the 13 by 37 source both ways, so the source wraps inside lines
  // and between them.
  const SFBox bounds = B(-4, 2, 40, 90);
  const INT bpl = SF::SizeF(bounds), lines = SF::SizeS(bounds);
  struct MapKind {
    const char *name;
    std::vector<INT> bits;
  } kinds[] = {{"1", {1}}, {"8", {8}}, {"16", {16}}, {"8x3", {8, 8, 8}}, {"mixed", {1, 8, 16, 4}}};
  T::Transformation ms[] = {
      T::Scale(1),
      T::Translate({7, -3}),
      T::Translate({0.3f, 0.7f}),
      T::Cat(T::Rotate(90), T::Translate({20, 5})),
      T::Cat(T::Rotate(-90), T::Translate({-3, 60})),
      T::Cat(T::Scale(2), T::Translate({-1.5f, 2})),
      T::Cat(T::Scale(0.5f), T::Translate({0.25f, 0})),
      T::Cat(T::Rotate(30), T::Scale2({1.3f, 0.7f}), T::Translate({2, 9})),
      T::Create(0, 1, 3, 1, 0, -2),  // s and f exchanged
  };
  Atom::ATOM key = Atom::MakeAtom(Rope::FromCString("fast8"));
  // The value found here means on and null means off. If it were already null, both passes of the
  // fast loop would run the same way, hence the assertion; the last line of the test puts it back.
  REF on = ImagerSwitches::values[kFast8Switch];
  ASSERT_NE(on, nullptr);
  for (const MapKind &k : kinds) {
    // Unused entries stay null and end the layer list passed to MakePixelMap.
    SampleMap layers[5] = {};
    for (size_t i = 0; i < k.bits.size(); ++i) layers[i] = RandomMap(src, k.bits[i], rng);
    PixelMap pm = MakePixelMap(layers[0], layers[1], layers[2], layers[3], layers[4]);
    for (size_t mi = 0; mi < sizeof ms / sizeof ms[0]; ++mi)
      for (BOOL interpolate : {false, true})
        for (BOOL fast : {true, false}) {
          ImagerSwitches::Set(kFast8Switch, key, fast ? on : nullptr);
          // Random boxes inside the bounds, in random order.
          std::vector<SFBox> boxes;
          for (int i = 0; i < 12; ++i) {
            INT s0 = bounds.min.s + INT(rng() % lines), f0 = bounds.min.f + INT(rng() % bpl);
            // Each box has at least one line and one column, and the remainder keeps its far
            // corner within the bounds.
            INT s1 = s0 + 1 + INT(rng() % std::max(1, bounds.max.s - s0)),
                f1 = f0 + 1 + INT(rng() % std::max(1, bounds.max.f - f0));
            boxes.push_back(B(s0, f0, std::min(s1, bounds.max.s), std::min(f1, bounds.max.f)));
          }
          // The whole bounds go in as well, so that each pixel is compared at least once whatever
          // the random boxes cover.
          boxes.push_back(bounds);
          std::shuffle(boxes.begin(), boxes.end(), rng);
          const Reference ref = MakeReference(pm, ms[mi], interpolate, bounds);
          INT lineCount = 0, bad = 0;
          auto gen = [&](BoxAction a) {
            for (const SFBox &b : boxes) a(b);
          };
          // Called with one line at a time; min is the position of its first pixel. Mismatches are
          // counted rather than reported singly, which keeps a failure readable.
          auto check = [&](PixelBuffer px, SFVec min) {
            ++lineCount;
            for (INT i = 0; i < pm->samplesPerPixel; ++i)
              for (INT c = 0; c < px->length; ++c)
                if (px->layers[i]->samples[c] != RefSample(pm, i, ref, bounds, min.s, min.f + c))
                  ++bad;
          };
          Resample(pm, ms[mi], interpolate, gen, bounds, check);
          // Boxes may overlap, and each must deliver its own lines. Comparing the totals catches
          // lines that never arrived, which bad alone would miss.
          INT want = 0;
          for (const SFBox &b : boxes) want += SF::SizeS(b);
          EXPECT_EQ(lineCount, want);
          EXPECT_EQ(bad, 0) << k.name << " m" << mi << " interpolate " << interpolate << " fast " << fast;
        }
  }
  ImagerSwitches::Set(kFast8Switch, key, on);
}

// Quarter turns of 8-bit maps over several blocks of lines: whole and partial
// tile groups, wraps of the source inside a block, both directions.
TEST(Resample, QuarterTurnsOverManyLines) {
  std::mt19937 rng(77);
  // The first two cases turn the source exactly onto the bounds. In the other two a 39 by 67
  // source must repeat to fill 205 by 170.
  struct Case {
    SFBox src, bounds;
    T::Transformation m;
  } cases[] = {
      {B(0, 0, 150, 90), B(0, 0, 90, 150), T::Cat(T::Rotate(90), T::Translate({90, 0}))},
      {B(0, 0, 150, 90), B(0, 0, 90, 150), T::Cat(T::Rotate(-90), T::Translate({0, 150}))},
      {B(2, 3, 41, 70), B(-5, -7, 200, 163), T::Cat(T::Rotate(90), T::Translate({31, -4}))},
      {B(2, 3, 41, 70), B(-5, -7, 200, 163), T::Cat(T::Rotate(-90), T::Translate({-9, 50}))},
  };
  for (const Case &c : cases) {
    SampleMap l0 = RandomMap(c.src, 8, rng), l1 = RandomMap(c.src, 8, rng);
    // One and two layers over the same first map, so stepping through a layer must not disturb the
    // next.
    for (PixelMap pm : {MakePixelMap(l0), MakePixelMap(l0, l1)}) {
      std::vector<SFBox> boxes{c.bounds};
      for (int i = 0; i < 6; ++i) {
        const INT s0 = c.bounds.min.s + INT(rng() % SF::SizeS(c.bounds));
        const INT f0 = c.bounds.min.f + INT(rng() % SF::SizeF(c.bounds));
        boxes.push_back(B(s0, f0, s0 + 1 + INT(rng() % (c.bounds.max.s - s0)),
                          f0 + 1 + INT(rng() % (c.bounds.max.f - f0))));
      }
      // Whole quarter turns are checked without interpolation, so each result is a single source
      // sample.
      const Reference ref = MakeReference(pm, c.m, false, c.bounds);
      INT lineCount = 0, bad = 0;
      auto gen = [&](BoxAction a) {
        for (const SFBox &b : boxes) a(b);
      };
      auto check = [&](PixelBuffer px, SFVec min) {
        ++lineCount;
        for (INT i = 0; i < pm->samplesPerPixel; ++i)
          for (INT f = 0; f < px->length; ++f)
            if (px->layers[i]->samples[f] != RefSample(pm, i, ref, c.bounds, min.s, min.f + f)) ++bad;
      };
      Resample(pm, c.m, false, gen, c.bounds, check);
      INT want = 0;
      for (const SFBox &b : boxes) want += SF::SizeS(b);
      EXPECT_EQ(lineCount, want);
      EXPECT_EQ(bad, 0) << SF::SizeS(c.bounds) << " lines, " << pm->samplesPerPixel << " layers";
    }
  }
}

TEST(Resample, IdentityCopiesAndRepeatsTheSource) {
  std::mt19937 rng(9);
  SampleMap m = RandomMap(B(0, 0, 5, 7), 8, rng);
  PixelMap pm = MakePixelMap(m);
  const SFBox bounds = B(0, 0, 11, 23);
  auto gen = [&](BoxAction a) { a(bounds); };
  for (BOOL interpolate : {false, true}) {
    INT bad = 0;
    auto check = [&](PixelBuffer px, SFVec min) {
      // Plain remainders suffice because these bounds start at zero. The interpolating pass must
      // give the same copy, as pixel centres meet sample centres.
      for (INT c = 0; c < px->length; ++c)
        if (px->layers[0]->samples[c] != ImagerSample::Get(m, {min.s % 5, (min.f + c) % 7})) ++bad;
    };
    Resample(pm, T::Scale(1), interpolate, gen, bounds, check);
    EXPECT_EQ(bad, 0);
  }
  // Half a pixel along f blends each column with the next, the last with column 0.
  auto half = [&](PixelBuffer px, SFVec min) {
    for (INT c = 0; c < 7; ++c) {
      const uint64_t a = ImagerSample::Get(m, {min.s % 5, c}), b = ImagerSample::Get(m, {min.s % 5, (c + 1) % 7});
      // Only two weights remain, since the fraction along s is zero. With a = 10 and b = 20 this
      // is (32767 * 10 + 32768 * 20 + 65535) >> 16 = 15: the result is cut down, not rounded to
      // nearest.
      const uint64_t w = 32768, v = ((65535 - w) * a + w * b + 65535) >> 16;
      EXPECT_EQ(px->layers[0]->samples[c], v) << c;
    }
  };
  Resample(pm, T::Translate({0, -0.5f}), true, gen, bounds, half);
  // Singular maps do nothing; boxes outside the bounds are refused.
  INT calls = 0;
  auto count = [&](PixelBuffer, SFVec) { ++calls; };
  Resample(pm, T::Scale(0), false, gen, bounds, count);
  EXPECT_EQ(calls, 0);
  // One line too many, as the bounds end at s = 11.
  auto outside = [&](BoxAction a) { a(B(0, 0, 12, 3)); };
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { Resample(pm, T::Scale(1), false, outside, bounds, count); }));
  // A source without rows leaves nothing to take a position modulo, which is an arithmetic fault
  // and not a bounds fault.
  PixelMap empty = MakePixelMap(ImagerSample::NewSampleMap(B(0, 0, 0, 4), 8));
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault,
                          [&] { Resample(empty, T::Scale(1), true, gen, bounds, count); }));
  // The transformation and box are ones accepted above, so it is the 40000 columns of the source
  // that are refused.
  PixelMap huge = MakePixelMap(ImagerSample::NewSampleMap(B(0, 0, 1, 40000), 1));
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault,
                          [&] { Resample(huge, T::Scale(1), false, gen, bounds, count); }));
}

// Samples of hundreds of device pixels, turned and sheared: every pixel gets
// the sample under its centre, as the exact inverse puts it, however far
// along its line (a 16-bit fraction drifted by tens of pixels over a line).
TEST(Resample, LargeSamplesTakeThePixelsUnderTheirCentres) {
  std::mt19937 rng(150);
  const SFBox src = B(0, 0, 3, 4);
  SampleMap map = RandomMap(src, 8, rng);
  PixelMap pm = MakePixelMap(map);
  T::Transformation ms[] = {
      T::Cat(T::Scale(700), T::Rotate(45), T::Translate({1500, 10})),
      T::Cat(T::Scale2({900, 500}), T::Rotate(30), T::Translate({1200, -300})),
      T::Cat(T::Create(650, 0, 0, 210, 480, 0), T::Translate({0.5f, 0.25f})),  // a shear
      T::Cat(T::Scale2({700, 600}), T::Translate({3.3f, 7.7f})),
  };
  for (size_t mi = 0; mi < sizeof ms / sizeof ms[0]; ++mi) {
    T::Transformation m = ms[mi];
    // Worked in double from the float coefficients, independent of the library's own inverse, so
    // an error there cannot cancel out here.
    const double det = double(m->a) * m->e - double(m->b) * m->d;
    // The exact inverse of m's own coefficients.
    const double ia = m->e / det, ib = -m->b / det, id = -m->d / det, ie = m->a / det;
    const double ic = -(ia * m->c + ib * m->f), iff = -(id * m->c + ie * m->f);
    const SFBox bounds = B(0, 0, 2600, 2600);
    auto gen = [&](BoxAction a) { a(bounds); };
    int64_t bad = 0, checked = 0;
    auto check = [&](PixelBuffer px, SFVec min) {
      for (INT c = 0; c < px->length; ++c) {
        const double x = min.s + 0.5, y = min.f + c + 0.5;
        const double u = ia * x + ib * y + ic, v = id * x + ie * y + iff;
        // Centres within a thousandth of a pixel of a sample's edge may go either way.
        const double du = std::fabs(u - std::nearbyint(u)), dv = std::fabs(v - std::nearbyint(v));
        if (du / std::hypot(ia, ib) < 1e-3 || dv / std::hypot(id, ie) < 1e-3) continue;
        const INT s = INT(std::floor(u)), f = INT(std::floor(v));
        // The remainder of a negative number is negative in C++, so it is shifted up and reduced
        // again: -1 over 3 rows becomes row 2.
        const INT ws = ((s % 3) + 3) % 3, wf = ((f % 4) + 4) % 4;
        ++checked;
        if (px->layers[0]->samples[c] != ImagerSample::Get(map, {ws, wf})) ++bad;
      }
    };
    Resample(pm, m, false, gen, bounds, check);
    // The bounds hold 6,760,000 pixels. This floor ensures that the edge exemption has not quietly
    // skipped much of the comparison.
    EXPECT_GT(checked, int64_t{6000000}) << mi;
    EXPECT_EQ(bad, 0) << "m" << mi;
  }
}

TEST(Resample, ThirtyTwoBitSamplesInterpolateWithoutOverflow) {
  SampleMap m = ImagerSample::NewSampleMap(B(0, 0, 2, 2), 32);
  // Four equal samples make the expected value independent of how the weight is divided among
  // them.
  for (INT s = 0; s < 2; ++s)
    for (INT f = 0; f < 2; ++f) ImagerSample::Put(m, {s, f}, 0xFFFFFFF0u);
  PixelMap pm = MakePixelMap(m);
  const SFBox bounds = B(0, 0, 2, 2);
  auto gen = [&](BoxAction a) { a(bounds); };
  auto check = [&](PixelBuffer px, SFVec) {
    // The weights sum to 65535: the 64-bit sum, not a wrapped 32-bit one.
    const Word want = Word((uint64_t(65535) * 0xFFFFFFF0u + 65535) >> 16);
    for (INT c = 0; c < px->length; ++c) EXPECT_EQ(px->layers[0]->samples[c], want);
  };
  // A shift of 0.25 along s keeps the start off the sample centres, so interpolation is not
  // dropped.
  Resample(pm, T::Translate({0.25f, 0.5f}), true, gen, bounds, check);
}

}  // namespace
