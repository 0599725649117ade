// Numbers, comparison and conversions: the generator's sequence, the text
// forms of reals (the rows, a float32 model over 10^5 values, Ghostscript's
// cvs on the usual cases), integer conversions, equality and ordering, and
// the type and access tests of objects.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "PSTestShell.h"
#include "RefText.h"

namespace {

using namespace PSPrelude;
using PSTest::Chars;
using PSTest::ErrorOf;

// Checks the number and object services of PI against fixed tables and against two outside
// programs, a model and Ghostscript. Text formats a real with PI::AppendReal at 6 digits, and
// FromBits makes a real from a bit pattern. ErrorOf runs an action and gives the number of the
// error it raised, or a negative number when it raised none, so the tables write -1 for success.
// Tests that need an instance make their own with BareRoot, so no generator state or object passes
// from one test to another.
std::string Text(REAL x) {
  Rope::REFTEXT t = RefText::New(4);
  // The text starts with room for 4 characters and a result such as "123456.0" has 8, so the text
  // that AppendReal returns must replace the one passed in.
  t = PI::AppendReal(t, x, 6);
  return std::string(t->text, t->length);
}

// The bits go into the object's value word and RealValue reads that word as a float; the header
// plays no part, so 0 will do. FromBits(0x7F800000) is infinity.
REAL FromBits(CARD b) { return RealValue(MakeObject(0, b)); }

// The draws form one sequence from seed 1, so their order matters: adding or moving a Rand changes
// every later expected value.
TEST(PSNumbers, RandFromSeedOne) {
  Root root = PSTest::BareRoot();
  PI::SRand(root, 1);
  EXPECT_EQ(2011148374, PI::Rand(root));
  EXPECT_EQ(546679431, PI::Rand(root));
  EXPECT_EQ(1530011492, PI::Rand(root));
  // RRand gives the signed state behind the last draw: -617472156 + 2^31 = 1530011492, the number
  // just returned by Rand.
  EXPECT_EQ(-617472156, PI::RRand(root));
  EXPECT_EQ(2069444477, PI::Rand(root));
  // The one seed whose successor is 0 gives -2^31.
  PI::SRand(root, -71664621);
  EXPECT_EQ(INT32_MIN, PI::Rand(root));
  // The state really is 0 here: adding 2^31 to it does not fit an INT and wraps to INT32_MIN, the
  // value Rand gave above.
  EXPECT_EQ(0, PI::RRand(root));
}

TEST(PSNumbers, AppendRealRows) {
  struct Row {
    REAL x;
    const char *text;
  } rows[] = {
      {1.0f, "1.0"},        {100.0f, "100.0"},       {123456.0f, "123456.0"}, {123.456f, "123.456"},
      {0.5f, "0.5"},        {0.00123f, "0.00123"},   {0.00001f, "1e-05"},     {1000000.0f, "1e+06"},
      {1234567.0f, "1.23457e+06"}, {-2.5f, "-2.5"}, {0.0f, "0.0"},           {-0.0f, "0.0"},
      {999999.5f, "1e+06"}, {0.0001f, "0.0001"},     {1e20f, "1e+20"},        {-1.5e-7f, "-1.5e-07"},
      {INFINITY, "Infinity.0"}, {-INFINITY, "Infinity.0"}, {NAN, "Infinity.0"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.text, Text(r.x)) << r.x;
}

TEST(PSNumbers, AppendRealAgreesWithAFloat32Model) {
  // The fixed seed gives the same patterns on every run, so a reported difference can be
  // reproduced.
  std::mt19937 rng(7);
  std::vector<CARD> bits;
  for (int i = 0; i < 100000; i++) bits.push_back(static_cast<CARD>(rng()));
  // Every exponent, small integers and the edges of the fields.
  for (CARD e = 0; e < 256; e++) bits.push_back(e << 23);
  // In order: the smallest and the largest denormal, the smallest negative denormal, and the
  // largest finite value of each sign.
  for (CARD v : {1u, 0x007FFFFFu, 0x80000001u, 0x7F7FFFFFu, 0xFF7FFFFFu}) bits.push_back(v);
  std::ostringstream in;
  // One pattern per line, in hexadecimal without a prefix; line i of the model's answer belongs to
  // bits[i].
  for (CARD b : bits) in << std::hex << b << "\n";
  std::vector<std::string> model = PSTest::RunLines(PSTest::Model("appendreal"), in.str());
  // This has to stop the test, not merely record a failure, because the loop below indexes model
  // by the positions of bits.
  ASSERT_EQ(bits.size(), model.size());
  int differ = 0;
  for (size_t i = 0; i < bits.size(); i++) {
    std::string ours = Text(FromBits(bits[i]));
    // The counter moves only on a mismatch, so the first 10 are printed in full while the rest are
    // still counted for the final check.
    if (ours != model[i] && differ++ < 10) ADD_FAILURE() << std::hex << bits[i] << ": " << ours << " vs " << model[i];
  }
  EXPECT_EQ(0, differ);
}

TEST(PSNumbers, TheUsualTextsEqualGhostscriptsCvs) {
  if (!PSTest::Have("gs")) GTEST_SKIP() << "no gs";
  const char *values[] = {"1.0", "100.0", "123456.0", "123.456", "0.5", "0.00123", "0.00001", "1000000.0",
                          "1234567.0", "-2.5", "0.0", "3.14159", "-0.001", "12345.6", "99.99", "0.1", "2.0e10",
                          "-7.25e-6", "65535.0", "0.333333"};
  std::string program;
  // Each value adds a piece such as "1.0 20 string cvs = ", which converts it in a 20-byte string
  // and prints the result on a line of its own.
  for (const char *v : values) program += std::string(v) + " 20 string cvs = ";
  std::vector<std::string> gs = PSTest::RunLines("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -c '" + program + "'", "");
  ASSERT_EQ(std::size(values), gs.size());
  // strtof rounds the literal straight to a float, the type that Text takes.
  for (size_t i = 0; i < gs.size(); i++) EXPECT_EQ(gs[i], Text(std::strtof(values[i], nullptr))) << values[i];
}

// Conversion truncates toward zero. 2^31 itself is accepted and becomes 2147483647, while the next
// float up, 2^31 + 256, is a rangecheck. On the negative side -2^31 fits exactly and the next
// float down fails.
TEST(PSNumbers, IntegerConversions) {
  struct Row {
    REAL x;
    INT v;
    INT error;
  } rows[] = {
      {2147483648.0f, 2147483647, -1}, {-2147483648.0f, INT32_MIN, -1}, {2147483904.0f, 0, rangecheck},
      {-3.7f, -3, -1},                 {3.7f, 3, -1},                     {INFINITY, 0, rangecheck},
      {NAN, 0, rangecheck},            {-2147483904.0f, 0, rangecheck},
  };
  for (const Row &r : rows) {
    INT v = 0;
    EXPECT_EQ(r.error, ErrorOf([&] { v = PI::IntFromReal(r.x); })) << r.x;
    if (r.error < 0) {
      EXPECT_EQ(r.v, v) << r.x;
    }
  }
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::CharFromInt(256); }));
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::CharFromInt(-1); }));
  EXPECT_EQ(static_cast<CHAR>(255), PI::CharFromInt(255));
}

// Radix 10 writes a sign, but other radices write the 32-bit pattern: -255 in radix 16 is
// FFFFFF01. The radix must lie in 2..36.
TEST(PSNumbers, StringFromIntAndReal) {
  Root root = PSTest::BareRoot();
  struct Row {
    INT v, radix;
    const char *text;
    INT error;
  } rows[] = {
      {-255, 16, "FFFFFF01", -1}, {-255, 10, "-255", -1},      {INT32_MIN, 10, "-2147483648", -1},
      {0, 2, "0", -1},            {35, 36, "Z", -1},           {-1, 2, "11111111111111111111111111111111", -1},
      {5, 1, "", rangecheck},     {5, 37, "", rangecheck},     {123456, 10, "", rangecheck},  // 6 > 5 bytes
  };
  for (const Row &r : rows) {
    // The size follows the row's value: -1 in radix 2 needs 32 digits, so it gets 40 bytes, and
    // 123456 gets 5 so that it cannot fit.
    PSObject s = PI::StringCreate(root, r.v == -1 ? 40 : (r.v == 123456 ? 5 : 20));
    PSObject got;
    EXPECT_EQ(r.error, ErrorOf([&] { got = PI::StringFromInt(root, s, r.v, r.radix); })) << r.v << " " << r.radix;
    if (r.error < 0) {
      EXPECT_EQ(r.text, Chars(got));
    }
  }
  // "123.456" has 7 characters: 3 bytes are too few, and exactly 7 are enough in the next check.
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::StringFromReal(root, PI::StringCreate(root, 3), 123.456f); }));
  EXPECT_EQ("123.456", Chars(PI::StringFromReal(root, PI::StringCreate(root, 7), 123.456f)));
  // The interval shares the string's body.
  PSObject s = PI::StringCreate(root, 10);
  // The returned interval is dropped on purpose; the digits are then read through s.
  PI::StringFromInt(root, s, 42, 10);
  EXPECT_EQ('4', PI::StringGet(s, 0));
}

// Numbers compare by value across types, and strings and names by their characters. Arrays are
// equal only when they share elements and length: a1 and a2 have the same contents yet differ, and
// a 2-element interval of a1 differs from a1. The executable bit does not count.
TEST(PSNumbers, EqualityRows) {
  Root root = PSTest::BareRoot();
  PSObject abc = PI::StringCreateFromChars(root, "abc", 3);
  PSObject nabc = PI::NameFromChars(root, "abc", 3);
  PSObject a1 = PI::ArrayCreate(root, 3), a2 = PI::ArrayCreate(root, 3);
  struct Row {
    PSObject a, b;
    bool eq;
    INT error;
  } rows[] = {
      {PI::ObjectFromInt(1), PI::ObjectFromReal(1.0f), true, -1},
      {PI::ObjectFromReal(1.0f), PI::ObjectFromInt(1), true, -1},
      {PI::ObjectFromReal(0.0f), PI::ObjectFromReal(-0.0f), true, -1},
      {abc, nabc, true, -1},
      {nabc, PI::StringCreateFromChars(root, "abc", 3), true, -1},
      {nabc, PI::NameFromChars(root, "abd", 3), false, -1},
      {a1, a2, false, -1},
      {a1, PI::ArrayGetInterval(a1, 0, 3), true, -1},
      {a1, PI::ArrayGetInterval(a1, 0, 2), false, -1},
      {nullObject, execNullObject, true, -1},
      {markObject, markObject, true, -1},
      {trueObject, execTrueObject, true, -1},
      {PI::ObjectFromInt(1), trueObject, false, -1},
      {abc, PI::StringSetAccess(PI::StringCreateFromChars(root, "abc", 3), executeOnly), false, invalidaccess},
      {nabc, PI::StringSetAccess(abc, noAccess), false, invalidaccess},
  };
  // All rows are built before the first comparison, so the success of the abc row also shows that
  // StringSetAccess left the access of abc itself unchanged.
  for (size_t i = 0; i < std::size(rows); i++) {
    // Starting from the opposite of the expected answer makes the row fail if eq is never
    // assigned.
    bool eq = !rows[i].eq;
    EXPECT_EQ(rows[i].error, ErrorOf([&] { eq = PI::Eq(rows[i].a, rows[i].b); })) << "row " << i;
    if (rows[i].error < 0) {
      EXPECT_EQ(rows[i].eq, eq) << "row " << i;
    }
  }
}

// Compare gives 0 for less, 1 for equal and 2 for greater. Errors share the result column as -100
// minus the error number, which cannot be mistaken for one of these. Names are refused even
// against names, unlike in Eq.
TEST(PSNumbers, CompareRows) {
  Root root = PSTest::BareRoot();
  auto str = [&](const char *s) { return PI::StringCreateFromChars(root, s, static_cast<CARD>(std::strlen(s))); };
  REAL inf = FromBits(0x7F800000u);
  struct Row {
    PSObject a, b;
    INT result;
  } rows[] = {
      {str("abc"), str("abd"), 0},
      {PI::ObjectFromInt(2), PI::ObjectFromReal(2.0f), 1},
      {PI::ObjectFromReal(2.5f), PI::ObjectFromInt(2), 2},
      {PI::ObjectFromInt(-3), PI::ObjectFromInt(2), 0},
      {PI::ObjectFromInt(1), str("a"), -100 - INT(typecheck)},
      {PI::NameFromChars(root, "a", 1), PI::NameFromChars(root, "b", 1), -100 - INT(typecheck)},
      {str("a"), PI::StringSetAccess(str("b"), executeOnly), -100 - INT(invalidaccess)},
      // 1e39 dup sub: inf - inf is NaN, unordered with every number.
      {PI::ObjectFromReal(inf - inf), PI::ObjectFromInt(0), -100 - INT(undefinedresult)},
      {PI::ObjectFromReal(1.0f), PI::ObjectFromReal(inf * 0.0f), -100 - INT(undefinedresult)},
      {PI::ObjectFromReal(inf), PI::ObjectFromInt(INT32_MAX), 2},
  };
  for (size_t i = 0; i < std::size(rows); i++) {
    // 9 is none of the three results, so an unassigned c cannot pass.
    CARD c = 9;
    INT e = ErrorOf([&] { c = PI::Compare(rows[i].a, rows[i].b); });
    EXPECT_EQ(rows[i].result, e < 0 ? static_cast<INT>(c) : -100 - e) << "row " << i;
  }
}

TEST(PSNumbers, ConversionsAndAccessTests) {
  Root root = PSTest::BareRoot();
  // The executable bit flips in place: no copy to find again.
  PSObject n = PI::NameFromChars(root, "abc", 3);
  PSObject x = PI::CvX(n);
  EXPECT_TRUE(IsExec(x));
  // The second name is made afresh from the same characters, but the name cache hands back the
  // same record, so the two executable objects are identical.
  EXPECT_TRUE(Same(x, PI::CvX(PI::NameFromChars(root, "abc", 3))));
  EXPECT_TRUE(Same(n, PI::CvLit(x)));
  EXPECT_TRUE(Same(execTrueObject, PI::CvX(trueObject)));
  EXPECT_TRUE(Same(nullObject, PI::CvLit(execNullObject)));
  PSObject plus = MakeObject(MakeHeader(operPlusType, false), 0, nullptr);
  // The filter unwinds only for InternalError, which leaves the call not completed; any other
  // error is rejected here and travels on.
  EXPECT_FALSE(ZM::Catch([&] { PI::CvX(plus); }, [](const ZM::Raised &r) {
                 return r.Is(PSTypes::InternalError) ? ZM::UnwindWith(0) : ZM::Reject();
               }).Completed());

  // The value word carries the file's access: 2 reads, 3 writes, 1 only executes. The body can be
  // null because these checks depend on the word.
  PSObject input = MakeObject(MakeHeader(fileType), 2, nullptr);
  PSObject output = MakeObject(MakeHeader(fileType), 3, nullptr);
  PSObject execOnly = MakeObject(MakeHeader(fileType), 1, nullptr);
  struct Row {
    PSObject file;
    CARD request;
    INT error;
  } files[] = {
      {output, 2, invalidaccess}, {input, 1, -1}, {input, 2, -1},          {input, 3, invalidaccess},
      {output, 3, -1},            {output, 1, invalidaccess}, {execOnly, 1, -1}, {execOnly, 2, invalidaccess},
      {output, 0, -1},
  };
  // The accesses are not a simple scale: the input file grants requests 1 and 2, but the output
  // file, though its word is higher, grants 3 and refuses 1 and 2. Request 0 asks for no access.
  for (const Row &r : files)
    EXPECT_EQ(r.error, ErrorOf([&] { PI::FileFromObject(r.file, r.request); })) << r.file.word << " " << r.request;
  // Dictionaries do follow a scale: a read-only one grants 2 and refuses 3.
  PSObject d = PI::DictSetAccess(root, PI::DictCreate(root, 2), readOnly);
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::DictFromObject(d, 3); }));
  EXPECT_EQ(-1, ErrorOf([&] { PI::DictFromObject(d, 2); }));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::DictFromObject(PI::ObjectFromInt(1), 0); }));
  PSObject s = PI::StringSetAccess(PI::StringCreate(root, 1), executeOnly);
  EXPECT_EQ(invalidaccess, ErrorOf([&] { PI::StringFromObject(s, 2); }));
  EXPECT_EQ(typecheck, ErrorOf([&] { PI::ArrayFromObject(s, 0); }));
  EXPECT_EQ("packedarraytype", Chars(PI::NameRecord(PI::NameFromType(root, packedArrayType))->text));
  EXPECT_EQ("operatortype", Chars(PI::NameRecord(PI::NameFromType(root, operPlusType))->text));
}

}  // namespace
