// Parsing of whole numbers, reals, literals, booleans and atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "Convert.h"

namespace {

using Convert::ErrorKind;

// Fills the REFTEXT by hand, going by the string's size instead of an end mark, so a rope may hold
// zero bytes. The read-back test below needs that for its string of all 256 characters.
Rope::ROPE R(const std::string &s) {
  Rope::REFTEXT t = RefText::New(INT(s.size()));
  for (char c : s) t->text[t->length++] = c;
  return Rope::FromRefText(t);
}
// Copies by index up to Rope::Size, so zero bytes inside the rope reach the result and the
// comparison covers the full length.
std::string Str(Rope::ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// The outcome of one parse: the value's text form, or "!kind@index".
std::string Outcome(const std::function<std::string()> &parse) {
  std::string out;
  // Filled in by the handler below, because the raised arguments are looked at before the unwind
  // and the text is built after it.
  Convert::ErrorArgs err{};
  // The body yields code 0 when parse returns. A Convert::Error has its arguments copied and
  // unwinds with code 1, which keeps the two outcomes apart even when the parsed text is empty.
  intptr_t code = ZM::Catch([&] { out = parse(); return 0; },
                             [&](const ZM::Raised &r) {
                               if (const Convert::ErrorArgs *a = r.ArgsOf(Convert::Error)) {
                                 err = *a;
                                 return ZM::UnwindWith(1);
                               }
                               // Other errors are declined here, so they are not mistaken for an
                               // expected parse failure.
                               return ZM::Reject();
                             }).Code();
  // The kind is written as its number. Err builds its text the same way, and the two must stay in
  // step or every failure row stops matching.
  if (code == 1) return "!" + std::to_string(err.reason) + "@" + std::to_string(err.index);
  return out;
}
// Gives a table row the text that Outcome yields for a failure, so one string column can hold both
// values and expected errors.
std::string Err(ErrorKind k, INT index) { return "!" + std::to_string(k) + "@" + std::to_string(index); }

// The base is a default: a suffix in the text overrides it, as "FFH" gives 255 even with base 10.
struct WholeCase {
  const char *text;
  INT base;
  std::string expect;
};

TEST(ConvertParse, IntFromRope) {
  // Digits after a suffix are a scale, a power of the suffix's base: "17B2" is 15 * 8 * 8 = 960
  // and "12D3" is 12 * 1000. In base 16 the D of "12D" is a digit instead, giving 256 + 32 + 13 =
  // 301. The error index tells how far reading got: "99999999999" fails at its tenth digit, index
  // 9, where 32 bits run out, while "2147483648" fits in 32 unsigned bits and is refused as a
  // whole, at index 0.
  const WholeCase cases[] = {
      {"  -12", 10, "-12"},
      {"12 34", 10, "12"},
      {"-", 10, Err(Convert::empty, 1)},
      {"", 10, Err(Convert::empty, 0)},
      {"   ", 10, Err(Convert::empty, 3)},
      {"1-2", 10, Err(Convert::syntax, 1)},
      {"--1", 10, Err(Convert::syntax, 1)},
      {"- 7", 10, "-7"},
      {"+7", 10, "7"},
      {"2147483647", 10, "2147483647"},
      {"2147483648", 10, Err(Convert::overflow, 0)},
      {"-2147483648", 10, "-2147483648"},
      {"-2147483649", 10, Err(Convert::overflow, 0)},
      {"99999999999", 10, Err(Convert::overflow, 9)},
      {"17B", 10, "15"},
      {"-17B", 10, "-15"},
      {"1D3", 10, "1000"},
      {"12D3", 10, "12000"},
      {"17B2", 10, "960"},
      {"FFH", 10, "255"},
      {"7fffffffh", 10, "2147483647"},
      {"ff", 16, "255"},
      {"12D", 16, "301"},
      {"FFH", 16, "255"},
      {"z", 36, "35"},
      {"101", 2, "5"},
      {"1x", 10, Err(Convert::syntax, 1)},
      {"1.5", 10, Err(Convert::syntax, 1)},
      {"FF", 10, Err(Convert::syntax, 0)},
      {"12", 1, Err(Convert::invalidBase, 0)},
      {"12", 37, Err(Convert::invalidBase, 0)},
      {"0D4000000000", 10, "0"},  // zero at any scale, at once
      {"1D10", 10, Err(Convert::overflow, 3)},
      {"1D4294967295", 10, Err(Convert::overflow, 11)},
  };
  for (const WholeCase &c : cases)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(Convert::IntFromRope(R(c.text), c.base)); }))
        << c.text << " base " << c.base;
}

TEST(ConvertParse, CardFromRope) {
  // The unsigned parser accepts a plus sign but refuses a minus at index 0. The limit is 2^32 - 1,
  // so "37777777777B" passes, while "40000000000B" and "100000000H", both 2^32, overflow at their
  // last digit, indexes 10 and 8.
  const WholeCase cases[] = {
      {"-1", 10, Err(Convert::syntax, 0)},
      {"4294967295", 10, "4294967295"},
      {"4294967296", 10, Err(Convert::overflow, 9)},  // read again as a decimal literal
      {"FFFFFFFFH", 10, "4294967295"},
      {"100000000H", 10, Err(Convert::overflow, 8)},
      {"+3", 10, "3"},
      {"37777777777B", 10, "4294967295"},
      {"40000000000B", 10, Err(Convert::overflow, 10)},
  };
  for (const WholeCase &c : cases)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(Convert::CardFromRope(R(c.text), c.base)); }))
        << c.text;
}

// Holding the parser as a function pointer lets one table drive the octal, hex, decimal and mixed
// parsers, which share this signature. The field start is the index in the rope where reading
// begins.
struct LiteralCase {
  CARD (*parse)(Rope::ROPE, INT);
  const char *text;
  INT start;
  std::string expect;
};

TEST(ConvertParse, WholeNumberLiterals) {
  // Octal and hex literals need their suffix: without it the error is empty at the last character,
  // index 1 for "17". The same rule gives -1 for an empty decimal literal. A blank before the
  // suffix is refused, but a decimal literal ends at a blank, so " 42 junk" is 42. A D with no
  // digits after it scales by nothing, so "5d" is 5. In "1BH" the B is a hex digit: 16 + 11 = 27.
  const LiteralCase cases[] = {
      {Convert::CardFromOctalLiteral, "17", 0, Err(Convert::empty, 1)},
      {Convert::CardFromOctalLiteral, "18B", 0, Err(Convert::syntax, 1)},
      {Convert::CardFromOctalLiteral, "17B2", 0, "960"},
      {Convert::CardFromOctalLiteral, "17 B", 0, Err(Convert::syntax, 2)},
      {Convert::CardFromOctalLiteral, "B", 0, Err(Convert::syntax, 0)},
      {Convert::CardFromOctalLiteral, "x 17b", 2, "15"},
      {Convert::CardFromHexLiteral, "1FH", 0, "31"},
      {Convert::CardFromHexLiteral, "1F H", 0, Err(Convert::syntax, 2)},
      {Convert::CardFromHexLiteral, "1F", 0, Err(Convert::empty, 1)},
      {Convert::CardFromHexLiteral, "bdh", 0, "189"},
      {Convert::CardFromHexLiteral, "1H2", 0, "256"},
      {Convert::CardFromHexLiteral, "1H2x", 0, Err(Convert::syntax, 3)},
      {Convert::CardFromDecimalLiteral, " 42 junk", 0, "42"},
      {Convert::CardFromDecimalLiteral, "D1", 0, Err(Convert::syntax, 0)},
      {Convert::CardFromDecimalLiteral, "", 0, Err(Convert::empty, -1)},
      {Convert::CardFromDecimalLiteral, "5d", 0, "5"},
      {Convert::CardFromDecimalLiteral, "5d0", 0, "5"},
      {Convert::CardFromDecimalLiteral, "5d 9", 0, "5"},
      {Convert::CardFromDecimalLiteral, "1d429496729", 0, Err(Convert::overflow, 10)},
      {Convert::CardFromWholeNumberLiteral, "777B", 0, "511"},
      {Convert::CardFromWholeNumberLiteral, "1BH", 0, "27"},
      {Convert::CardFromWholeNumberLiteral, "123", 0, "123"},
  };
  for (const LiteralCase &c : cases)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(c.parse(R(c.text), c.start)); })) << c.text;
}

TEST(ConvertParse, SixtyFourBit) {
  struct Case {
    const char *text;
    std::string expect;
  };
  // Scale digits are decimal even after H: "1H10" is 16^10 = 2^40 = 1099511627776, and "1H16"
  // would be 2^64, one past the largest value. Blanks are stricter here than in the 32-bit
  // parsers: a trailing one is a syntax error at its own index. A zero mantissa accepts a huge
  // scale.
  const Case dcard[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", Err(Convert::overflow, 19)},
      {"FFFFFFFFFFFFFFFFH", "18446744073709551615"},
      {"1H10", "1099511627776"},
      {"   ", Err(Convert::syntax, 3)},
      {"12 ", Err(Convert::syntax, 2)},
      {"19B", Err(Convert::syntax, 1)},
      {"4D3", "4000"},
      {"1H16", Err(Convert::overflow, 3)},
      {"0H4000000000", "0"},
  };
  for (const Case &c : dcard)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(Convert::DCardFromWholeNumberLiteral(R(c.text))); }))
        << c.text;
  // Leading blanks and a sign are allowed. A magnitude that fits in 64 unsigned bits but not in
  // the signed range is reported at the length of the text: index 19 for the 19 digits of
  // 9223372036854775808, and 20 when a minus sign comes first. Text without digits is a syntax
  // error here, where IntFromRope reports empty.
  const Case dint[] = {
      {" -9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", Err(Convert::overflow, 19)},
      {"-9223372036854775809", Err(Convert::overflow, 20)},
      {"+FFH", "255"},
      {"", Err(Convert::syntax, 0)},
      {"  ", Err(Convert::syntax, 2)},
  };
  for (const Case &c : dint)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(Convert::DIntFromRope(R(c.text))); })) << c.text;
}

// Pairs nine significant digits, for reading, with the raw bits, for exactness: two REALs match
// here when their bits match, which tells 0.0 from -0.0. The copy takes four bytes, so REAL must
// be a 32-bit type.
std::string RealText(REAL v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g/%08x", double(v), bits);
  return buf;
}

TEST(ConvertParse, Reals) {
  struct Case {
    const char *text;
    std::string expect;
  };
  // A written exponent of 1000 is an overflow error, reported at the text's length, but 999 is
  // accepted whatever its leading zeros and gives infinity, or zero when negative. Text with
  // nothing after the blanks or the sign is empty, at index 0 or 1. Most malformed numbers are
  // reported at index 0, whatever character spoils them. A blank ends the number, so "1.5 x"
  // passes while "1.5x" fails.
  const Case cases[] = {
      {" -1.5e2", RealText(-150.0f)},
      {"1.", RealText(1.0f)},
      {".5", RealText(0.5f)},
      {"+.25", RealText(0.25f)},
      {"1e", Err(Convert::syntax, 0)},
      {"1e+", Err(Convert::syntax, 0)},
      {"e5", Err(Convert::syntax, 0)},
      {"1e1000", Err(Convert::overflow, 6)},
      {"1e0999", RealText(INFINITY)},
      {"1e-999", RealText(0.0f)},
      {"", Err(Convert::empty, 0)},
      {"   ", Err(Convert::empty, 0)},
      {"1.5 x", RealText(1.5f)},
      {"1.5x", Err(Convert::syntax, 0)},
      {"-x", Err(Convert::syntax, 1)},
      {"- 1", RealText(-1.0f)},
      {"1.2.3", Err(Convert::syntax, 0)},
      {".", Err(Convert::syntax, 0)},
      {"-", Err(Convert::empty, 1)},
      {"-0", RealText(-0.0f)},
      {"3.14159", RealText(3.14159f)},
      {"1e-5", RealText(1e-5f)},
      {"00012.500", RealText(12.5f)},
      {"12345678906", RealText(12345678910.0f)},  // the tenth digit rounds the ninth
      {"1234567894", RealText(1234567890.0f)},
      {"0.000000000000000000000000000000000000001", RealText(1e-39f)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expect, Outcome([&] { return RealText(Convert::RealFromRope(R(c.text))); })) << c.text;
  // A mantissa of many digits only moves the exponent: no hang, no overflow.
  std::string big(20000, '9');
  // The value is near 1e20000, far above the largest REAL, yet the result is infinity and not the
  // error "1e1000" gives: the exponent limit applies to the exponent as written.
  EXPECT_EQ(RealText(INFINITY), Outcome([&] { return RealText(Convert::RealFromRope(R(big))); }));
  // Start 1 points at the blank before the number, so this also checks that blanks after the start
  // are passed over.
  EXPECT_EQ(RealText(2.5f), Outcome([&] { return RealText(Convert::RealFromLiteral(R("x 2.5"), 1)); }));
}

TEST(ConvertParse, RopeAndCharLiterals) {
  struct Case {
    std::string text;
    INT start;
    std::string expect;
  };
  // A doubled quote stands for one quote, while a single one ends the literal, so in "a"b" the b
  // at index 3 is the error. One L may follow the closing quote, in either case. An octal escape
  // takes three digits: \101 is 64 + 1 = 65, the letter A, and \400 would be 256, so it is refused
  // at its first digit. A literal that stops short is reported at the text's length. Escape
  // letters work in upper case too, and \L gives a newline.
  const Case ropes[] = {
      {"\"a\\nb\"", 0, "a\nb"},
      {"\"say \"\"hi\"\"\"", 0, "say \"hi\""},
      {"\"a\"b\"", 0, Err(Convert::syntax, 3)},
      {"\"abc\"L", 0, "abc"},
      {"\"abc\"l", 0, "abc"},
      {"\"abc\"Lx", 0, Err(Convert::syntax, 5)},
      {"\"abc", 0, Err(Convert::syntax, 4)},
      {"\"", 0, Err(Convert::syntax, 1)},
      {"abc", 0, Err(Convert::syntax, 0)},
      {"", 0, Err(Convert::syntax, 0)},
      {"x\"q\"", 1, "q"},
      {"\"\\101\\t\\\"\\'\\\\\"", 0, "A\t\"'\\"},
      {"\"\\B\\F\\R\\L\"", 0, "\b\f\r\n"},
      {"\"\\400\"", 0, Err(Convert::syntax, 2)},
      {"\"\\08\"", 0, Err(Convert::syntax, 3)},
      {"\"\\", 0, Err(Convert::syntax, 2)},
      {"\"\\0", 0, Err(Convert::syntax, 3)},
      {"\"\\377\"", 0, "\377"},
  };
  for (const Case &c : ropes)
    EXPECT_EQ(c.expect, Outcome([&] { return Str(Convert::RopeFromLiteral(R(c.text), c.start)); })) << c.text;
  // Two forms are read: octal digits ending in C, and a quote followed by one character or escape.
  // The quote form ignores what comes after, so 'xyz gives x. The limit of 255 applies to the
  // value, not to the number of digits, which is why a long run of zeros before 101C is accepted.
  // 400C is an overflow at its last digit, whereas the same number as an escape in a rope literal
  // is a syntax error.
  const Case chars[] = {
      {"101C", 0, "A"},
      {"101c", 0, "A"},
      {"400C", 0, Err(Convert::overflow, 2)},
      {"377C", 0, "\377"},
      {"'x", 0, "x"},
      {"'xyz", 0, "x"},
      {"'\\041", 0, "!"},
      {"'\\n", 0, "\n"},
      {"'", 0, Err(Convert::syntax, 1)},
      {"'\\", 0, Err(Convert::syntax, 2)},
      {"'\\04", 0, Err(Convert::syntax, 4)},
      {"101", 0, Err(Convert::syntax, 3)},
      {"18C", 0, Err(Convert::syntax, 1)},
      {"C", 0, Err(Convert::syntax, 0)},
      {"", 0, Err(Convert::syntax, 0)},
      {"00000000000000000101C", 0, "A"},
  };
  for (const Case &c : chars)
    EXPECT_EQ(c.expect, Outcome([&] { return std::string(1, Convert::CharFromLiteral(R(c.text), c.start)); }))
        << c.text;
}

TEST(ConvertParse, BooleansAndAtoms) {
  struct Case {
    const char *text;
    std::string expect;
  };
  // Case does not matter, and the text may be shorter than the word ("y", "T") or go on beyond it
  // ("truest", "falsehood"). Empty text counts as true. Leading blanks are not skipped, and a
  // first letter followed by a wrong one, as in "tx", is refused.
  const Case bools[] = {
      {"T", "1"},     {"yes", "1"}, {"truest", "1"}, {"", "1"},         {"N", "0"},
      {"FALSE", "0"}, {"no", "0"},  {"falsehood", "0"}, {"y", "1"},     {" true", Err(Convert::syntax, 0)},
      {"maybe", Err(Convert::syntax, 0)}, {"tx", Err(Convert::syntax, 0)},
  };
  for (const Case &c : bools)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(int(Convert::BoolFromRope(R(c.text)))); })) << c.text;

  // Atoms are compared by identity, so the parser has to return the very atom MakeAtom gives for
  // the same name.
  Atom::ATOM foo = Atom::MakeAtom(R("foo"));
  EXPECT_EQ(foo, Convert::AtomFromRope(R("$foo")));
  EXPECT_EQ(foo, Convert::AtomFromRope(R("foo")));
  // One leading dollar sign is dropped and no more: "$" names the empty atom and "$$x" the atom
  // $x. A rope with no characters at all is an error instead.
  EXPECT_EQ("", Str(Atom::GetPName(Convert::AtomFromRope(R("$")))));
  EXPECT_EQ("$x", Str(Atom::GetPName(Convert::AtomFromRope(R("$$x")))));
  EXPECT_EQ(Err(Convert::syntax, 0), Outcome([&] { Convert::AtomFromRope(R("")); return std::string(); }));

  // Kinds 0 to 5 each have an atom, and the two conversions must undo each other. A new kind needs
  // an entry in both directions, and this bound and the check on kind 6 below must move with it.
  for (CARD k = 0; k <= 5; k++) {
    Atom::ATOM a = Convert::AtomFromErrorType(ErrorKind(k));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(ErrorKind(k), Convert::ErrorTypeFromAtom(a));
  }
  EXPECT_EQ("invalidBase", Str(Atom::GetPName(Convert::AtomFromErrorType(Convert::invalidBase))));
  // Out-of-range input raises nothing: a kind without an atom gives null, and an atom that names
  // no kind, or a null atom, gives kind 255.
  EXPECT_EQ(nullptr, Convert::AtomFromErrorType(ErrorKind(6)));
  EXPECT_EQ(ErrorKind(255), Convert::ErrorTypeFromAtom(foo));
  EXPECT_EQ(ErrorKind(255), Convert::ErrorTypeFromAtom(nullptr));
}

TEST(ConvertParse, TextFormsReadBack) {
  // Character 13 is 15 in octal and is padded to three digits, the length an escape must have to
  // be read back. The flag adds the opening quote that CharFromLiteral expects; without it the
  // bare escape is returned.
  EXPECT_EQ("'\\015", Str(Convert::RopeFromChar(13, true)));
  EXPECT_EQ("\\377", Str(Convert::RopeFromChar('\377', false)));
  EXPECT_EQ("\\'", Str(Convert::RopeFromChar('\'', false)));
  EXPECT_EQ("\"\\\"\\t\"", Str(Convert::RopeFromRope(R("\"\t"), true)));
  EXPECT_EQ("a\\nb", Str(Convert::RopeFromRope(R("a\nb"), false)));
  // The last argument asks for a base suffix, as in FF against FFH. Base 2 is fine without one but
  // is refused with one, since just 8, 10 and 16 have a suffix letter to read back by.
  EXPECT_EQ("0", Str(Convert::RopeFromInt(0, 2, false)));
  EXPECT_EQ("FF", Str(Convert::RopeFromInt(255, 16, false)));
  EXPECT_EQ("FFH", Str(Convert::RopeFromInt(255, 16, true)));
  EXPECT_EQ("37777777777B", Str(Convert::RopeFromCard(4294967295u, 8, true)));
  EXPECT_EQ(Err(Convert::invalidBase, 0), Outcome([] { return Str(Convert::RopeFromInt(255, 37, false)); }));
  EXPECT_EQ(Err(Convert::invalidBase, 0), Outcome([] { return Str(Convert::RopeFromInt(255, 2, true)); }));
  // The text starts with room for one character and the result needs three, so callers must go on
  // with the returned text and not the one they passed in.
  Rope::REFTEXT t = Convert::AppendAtom(RefText::New(1), Atom::MakeAtom(R("a1")), true);
  EXPECT_EQ("$a1", std::string(t->text, t->length));

  // Every character survives the quoted rope form and the character form.
  std::string all;
  // Starts at 1 because the zero byte is put in front on the next line, giving 256 characters with
  // the zero first. An end-mark based copy anywhere on the way would lose all of them.
  for (int c = 1; c < 256; c++) all += char(c);
  all = std::string(1, '\0') + all;
  EXPECT_EQ(all, Str(Convert::RopeFromLiteral(Convert::RopeFromRope(R(all), true), 0)));
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int c = 0; c < 256; c++)
    EXPECT_EQ(char(c), Convert::CharFromLiteral(Convert::RopeFromChar(char(c), true), 0)) << c;
  // Whole numbers read back in every base with a suffix.
  for (INT v : {0, 1, 7, 8, 255, 65535, 2147483647, -1, -2147483647 - 1})
    for (INT base : {8, 10, 16})
      EXPECT_EQ(v, Convert::IntFromRope(Convert::RopeFromInt(v, base, true), 10)) << v << " " << base;
}

TEST(ConvertParse, ArpaAddresses) {
  struct Case {
    const char *text;
    std::string expect;
  };
  const Case cases[] = {
      {"", "0"},
      {"10.0.0.1", "167772161"},
      {"[10.0.0.1]", "167772161"},
      {"255.255.255.255", "4294967295"},
      {"256.0.0.1", Err(Convert::syntax, 2)},
      {"1.2.3", Err(Convert::syntax, 5)},
      {"1.2.3.4.", Err(Convert::syntax, 7)},
      {"1..3.4", Err(Convert::syntax, 2)},
      {" 1.2.3.4", Err(Convert::syntax, 0)},
      {"1.2.3.4 ", Err(Convert::syntax, 7)},
      {"[1.2.3.4", Err(Convert::syntax, 0)},
      {"[]", Err(Convert::syntax, 1)},
      {"001.002.003.004", "16909060"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(Convert::ArpaAddressFromRope(R(c.text))); })) << c.text;
  EXPECT_EQ("[10.0.0.1]", Str(Convert::RopeFromArpaAddress(167772161u)));
  // Appending leaves out the brackets that RopeFromArpaAddress writes. The text has room for two
  // characters and needs eleven, so the returned one is used.
  Rope::REFTEXT t = Convert::AppendArpaAddress(RefText::New(2), 0xC0A80001u);
  EXPECT_EQ("192.168.0.1", std::string(t->text, t->length));
  EXPECT_EQ(0xC0A80001u, Convert::ArpaAddressFromRope(Rope::FromRefText(t)));
}

// Two hex digits for each of the six bytes, in array order, so a failed comparison shows which
// byte differs.
std::string HostText(const Quern::Host &h) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x", h.bytes[0], h.bytes[1], h.bytes[2], h.bytes[3],
                h.bytes[4], h.bytes[5]);
  return buf;
}

TEST(ConvertParse, QuernNumbers) {
  struct Case {
    const char *text;
    std::string expect;
  };
  // Plain digits are decimal, B means octal and H hex. Hex letters without a suffix are accepted
  // if the text starts with a digit, so "0FF" is 255 and "FF" is refused. Dashes split decimal
  // groups and add nothing to the value. The star is the all-ones net. A value that is too large
  // is cut instead of refused: 123456789ABH keeps 456789AB, which is 1164413355.
  const Case nets[] = {
      {"17", "17"},        {"17B", "15"},   {"18", "18"},       {"2-852-123-456", "2852123456"},
      {"1aH", "26"},       {"FF", Err(Convert::syntax, 0)},     {"0FF", "255"},
      {"*", "4294967295"}, {"", Err(Convert::empty, 0)},        {"12D", "12"},
      {"5", "5"},          {"x1", Err(Convert::syntax, 0)},     {"1x", Err(Convert::syntax, 0)},
      {"123456789ABH", "1164413355"},  // the low 32 bits
  };
  for (const Case &c : nets)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(Convert::QuernNetFromRope(R(c.text))); })) << c.text;
  // Sockets keep 16 bits, so 65536 becomes 0. Unlike a net, a socket may be empty, meaning 0, and
  // may not be a star.
  const Case sockets[] = {
      {"", "0"}, {"*", Err(Convert::syntax, 0)}, {"65535", "65535"}, {"65536", "0"}, {"10H", "16"},
  };
  for (const Case &c : sockets)
    EXPECT_EQ(c.expect, Outcome([&] { return std::to_string(Convert::QuernSocketFromRope(R(c.text))); }))
        << c.text;
  // This host's number depends on the machine that runs the test, so it is fetched and not written
  // into the table.
  const std::string me = HostText(Quern::GetThisHost());
  // Empty text and ME both mean this host, and ME must be in capitals. Numbers are right-aligned
  // in the six bytes and lose their high digits if longer: of 0102030405060708H the last twelve
  // digits stay.
  const Case hosts[] = {
      {"", me},  {"ME", me}, {"me", Err(Convert::syntax, 0)}, {"*", "ffffffffffff"},
      {"1234567012345B", "0014e5dc14e5"},
      {"0102030405060708H", "030405060708"},
  };
  for (const Case &c : hosts)
    EXPECT_EQ(c.expect, Outcome([&] { return HostText(Convert::QuernHostFromRope(R(c.text))); })) << c.text;

  // Flattens the three fields into net/host/socket, so one comparison covers a whole address, and
  // a failure still comes back in Err's form.
  auto Addr = [](const char *t) {
    return Outcome([&] {
      Convert::QuernAddress a = Convert::QuernAddressFromRope(R(t));
      return std::to_string(a.net) + "/" + HostText(a.host) + "/" + std::to_string(a.socket);
    });
  };
  // 1234B is 512 + 128 + 24 + 4 = 668, and a socket that is left out is 0. A # separates fields as
  // well as a dot does, and the star works for net and host.
  EXPECT_EQ("668/" + me + "/0", Addr("1234B.ME"));
  EXPECT_EQ("5/000000000006/7", Addr("5.6.7"));
  EXPECT_EQ("5/000000000006/0", Addr("5#6#"));
  EXPECT_EQ("4294967295/ffffffffffff/2", Addr("*.*.2"));
  // A lone field, a leading ME and an empty first field all leave the net without text, which is
  // the same empty error QuernNetFromRope gives for "".
  EXPECT_EQ(Err(Convert::empty, 0), Addr("6"));
  EXPECT_EQ(Err(Convert::empty, 0), Addr("ME.5"));
  EXPECT_EQ(Err(Convert::empty, 0), Addr(".6.7"));
  // Two plain numbers are refused although 1234B.ME is accepted. The middle field of "5..7" may
  // not be empty either, even though QuernHostFromRope on its own reads empty text as this host.
  EXPECT_EQ(Err(Convert::syntax, 0), Addr("5.6"));
  EXPECT_EQ(Err(Convert::syntax, 0), Addr("x.y"));
  EXPECT_EQ(Err(Convert::syntax, 0), Addr("5.x"));
  EXPECT_EQ(Err(Convert::syntax, 0), Addr("5..7"));
  EXPECT_EQ(Err(Convert::syntax, 0), Addr("5.6.*"));
  EXPECT_EQ(Err(Convert::syntax, 0), Addr("1.2.3.4"));
}

TEST(ConvertParse, QuernTextForms) {
  using F = Convert::QuernFormat;
  struct Case {
    CARD net;
    F format;
    const char *expect;
  };
  // A hex form that would begin with a letter gets a leading 0, so that it starts with a digit.
  // Decimal groups have at least two groups, with those after the first padded to three digits, so
  // 5 becomes 0-005 and still shows a dash.
  const Case cases[] = {
      {255, F::hex, "0FFH"},          {16, F::hex, "10H"},          {0, F::hex, "0H"},
      {8, F::octal, "10B"},           {0, F::octal, "0B"},          {5, F::decimalGroups, "0-005"},
      {2852123456u, F::decimalGroups, "2-852-123-456"},             {123456, F::decimalGroups, "123-456"},
      {0xFFFFFFFFu, F::hex, "*"},
  };
  for (const Case &c : cases) {
    Rope::ROPE r = Convert::RopeFromQuernNet(c.net, c.format);
    EXPECT_EQ(c.expect, Str(r)) << c.net;
    // The all-ones net prints as a star and is left out here; the QuernNumbers table covers
    // reading it.
    if (c.net != 0xFFFFFFFFu) {
      EXPECT_EQ(c.net, Convert::QuernNetFromRope(r)) << c.expect;  // reads back
    }
  }
  Quern::Host h = Convert::QuernHostFromRope(R("0A0B0C0D0E0FH"));
  EXPECT_EQ("0A0B0C0D0E0FH", Str(Convert::RopeFromQuernHost(h, F::hex)));
  // The net is an octal constant: 01234 is 668, or 29C in hex. A zero socket prints as nothing
  // after the last dot, and reading takes that empty field as 0 again.
  Convert::QuernAddress a{01234, h, 0};
  EXPECT_EQ("1234B.240541403207017B.", Str(Convert::RopeFromQuernAddress(a, F::octal)));
  a.socket = 0x12345;  // only the low 16 bits
  EXPECT_EQ("29CH.0A0B0C0D0E0FH.2345H", Str(Convert::RopeFromQuernAddress(a, F::hex)));
  // The socket comes back as 2345 hex and not 12345, because the high bits were dropped when the
  // text was made.
  Convert::QuernAddress back = Convert::QuernAddressFromRope(Convert::RopeFromQuernAddress(a, F::hex));
  EXPECT_EQ(a.net, back.net);
  EXPECT_EQ(0x2345u, back.socket);
  EXPECT_TRUE(back.host == h);
  a.host = Convert::QuernHostFromRope(R("*"));
  EXPECT_EQ("29CH.*.2345H", Str(Convert::RopeFromQuernAddress(a, F::hex)));
}

TEST(ConvertParse, RealRopeForms) {
  // The count for FtoRope is digits after the point, and -2.5 with none becomes -3, so a half
  // rounds away from zero. For EtoRope it is significant digits, with the point kept even when
  // nothing follows it. The last form puts the mantissa below 1: -0.150e1 is -0.150 * 10 = -1.5.
  EXPECT_EQ("0.000", Str(Convert::FtoRope(0.0f, 3)));
  EXPECT_EQ("-3", Str(Convert::FtoRope(-2.5f, 0)));
  EXPECT_EQ("5.e+0", Str(Convert::EtoRope(5.0f, 1)));
  EXPECT_EQ("1.234568e+8", Str(Convert::GtoRope(123456789.0f, 7)));
  EXPECT_EQ("-1.2e+2", Str(Convert::RopeFromReal(-123.0f, 2, true)));
  EXPECT_EQ("0.1", Str(Convert::RopeFromReal(0.1f, 7, false)));
  EXPECT_EQ("-0.150e1", Str(Convert::RopeFromDReal(-1.5, 3, false)));
  // The general form reads back to the same REAL (for powers of ten that
  // are exact in a REAL; beyond them scaling rounds once more).
  for (REAL r : {0.1f, 3.14159f, 1e-3f, 123456.7f, -2.5e9f, 0.0078125f})
    EXPECT_EQ(r, Convert::RealFromRope(Convert::RopeFromReal(r, 9, false))) << r;
}

}  // namespace
