// Double-precision elementary functions: the host library's results, the
// formulas over them, and the module's own rational and tolerance tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "DRealFns.h"
#include "FloatingPointTestUtil.h"

using namespace fptest;
using namespace DRealFns;

namespace {
// File-local reference values: kInf compares with EXPECT_EQ like any number, while a NaN result
// has to go through std::isnan because NaN equals nothing, itself included.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// Thin calls to the host library are compared exactly, since the same function on the same
// argument must return the same value. Formulas that combine several rounded steps get a tolerance
// instead.
TEST(DRealFns, HostFunctionsAndFormulas) {
  // The base comes first: log base 10 of 1000 is 3. Root below likewise takes its index first, so
  // Root(3.0, 27.0) is the cube root of 27.
  EXPECT_NEAR(Log(10.0, 1000.0), 3.0, 1e-15);
  EXPECT_NEAR(Power(2.0, 10.0), 1024.0, 1e-12);
  // 1.0 / 3.0 is not a whole number, so a negative base has no real power here and NaN is wanted,
  // not the cube root -2.
  EXPECT_TRUE(std::isnan(Power(-8.0, 1.0 / 3.0)));
  EXPECT_NEAR(Root(3.0, 27.0), 3.0, 1e-14);
  EXPECT_NEAR(InvCotH(2.0), 0.549306144334054846, 1e-15);
  EXPECT_EQ(CotH(0.0), kInf);
  EXPECT_NEAR(Gamma(-0.5), 3.5449077018110318, 1e-13);  // the sign of gamma is not applied
  EXPECT_NEAR(Gamma(5.0), 24.0, 1e-12);
  EXPECT_EQ(Jn(2, 1.0), ::jn(2, 1.0));
  EXPECT_NEAR(Jn(2, 1.0), 0.114903485, 1e-9);
  EXPECT_EQ(Yn(3, 2.5), ::yn(3, 2.5));
  EXPECT_EQ(Y0(1.5), ::y0(1.5));
  EXPECT_EQ(Y1(1.5), ::y1(1.5));
  EXPECT_EQ(J0(3.0), ::j0(3.0));
  EXPECT_EQ(J1(3.0), ::j1(3.0));
  EXPECT_EQ(LnGamma(0.5), std::lgamma(0.5));
  EXPECT_NEAR(SinDeg(30.0), 0.5, 1e-15);
  EXPECT_NEAR(CosDeg(60.0), 0.5, 1e-15);
  EXPECT_NEAR(TanDeg(45.0), 1.0, 1e-15);
  EXPECT_NEAR(ArcTanDeg(1.0, 1.0), 45.0, 1e-13);
  // The first argument is y and the second x: the point (-1, +0) lies on the negative x axis, at
  // an angle of exactly M_PI.
  EXPECT_EQ(ArcTan(0.0, -1.0), M_PI);
  EXPECT_TRUE(std::isnan(Ln(-1.0)));  // no domain checks
  EXPECT_EQ(Ln(0.0), -kInf);
  EXPECT_TRUE(std::isnan(SqRt(-1.0)));
  std::mt19937_64 rng(8);
  for (int i = 0; i < 1000; i++) {
    // Within 50 of zero, Exp, SinH and CosH stay finite, so the exact comparisons are between
    // ordinary numbers.
    double x = std::uniform_real_distribution<double>(-50.0, 50.0)(rng);
    ASSERT_EQ(Exp(x), std::exp(x));
    ASSERT_EQ(Sin(x), std::sin(x));
    ASSERT_EQ(Cos(x), std::cos(x));
    ASSERT_EQ(Tan(x), std::tan(x));
    ASSERT_EQ(SinH(x), std::sinh(x));
    ASSERT_EQ(CosH(x), std::cosh(x));
    ASSERT_EQ(TanH(x), std::tanh(x));
    ASSERT_EQ(InvSinH(x), std::asinh(x));
    ASSERT_EQ(SqRt(std::fabs(x)), std::sqrt(std::fabs(x)));
    // InvCosH is defined from 1 upwards; adding 1 to the magnitude keeps each sample in that
    // domain.
    ASSERT_EQ(InvCosH(1.0 + std::fabs(x)), std::acosh(1.0 + std::fabs(x)));
    // Dividing by 51 keeps the argument strictly inside (-1, 1), at most 50/51 in magnitude, where
    // InvTanH is finite.
    ASSERT_EQ(InvTanH(x / 51.0), std::atanh(x / 51.0));
  }
}

// The second argument is a power of two that bounds the magnitude: 2^-30 is about 9.3E-10, so
// 1.0E-10 passes and 1.0E-8 does not. The bound itself is excluded, as 1.0 against 2^0 shows.
TEST(DRealFns, AlmostZero) {
  EXPECT_TRUE(AlmostZero(0.0, -1000));
  EXPECT_TRUE(AlmostZero(1.0E-10, -30));
  EXPECT_FALSE(AlmostZero(1.0E-8, -30));
  EXPECT_FALSE(AlmostZero(1.0, 0));
  EXPECT_TRUE(AlmostZero(-0.99, 0));
  EXPECT_FALSE(AlmostZero(kNaN, 10));
}

TEST(DRealFns, AlmostEqual) {
  // b differs from 1.0 by exactly 2^-20, so exponents -19, -20 and -21 test just above, at and
  // just below the limit. Unlike AlmostZero, the limit itself is accepted.
  const double b = 1.0 + std::ldexp(1.0, -20);
  EXPECT_TRUE(AlmostEqual(1.0, b, -19));
  EXPECT_TRUE(AlmostEqual(1.0, b, -20));
  EXPECT_FALSE(AlmostEqual(1.0, b, -21));
  EXPECT_TRUE(AlmostEqual(0.0, 5.0, -50));
  EXPECT_TRUE(AlmostEqual(1.0, 1.0E-20, -50));
  EXPECT_FALSE(AlmostEqual(1.0, 2.0, -50));
  EXPECT_FALSE(AlmostEqual(1.0, kNaN, 0));
  EXPECT_FALSE(AlmostEqual(kInf, kInf, 0));
}

TEST(DRealFns, RationalFromDReal) {
  struct Case { double d; INT limit, num, den; };
  // Limits bind both terms: 250 with limit 100 becomes 100/1. 0.45 is 9/20, whose denominator
  // exceeds 10, so the preceding continued-fraction convergent 4/9 is wanted. 0.7 with limit 2
  // wants the convergent 1/1, although 1/2 is nearer.
  const Case cases[] = {
      {0.5, 100, 1, 2},     {-2.5, 100, -5, 2},    {5.0, 100, 5, 1},  {100.0, 100, 100, 1},
      {250.0, 100, 100, 1}, {-250.0, 100, -100, 1}, {0.001, 100, 0, 1}, {1.0, 7, 1, 1},
      {-1.0, 7, -1, 1},     {M_PI, 1000, 355, 113}, {1.0 / 3.0, 100, 1, 3}, {0.45, 10, 4, 9},
      {0.7, 2, 1, 1},       {7.0, 7, 7, 1},
  };
  for (const Case &c : cases) {
    Rational r = RationalFromDReal(c.d, c.limit);
    EXPECT_EQ(r.num, c.num) << c.d << " limit " << c.limit;
    EXPECT_EQ(r.den, c.den) << c.d << " limit " << c.limit;
  }
  EXPECT_EQ(ErrorCode([] { RationalFromDReal(0.5, 0); }), 5);
  EXPECT_EQ(ErrorCode([] { RationalFromDReal(0.5, -3); }), 5);
  // Non-finite input raises no error: a NaN gives 0/1, and infinity is held to the limit like any
  // value that is too large.
  Rational nan = RationalFromDReal(kNaN, 10);
  EXPECT_EQ(nan.num, 0);
  EXPECT_EQ(nan.den, 1);
  Rational inf = RationalFromDReal(kInf, 10);
  EXPECT_EQ(inf.num, 10);
  EXPECT_EQ(inf.den, 1);
  // Terms stay within the limit.
  std::mt19937_64 rng(9);
  for (int i = 0; i < 2000; i++) {
    double d = std::uniform_real_distribution<double>(-50.0, 50.0)(rng);
    INT limit = 1 + static_cast<INT>(rng() % 100000);
    Rational r = RationalFromDReal(d, limit);
    ASSERT_LE(std::abs(r.num), limit) << d;
    ASSERT_LE(r.den, limit) << d;
    ASSERT_GE(r.den, 1) << d;
  }
}
