// Fixed-point numbers.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "Real.h"
#include "RuntimeError.h"
#include "Scaled.h"

using namespace Scaled;

namespace {
// True when f raises BoundsFault, which lets the tests state an expected overflow as a plain
// condition.
bool Bounds(auto &&f) { return ZM::Catches(RuntimeError::BoundsFault, f); }
}  // namespace

TEST(Scaled, Conversions) {
  EXPECT_EQ(FromReal(1.5f), 98304);
  EXPECT_EQ(Float(98304), 1.5f);
  // 2^-17 x 65536 is exactly 0.5, a half that goes away from zero, to 1 here and to -1 below.
  EXPECT_EQ(FromReal(std::ldexp(1.0f, -17)), 1);
  EXPECT_EQ(FromReal(-std::ldexp(1.0f, -17)), -1);
  EXPECT_EQ(FromReal(-2.25f), -147456);
  EXPECT_EQ(Float(-147456), -2.25f);
  EXPECT_EQ(Float(1), std::ldexp(1.0f, -16));
  EXPECT_EQ(FromReal(40000.0f), INT32_MAX);  // Real.Round saturates
  int raised = 0;
  ZM::Catch([&] { FromReal(std::numeric_limits<float>::infinity()); },
             [&](const ZM::Raised &r) {
               if (r.Is(Real::RangeSignal)) {
                 raised++;
                 // Resuming lets FromReal carry on after the signal, so the count also shows that
                 // it is raised just once.
                 return ZM::Resume();
               }
               return ZM::Reject();
             });
  EXPECT_EQ(raised, 1);
}

TEST(Scaled, Times) {
  EXPECT_EQ(TIMES(98304, 131072), 196608);
  EXPECT_EQ(TIMES(-98304, 131072), -196608);
  EXPECT_EQ(TIMES(-98304, -131072), 196608);
  EXPECT_EQ(TIMES(1, 32768), 1);   // 2^-16 x 0.5 rounds the half up
  // 32767 + 32768 = 65535, one short of the 65536 that would give a last bit.
  EXPECT_EQ(TIMES(1, 32767), 0);
  EXPECT_EQ(TIMES(-1, 32768), -1);
  EXPECT_EQ(TIMES(INT32_MIN, 65536), INT32_MIN);  // -32768 x 1
  EXPECT_TRUE(Bounds([] { TIMES(256 << 16, 256 << 16); }));  // integer parts multiply to 65536
  // 200 x 200 = 40000 does not fit although the integer parts' product does.
  EXPECT_TRUE(Bounds([] { TIMES(200 << 16, 200 << 16); }));
  // -32768 x -1 = 32768 needs the magnitude 2^31, which fits a Value only with a minus sign.
  EXPECT_TRUE(Bounds([] { TIMES(INT32_MIN, -65536); }));
  // Against exact rounding of the 64-bit product (halves away from zero).
  std::mt19937 rng(16);
  for (int i = 0; i < 100000; i++) {
    // The random shifts of 0 to 30 bits mix large and small operands, so both overflowing and
    // fitting products come up.
    Value a = static_cast<Value>(rng()) >> (rng() % 31), b = static_cast<Value>(rng()) >> (rng() % 31);
    int64_t p = int64_t{a} * b;
    int64_t mag = p < 0 ? -p : p;
    // Rounding the magnitude and restoring the sign afterwards sends halves away from zero: p =
    // -32768 gives -1, where adding and shifting p itself would give 0.
    int64_t want = (mag + 32768) >> 16;
    if (p < 0) want = -want;
    if (want > INT32_MAX || want < INT32_MIN) {
      ASSERT_TRUE(Bounds([&] { TIMES(a, b); })) << a << " " << b;
      continue;
    }
    ASSERT_EQ(TIMES(a, b), want) << a << " " << b;
  }
}

TEST(Scaled, DivideScaleHalve) {
  EXPECT_EQ(DIVIDE(196608, 131072), 98304);
  EXPECT_EQ(DIVIDE(-65536, 196608), FromReal(-1.0f / 3.0f));
  // 1.5 and 2.5 both go to the even 2, and 3.5 goes to 4.
  EXPECT_EQ(Halve(3), 2);
  EXPECT_EQ(Halve(5), 2);
  EXPECT_EQ(Halve(-3), -2);
  EXPECT_EQ(Halve(7), 4);
  EXPECT_EQ(Scale(3, -1), 2);
  EXPECT_EQ(Scale(5, -1), 2);
  EXPECT_EQ(Scale(3, 4), 48);
  EXPECT_EQ(Scale(98304, -16), 2);  // 1.5 rounds to the even 2
  EXPECT_EQ(Scale(163840, -16), 2);  // 2.5 too
  EXPECT_TRUE(Bounds([] { Scale(65536, 16); }));
  EXPECT_TRUE(Bounds([] { Scale(1, 80); }));
  // -2^31 is the lowest INT and still fits, while 65536 x 2^16 = 2^32 above does not.
  EXPECT_EQ(Scale(-1, 31), INT32_MIN);
}
