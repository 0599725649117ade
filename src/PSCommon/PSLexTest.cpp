// The number readings of the lexer against values worked out by hand, and
// the character classes against the delimiters and white space of the
// language.

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "PSLex.h"

namespace {

TEST(PSLex, IntegerAndRadixTexts) {
  struct Row {
    const char *text;
    bool integer;  // IntegerValue (else RadixValue)
    bool fits;
    INT value;
  } rows[] = {
      {"0", true, true, 0},
      {"+17", true, true, 17},
      {"-17", true, true, -17},
      {"2147483647", true, true, 2147483647},
      {"-2147483648", true, true, INT32_MIN},
      {"2147483648", true, false, 0},
      {"-2147483649", true, false, 0},
      {"99999999999", true, false, 0},
      {"8#777", false, true, 511},
      {"16#FFFFFFFF", false, true, -1},
      {"16#ffff", false, true, 65535},
      {"2#1010", false, true, 10},
      {"36#Zz", false, true, 35 * 36 + 35},
      {"16#100000000", false, false, 0},
      {"1#0", false, false, 0},
      {"37#1", false, false, 0},
      {"8#8", false, false, 0},
      {"10#", false, false, 0},
  };
  for (const Row &r : rows) {
    INT v = 12345;
    bool fits = r.integer ? PSLex::IntegerValue(r.text, v) : PSLex::RadixValue(r.text, v);
    EXPECT_EQ(fits, r.fits) << r.text;
    if (r.fits) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
}

TEST(PSLex, RealTexts) {
  using R = PSLex::RealReading;
  const float inf = INFINITY;
  struct Row {
    const char *text;
    R::Kind kind;
    float value;
    bool longExponent;
  } rows[] = {
      {"1.5", R::value, 1.5f, false},
      {"-.5", R::value, -0.5f, false},
      {"1.", R::value, 1.0f, false},
      {"1e3", R::value, 1000.0f, false},
      {"1E-3", R::value, 0.001f, false},
      {"-2.5e+2", R::value, -250.0f, false},
      {"3.40282347e38", R::value, 3.40282347e38f, false},
      {"1e39", R::value, inf, false},
      {"-1e39", R::value, -inf, false},
      {"1e-50", R::value, 0.0f, false},
      // Rounded to double first, then to a REAL: the halfway case of 1.0 and
      // the next REAL goes to even.
      {"1.00000005960464477539062500001", R::value, 1.0f, false},
      {"1e12345", R::value, inf, true},
      {"1.2.3", R::name, 0.0f, false},
      {"1e", R::name, 0.0f, false},
      {"e5", R::name, 0.0f, false},
      {"+", R::name, 0.0f, false},
      {"1.000000000000000000000000000000000000", R::tooLong, 0.0f, false},
  };
  for (const Row &r : rows) {
    R got = PSLex::RealValue(r.text);
    EXPECT_EQ(got.kind, r.kind) << r.text;
    if (r.kind != R::value) continue;
    EXPECT_EQ(got.real, r.value) << r.text;
    EXPECT_EQ(got.longExponent, r.longExponent) << r.text;
  }
  // A mantissa of zeros says so, also where the exponent makes the product NaN.
  EXPECT_TRUE(PSLex::RealValue("-0.0").zero);
  EXPECT_TRUE(PSLex::RealValue("0e1000").zero);
  EXPECT_TRUE(std::isnan(PSLex::RealValue("0e1000").real));
  EXPECT_FALSE(PSLex::RealValue("1e-50").zero);
}

TEST(PSLex, ClassesOfTheDelimitersAndWhiteSpace) {
  const std::string delimiters = "()<>[]{}/%";
  for (CARD c = 0; c < 256; c++) {
    const CARD k = PSLex::kTables.classOf[c];
    const bool white = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
    EXPECT_EQ(PSLex::IsSpace(k), white) << c;
    const bool delimiter = c != 0 && delimiters.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(k >= PSLex::cLBRACE && k <= PSLex::cPERCENT, delimiter) << c;
  }
}

}  // namespace
