// Halftone bricks: lattice bricks against a brute-force search, specs of
// transformed rectangles, ranked thresholds and dot screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ImagerBrick.h"
#include "ImagerError.h"
#include "RuntimeError.h"

using namespace ImagerBrick;
namespace T = ImagerTransformation;

namespace {

// Whether (s, f) is an integer combination of the two vectors.
bool Member(int64_t s, int64_t f, int64_t s0, int64_t f0, int64_t s1, int64_t f1) {
  const int64_t det = s0 * f1 - f0 * s1;
  return (s * f1 - f * s1) % det == 0 && (s0 * f - f0 * s) % det == 0;
}

// The smallest positive f at s = 0, then the smallest positive s that holds
// a lattice point with f in [0, fSize), by testing points one by one.
BrickShape BruteForce(INT s0, INT f0, INT s1, INT f1) {
  int64_t fSize = 1;
  while (!Member(0, fSize, s0, f0, s1, f1)) ++fSize;
  for (int64_t s = 1;; ++s)
    for (int64_t f = 0; f < fSize; ++f)
      if (Member(s, f, s0, f0, s1, f1)) return {INT(s), INT(fSize), INT(f)};
}

TEST(Bricks, ShapeFromDeltasMatchesALatticeSearch) {
  struct Case {
    INT s0, f0, s1, f1;
    BrickShape want;
  } cases[] = {
      {4, 0, 0, 4, {4, 4, 0}},
      {3, 1, -1, 3, {1, 10, 7}},
      {2, 4, 1, 2, {1, 2, 1}},   // parallel: the checkerboard
  };
  for (const Case &c : cases) {
    BrickShape got = BrickShapeFromDeltas(c.s0, c.f0, c.s1, c.f1);
    EXPECT_EQ(got.sSize, c.want.sSize);
    EXPECT_EQ(got.fSize, c.want.fSize);
    EXPECT_EQ(got.phase, c.want.phase);
  }
  std::mt19937 rng(77);
  int done = 0;
  while (done < 10000) {
    INT v[4];
    for (INT &x : v) x = INT(rng() % 129) - 64;
    if (int64_t(v[0]) * v[3] - int64_t(v[1]) * v[2] == 0) continue;
    BrickShape got = BrickShapeFromDeltas(v[0], v[1], v[2], v[3]);
    BrickShape want = BruteForce(v[0], v[1], v[2], v[3]);
    ASSERT_EQ(got.sSize, want.sSize) << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
    ASSERT_EQ(got.fSize, want.fSize) << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
    ASSERT_EQ(got.phase, want.phase) << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
    ++done;
  }
}

TEST(Bricks, SpecsOfTransformedRectangles) {
  T::Transformation id = T::Scale(1.0f);
  struct Case {
    REAL w, h;
    CARD minPixels;
    INT sSize, fSize, phase;
  } cases[] = {
      {10, 10, 1, 10, 10, 0},
      {10, 10, 150, 10, 20, 0},
      {10, 10, 250, 20, 20, 0},
      {0.01f, 0.02f, 1, 1, 2, 1},  // degenerate: the checkerboard
  };
  for (const Case &c : cases) {
    BrickSpec s = BrickSpecFromTransformedRectangle(c.w, c.h, id, 0.1f, c.minPixels);
    EXPECT_EQ(s.sSize, c.sSize);
    EXPECT_EQ(s.fSize, c.fSize);
    EXPECT_EQ(s.phase, c.phase);
  }
  // Sides (0.01, 0.01) and (0.02, 0.02).
  T::Transformation skew = T::Create(0.01f, 0.02f, 3, 0.01f, 0.02f, 4);
  BrickSpec d = BrickSpecFromTransformedRectangle(1, 1, skew, 0.1f, 1);
  EXPECT_EQ(d.sSize, 1);
  EXPECT_EQ(d.fSize, 2);
  EXPECT_EQ(d.phase, 1);
  EXPECT_EQ(d.m->c, 3.0f);
  EXPECT_EQ(d.m->f, 4.0f);
  // A side of 2.5 pixels is replicated to 5 for a tolerance of 1%.
  BrickSpec r = BrickSpecFromTransformedRectangle(2.5f, 4, id, 0.01f, 1);
  EXPECT_EQ(r.sSize, 5);
  EXPECT_EQ(r.fSize, 4);
  EXPECT_FLOAT_EQ(T::TransformVec(r.m, {5.0f, 0.0f}).x, 5.0f);
  // Tolerances outside (0, 1) and bricks of any size are refused.
  auto code = [](auto body) -> std::string {
    std::string got;
    ROPE why = nullptr;
    ZM::Catch(body, [&](const ZM::Raised &e) {
      if (auto *d = e.ArgsOf(ImagerError::Error)) {
        if (d->code == ImagerError::ErrorCode::illegalArguments) why = d->explanation;
        return ZM::UnwindWith(1);
      }
      return ZM::Reject();
    });
    for (INT i = 0; why != nullptr && i < Rope::Length(why); ++i) got += char(Rope::Fetch(why, i));
    return got;
  };
  for (REAL tol : {0.0f, -1.0f, 1.0f, 2.0f})
    EXPECT_EQ(code([&] { BrickSpecFromTransformedRectangle(10, 10, id, tol, 1); }),
              "Halftone tolerance must be in (0, 1)");
  EXPECT_EQ(code([&] { BrickSpecFromTransformedRectangle(10, 10, id, 0.1f, 0x7FFFFFFF); }),
            "Halftone brick too large");
  EXPECT_EQ(code([&] { BrickFromDotScreen(100000, 0, 0.5f, 0.1f, 1, 255, id); }),
            "Halftone brick too large");
  EXPECT_EQ(code([&] { BrickSpecFromTransformedRectangle(1, 1, id, 1e-9f, 1); }), "");
  EXPECT_EQ(code([&] { BrickSpecFromTransformedRectangle(1000.123f, 1000, id, 1e-7f, 1); }),
            "Halftone brick too large");
  EXPECT_TRUE(ZM::Catches(RuntimeError::ArithmeticFault, [] { BrickShapeFromDeltas(0, 1, 0, 0); }));
}

TEST(Bricks, ConstantFilterRanksByThePermutedIndex) {
  BrickSpec spec{1, 2, 0, T::Scale(1.0f)};
  auto flat = [](REAL, REAL) -> REAL { return 0.5f; };
  Brick b = BrickFromFilter(spec, flat, 255);
  EXPECT_EQ(b->sampleMap->bitsPerSample, 8);
  EXPECT_EQ(ImagerSample::Get(b->sampleMap, {0, 1}), 63u);
  EXPECT_EQ(ImagerSample::Get(b->sampleMap, {0, 0}), 191u);
  EXPECT_EQ(BrickFromFilter(spec, flat, 256)->sampleMap->bitsPerSample, 16);
  EXPECT_EQ(BrickFromFilter(spec, flat, 65535)->sampleMap->bitsPerSample, 16);
  EXPECT_EQ(BrickFromFilter(spec, flat, 65536)->sampleMap->bitsPerSample, 32);
  // A transfer function is applied and clamped.
  auto high = [](REAL t) -> REAL { return t * 4.0f; };
  Brick h = BrickFromFilter(spec, flat, 255, high);
  EXPECT_EQ(ImagerSample::Get(h->sampleMap, {0, 1}), 254u);
  EXPECT_EQ(ImagerSample::Get(h->sampleMap, {0, 0}), 254u);
}

// With more thresholds than samples each rank has its own threshold, so the
// brick shows the whole order: increasing value, NaN last, -0 with 0, equal
// values by the permuted index (k * 101 + 13) mod n and then by scan order
// (n a multiple of 101 repeats permuted indexes).  The brick is larger than
// one sorted run, with a short last run.
TEST(Bricks, ThresholdsRankByValueThenPermutedIndexThenScanOrder) {
  const INT sSize = 202, fSize = 101;
  const CARD n = CARD(sSize * fSize), max = 1u << 20;
  BrickSpec spec{sSize, fSize, 0, T::Scale(1.0f)};
  std::vector<REAL> values(n);
  std::mt19937 random(7);
  for (CARD k = 0; k < n; ++k) {
    const CARD r = random() % 8;
    values[k] = r == 0 ? NAN : r == 1 ? -0.0f : r == 2 ? 0.0f : r == 3 ? -1e30f : REAL(random() % 5) - 2.0f;
  }
  CARD next = 0;
  auto filter = [&](REAL, REAL) -> REAL { return values[next++]; };
  Brick b = BrickFromFilter(spec, filter, max);
  ASSERT_EQ(next, n);
  std::vector<CARD> want(n);
  for (CARD k = 0; k < n; ++k) want[k] = k;
  auto permuted = [&](CARD k) { return (k * 101 + 13) % n; };
  std::stable_sort(want.begin(), want.end(), [&](CARD p, CARD q) {
    const REAL x = values[p], y = values[q];
    if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
    if (!std::isnan(x) && x != y) return x < y;
    return permuted(p) < permuted(q);
  });
  for (CARD i = 0; i < n; ++i) {
    const CARD k = want[i];
    ASSERT_EQ(ImagerSample::Get(b->sampleMap, {INT(k) / fSize, INT(k) % fSize}),
              CARD((double(i) + 0.5) / n * max))
        << "rank " << i;
  }
}

TEST(Bricks, DotScreensUseEveryThresholdEvenly) {
  T::Transformation id = T::Scale(1.0f);
  for (REAL lpi : {50.0f, 85.0f, 106.0f, 150.0f})
    for (REAL angle : {0.0f, 15.0f, 45.0f, 75.0f})
      for (CARD max : {255u, 256u}) {
        Brick b = BrickFromDotScreen(600.0f / lpi, angle, 0.5f, 0.1f, 1, max, id);
        const SFBox box = b->sampleMap->box;
        const int64_t n = int64_t(SF::SizeS(box)) * SF::SizeF(box);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(b->phase >= 0 && b->phase < SF::SizeF(box));
        EXPECT_EQ(b->sampleMap->bitsPerSample, max == 255 ? 8 : 16);
        std::vector<int64_t> count(max, 0);
        for (INT s = 0; s < box.max.s; ++s)
          for (INT f = 0; f < box.max.f; ++f) {
            const CARD t = ImagerSample::Get(b->sampleMap, {s, f});
            ASSERT_LT(t, max);
            ++count[t];
          }
        for (CARD t = 0; t < max; ++t) {
          ASSERT_GE(count[t], n / max) << lpi << " " << angle << " " << t;
          ASSERT_LE(count[t], (n + max - 1) / max) << lpi << " " << angle << " " << t;
        }
      }
}

}  // namespace
