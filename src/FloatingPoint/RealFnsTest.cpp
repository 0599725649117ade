// Single-precision elementary functions: the cases their algorithms pin
// down, and sweeps against the host library.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "FloatingPointTestUtil.h"
#include "RealFns.h"

using namespace fptest;
using namespace RealFns;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kPi = 3.14159274f;

// The unit in the last place of a REAL of the magnitude of v.
double Ulp(double v) {
  v = std::fabs(v);
  if (v < 1.1754943508222875e-38) return std::ldexp(1.0, -149);
  int e;
  std::frexp(v, &e);
  return std::ldexp(1.0, e - 24);
}

int Fails(float (*f)(float), float x) { return ErrorCode([&] { f(x); }); }

}  // namespace

TEST(RealFns, SqRt) {
  EXPECT_EQ(SqRt(4.0f), 2.0f);
  EXPECT_EQ(SqRt(1.0f), 1.0f);
  EXPECT_EQ(SqRt(0.25f), 0.5f);
  EXPECT_EQ(Bits(SqRt(-0.0f)), 0u);
  EXPECT_EQ(Fails(SqRt, -1.0f), 0);
  EXPECT_EQ(Fails(SqRt, -kInf), 0);
  // A subnormal goes through the 2^26 scaling: 2^-148 has the root 2^-74.
  EXPECT_EQ(SqRt(std::ldexp(1.0f, -148)), std::ldexp(1.0f, -74));
  EXPECT_EQ(SqRt(kInf), kInf);
  EXPECT_TRUE(std::isnan(SqRt(kNaN)));
}

TEST(RealFns, ExpAndLn) {
  EXPECT_EQ(Exp(0.0001f), 1.0001f);
  EXPECT_EQ(Exp(0.0f), 1.0f);
  EXPECT_EQ(Exp(-100.0f), 0.0f);
  EXPECT_EQ(Fails(Exp, 100.0f), 0);
  EXPECT_EQ(Fails(Exp, kInf), 0);
  EXPECT_EQ(Exp(-kInf), 0.0f);
  EXPECT_EQ(Fails(Exp, kNaN), 5);  // the reduction's range check
  EXPECT_EQ(Exp(0.002f), 1.0f + 0.002f + 0.002f * 0.002f * 0.5f);
  EXPECT_EQ(Ln(1.0f), 0.0f);
  EXPECT_EQ(Ln(0.5f), 0.693147182f * -1.0f);
  EXPECT_EQ(Ln(8.0f), 0.693147182f * 3.0f);
  EXPECT_EQ(Ln(1.0002f), 1.0002f - 1.0f);
  EXPECT_EQ(Fails(Ln, 0.0f), 0);
  EXPECT_EQ(Fails(Ln, -1.0f), 0);
  EXPECT_EQ(Fails(Ln, kNaN), 0);
  EXPECT_EQ(Ln(kInf), kInf);
  // Subnormals have no exponent field to read; they are scaled first.
  EXPECT_NEAR(Ln(std::ldexp(1.0f, -140)), -140.0 * std::log(2.0), 2e-5);
  EXPECT_NEAR(Ln(1.4e-45f), -149.0 * std::log(2.0), 2e-5);
}

TEST(RealFns, PowersLogsRoots) {
  EXPECT_EQ(Power(0.0f, 0.0f), 1.0f);
  EXPECT_EQ(Power(0.0f, 3.0f), 0.0f);
  EXPECT_EQ(ErrorCode([] { Power(-8.0f, 3.0f); }), 0);
  EXPECT_NEAR(Power(2.0f, 10.0f), 1024.0f, 1024.0f * 4e-6f);
  EXPECT_NEAR(Log(10.0f, 1000.0f), 3.0f, 1e-6f);
  EXPECT_NEAR(Root(3.0f, 27.0f), 3.0f, 1e-5f);
}

TEST(RealFns, SinCos) {
  EXPECT_EQ(Sin(0.0f), 0.0f);
  EXPECT_EQ(Cos(0.0f), 1.0f);
  EXPECT_NEAR(SinDeg(90.0f), 1.0f, 6e-8f);
  EXPECT_EQ(CosDeg(-720.5f), CosDeg(0.5f));
  EXPECT_EQ(SinDeg(-30.0f), -SinDeg(30.0f));
  EXPECT_NEAR(CosDeg(60.0f), 0.5f, 1e-7f);
  EXPECT_NEAR(SinDeg(750.0f), 0.5f, 1e-6f);
  std::mt19937 rng(1);
  for (int i = 0; i < 1000; i++) {
    float x = std::uniform_real_distribution<float>(0.0f, 50.0f)(rng);
    ASSERT_EQ(Sin(-x), -Sin(x));
    ASSERT_EQ(Cos(-x), Cos(x));
  }
  // The reductions check their range: beyond 2^31 turns, and NaNs.
  EXPECT_EQ(Fails(Sin, 1.0e12f), 5);
  EXPECT_EQ(Fails(Cos, kNaN), 5);
  EXPECT_EQ(Fails(Sin, kInf), 5);
  EXPECT_EQ(Fails(SinDeg, 1.0e12f), 5);
}

TEST(RealFns, TanAndCoTan) {
  EXPECT_EQ(Tan(0.0f), 0.0f);
  EXPECT_NEAR(CoTan(kPi / 2.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(Tan(kPi / 4.0f), 1.0f, 2e-7f);
  EXPECT_NEAR(TanDeg(45.0f), 1.0f, 2e-7f);
  EXPECT_NEAR(CoTanDeg(45.0f), 1.0f, 2e-7f);
  EXPECT_NEAR(Tan(2.0f), std::tan(2.0), 1e-6);
  EXPECT_NEAR(CoTan(0.3f), 1.0 / std::tan(0.3), 1e-6);
}

TEST(RealFns, ArcFunctions) {
  const float halfPi = kPi / 2.0f;
  EXPECT_EQ(ArcTan(1.0f, 0.0f), halfPi);
  EXPECT_EQ(ArcTan(-1.0f, 0.0f), -halfPi);
  EXPECT_EQ(ArcTan(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(ArcTan(0.0f, -1.0f), kPi);
  EXPECT_EQ(ArcTan(-0.0f, -1.0f), kPi);
  EXPECT_NEAR(ArcTanDeg(1.0f, 1.0f), 45.0f, 4e-6f);
  EXPECT_NEAR(ArcTanDeg(-1.0f, -1.0f), -135.0f, 2e-5f);
  EXPECT_EQ(ArcCos(-1.0f), kPi);
  EXPECT_EQ(ArcSin(1.0f), halfPi);
  EXPECT_EQ(ArcSin(1.0e-5f), 1.0e-5f);
  EXPECT_NEAR(ArcSinDeg(0.5f), 30.0f, 1e-5f);
  EXPECT_NEAR(ArcCosDeg(0.5f), 60.0f, 2e-5f);
  EXPECT_EQ(Fails(ArcSin, 1.5f), 0);
  EXPECT_EQ(Fails(ArcCos, 1.5f), 0);
  EXPECT_EQ(Fails(ArcCos, -1.5f), 0);
}

TEST(RealFns, Hyperbolic) {
  EXPECT_EQ(TanH(25.0f), 1.0f);
  EXPECT_EQ(TanH(-25.0f), -1.0f);
  EXPECT_EQ(CotH(-25.0f), -1.0f);
  // Beyond 20 no Exp is called, so even values Exp refuses are fine.
  EXPECT_EQ(TanH(1000.0f), 1.0f);
  EXPECT_NEAR(SinH(1.0f), std::sinh(1.0), 1e-6);
  EXPECT_NEAR(CosH(-2.0f), std::cosh(2.0), 4e-6);
  EXPECT_NEAR(TanH(0.5f), std::tanh(0.5), 1e-6);
  EXPECT_NEAR(CotH(0.5f), 1.0 / std::tanh(0.5), 4e-6);
  EXPECT_NEAR(InvSinH(2.0f), std::asinh(2.0), 1e-6);
  EXPECT_NEAR(InvCosH(2.0f), std::acosh(2.0), 1e-6);
  EXPECT_NEAR(InvTanH(0.5f), std::atanh(0.5), 1e-6);
  EXPECT_NEAR(InvCotH(2.0f), std::atanh(0.5), 1e-6);
  EXPECT_EQ(Fails(InvCosH, 0.5f), 0);
  EXPECT_EQ(Fails(InvTanH, 1.0f), 0);
  EXPECT_EQ(Fails(InvCotH, -1.0f), 0);
  EXPECT_EQ(Fails(SinH, 100.0f), 0);
}

TEST(RealFns, GammaAndBessel) {
  EXPECT_NEAR(LnGamma(1.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(Gamma(5.0f), 24.0f, 1e-4f);
  EXPECT_NEAR(LnGamma(10.5f), std::lgamma(10.5), 1e-5);
  EXPECT_NEAR(Gamma(0.5f), std::sqrt(M_PI), 1e-5);
  EXPECT_EQ(Fails(Gamma, 0.0f), 0);
  EXPECT_EQ(Fails(LnGamma, -3.0f), 0);
  struct Case { float x; };
  for (float x : {0.0f, 0.5f, 1.0f, 3.0f, 7.5f, 8.0f, 12.0f, 30.0f, -5.0f}) {
    EXPECT_NEAR(J0(x), ::j0(x), 2e-6) << x;
    EXPECT_NEAR(J1(x), ::j1(x), 2e-6) << x;
  }
  for (float x : {0.3f, 1.0f, 2.5f, 6.0f, 10.0f, -1.5f})
    EXPECT_EQ(Jn(-1, x), -J1(x)) << x;
  EXPECT_EQ(Jn(0, 2.0f), J0(2.0f));
  EXPECT_EQ(Jn(2, 0.0f), 0.0f);
  struct JCase { INT n; float x; };
  const JCase cases[] = {{2, 1.0f}, {3, 2.5f}, {5, 4.0f}, {8, 3.0f}, {9, 2.0f}, {12, 5.0f}, {-3, 1.5f}, {2, -1.0f}};
  for (const JCase &c : cases) EXPECT_NEAR(Jn(c.n, c.x), ::jn(c.n, c.x), 1e-6) << c.n << " " << c.x;
  // The series leaves single precision for large arguments: that is a
  // failure, not an endless loop.
  EXPECT_EQ(ErrorCode([] { Jn(2, 200.0f); }), 0);
  EXPECT_EQ(ErrorCode([] { Jn(2, 1.0e30f); }), 0);
  EXPECT_EQ(ErrorCode([] { Jn(3, kNaN); }), 0);
  // The first term of a huge order vanishes.
  EXPECT_EQ(Jn(INT32_MIN, 3.0f), 0.0f);
}

TEST(RealFns, RationalFromReal) {
  struct Case { float x; INT limit, num, den; };
  const Case cases[] = {
      {0.333333343f, 100, 1, 3},  {3.14159274f, 1000, 355, 113}, {1.0e-12f, 100, 0, 1},
      {5000.0f, 100, 100, 1},     {0.75f, 0, 0, 1},              {-3.14159274f, 1000, -355, 113},
      {3.14159274f, 10, 3, 1},    {3.14159274f, 100, 22, 7},    {0.5f, 100, 1, 2},
      {-0.1f, 1000, -1, 10},      {2.0f, 100, 2, 1},              {1.0e10f, 7, 7, 1},
      {0.001f, 100, 0, 1},        {0.006f, 100, 1, 100},          {0.1428571f, 1000000, 1, 7},
      {3.0e-10f, 2147483647, 1, 2147483647}, {3.0e-10f, 1000, 0, 1},
      {0.7f, 2, 1, 2},            {1.5f, 1, 1, 1},
  };
  for (const Case &c : cases) {
    Rational r = RationalFromReal(c.x, c.limit);
    EXPECT_EQ(r.num, c.num) << c.x << " limit " << c.limit;
    EXPECT_EQ(r.den, c.den) << c.x << " limit " << c.limit;
  }
  // Against a brute-force search for the nearest fraction with denominator
  // up to the limit (exact comparison in double).
  std::mt19937 rng(17);
  for (int i = 0; i < 300; i++) {
    float x = std::uniform_real_distribution<float>(0.001f, 20.0f)(rng);
    INT limit = 1 + static_cast<INT>(rng() % 60);
    Rational r = RationalFromReal(x, limit);
    ASSERT_LE(std::abs(r.num), limit);
    ASSERT_LE(r.den, limit);
    ASSERT_GE(r.den, 1);
    double best = 1e300;
    for (INT q = 1; q <= limit; q++) {
      for (INT p = 0; p <= limit; p++) best = std::min(best, std::fabs(x - static_cast<double>(p) / q));
    }
    double got = std::fabs(x - static_cast<double>(r.num) / r.den);
    ASSERT_LE(got, best * (1 + 1e-12)) << x << " limit " << limit << " got " << r.num << "/" << r.den;
  }
}

TEST(RealFns, Tolerances) {
  EXPECT_FALSE(AlmostZero(0.0f, -1));
  EXPECT_TRUE(AlmostZero(0.0f, 0));
  EXPECT_TRUE(AlmostZero(1.9f, 127));
  EXPECT_FALSE(AlmostZero(2.0f, 127));
  EXPECT_FALSE(AlmostEqual(1.0f, -1.0f, 126));
  EXPECT_TRUE(AlmostEqual(1.0f, 1.5f, 126));
  EXPECT_FALSE(AlmostEqual(1.0f, 1.5f, 0));
  EXPECT_TRUE(AlmostEqual(0.0f, -0.0f, 0));
  EXPECT_FALSE(AlmostEqual(kInf, kInf, 126));
  EXPECT_FALSE(AlmostEqual(1.0f, kNaN, 126));
  EXPECT_FALSE(AlmostEqual(1.0f, 4.0f, 125));  // exponents two apart
  const float a = 1.0f, b = 1.0f + std::ldexp(1.0f, -20);
  // 1 and 1 + 2^-20: the difference has the exponent field 107 and no
  // fraction bits, so it is within from the limit 127 + d - 126 = 107 on.
  EXPECT_TRUE(AlmostEqual(a, b, 106));
  EXPECT_FALSE(AlmostEqual(a, b, 105));
  // With fraction bits the limit itself no longer admits it.
  const float c = 1.0f + 3.0f * std::ldexp(1.0f, -21);
  EXPECT_FALSE(AlmostEqual(a, c, 106));
  EXPECT_TRUE(AlmostEqual(a, c, 107));
  // Subnormal operands are scaled by 2^24 first.
  EXPECT_TRUE(AlmostEqual(std::ldexp(1.0f, -140), std::ldexp(1.5f, -140), 126 - 1 + 1));
}

// Over 10^6 random REALs each, the functions stay within the accuracy their
// algorithms reach, measured against the host library: a wrong constant, a
// wrong seed or a missing range reduction breaks these bounds by orders of
// magnitude.
TEST(RealFns, AccuracyAgainstTheHostLibrary) {
  std::mt19937 rng(20261219);
  const int N = 1000000;
  double sq = 0, ex = 0, ln = 0, sc = 0, sd = 0, tn = 0, at = 0, as = 0;
  for (int i = 0; i < N; i++) {
    // SqRt and Ln over every positive finite REAL (random bit patterns,
    // subnormals included): units in the last place of the result.
    float x = FromBits(static_cast<uint32_t>(rng()) & 0x7FFFFFFFu);
    if (std::isfinite(x) && x != 0.0f) {
      sq = std::max(sq, std::fabs(SqRt(x) - std::sqrt(static_cast<double>(x))) / Ulp(sqrtf(x)));
      double l = std::log(static_cast<double>(x));
      ln = std::max(ln, std::fabs(Ln(x) - l) / Ulp(std::max(std::fabs(l), 0.5)));
    }
    // Exp: the reduction x / ln2 rounds once, so the error grows with |x|.
    float u = std::uniform_real_distribution<float>(-87.0f, 88.0f)(rng);
    ex = std::max(ex, std::fabs(Exp(u) - std::exp(static_cast<double>(u))) / Ulp(expf(u)) / (4.0 + std::fabs(u)));
    // Sin and Cos, absolute error, within and beyond one turn.
    float t = std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
    double e1 = std::max(std::fabs(Sin(t) - std::sin(static_cast<double>(t))),
                         std::fabs(Cos(t) - std::cos(static_cast<double>(t))));
    sc = std::max(sc, e1 / (2.5e-7 + 3.0e-8 * std::fabs(t)));
    float deg = std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
    double rad = static_cast<double>(deg) * M_PI / 180.0;
    sd = std::max(sd, std::max(std::fabs(SinDeg(deg) - std::sin(rad)), std::fabs(CosDeg(deg) - std::cos(rad))));
    float v = std::uniform_real_distribution<float>(-1.5f, 1.5f)(rng);
    double tv = std::tan(static_cast<double>(v));
    tn = std::max(tn, std::fabs(Tan(v) - tv) / std::max(1.0, std::fabs(tv)));
    float yy = std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng);
    float xx = std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng);
    at = std::max(at, std::fabs(ArcTan(yy, xx) - std::atan2(static_cast<double>(yy), static_cast<double>(xx))));
    float w = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    as = std::max(as, std::max(std::fabs(ArcSin(w) - std::asin(static_cast<double>(w))),
                               std::fabs(ArcCos(w) - std::acos(static_cast<double>(w)))));
  }
  EXPECT_LE(sq, 1.0) << "SqRt, ulp";
  EXPECT_LE(ln, 8.0) << "Ln, ulp of max(|ln x|, 0.5)";
  EXPECT_LE(ex, 1.5) << "Exp, ulp per (4 + |x|)";
  EXPECT_LE(sc, 1.0) << "Sin/Cos";
  EXPECT_LE(sd, 6.0e-7) << "SinDeg/CosDeg";
  EXPECT_LE(tn, 4.0e-7) << "Tan";
  EXPECT_LE(at, 6.0e-7) << "ArcTan";
  EXPECT_LE(as, 1.0e-6) << "ArcSin/ArcCos";
}
