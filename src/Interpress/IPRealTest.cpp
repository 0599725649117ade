// Interpress numbers: roundings, MOD and REM, and rational pairs, the latter
// checked exactly by Python's fractions over many random REALs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "IPReal.h"

namespace {

// Checks the IPReal conversions in two ways: against small tables of chosen REALs with known
// answers, and by a random sweep judged outside C++. The tables cover halves, signed operands,
// infinities, NaN and values beyond the INT range. The sweep writes bit patterns and their pairs
// to a temporary file, then runs a Python script over it, whose exit status decides the test.
TEST(IPReal, Roundings) {
  struct {
    REAL x, floor, ceiling, trunc, round;
  } cases[] = {
      {-2.5f, -3.0f, -2.0f, -2.0f, -2.0f}, {2.5f, 2.0f, 3.0f, 2.0f, 3.0f},
      {-0.5f, -1.0f, -0.0f, -0.0f, 0.0f},  {3.0f, 3.0f, 3.0f, 3.0f, 3.0f},
      {1e20f, 1e20f, 1e20f, 1e20f, 1e20f}, {-3e9f, -3e9f, -3e9f, -3e9f, -3e9f},
      {2147483520.5f, 2147483520.0f, 2147483520.0f, 2147483520.0f, 2147483520.0f},
  };
  // Halves go up, not away from zero: -2.5 rounds to -2 and 2.5 to 3. EXPECT_EQ takes -0.0 and 0.0
  // as equal, so the sign of a zero is not tested.
  for (const auto &c : cases) {
    EXPECT_EQ(IPReal::Floor(c.x), c.floor) << c.x;
    EXPECT_EQ(IPReal::Ceiling(c.x), c.ceiling) << c.x;
    EXPECT_EQ(IPReal::Trunc(c.x), c.trunc) << c.x;
    EXPECT_EQ(IPReal::Round(c.x), c.round) << c.x;
  }
  for (REAL x : {INFINITY, -INFINITY}) {
    EXPECT_EQ(IPReal::Floor(x), x);
    EXPECT_EQ(IPReal::Trunc(x), x);
  }
  EXPECT_TRUE(std::isnan(IPReal::Round(NAN)));
  // Mod follows the divisor's sign, Rem the dividend's: -7 / 2 is -3.5, whose floor -4 leaves -7 +
  // 8 = 1 and whose truncation -3 leaves -7 + 6 = -1.
  EXPECT_EQ(IPReal::Mod(-7.0f, 2.0f), 1.0f);
  EXPECT_EQ(IPReal::Rem(-7.0f, 2.0f), -1.0f);
  EXPECT_EQ(IPReal::Mod(7.0f, -2.0f), -1.0f);
  EXPECT_EQ(IPReal::Rem(7.0f, -2.0f), 1.0f);
}

TEST(IPReal, Rationals) {
  struct {
    REAL x;
    INT n, d;
  } cases[] = {{0.5f, 1, 2}, {-0.75f, -3, 4}, {3.0f, 3, 1}, {1.0f / 3.0f, 1, 3}, {0.0f, 0, 1},
               {INFINITY, 0, 0}, {NAN, 0, 0}};
  for (const auto &c : cases) {
    IPReal::Rational q = IPReal::RationalFromReal(c.x);
    EXPECT_EQ(q.numerator, c.n) << c.x;
    EXPECT_EQ(q.denominator, c.d) << c.x;
  }
  // The short form has tighter limits: 40000.5 is 80001/2, whose numerator needs more than 16
  // bits, so 40000/1 is expected.
  struct {
    REAL x;
    INT n, d;
  } shorts[] = {{0.5f, 1, 2}, {32767.0f, 32767, 1}, {1.0f / 65535.0f, 1, 65535},
                {40000.5f, 40000, 1}, {1.0f / 65536.0f, 0, 1}, {-0.75f, -3, 4}, {3.14159265f, 355, 113}};
  for (const auto &c : shorts) {
    IPReal::Rational q = IPReal::ShortRationalFromReal(c.x);
    EXPECT_EQ(q.numerator, c.n) << c.x;
    EXPECT_EQ(q.denominator, c.d) << c.x;
  }
}

// 10^5 REALs (normal over the whole range, denormal, next to 2^31), their
// pairs checked by a Python script with exact fractions.
TEST(IPReal, RandomRationalsCheckedExactly) {
  std::mt19937 rng(103);
  char path[] = "/tmp/iprational-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *out = fdopen(fd, "w");
  for (int i = 0; i < 100000; ++i) {
    uint32_t bits;
    switch (i % 4) {
      // The mask clears the lowest exponent bit, so the exponent field cannot be 255, which would
      // mean infinity or NaN.
      case 0: bits = rng() & 0x7F7FFFFFu; break;                   // finite, any exponent
      case 1: bits = rng() & 0x007FFFFFu; break;                   // denormal
      case 2: bits = 0x4EFFFFFFu - (rng() % 4096); break;          // just below 2^31
      default: bits = 0x3A000000u + rng() % 0x0A000000u; break;    // 2^-11 .. 2^9
    }
    bits |= rng() & 0x80000000u;
    REAL x;
    std::memcpy(&x, &bits, 4);
    IPReal::Rational q = IPReal::RationalFromReal(x);
    std::fprintf(out, "%08x %d %d\n", bits, q.numerator, q.denominator);
  }
  // Closing flushes the buffered lines; the script would otherwise read a cut file.
  std::fclose(out);
  // A pair further than 2^-21 from r fails only if a continued-fraction convergent within LIM
  // comes within 2^-22. For 3/4 the walk gives 0/1, 1/1, 3/4.
  static const char *script = R"(
import struct, sys
from fractions import Fraction
LIM = 2147483392
bad = 0
for line in open(sys.argv[1]):
    b, n, d = line.split()
    r = Fraction(struct.unpack('>f', bytes.fromhex(b))[0])
    n, d = int(n), int(d)
    if d <= 0 or abs(n) > LIM or d > LIM or (n < 0) != (r < 0 and n != 0):
        bad += 1; print('limits', b, n, d); continue
    if r == 0:
        bad += n != 0; continue
    err = abs(Fraction(n, d) - r) / abs(r)
    if err <= Fraction(1, 2**21):
        continue
    # Allowed only when no convergent of r within the limits is that close.
    x, h0, h1, k0, k1 = abs(r), 0, 1, 1, 0
    best = None
    while True:
        a = x.numerator // x.denominator
        h0, h1 = h1, a * h1 + h0
        k0, k1 = k1, a * k1 + k0
        if h1 > LIM or k1 > LIM: break
        best = Fraction(h1, k1)
        if x == a: break
        x = 1 / (x - a)
    if best is not None and abs(best - abs(r)) / abs(r) <= Fraction(1, 2**22):
        bad += 1; print('loose', b, n, d, float(err))
print('bad', bad)
sys.exit(1 if bad else 0)
)";
  // The shell does not parse the expanded variable again, so the script's own quotes and newlines
  // survive.
  std::string cmd = std::string("python3 -c \"$IPCHECK\" ") + path;
  setenv("IPCHECK", script, 1);
  FILE *p = popen(cmd.c_str(), "r");
  std::string said;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) said.append(buf, n);
  int status = pclose(p);
  std::remove(path);
  EXPECT_EQ(status, 0) << said.substr(0, 2000);
}

}  // namespace
