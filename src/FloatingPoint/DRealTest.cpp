// DREAL support, the quadruple-precision entries and the DREAL conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "DReal.h"
#include "DRealSupport.h"
#include "FloatingPointTestUtil.h"

using namespace fptest;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Round half to even computed independently in quadruple precision: the
// whole part by conversion to a 128-bit integer, the fraction compared with
// one half.
__int128 OracleRoundHalfEven(double d) {
  // Widening to quadruple precision is exact, so the fraction found below has no rounding error
  // and the comparison with one half is reliable.
  __float128 x = d;
  __int128 t = static_cast<__int128>(x);  // truncates; exact for |x| < 2^127
  __float128 f = x - static_cast<__float128>(t);
  __float128 af = f < 0 ? -f : f;
  __float128 half = 0.5;
  // Truncation has already moved toward zero, so the correction moves away from it. For -3.5, t is
  // -3 and f is -0.5; -3 is odd, so the result is -4. For 2.5, t is 2 and stays.
  if (af > half || (af == half && (t & 1) != 0)) t += (f < 0 ? -1 : 1);
  return t;
}
}  // namespace

TEST(DRealSupport, ClassifyAndExamples) {
  EXPECT_EQ(DRealSupport::Classify(kInf), 3u);
  EXPECT_EQ(DRealSupport::Classify(-kInf), 3u);
  EXPECT_EQ(DRealSupport::Classify(kNaN), 5u);
  // The smallest subnormal belongs to class 2, together with the normal numbers; class 1 is known
  // only to Example.
  EXPECT_EQ(DRealSupport::Classify(5.0E-324), 2u);
  EXPECT_EQ(DRealSupport::Classify(-0.0), 0u);
  EXPECT_EQ(DRealSupport::Classify(-1.5), 2u);
  EXPECT_EQ(Bits(DRealSupport::Example(1, true)), 1u);
  EXPECT_EQ(Bits(DRealSupport::Example(1, false)), 0x000FFFFFFFFFFFFFu);
  EXPECT_EQ(Bits(DRealSupport::Example(2, true)), 0x0010000000000000u);
  EXPECT_EQ(Bits(DRealSupport::Example(2, false)), 0x7FEFFFFFFFFFFFFFu);
  EXPECT_EQ(DRealSupport::Example(3, true), kInf);
  uint64_t quiet = Bits(DRealSupport::Example(4, true)), signalling = Bits(DRealSupport::Example(5, true));
  EXPECT_TRUE(std::isnan(DRealSupport::Example(4, true)));
  EXPECT_TRUE(std::isnan(DRealSupport::Example(5, true)));
  // Bit 51 is the top fraction bit: set in a quiet NaN, clear in a signalling one. The patterns
  // have to be compared because NaNs cannot be told apart by value.
  EXPECT_NE(quiet & (uint64_t{1} << 51), 0u);
  EXPECT_EQ(signalling & (uint64_t{1} << 51), 0u);
  EXPECT_EQ(DRealSupport::Example(0, true), 0.0);
}

TEST(DRealSupport, FixFloors) {
  struct Case { double d; INT want; };
  // -2.5 and -0.1 tell flooring from truncation. 2147483647.9 is the upper edge: it is above
  // INT32_MAX but still floors to it.
  const Case cases[] = {{-2.5, -3}, {2.5, 2}, {-3.0, -3}, {-2147483648.0, INT32_MIN},
                        {2147483647.9, INT32_MAX}, {-0.1, -1}, {0.9, 0}};
  for (const Case &c : cases) EXPECT_EQ(DRealSupport::Fix(c.d), c.want) << c.d;
  for (double bad : {2147483648.0, -2147483648.5, kInf, -kInf, kNaN})
    EXPECT_EQ(ErrorCode([&] { DRealSupport::Fix(bad); }), 5) << bad;
}

TEST(DRealSupport, RoundHalvesToEven) {
  struct Case { double d; INT want; };
  // Ties are tried on both sides of zero and with even and odd neighbours. The last three values
  // lie outside INT yet round to its ends instead of raising the error.
  const Case cases[] = {{2.5, 2},   {3.5, 4},   {-2.5, -2}, {3.2, 3},   {-3.7, -4},
                        {0.5, 0},   {-0.5, 0},  {1.5, 2},   {2147483647.4, INT32_MAX},
                        {-2147483648.4, INT32_MIN}, {2147483647.5, INT32_MAX}};
  for (const Case &c : cases) EXPECT_EQ(DRealSupport::Round(c.d), c.want) << c.d;
  for (double bad : {2147483648.0, -2147483649.0, kInf, -kInf, kNaN})
    EXPECT_EQ(ErrorCode([&] { DRealSupport::Round(bad); }), 5) << bad;
}

TEST(DRealSupport, FScale) {
  EXPECT_EQ(DRealSupport::FScale(3.0, 5), 96.0);
  // 2^-1074 is the smallest subnormal, whose pattern is 1. It is formed as 2^-537 x 2^-537, so
  // nothing is lost on the way.
  EXPECT_EQ(Bits(DRealSupport::FScale(1.0, -1074)), 1u);
  EXPECT_EQ(DRealSupport::FScale(1.0, 1023), std::ldexp(1.0, 1023));
  // 2^1023 is the largest power of two a DREAL holds; one step more overflows to infinity.
  EXPECT_EQ(DRealSupport::FScale(1.0, 1024), kInf);
  EXPECT_EQ(DRealSupport::FScale(-7.0, -3), -0.875);
  // Zeros and infinities stay themselves at any scale, and huge counts cost
  // no time.
  EXPECT_EQ(Bits(DRealSupport::FScale(-0.0, 5000)), Bits(-0.0));
  EXPECT_EQ(DRealSupport::FScale(kInf, -5000), kInf);
  EXPECT_EQ(DRealSupport::FScale(1.0e-300, INT32_MAX), kInf);
  // A vanished negative value keeps its sign. The patterns are compared because 0.0 == -0.0 would
  // hide a lost sign.
  EXPECT_EQ(Bits(DRealSupport::FScale(-1.0e300, INT32_MIN)), Bits(-0.0));
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; i++) {
    // The mask clears the sign bit, so the samples are non-negative and the lower bound on exact
    // below needs no absolute value.
    double d = FromBits64(rng() & 0x7FFFFFFFFFFFFFFFu);
    if (!std::isfinite(d) || d == 0.0) continue;
    int n = static_cast<int>(rng() % 2001) - 1000;
    double exact = std::ldexp(d, n);
    // Results below the smallest normal number are left out: repeated halving may round them more
    // than once, whereas ldexp rounds once. Overflowed results are left out as well.
    if (exact < 2.2250738585072014e-308 || std::isinf(exact)) continue;
    ASSERT_EQ(DRealSupport::FScale(d, n), exact) << d << " " << n;
  }
}

TEST(DRealSupport, EntryPoints) {
  double r, nan = kNaN, one = 1.0, two = 2.0;
  // With the NaN as first operand the comparison is false, so the second operand comes back.
  ZM_DRealMinI(&r, &nan, &one);
  EXPECT_EQ(r, 1.0);
  ZM_DRealMaxI(&r, &nan, &two);
  EXPECT_EQ(r, 2.0);
  ZM_DRealMinI(&r, &one, &two);
  EXPECT_EQ(r, 1.0);
  EXPECT_TRUE(ZM_DRealNeI(&nan, &nan));
  EXPECT_FALSE(ZM_DRealLeI(&nan, &one));
  double frac, whole, d = -3.75;
  ZM_DRealModfI(&d, &frac, &whole);
  EXPECT_EQ(frac, -0.75);
  EXPECT_EQ(whole, -3.0);
  ZM_DRealNegI(&r, &nan);
  // Negating a NaN must set its sign bit, which shows only in the pattern.
  EXPECT_EQ(Bits(r) >> 63, 1u);
  INT big = INT32_MIN;
  ZM_DFloatInt(&r, big);
  EXPECT_EQ(r, -2147483648.0);
  ZM_DFloatCard(&r, 4294967295u);
  // 2^32 - 1 must arrive unchanged; a conversion by way of INT would have made it negative.
  EXPECT_EQ(r, 4294967295.0);
  double third = 1.0 / 3.0;
  EXPECT_EQ(ZM_FloatDRealI(&third), 1.0f / 3.0f);
}

TEST(DRealSupport, Extended) {
  EXTENDED a, b, r;
  double one = 1.0, three = 3.0, back;
  ZM_ExtendedFromDReal(&one, &a);
  ZM_ExtendedFromDReal(&three, &b);
  // Less is strict, so a value is not less than itself.
  EXPECT_FALSE(ZM_ExtendedFloatLess(&a, &a));
  EXPECT_TRUE(ZM_ExtendedFloatEqual(&a, &a));
  EXPECT_TRUE(ZM_ExtendedFloatLess(&a, &b));
  ZM_ExtendedFloatDivide(&a, &b, &r);
  ZM_DRealFromExtended(&r, &back);
  // The quotient is rounded twice, to quadruple precision and then to DREAL, and for one third
  // this agrees with direct division.
  EXPECT_EQ(back, 1.0 / 3.0);
  // 1 + 2^-60 exists in quadruple precision but not in double.
  EXTENDED tiny = 1.0;
  // Halving a power of two is exact, so tiny is precisely 2^-60 after the loop.
  for (int i = 0; i < 60; i++) tiny = tiny / 2;
  ZM_ExtendedFloatAdd(&a, &tiny, &r);
  EXPECT_FALSE(ZM_ExtendedFloatEqual(&r, &a));
  // r is operand and result at once, so this also checks that the operands are read before the
  // result is written.
  ZM_ExtendedFloatSubtract(&r, &a, &r);
  EXPECT_TRUE(ZM_ExtendedFloatEqual(&r, &tiny));
}

TEST(DReal, RoundAndFixEdgeCases) {
  EXPECT_EQ(DReal::Round(2.5), 2);
  EXPECT_EQ(DReal::Round(-3.5), -4);
  // -2^63 is accepted although its magnitude exceeds INT64_MAX, since the limit on the magnitude
  // is one higher for negative values.
  EXPECT_EQ(DReal::Round(-9223372036854775808.0), INT64_MIN);
  // This is 2^63 - 1024, the largest DREAL below 2^63.
  EXPECT_EQ(DReal::Round(9223372036854774784.0), 9223372036854774784);
  // The magnitude 2.7 first rounds to 3; as that exceeds 2.7, Fix takes one off before restoring
  // the sign. Floor and Ceiling correct the rounded value in the same way, but in one direction
  // each.
  EXPECT_EQ(DReal::Fix(-2.7), -2);
  EXPECT_EQ(DReal::Fix(2.7), 2);
  EXPECT_EQ(DReal::Fix(-0.5), 0);
  EXPECT_EQ(DReal::Floor(-2.5), -3);
  EXPECT_EQ(DReal::Floor(2.5), 2);
  EXPECT_EQ(DReal::Ceiling(2.1), 3);
  EXPECT_EQ(DReal::Ceiling(-2.5), -2);
  EXPECT_EQ(DReal::Ceiling(3.0), 3);
  // The values reach two different checks. 9.3E18 fits 64 bits and fails the limit on the
  // magnitude, while 1.0e300, the infinities and the NaN disturb the upper half of the
  // quadruple-precision sum.
  for (double bad : {9.3E18, 9223372036854775808.0, -9.3E18, 1.0e300, kInf, -kInf, kNaN}) {
    EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { DReal::Round(bad); })) << bad;
    EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { DReal::Fix(bad); })) << bad;
    EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { DReal::Floor(bad); })) << bad;
    EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { DReal::Ceiling(bad); })) << bad;
  }
  EXPECT_EQ(DReal::FScale(3.0, 5), 96.0);
}

// DReal.Round against an independent round-half-even in quadruple precision,
// over halves, near-halves and random magnitudes up to 2^63.
TEST(DReal, RoundAgreesWithQuadrupleHalfEven) {
  std::mt19937_64 rng(2026);
  // A failed ASSERT leaves only this lambda, so the loops below go on with their next value.
  auto check = [](double d) {
    __int128 want = OracleRoundHalfEven(d);
    ASSERT_EQ(static_cast<__int128>(DReal::Round(d)), want) << d;
    __int128 trunc = static_cast<__int128>(static_cast<__float128>(d));
    ASSERT_EQ(static_cast<__int128>(DReal::Fix(d)), trunc) << d;
    // Truncation and floor differ only when the truncated value lies above d, that is for negative
    // values with a fraction. The comparison is made in quadruple precision, where trunc is exact
    // even near 2^63.
    __int128 fl = trunc - ((static_cast<__float128>(trunc) > d) ? 1 : 0);
    ASSERT_EQ(static_cast<__int128>(DReal::Floor(d)), fl) << d;
    __int128 ce = trunc + ((static_cast<__float128>(trunc) < d) ? 1 : 0);
    ASSERT_EQ(static_cast<__int128>(DReal::Ceiling(d)), ce) << d;
  };
  for (int i = -1000; i <= 1000; i++) {
    check(i + 0.5);
    // The closest DREALs on either side of each half must round to the nearer whole number and not
    // be taken for ties.
    check(std::nextafter(i + 0.5, 1.0e9));
    check(std::nextafter(i + 0.5, -1.0e9));
  }
  for (int i = 0; i < 200000; i++) {
    int e = static_cast<int>(rng() % 63);
    // The shift leaves 53 random bits, and division by 2^53 gives a value in [0, 1) without
    // rounding. With e from 0 to 62 the scaled magnitudes stay below 2^63.
    double d = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0, e + 1);
    if (rng() & 1) d = -d;
    if (d >= 9223372036854775807.0 || d < -9223372036854775808.0) continue;
    check(d);
  }
}

TEST(DReal, RealToPair) {
  struct Case { double d; INT precision, type; DINT fr; INT exp10; };
  // Types 0 to 3 are Normal, Zero, Infinity and NaN. For 1234.5678 with 6 digits, two
  // multiplications by ten reach 123456.78, which rounds to 123457 with exponent -2. An infinity
  // shows its sign through fr: 0 or INT64_MIN.
  const Case cases[] = {
      {0.1, 3, 0, 100, -3},           {-0.0, 5, 1, 0, 0},
      {kInf, 5, 2, 0, INT32_MAX},     {-kInf, 5, 2, INT64_MIN, INT32_MAX},
      {1234.5678, 6, 0, 123457, -2},  {-2.5, 1, 0, -2, 0},  // ties to even
      {1.0, 17, 0, 10000000000000000, -16},
      {123456789012345678.0, 18, 0, 123456789012345680, 0},
      {5.0E-324, 3, 0, 494, -326},    {1.7976931348623157E308, 4, 0, 1798, 305},
  };
  for (const Case &c : cases) {
    DReal::Pair p = DReal::RealToPair(c.d, c.precision);
    EXPECT_EQ(p.type, c.type) << c.d;
    EXPECT_EQ(p.fr, c.fr) << c.d;
    EXPECT_EQ(p.exp10, c.exp10) << c.d;
  }
  // For a NaN, fr holds the whole bit pattern, so the low bits 0x123 must come back too.
  DReal::Pair nan = DReal::RealToPair(FromBits64(0x7FF8000000000123u), 5);
  EXPECT_EQ(nan.type, 3);
  EXPECT_EQ(nan.fr, 0x7FF8000000000123);
  // Only finite non-zero values reach the precision check, hence the operand 1.0.
  EXPECT_TRUE(Raises(RuntimeError::ArithmeticFault, [] { DReal::RealToPair(1.0, 0); }));
  EXPECT_TRUE(Raises(RuntimeError::ArithmeticFault, [] { DReal::RealToPair(1.0, -5); }));
  // More digits than a DINT holds give 18.
  DReal::Pair big = DReal::RealToPair(1.0, 40);
  EXPECT_EQ(big.fr, 100000000000000000);
  EXPECT_EQ(big.exp10, -17);
  // 17 digits bring any DREAL back.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; i++) {
    double d = FromBits64(rng());
    if (!std::isfinite(d) || d == 0.0 || std::fabs(d) < 1.0e-290 || std::fabs(d) > 1.0e290) continue;
    DReal::Pair p = DReal::RealToPair(d, 17);
    ASSERT_EQ(p.type, 0);
    // fr carries the sign, so fr and exp10 joined by an e form a complete decimal literal. Reading
    // it back must give exactly d, not merely a close value.
    ASSERT_EQ(std::strtod((std::to_string(p.fr) + "e" + std::to_string(p.exp10)).c_str(), nullptr), d);
  }
}
