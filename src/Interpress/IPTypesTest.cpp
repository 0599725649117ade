// Interpress values: type codes, conversions with their errors and warnings,
// and equality.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "IPInterpreter.h"
#include "IPTestSupport.h"

using namespace IPTest;
using namespace IPInterpreter;

namespace {

// The result of body with warnings resumed and counted.
struct Outcome {
  Failure failure;
  INT warnings = 0;
  // Code and text of the last warning, as in "60 Used an uninitialized value"; earlier ones
  // survive only in the count.
  std::string warning;
};
// Two handlers are nested: the inner Catch resumes warnings and counts them, and what it rejects
// goes on to Fails, which records it as the failure.
Outcome Runs(const std::function<void()> &body) {
  Outcome o;
  o.failure = Fails([&] {
    ZM::Catch(body, [&](const ZM::Raised &r) {
      const ErrorReport *w = r.ArgsOf(ErrorSignal);
      // A signal other than ErrorSignal, or a report of level 0, is no warning and is left for
      // Fails.
      if (w == nullptr || w->level == 0) return ZM::Reject();
      ++o.warnings;
      o.warning = std::to_string(static_cast<INT>(w->code)) + " " + Str(w->explanation);
      // Resuming lets the conversion under test run on to its return value, so a test can check
      // both the warning and the result.
      return ZM::Resume();
    });
  });
  return o;
}

Any Int(INT i) { return Any::Of(Number::Int(i)); }
Any Real(REAL r) { return Any::Of(Number::Real(r)); }
Any Rat(INT n, INT d) { return Any::Of(Number::Rational(n, d)); }

// Type looks into ref for ropes alone, so a flat rope can stand in as the object of the other
// kinds.
TEST(IPTypes, TypeCodes) {
  struct {
    Any x;
    INT code;
  } cases[] = {
      {Any{}, 1}, {Int(3), 1}, {Any::Of(Flat("Times")), 2}, {Any::Of(Pieces("Times-Roman")), 11},
      {Any::Object(Kind::vector, Flat("v")), 3}, {Any::Object(Kind::op, Flat("o")), 4},
      {Any::Object(Kind::transformation, Flat("t")), 5}, {Any::Object(Kind::pixelArray, Flat("p")), 6},
      {Any::Object(Kind::color, Flat("c")), 7}, {Any::Object(Kind::trajectory, Flat("t")), 8},
      {Any::Object(Kind::outline, Flat("o")), 9}, {Any::Object(Kind::font, Flat("f")), 10},
      {Any::Object(Kind::clipper, Flat("c")), 11}, {Any::Object(Kind::other, Flat("x")), 11},
  };
  for (const auto &c : cases) EXPECT_EQ(Type(c.x), c.code);
  EXPECT_STREQ(NameOfTypeCode(6), "pixelArray");
  EXPECT_STREQ(NameOfTypeCode(0), "unknownType");
  EXPECT_STREQ(NameOfTypeCode(12), "unknownType");
}

// Rows sit on the edges of the ranges: 16777215 passes as a cardinal and 16777216 does not, -2^31
// passes as an integer and 2^31 does not. NaN, infinity and 1/0 must fail the range tests rather
// than reach the cast.
TEST(IPTypes, Conversions) {
  const char *notCard = "Number is not a Cardinal", *notInt = "Number is not an Integer";
  struct {
    const char *what;
    std::function<double()> convert;
    double value;
    const char *error;  // nullptr: none
    INT code;
  } cases[] = {
      {"card 3.0", [] { return CardinalFromAny(Real(3.0f)); }, 3, nullptr, 0},
      {"card 16777215", [] { return CardinalFromAny(Int(16777215)); }, 16777215, nullptr, 0},
      {"card 6/3", [] { return CardinalFromAny(Rat(6, 3)); }, 2, nullptr, 0},
      {"card 3.5", [] { return CardinalFromAny(Real(3.5f)); }, 0, notCard, 67},
      {"card -1", [] { return CardinalFromAny(Int(-1)); }, 0, notCard, 67},
      {"card 16777216", [] { return CardinalFromAny(Int(16777216)); }, 0, notCard, 67},
      {"card 16777216.0", [] { return CardinalFromReal(16777216.0f); }, 0, notCard, 67},
      {"card 7/2", [] { return CardinalFromAny(Rat(7, 2)); }, 0, notCard, 67},
      {"card NaN", [] { return CardinalFromReal(NAN); }, 0, notCard, 67},
      {"card 1/0", [] { return CardinalFromAny(Rat(1, 0)); }, 0, notCard, 67},
      {"int -2^31", [] { return IntegerFromReal(-2147483648.0f); }, -2147483648.0, nullptr, 0},
      {"int 2^31", [] { return IntegerFromReal(2147483648.0f); }, 0, notInt, 68},
      {"int 2.5", [] { return IntegerFromAny(Real(2.5f)); }, 0, notInt, 68},
      {"int -8/4", [] { return IntegerFromAny(Rat(-8, 4)); }, -2, nullptr, 0},
      {"int inf", [] { return IntegerFromReal(INFINITY); }, 0, notInt, 68},
      {"real 1/4", [] { return RealFromAny(Rat(1, 4)); }, 0.25, nullptr, 0},
      {"real 7", [] { return RealFromAny(Int(7)); }, 7, nullptr, 0},
      {"number of ident", [] { return RealFromNum(NumberFromAny(Any::Of(Flat("a")))); }, 0,
       "Wrong type (expected Number)", 70},
      {"real of ident", [] { return RealFromAny(Any::Of(Flat("a"))); }, 0,
       "Wrong type (expected number, found identifier)", 70},
  };
  for (const auto &c : cases) {
    // No row expects -12345, so a conversion that raised nothing but stored nothing would show.
    double got = -12345;
    Outcome o = Runs([&] { got = c.convert(); });
    EXPECT_EQ(o.warnings, 0) << c.what;
    if (c.error == nullptr) {
      EXPECT_FALSE(o.failure.raised) << c.what << ": " << o.failure.text;
      EXPECT_EQ(got, c.value) << c.what;
    } else {
      EXPECT_EQ(o.failure.text, c.error) << c.what;
      EXPECT_EQ(o.failure.code, c.code) << c.what;
    }
  }
  // The culprit travels with an int out of range only.
  Outcome o = Runs([] { CardinalFromAny(Int(16777216)); });
  // Here the property is a Number, while TypeError stores an Any under the same key; the cast must
  // match.
  auto *culprit = static_cast<Number *>(Atom::GetPropFromList(o.failure.props, Atom::MakeAtom(Flat("culprit"))));
  ASSERT_NE(culprit, nullptr);
  EXPECT_EQ(culprit->value.integer, 16777216);
  // Real 3.5 fails in CardinalFromReal, which calls NotCardinal with no list.
  EXPECT_EQ(Runs([] { CardinalFromAny(Real(3.5f)); }).failure.props, nullptr);
}

// Both routes to an unset number are tried: Any{} is nil, which the FromAny conversions turn into
// Number{}, while the last row passes Number{} itself.
TEST(IPTypes, UnsetNumbersWarnAndReadAsZero) {
  struct {
    const char *what;
    std::function<double()> convert;
  } cases[] = {
      {"card", [] { return CardinalFromAny(Any{}); }},
      {"int", [] { return IntegerFromAny(Any{}); }},
      {"real", [] { return RealFromAny(Any{}); }},
      {"num", [] { return CardinalFromNum(Number{}); }},
  };
  for (const auto &c : cases) {
    // Starting at -1 shows that the 0 was returned and not left over.
    double got = -1;
    Outcome o = Runs([&] { got = c.convert(); });
    EXPECT_FALSE(o.failure.raised) << c.what;
    EXPECT_EQ(o.warnings, 1) << c.what;
    EXPECT_EQ(o.warning, "60 Used an uninitialized value") << c.what;
    EXPECT_EQ(got, 0) << c.what;
  }
  // This needs no Runs around it because NumberFromAny passes an unset number on without warning.
  EXPECT_EQ(NumberFromAny(Any{}).tag, NumberTag::unset);
}

// The list values are references to boxes: an INT for "wanted" and "found", and for "culprit" a
// copied Any, which is compared by its content.
TEST(IPTypes, WrongTypeNamesBothAndKeepsTheCulprit) {
  Any culprit = Int(5);
  Outcome o = Runs([&] { VectorFromAny(culprit); });
  EXPECT_EQ(o.failure.code, 70);
  EXPECT_EQ(o.failure.text, "Wrong type (expected vector, found number)");
  auto prop = [&](const char *key) { return Atom::GetPropFromList(o.failure.props, Atom::MakeAtom(Flat(key))); };
  EXPECT_EQ(*static_cast<INT *>(prop("wanted")), 3);
  EXPECT_EQ(*static_cast<INT *>(prop("found")), 1);
  EXPECT_EQ(static_cast<Any *>(prop("culprit"))->number.value.integer, 5);
  // TypeError puts "wanted" on the list first, and this pins that it stays at the head.
  List::AListCell *first = o.failure.props;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->first->key, Atom::MakeAtom(Flat("wanted")));
  // The cases differ in how the type is found: a rope in pieces counts as clipper, nil as number,
  // and the font has a null ref because its kind alone decides.
  struct {
    std::function<void()> convert;
    const char *text;
  } cases[] = {
      {[] { IdentifierFromAny(Any::Of(Pieces("Times"))); }, "Wrong type (expected identifier, found clipper)"},
      {[] { IdentifierFromAny(Any{}); }, "Wrong type (expected identifier, found number)"},
      {[] { OperatorFromAny(Any::Of(Flat("x"))); }, "Wrong type (expected operator, found identifier)"},
      {[] { CardinalFromAny(Any::Object(Kind::font, nullptr)); }, "Wrong type (expected number, found font)"},
  };
  for (const auto &c : cases) EXPECT_EQ(Runs(c.convert).failure.text, c.text);
  EXPECT_EQ(Str(IdentifierFromAny(Any::Of(Flat("Times")))), "Times");
}

TEST(IPTypes, Equality) {
  // Two objects with the same text, to show that Eq compares vectors by identity.
  Any v1 = Any::Object(Kind::vector, Flat("v")), v2 = Any::Object(Kind::vector, Flat("v"));
  // A number against an identifier appears in both orders because Eq branches on its first
  // argument.
  struct {
    Any a, b;
    bool eq;
  } cases[] = {
      {Any::Of(Flat("Times")), Any::Of(Flat("TIMES")), true},
      {Any::Of(Flat("Times")), Any::Of(Flat("Timez")), false},
      {Any::Of(Flat("a-1")), Any::Of(Flat("A-1")), true},
      {Int(2), Real(2.0f), true},
      {Int(1), Rat(2, 2), true},
      {Int(1), Real(1.5f), false},
      {Int(0), Any::Of(Flat("0")), false},
      {Any::Of(Flat("0")), Int(0), false},
      {v1, v2, false},
      {v1, v1, true},
      {Any{}, Any{}, true},
  };
  for (const auto &c : cases) {
    Outcome o = Runs([&] { EXPECT_EQ(Eq(c.a, c.b), c.eq); });
    // This also holds for the pair of unset numbers, which Eq answers before converting.
    EXPECT_EQ(o.warnings, 0);
  }
  // An unset number counts as 0 and warns.
  bool eq = false;
  // nil against a set number goes through RealFromNum, which warns once and gives 0, equal to
  // Int(0).
  Outcome o = Runs([&] { eq = Eq(Any{}, Int(0)); });
  EXPECT_TRUE(eq);
  EXPECT_EQ(o.warnings, 1);
}

}  // namespace
