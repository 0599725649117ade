// 64-bit integer arithmetic against the host's 128-bit integers.
#include <gtest/gtest.h>

#include <random>

#include "DSupport.h"
#include "FloatingPointTestUtil.h"

using namespace fptest;

namespace {

// Computes expected sums, differences and products in 128 bits, where two 64-bit operands cannot
// overflow, then compares the low word with the result and the rest with the number of overflow
// signals. Overflows switches test mode on, counts the signals and resumes them, so the wrapped
// result can still be read after the call. Operands supplies one list that both exhaustive tests
// pair with itself, read as unsigned words in one and as two's complement in the other. The
// remaining tests pin chosen cases: wrapping, zero divisors, powers and the limits of the
// conversions.
typedef __int128 I128;
const DCARD kMax = ~DCARD{0};

// Turns test mode on for one scope.
struct TestMode {
  TestMode() { ZM_D64SetTestMode(1); }
  // Sets the mode to 0 and not to its former value, so these scopes must not be nested: the end of
  // an inner one would switch the mode off for the outer one.
  ~TestMode() { ZM_D64SetTestMode(0); }
};

// The number of D64Overflow signals f raised (each resumed).
template <class F>
int Overflows(F &&f) {
  // The object lives until the count has been returned, so the mode stays on for the whole of f
  // and goes off again even if f is left by an exception.
  TestMode on;
  return ResumedSignals(DSupport::D64Overflow, f);
}

// Operands that reach the interesting corners: small numbers, powers of two
// and their neighbours, extremes, and random words.
std::vector<DCARD> Operands() {
  std::vector<DCARD> v = {0, 1, 2, 3, 7, 0xFFFFFFFFu, 0x100000000u, kMax, kMax - 1, DCARD{1} << 63,
                          (DCARD{1} << 63) - 1, (DCARD{1} << 63) + 1};
  // The fixed seed gives the same operands on each run, so a failing pair can be reproduced.
  std::mt19937_64 rng(64);
  // The shift of 0 to 63 bits spreads the operands over all lengths; unshifted words would nearly
  // all be close to 64 bits long.
  for (int i = 0; i < 60; i++) v.push_back(rng() >> (rng() % 64));
  // Negation modulo 2^64 gives words that read as negative DINTs of varied size: a shifted value
  // of 5 becomes 2^64 - 5, which is -5.
  for (int i = 0; i < 20; i++) v.push_back(0 - (rng() >> (rng() % 64)));
  return v;
}

}  // namespace

TEST(DSupport, CardArithmeticAgainstInt128) {
  std::vector<DCARD> ops = Operands();
  for (DCARD a : ops) {
    for (DCARD b : ops) {
      DCARD r = 0;
      unsigned __int128 wa = a, wb = b;
      // The bits above the low 64 are the carry: kMax + 1 is 2^64, so one signal is expected and r
      // wraps to 0.
      EXPECT_EQ(Overflows([&] { ZM_DCardAddI(&r, &a, &b); }), (wa + wb) >> 64 ? 1 : 0);
      ASSERT_EQ(r, static_cast<DCARD>(wa + wb));
      EXPECT_EQ(Overflows([&] { ZM_DCardSubI(&r, &a, &b); }), b > a ? 1 : 0);
      // When b > a the 128-bit difference wraps too, but its low 64 bits are still those of the
      // 64-bit difference.
      ASSERT_EQ(r, static_cast<DCARD>(wa - wb));
      EXPECT_EQ(Overflows([&] { ZM_DCardMulI(&r, &a, &b); }), (wa * wb) >> 64 ? 1 : 0);
      ASSERT_EQ(r, static_cast<DCARD>(wa * wb));
      EXPECT_EQ(ZM_DCardGtI(&a, &b), a > b);
      EXPECT_EQ(ZM_DCardGeI(&a, &b), a >= b);
      EXPECT_EQ(ZM_DEqI(&a, &b), a == b);
      ZM_DCardMinI(&r, &a, &b);
      ASSERT_EQ(r, std::min(a, b));
      ZM_DCardMaxI(&r, &a, &b);
      ASSERT_EQ(r, std::max(a, b));
      // The host's own a / b below is undefined for a zero divisor;
      // DivisionByZeroSignalsAndWritesNothing covers that case.
      if (b == 0) continue;
      ZM_DCardDivI(&r, &a, &b);
      ASSERT_EQ(r, a / b) << a << " / " << b;
      ZM_DCardModI(&r, &a, &b);
      ASSERT_EQ(r, a % b) << a << " mod " << b;
    }
  }
}

TEST(DSupport, IntArithmeticAgainstInt128) {
  std::vector<DCARD> ops = Operands();
  for (DCARD ua : ops) {
    for (DCARD ub : ops) {
      DINT a = static_cast<DINT>(ua), b = static_cast<DINT>(ub), r = 0;
      I128 wa = a, wb = b;
      auto fits = [](I128 v) { return v >= INT64_MIN && v <= INT64_MAX; };
      EXPECT_EQ(Overflows([&] { ZM_DIntAddI(&r, &a, &b); }), fits(wa + wb) ? 0 : 1);
      // The expected wrap is computed on the unsigned words, because overflow of a signed addition
      // is undefined in C++.
      ASSERT_EQ(r, static_cast<DINT>(static_cast<DCARD>(ua + ub)));
      EXPECT_EQ(Overflows([&] { ZM_DIntSubI(&r, &a, &b); }), fits(wa - wb) ? 0 : 1);
      ASSERT_EQ(r, static_cast<DINT>(static_cast<DCARD>(ua - ub)));
      // The product of the magnitudes must stay below 2^63, so a true
      // result of exactly -2^63 counts as an overflow too.
      I128 p = wa * wb;
      // The largest product, -2^63 times itself, is 2^126, so neither it nor its negation
      // overflows I128.
      I128 mag = p < 0 ? -p : p;
      int overflows = Overflows([&] { ZM_DIntMulI(&r, &a, &b); });
      if (mag < (I128{1} << 63)) EXPECT_EQ(overflows, 0) << a << " * " << b;
      else EXPECT_GE(overflows, 1) << a << " * " << b;
      ASSERT_EQ(r, static_cast<DINT>(static_cast<DCARD>(ua * ub)));
      EXPECT_EQ(ZM_DIntGtI(&a, &b), a > b);
      EXPECT_EQ(ZM_DIntGeI(&a, &b), a >= b);
      ZM_DIntMinI(&r, &a, &b);
      ASSERT_EQ(r, std::min(a, b));
      ZM_DIntMaxI(&r, &a, &b);
      ASSERT_EQ(r, std::max(a, b));
      if (b == 0) continue;
      // Division truncates; the modulus floors (takes the divisor's sign).
      I128 q = wa / wb;
      I128 m = wa - wb * (wa / wb);
      // A nonzero remainder whose sign differs from the divisor's moves by one divisor: -7 mod 2
      // starts as -1 and becomes 1, and 7 mod -2 goes from 1 to -1.
      if (m != 0 && ((m < 0) != (wb < 0))) m += wb;
      ZM_DIntDivI(&r, &a, &b);
      // The one quotient that does not fit is INT64_MIN / -1 = 2^63; the casts keep its low 64
      // bits, which read as INT64_MIN.
      ASSERT_EQ(r, static_cast<DINT>(static_cast<DCARD>(static_cast<unsigned __int128>(q))));
      ZM_DIntModI(&r, &a, &b);
      ASSERT_EQ(static_cast<I128>(r), m) << a << " mod " << b;
    }
  }
}

TEST(DSupport, EdgeCases) {
  DCARD r = 5, max = kMax, one = 1, zero = 0, five = 5, seven = 7;
  ZM_DCardAddI(&r, &max, &one);
  EXPECT_EQ(r, 0u);
  ZM_DCardSubI(&r, &zero, &one);
  EXPECT_EQ(r, kMax);
  ZM_DCardDivI(&r, &five, &seven);
  EXPECT_EQ(r, 0u);
  DINT i, minI = INT64_MIN, m7 = -7, p7 = 7, two = 2, m2 = -2, m6 = -6, three = 3, m1 = -1;
  // The negation of -2^63 is 2^63, one more than DINT holds, so it wraps back to the same value;
  // the absolute value below does likewise.
  ZM_DIntNegI(&i, &minI);
  EXPECT_EQ(i, INT64_MIN);
  ZM_DIntAbsI(&i, &minI);
  EXPECT_EQ(i, INT64_MIN);
  ZM_DIntAbsI(&i, &m7);
  EXPECT_EQ(i, 7);
  ZM_DIntDivI(&i, &m7, &two);
  EXPECT_EQ(i, -3);
  ZM_DIntModI(&i, &m7, &two);
  EXPECT_EQ(i, 1);
  ZM_DIntModI(&i, &p7, &m2);
  EXPECT_EQ(i, -1);
  ZM_DIntModI(&i, &m6, &three);
  EXPECT_EQ(i, 0);
  ZM_DIntModI(&i, &m7, &m2);
  EXPECT_EQ(i, -1);
  ZM_DIntDivI(&i, &minI, &m1);  // overflows, wraps
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_EQ(Overflows([&] { ZM_DIntDivI(&i, &minI, &m1); }), 1);
  EXPECT_EQ(Overflows([&] { ZM_DIntNegI(&i, &minI); }), 1);
  EXPECT_EQ(Overflows([&] { ZM_DCardAddI(&r, &max, &one); }), 1);
  EXPECT_EQ(r, 0u);  // the hook returned and the sum wrapped
}

TEST(DSupport, DivisionByZeroSignalsAndWritesNothing) {
  DCARD r = 77, a = 5, zero = 0;
  EXPECT_EQ(ResumedSignals(RuntimeError::ZeroDivisor, [&] { ZM_DCardDivI(&r, &a, &zero); }), 1);
  // The 77 stored beforehand shows that a resumed ZeroDivisor leaves the result variable as it
  // was.
  EXPECT_EQ(r, 77u);
  EXPECT_EQ(ResumedSignals(RuntimeError::ZeroDivisor, [&] { ZM_DCardModI(&r, &a, &zero); }), 1);
  EXPECT_EQ(r, 77u);
  DINT i = 77, ia = -5, iz = 0;
  EXPECT_EQ(ResumedSignals(RuntimeError::ZeroDivisor, [&] { ZM_DIntDivI(&i, &ia, &iz); }), 1);
  EXPECT_EQ(ResumedSignals(RuntimeError::ZeroDivisor, [&] { ZM_DIntModI(&i, &ia, &iz); }), 1);
  EXPECT_EQ(i, 77);
  // Here the handler abandons the call instead of resuming it, the other way a SIGNAL can end.
  EXPECT_TRUE(Raises(RuntimeError::ZeroDivisor, [&] { ZM_DCardDivI(&r, &a, &zero); }));
}

TEST(DSupport, Powers) {
  auto cpow = [](DCARD b, DCARD e) {
    // The preset 12345 shows whether a result was written: it comes back unchanged when the power
    // routine stores nothing.
    DCARD r = 12345;
    ZM_DCardPwrI(&r, &b, &e);
    return r;
  };
  EXPECT_EQ(cpow(0, 0), 1u);
  EXPECT_EQ(cpow(0, 5), 0u);
  EXPECT_EQ(cpow(3, 40), 12157665459056928801u);
  EXPECT_EQ(cpow(2, 64), 0u);
  // With an exponent of 2^40 only the bases 0 and 1 are expected to give a result; base 2 signals
  // once and leaves r alone.
  EXPECT_EQ(cpow(0, DCARD{1} << 40), 0u);
  EXPECT_EQ(cpow(1, DCARD{1} << 40), 1u);
  EXPECT_EQ(cpow(2, DCARD{1} << 40), 12345u);  // no result written
  DCARD two = 2, e64 = 64, big = DCARD{1} << 40, r;
  EXPECT_GE(Overflows([&] { ZM_DCardPwrI(&r, &two, &e64); }), 1);
  EXPECT_EQ(Overflows([&] { ZM_DCardPwrI(&r, &two, &big); }), 1);
  // Wrapping powers agree with repeated wrapping multiplication.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; i++) {
    // Exponents run from 0 to 199, so the empty product 1 is among the cases.
    DCARD b = rng(), e = rng() % 200, want = 1;
    for (DCARD k = 0; k < e; k++) want *= b;
    ASSERT_EQ(cpow(b, e), want);
  }
  auto ipow = [](DINT b, DINT e) {
    DINT r = 12345;
    ZM_DIntPwrI(&r, &b, &e);
    return r;
  };
  EXPECT_EQ(ipow(-2, 3), -8);
  EXPECT_EQ(ipow(-2, 4), 16);
  EXPECT_EQ(ipow(-3, 39), -4052555153018976267);
  EXPECT_EQ(ipow(-1, INT64_MAX), -1);
  EXPECT_EQ(ipow(7, 0), 1);
  DINT m2 = -2, e63 = 63, e62 = 62, mone = -1, seven = 7, di;
  EXPECT_EQ(Overflows([&] { ZM_DIntPwrI(&di, &m2, &e62); }), 0);
  EXPECT_EQ(di, DINT{1} << 62);
  EXPECT_EQ(Overflows([&] { ZM_DIntPwrI(&di, &m2, &e63); }), 1);  // the magnitude reaches 2^63
  EXPECT_EQ(di, INT64_MIN);
  EXPECT_GE(Overflows([&] { ZM_DIntPwrI(&di, &seven, &mone); }), 1);
}

TEST(DSupport, Conversions) {
  DCARD c;
  DINT i;
  ZM_DCardInt(&c, 5);
  EXPECT_EQ(c, 5u);
  ZM_DIntInt(&i, -5);
  EXPECT_EQ(i, -5);
  // The CARD must be widened without sign: 0xFFFFFFFF becomes 4294967295, not -1.
  ZM_DIntCard(&i, 0xFFFFFFFFu);
  EXPECT_EQ(i, 0xFFFFFFFF);
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_DCardInt(&c, -1); }));
  // These values sit on or just past the limits: 2^31 is one more than INT holds while -2^31 still
  // fits, and 2^32 is one more than CARD holds.
  DINT neg = -1, two31 = DINT{1} << 31, minus31 = -(DINT{1} << 31), two32 = DINT{1} << 32;
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_DCardDIntI(&c, &neg); }));
  DCARD top = DCARD{1} << 63, low = 0xFFFFFFFFu, wide = DCARD{1} << 32, c31 = DCARD{1} << 31;
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_DIntDCardI(&i, &top); }));
  EXPECT_EQ(ZM_CardDCardI(&low), 0xFFFFFFFFu);
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_CardDCardI(&wide); }));
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_CardDIntI(&neg); }));
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_CardDIntI(&two32); }));
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_IntDIntI(&two31); }));
  EXPECT_EQ(ZM_IntDIntI(&minus31), INT32_MIN);
  EXPECT_EQ(ZM_IntDIntI(&neg), -1);
  EXPECT_TRUE(Raises(RuntimeError::BoundsFault, [&] { ZM_IntDCardI(&c31); }));
  DCARD maxInt = 0x7FFFFFFF;
  EXPECT_EQ(ZM_IntDCardI(&maxInt), INT32_MAX);

  // 2^53 + 1 lies halfway between the doubles 2^53 and 2^53 + 2 and goes to the even one, 2^53;
  // 2^53 + 3 further down is a tie that goes up to 2^53 + 4.
  DCARD p53 = (DCARD{1} << 53) + 1;
  EXPECT_EQ(ZM_FloatDCardI(&p53), 9007199254740992.0f);
  DREAL d;
  ZM_DFloatDCardI(&d, &p53);
  EXPECT_EQ(d, 9007199254740992.0);  // one rounding, ties to even
  DCARD p53b = (DCARD{1} << 53) + 3;
  ZM_DFloatDCardI(&d, &p53b);
  EXPECT_EQ(d, 9007199254740996.0);
  DCARD mx = kMax;
  ZM_DFloatDCardI(&d, &mx);
  EXPECT_EQ(d, 18446744073709551616.0);
  DINT minI = INT64_MIN, m3 = -3;
  ZM_DFloatDIntI(&d, &minI);
  EXPECT_EQ(d, -9223372036854775808.0);
  EXPECT_EQ(ZM_FloatDIntI(&minI), -9223372036854775808.0f);
  EXPECT_EQ(ZM_FloatDIntI(&m3), -3.0f);
  // The single-precision conversion rounds the high word and then the sum.
  DCARD twoRound = (DCARD{0x01000001} << 32) | 0x80000000u;
  // 0x01000001 is 2^24 + 1, a tie that rounds to 2^24, so high is 2^56. Adding 2^31 changes
  // nothing, as REALs are 2^33 apart there. One rounding of the whole value would give 2^56 +
  // 2^33, so this case tells the two methods apart.
  float high = static_cast<float>(static_cast<double>(0x01000001u)) * 4294967296.0f;
  EXPECT_EQ(ZM_FloatDCardI(&twoRound), high + 2147483648.0f);
}
