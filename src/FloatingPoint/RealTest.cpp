// REAL entry points, RealSupport, Real and the floating-point state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "CompilerSingleReal.h"
#include "FloatingPointCommon.h"
#include "FloatingPointTestUtil.h"
#include "Real.h"
#include "RealSupport.h"

using namespace fptest;

namespace {
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// The operand order matters: Min(NaN, 1) is 1 but Min(1, NaN) is a NaN. Replacing these entry
// points with fmin and fmax, which return the number in both orders, would fail the isnan checks.
TEST(CompilerSingleReal, MinMaxTakeTheSecondOperandOnNaN) {
  EXPECT_EQ(ZM_RealMin(kNaN, 1.0f), 1.0f);
  EXPECT_TRUE(std::isnan(ZM_RealMin(1.0f, kNaN)));
  EXPECT_EQ(ZM_RealMax(kNaN, 1.0f), 1.0f);
  EXPECT_TRUE(std::isnan(ZM_RealMax(1.0f, kNaN)));
  EXPECT_EQ(ZM_RealMin(-2.0f, 3.0f), -2.0f);
  EXPECT_EQ(ZM_RealMax(-2.0f, 3.0f), 3.0f);
}

TEST(CompilerSingleReal, SignBitsAndComparisons) {
  EXPECT_TRUE(ZM_RealEq(0.0f, -0.0f));
  EXPECT_FALSE(ZM_RealEq(kNaN, kNaN));
  // Bit patterns are compared because 0.0f == -0.0f would hide a missing sign flip and a NaN
  // equals nothing, itself included. The NaN's fraction must also come through unchanged.
  EXPECT_EQ(Bits(ZM_RealNeg(0.0f)), 0x80000000u);
  EXPECT_EQ(Bits(ZM_RealNeg(FromBits(0x7FC00001u))), 0xFFC00001u);
  EXPECT_EQ(Bits(ZM_RealAbs(FromBits(0xFFC00001u))), 0x7FC00001u);
  EXPECT_FALSE(ZM_RealGt(kNaN, 0.0f));
  EXPECT_FALSE(ZM_RealGe(0.0f, kNaN));
  EXPECT_TRUE(ZM_RealGe(1.0f, 1.0f));
  EXPECT_EQ(ZM_RealDiv(1.0f, -0.0f), -kInf);
}

TEST(CompilerSingleReal, CardConversionRoundsOnce) {
  // Just below 2^32 REALs are 256 apart, so 2^32 - 1 rounds up to 2^32. The next case, 2^24 + 1,
  // is a tie that goes down to the even 2^24.
  EXPECT_EQ(ZM_FloatCard(4294967295u), 4294967296.0f);
  EXPECT_EQ(ZM_FloatCard(16777217u), 16777216.0f);
  // 2^24 + 3 is a tie between 2^24 + 2 and 2^24 + 4: even wins.
  EXPECT_EQ(ZM_FloatCard(16777219u), 16777220.0f);
  EXPECT_EQ(ZM_FloatInt(-16777219), -16777220.0f);
}

TEST(CompilerSingleReal, IntegerPowers) {
  struct Case { INT base, exp, want; };
  // Results are taken modulo 2^32: 2^31 becomes INT32_MIN, and 10^10 - 2 * 2^32 = 1410065408. A
  // negative exponent gives 0 for base 2, but bases 1 and -1 keep their exact values.
  const Case cases[] = {{2, 31, INT32_MIN}, {2, -1, 0}, {-1, -3, -1}, {-1, 4, 1}, {1, -7, 1},
                        {0, 5, 0},          {3, 5, 243}, {-3, 3, -27}, {7, 0, 1}, {10, 10, 1410065408}};
  for (const Case &c : cases) EXPECT_EQ(ZM_SignedPwr(c.base, c.exp), c.want) << c.base << "^" << c.exp;
  EXPECT_TRUE(Raises(RuntimeError::ArithmeticFault, [] { ZM_SignedPwr(0, 0); }));
  EXPECT_TRUE(Raises(RuntimeError::ArithmeticFault, [] { ZM_SignedPwr(0, -2); }));
  // The unsigned version faults on base 0 even with a positive exponent, whereas the signed table
  // above expects 0^5 to be 0.
  EXPECT_TRUE(Raises(RuntimeError::ArithmeticFault, [] { ZM_UnsignedPwr(0, 5); }));
  EXPECT_EQ(ZM_UnsignedPwr(2, 32), 0u);
  // 3^21 is above 2^32, so the mask reduces the expected value to 1870418611, the low 32 bits.
  EXPECT_EQ(ZM_UnsignedPwr(3, 21), 10460353203u & 0xFFFFFFFFu);
  EXPECT_EQ(ZM_RealPwr(2.0f, 0.5f), static_cast<float>(std::sqrt(2.0)));
}

TEST(RealSupport, Classify) {
  struct Case { uint32_t bits; CARD cls; };
  // Patterns sit on the class boundaries and come with both signs: 0x807FFFFF is the last negative
  // subnormal and 0x00800000 the first normal. A fraction of exactly 1 separates class 4 from
  // class 5.
  const Case cases[] = {{0x00000000, 0}, {0x80000000, 0}, {0x00000001, 1}, {0x807FFFFF, 1},
                        {0x00800000, 2}, {0xBF800000, 2}, {0x7F800000, 3}, {0xFF800000, 3},
                        {0x7F800001, 4}, {0xFF800001, 4}, {0xFFC00000, 5}, {0x7F800002, 5}};
  for (const Case &c : cases) EXPECT_EQ(RealSupport::Classify(FromBits(c.bits)), c.cls) << std::hex << c.bits;
  // Example gives a member of each class.
  for (CARD cls = 1; cls <= 5; cls++) {
    EXPECT_EQ(RealSupport::Classify(RealSupport::Example(cls, true)), cls);
    EXPECT_EQ(RealSupport::Classify(RealSupport::Example(cls, false)), cls);
  }
  EXPECT_EQ(Bits(RealSupport::Example(2, false)), 0x7F7FFFFFu);
  // A code outside the switch falls to its default and yields 0.0, not an error.
  EXPECT_EQ(RealSupport::Example(9, true), 0.0f);
}

TEST(RealSupport, RangeCheckedConversions) {
  EXPECT_EQ(RealSupport::Fix(-2147483648.0f), INT32_MIN);
  // 2^31 is one more than an INT holds, yet it passes the range check, so the truncation after it
  // has to saturate.
  EXPECT_EQ(RealSupport::Fix(2147483648.0f), INT32_MAX);
  EXPECT_EQ(RealSupport::Fix(-1.75f), -1);
  EXPECT_EQ(RealSupport::Round(2.5f), 3);
  EXPECT_EQ(RealSupport::Round(-2.5f), -3);
  EXPECT_EQ(RealSupport::Round(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(RealSupport::Floor(-0.5f), -1.0f);
  // An == comparison would accept -0.0 as well; the bits show that the trip through an INT leaves
  // a positive zero.
  EXPECT_EQ(Bits(RealSupport::Ceiling(-0.5f)), 0u);  // +0.0
  EXPECT_EQ(RealSupport::Ceiling(1.25f), 2.0f);
  EXPECT_EQ(RealSupport::Floor(3.0f), 3.0f);
  // 2147483904 is 2^31 + 256, the first REAL beyond the limit, so an off-by-one in the range check
  // shows up here. The infinities and the NaN must fail the same comparison.
  for (float bad : {2147483904.0f, -2147483904.0f, kInf, -kInf, kNaN}) {
    EXPECT_EQ(ErrorCode([&] { RealSupport::Fix(bad); }), 5) << bad;
    EXPECT_EQ(ErrorCode([&] { RealSupport::Round(bad); }), 5) << bad;
    EXPECT_EQ(ErrorCode([&] { RealSupport::Ceiling(bad); }), 5) << bad;
    EXPECT_EQ(ErrorCode([&] { RealSupport::Floor(bad); }), 5) << bad;
  }
  EXPECT_FALSE(RealSupport::Lt(kNaN, 1.0f));
  EXPECT_FALSE(RealSupport::Le(kNaN, kNaN));
  EXPECT_TRUE(RealSupport::Ne(kNaN, kNaN));
  EXPECT_FALSE(RealSupport::Ne(0.0f, -0.0f));
}

// The runtime's REAL rounding adds 0.5 in single precision: the largest REAL
// below 0.5 rounds to 1, halves go away from zero.
TEST(Real, RoundHalvesAwayFromZeroWithTheSinglePrecisionAddition) {
  struct Case { float x; INT want; };
  // 0.49999997 is 0.5 - 2^-25; adding 0.5 gives a tie between 1 - 2^-24 and 1, which rounds to the
  // even 1. The same addition would turn 8388609 into 8388610, since REALs are 1 apart there, so
  // the large cases demand that whole numbers come back unchanged.
  const Case cases[] = {{0.49999997f, 1}, {-0.49999997f, -1}, {0.5f, 1},     {-0.5f, -1},
                        {1.5f, 2},        {2.5f, 3},          {-2.5f, -3},   {0.25f, 0},
                        {8388609.0f, 8388609}, {-8388609.0f, -8388609}, {16777215.0f, 16777215},
                        {1.0e10f, INT32_MAX}, {-1.0e10f, INT32_MIN}};
  for (const Case &c : cases) EXPECT_EQ(Real::Round(c.x), c.want) << c.x;
}

TEST(Real, ConversionsSaturateAndSignalOnInfinitiesAndNaNs) {
  // Unlike RealSupport::Fix, which raises code 5 for this argument, Real::Fix saturates when a
  // finite value is too large.
  EXPECT_EQ(Real::Fix(1.0e10f), INT32_MAX);
  EXPECT_EQ(Real::Fix(-1.0e10f), INT32_MIN);
  EXPECT_EQ(Real::Fix(-2.7f), -2);
  EXPECT_EQ(Real::Ceiling(-2.5f), -2);
  EXPECT_EQ(Real::Ceiling(2.1f), 3);
  EXPECT_EQ(Real::Floor(-2.5f), -3);
  EXPECT_EQ(Real::Floor(-1.25f), -2);
  struct Case { INT (*f)(REAL); float x; INT resumed; };
  const Case cases[] = {{Real::Fix, kInf, INT32_MAX},      {Real::Fix, -kInf, INT32_MIN},
                        {Real::Fix, kNaN, INT32_MAX},      {Real::Round, kInf, INT32_MAX},
                        {Real::Round, -kInf, INT32_MIN},   {Real::Ceiling, -kInf, INT32_MIN},
                        {Real::Floor, kInf, INT32_MAX},    {Real::Floor, kNaN, INT32_MAX}};
  for (const Case &c : cases) {
    // No case expects 0, so a call that is unwound instead of resumed leaves got at 0 and fails
    // the last check.
    INT got = 0;
    CARD flags = 0;
    int raised = 0;
    // Resuming returns control into CheckFinite, after which the conversion runs on the infinity
    // or NaN and delivers the saturated value. Any other signal or error is rejected, so this
    // handler cannot mask it.
    ZM::Catch([&] { got = c.f(c.x); },
               [&](const ZM::Raised &r) {
                 if (auto *a = r.ArgsOf(Real::RangeSignal)) {
                   flags = a->flags;
                   raised++;
                   return ZM::Resume();
                 }
                 return ZM::Reject();
               });
    EXPECT_EQ(raised, 1) << c.x;
    EXPECT_EQ(flags, 0x20u);
    EXPECT_EQ(got, c.resumed) << c.x;
  }
  // Only an exponent field of 255 signals; 1.0e10 is finite, so it saturates silently.
  EXPECT_EQ(ResumedSignals(Real::RangeSignal, [] { Real::Fix(1.0e10f); }), 0);
}

TEST(Real, FScale) {
  // The exponent field goes from 127 to 130, inside 1..254, so FScale just replaces the field.
  EXPECT_EQ(Real::FScale(1.5f, 3), 12.0f);
  // 127 - 130 is below 1, so this takes the stepwise path: sixteen divisions by 256, then two
  // halvings, ending in an exact subnormal.
  EXPECT_EQ(Real::FScale(1.0f, -130), std::ldexp(1.0f, -130));
  EXPECT_EQ(Real::FScale(0.0f, 1000), 0.0f);
  EXPECT_EQ(Bits(Real::FScale(-0.0f, 5)), 0x80000000u);
  EXPECT_EQ(Real::FScale(1.0f, 200), kInf);
  // The steps underflow to -0.0, which compares equal to 0.0f.
  EXPECT_EQ(Real::FScale(-3.0f, -200), 0.0f);
  EXPECT_EQ(Real::FScale(kInf, -5), kInf);
  EXPECT_TRUE(std::isnan(Real::FScale(kNaN, 3)));
  // Huge counts cost no time.
  EXPECT_EQ(Real::FScale(1.0f, INT32_MAX), kInf);
  EXPECT_EQ(Real::FScale(1.0f, INT32_MIN), 0.0f);
  // Agrees with exact scaling wherever the result is representable.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; i++) {
    // The mask clears the sign, so x is a non-negative pattern; subnormals stay in and exercise
    // scaling up from them.
    float x = FromBits(static_cast<uint32_t>(rng()) & 0x7FFFFFFFu);
    if (!std::isfinite(x) || x == 0.0f) continue;
    int n = static_cast<int>(rng() % 101) - 50;
    double exact = std::ldexp(static_cast<double>(x), n);
    // Subnormal results are left out because the stepwise division may round at more than one
    // step, while the cast from double rounds once.
    if (exact < 1.1754943508222875e-38 || exact > 3.4e38) continue;
    ASSERT_EQ(Real::FScale(x, n), static_cast<float>(exact)) << x << " " << n;
  }
}

TEST(Real, PairToReal) {
  EXPECT_EQ(Real::PairToReal(123, -2), 123.0f / 100.0f);
  // The product overflows at the second factor of 10^20, so both sides are +infinity. Two passes
  // take the exponent from 45 to 5, and the last multiplication leaves the infinity as it is.
  EXPECT_EQ(Real::PairToReal(5, 45), 5.0f * 100000002004087734272.0f * 100000002004087734272.0f * 100000.0f);
  EXPECT_EQ(Real::PairToReal(1, 11), 99999997952.0f);
  EXPECT_EQ(Real::PairToReal(1, 20), 100000002004087734272.0f);
  EXPECT_EQ(Real::PairToReal(7, 0), 7.0f);
  EXPECT_EQ(Real::PairToReal(1, 100), kInf);
  EXPECT_EQ(Real::PairToReal(1, -100), 0.0f);
  EXPECT_EQ(Real::PairToReal(-1, INT32_MAX), -kInf);
  // r reaches zero on the third division by 10^20 and the loop stops with the exponent still far
  // below -20. PairToReal must then return r directly, because the remaining exponent is no index
  // into the table.
  EXPECT_EQ(Real::PairToReal(1, INT32_MIN), 0.0f);
  EXPECT_EQ(Real::PairToReal(0, INT32_MAX), 0.0f);
}

TEST(Real, RealToPair) {
  struct Case { float r; INT precision, type, fr, exp10; };
  // For 1234.5678 at 6 digits, three multiplications by 10 reach 1234567.8 and one division brings
  // it back to 123456.78, so fr rounds to 123457 with exponent -2. Infinities carry their sign in
  // fr, and both zeros give the same pair.
  const Case cases[] = {
      {1234.5678f, 6, 0, 123457, -2}, {0.0f, 9, 1, 0, 0},   {-0.0f, 9, 1, 0, 0},
      {-kInf, 9, 2, INT32_MIN, INT32_MAX}, {kInf, 9, 2, INT32_MAX, INT32_MAX},
      {1.0f, 9, 0, 100000000, -8},  {-2.5f, 3, 0, -250, -2}, {0.1f, 1, 0, 1, -1},
      {9.96f, 2, 0, 100, -1},  // the rounding carries up to 10^precision
  };
  for (const Case &c : cases) {
    Real::Pair p = Real::RealToPair(c.r, c.precision);
    EXPECT_EQ(p.type, c.type) << c.r;
    EXPECT_EQ(p.fr, c.fr) << c.r;
    EXPECT_EQ(p.exp10, c.exp10) << c.r;
  }
  Real::Pair nan = Real::RealToPair(FromBits(0x7FC00123u), 9);
  EXPECT_EQ(nan.type, 3);
  // fr is the whole 23-bit fraction, including the quiet bit 0x400000.
  EXPECT_EQ(nan.fr, 0x400123);
  // Precisions beyond what an INT holds give 9 digits, not a saturated fr;
  // negative ones count as large; 0 counts as 1.
  for (INT precision : {25, 20, 12, -3}) {
    Real::Pair p = Real::RealToPair(1.0f, precision);
    EXPECT_EQ(p.fr, 100000000) << precision;
    EXPECT_EQ(p.exp10, -8) << precision;
  }
  // One digit means a limit of 10: 42 is divided once to 4.2, giving fr 4 and exponent 1.
  Real::Pair p0 = Real::RealToPair(42.0f, 0);
  EXPECT_EQ(p0.fr, 4);
  EXPECT_EQ(p0.exp10, 1);
}

// Decimal pairs of 9 digits bring a REAL back: exactly for the powers of ten
// that are exact, within a few units in the last place everywhere else (the
// conversion scales by tens in single precision).
TEST(Real, PairsRoundTrip) {
  float ten = 1.0f;
  // Powers up to 10^10 are exact in single precision because 5^10 = 9765625 fits in 24 bits, so
  // ten gathers no rounding error and equality can be demanded.
  for (int k = 1; k <= 10; k++) {
    ten *= 10.0f;
    Real::Pair p = Real::RealToPair(ten, 9);
    EXPECT_EQ(p.fr, 100000000);
    EXPECT_EQ(p.exp10, k - 8);
    EXPECT_EQ(Real::PairToReal(p.fr, p.exp10), ten) << k;
  }
  std::mt19937 rng(99);
  int worst = 0;
  for (int i = 0; i < 200000; i++) {
    float x = FromBits(static_cast<uint32_t>(rng()));
    // Random patterns include infinities, NaNs and both signs; the magnitude limits keep the
    // scaling by tens away from overflow and subnormals.
    if (!std::isfinite(x) || std::fabs(x) < 1.0e-30f || std::fabs(x) > 1.0e30f) continue;
    Real::Pair p = Real::RealToPair(x, 9);
    ASSERT_EQ(p.type, 0);
    ASSERT_GE(std::abs(p.fr), 100000000);
    ASSERT_LE(std::abs(p.fr), 1000000000);
    float y = Real::PairToReal(p.fr, p.exp10);
    // x and y have the same sign, so the difference of their bit patterns counts the REALs between
    // them, a distance in units in the last place.
    int d = std::abs(static_cast<int>(Bits(x)) - static_cast<int>(Bits(y)));
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, 12);
}

TEST(Ieee, NotImplemented) {
  EXPECT_TRUE(Raises(RuntimeError::UnnamedError, [] { Ieee::Unpack(1.0f); }));
  EXPECT_TRUE(Raises(RuntimeError::UnnamedError, [] { Ieee::Pack(Ieee::Unpacked{}); }));
  EXPECT_TRUE(Raises(RuntimeError::UnnamedError, [] { Ieee::CVExtended(Ieee::Unpacked{}); }));
}

TEST(FloatingPointCommon, NoStickyFlagsAndAFixedState) {
  EXPECT_EQ(FloatingPointCommon::SupportedExceptionErrors(), 0u);
  EXPECT_EQ(FloatingPointCommon::SupportedStickyFlags(), 0u);
  // Setting every flag and then reading them back shows that nothing is stored.
  EXPECT_EQ(FloatingPointCommon::SetStickyFlags(0xFFFFFFFFu), 0u);
  EXPECT_EQ(FloatingPointCommon::GetStickyFlags(), 0u);
  // The attempted change comes first, so the next line checks that state is still 0 after it.
  EXPECT_EQ(FloatingPointPrivate::SetState(7), 0u);
  EXPECT_EQ(FloatingPointPrivate::state, 0u);
}
